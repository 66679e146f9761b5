// The terminal caller's dialogue: its deadlines, the typed bytes and the dispatch of lines.
#include "server/terminal_dialogue.h"

#include "bbscore/bbscore.h"
#include "server/passwords.h"

#include <algorithm>

namespace bbs::server {

TerminalDialogue::TerminalDialogue(TerminalTransport& transport, const ServerConfig& config,
                                   AccountStore& accounts, SignInThrottle& throttle, Clock clock,
                                   TerminalFacts facts)
    : transport_(transport), config_(config), accounts_(accounts), throttle_(throttle),
      clock_(std::move(clock)), facts_(std::move(facts)) {
    bool utf8 = facts_.utf8.value_or(config_.utf8);
    editor_.set_utf8(utf8);
    encoder_.set_utf8(utf8);
}

TerminalDialogue::~TerminalDialogue() {
    // A caller who hangs up half-way through a sign-up or a password change leaves them here.
    wipe(new_password_);
    wipe(one_time_password_);
    if (verdict_) wipe(verdict_->password);
}

void TerminalDialogue::start() {
    if (facts_.user) {
        signed_in(*facts_.user);
        if (facts_.module != 0 && stage_ == Stage::menu && !closing())
            enter_module(facts_.module, facts_.module_line);
    } else {
        say("\rWelcome to the Zinnow! host.\r");
        prompt(facts_.sign_up && config_.sign_up ? Stage::new_user_id : Stage::user_id);
        // From the connect to the sign-in, whatever is typed meanwhile.
        set_timer(sign_in_timer, config_.sign_in_deadline);
    }
    reschedule();
}

void TerminalDialogue::start(TerminalFacts facts) {
    facts_ = std::move(facts);
    bool utf8 = facts_.utf8.value_or(config_.utf8);
    editor_.set_utf8(utf8);
    encoder_.set_utf8(utf8);
    start();
}

void TerminalDialogue::feed(std::string_view bytes) {
    if (closing()) return;
    if (stage_ == Stage::menu || stage_ == Stage::module) restart_idle_timer();
    typed(bytes);
    save_settings();
    reschedule();
}

void TerminalDialogue::tick() {
    for (;;) {
        if (closing()) break;
        auto now = clock_();
        auto due = std::min_element(timers_.begin(), timers_.end(), [](auto& a, auto& b) {
            return a && (!b || *a < *b); // unset timers sort last
        });
        if (!*due || **due > now) break;
        due->reset();
        fire(static_cast<Timer>(due - timers_.begin()));
    }
    save_settings(); // the keys typed during the terminal's detection are handled here too
    reschedule();
}

std::optional<DialogueClock::time_point> TerminalDialogue::next_deadline() const {
    std::optional<DialogueClock::time_point> next;
    for (const auto& t : timers_)
        if (t && (!next || *t < *next)) next = t;
    return next;
}

void TerminalDialogue::reschedule() {
    auto next = closing() ? std::nullopt : next_deadline();
    if (next == told_) return;
    told_ = next;
    transport_.wake_at(next);
}

void TerminalDialogue::set_timer(Timer timer, std::chrono::milliseconds from_now) {
    timers_[timer] = clock_() + from_now;
}

void TerminalDialogue::fire(Timer timer) {
    switch (timer) {
    case sign_in_timer:
        say("\rThe time to sign in is up. Goodbye.\r");
        close_after_output(CloseReason::idle);
        break;
    case verdict_timer:
        verdict_due_ = true;
        if (verdict_) release_verdict();
        break;
    case probe_timer:
        if (stage_ == Stage::detecting && detector_) {
            std::string unfinished = detector_->tick();
            if (detector_->done())
                terminal_detected(std::move(unfinished));
            else
                timers_[probe_timer] = detector_->deadline();
        }
        break;
    case idle_warning_timer: idle_warning(); break;
    case idle_close_timer:
        say("\rIdle time limit reached. Goodbye.\r");
        close_after_output(CloseReason::idle);
        break;
    }
}

void TerminalDialogue::set_terminal_type(std::string type) {
    facts_.terminal_type = std::move(type);
}

void TerminalDialogue::set_window(int columns, int rows) {
    facts_.columns = columns;
    facts_.rows = rows;
}

std::string TerminalDialogue::terminal_form(std::string_view cp437) {
    pager_.set_window(facts_.columns, facts_.rows);
    pager_.set_on(pausing_);
    std::string plain;
    // Read at every call: the account's setting changes in the sign-in and the host menu, and
    // what was queued before a change has been taken in its old form. A held rest was filtered
    // when it came, and the filter may be inside a sequence of what followed it.
    bool filtered = std::exchange(releasing_, false);
    plain_.set_on(!account_.ansi);
    if (plain_.on() && !filtered) {
        plain_.filter(cp437, plain);
        cp437 = plain;
    }
    size_t fits = pager_.fit(cp437);
    std::string out;
    encoder_.encode(cp437.substr(0, fits), out);
    if (fits < cp437.size()) {
        held_ = true;
        held_rest_.assign(cp437.substr(fits));
        out += more_prompt();
    }
    return out;
}

std::string TerminalDialogue::encoded(std::string_view cp437) {
    std::string out;
    plain_.set_on(!account_.ansi);
    if (!plain_.on()) {
        encoder_.encode(cp437, out);
        return out;
    }
    std::string plain;
    plain_.filter(cp437, plain);
    encoder_.encode(plain, out);
    return out;
}

void TerminalDialogue::refuse(const std::string& text) {
    say(text + "\r");
    close_after_output(CloseReason::shutdown);
}

void TerminalDialogue::announce_shutdown() {
    say("\r\rThe host is shutting down. Goodbye.\r");
    close_after_output(CloseReason::shutdown);
    reschedule();
}

void TerminalDialogue::runtime_close(CloseReason why) {
    if (why == CloseReason::sysop) {
        say("\rThe sysop has ended your session. Goodbye.\r");
        close_after_output(why);
    } else {
        close(why); // a peer past the output limit reads nothing more anyway
    }
    reschedule();
}

void TerminalDialogue::say(std::string_view cp437) {
    if (channel() < 0) {
        transport_.write_terminal(encoded(cp437));
        return;
    }
    // Host texts join the channel's queue like module output, in order with it.
    while (!cp437.empty() && channel() >= 0) {
        clear_output();
        size_t room = static_cast<size_t>(OUTPUT_BUFFER_SIZE) - 1;
        std::string piece(cp437.substr(0, room));
        format_text("%s", piece.c_str());
        send_output(channel());
        cp437.remove_prefix(piece.size());
    }
}

void TerminalDialogue::close_after_output(CloseReason why) {
    // The last words and what is held before them go out at once.
    if (held_) {
        pager_.non_stop();
        let_go(true);
    }
    transport_.close_terminal(why, true);
}

std::string TerminalDialogue::more_prompt() const {
    constexpr std::string_view full = "-- More --  SPACE: next page  ENTER: stop  N: non-stop";
    constexpr std::string_view short_form = "-- More (SPACE/ENTER/N) --";
    constexpr std::string_view tiny_form = "-- More --";
    int columns = facts_.columns > 0 ? facts_.columns : ScreenPager::DEFAULT_COLUMNS;
    // One that wraps would scroll the screen's top row away unread, and its erase would wrap too.
    auto room = static_cast<size_t>(columns);
    for (std::string_view form : {full, short_form, tiny_form})
        if (room > form.size()) return std::string(form);
    return std::string(tiny_form.substr(0, std::max<size_t>(room - 1, 1)));
}

// Spaces over the prompt, and back to the start of its row.
std::string TerminalDialogue::more_erase() const {
    std::string erase(more_prompt().size() + 2, ' ');
    erase.front() = erase.back() = '\r';
    return erase;
}

// The prompt's row is written over and what was held is let go (dropped, without send_rest);
// the transport takes the queue on from there.
void TerminalDialogue::let_go(bool send_rest) {
    held_ = false;
    transport_.write_terminal(more_erase());
    std::string rest = std::exchange(held_rest_, {});
    if (!send_rest) return;
    releasing_ = true;
    transport_.release_output(rest);
    releasing_ = false;
}

// SPACE goes on for a screenful, N to the end of this display; ENTER (or S, Q, Ctrl-C, Ctrl-X)
// stops it as it would without the prompt: the held output is dropped and the key goes on to
// the line, where the module stops its display. Other keys are not taken, the keys of a
// cursor key's sequence among them. True when to_editor holds what the line editor gets.
bool TerminalDialogue::more_answer(char key, std::string& to_editor) {
    if (skipping_escape_) {
        skipping_escape_ = !(key >= 0x40 && key <= 0x7e && key != '[' && key != 'O');
        return false;
    }
    switch (key) {
    case '\x1b': skipping_escape_ = true; return false;
    case ' ':
    case 'c':
    case 'C':
    case 'y':
    case 'Y':
        pager_.key();
        let_go(true);
        return false;
    case 'n':
    case 'N':
        pager_.non_stop();
        let_go(true);
        return false;
    case '\r':
    case '\n':
    case '\x03':
    case '\x18': to_editor.assign(1, key); break;
    case 's':
    case 'S':
    case 'q':
    case 'Q': to_editor.assign(1, '\r'); break;
    default: return false;
    }
    // The queue moves on (typed() releases it) only once the module has had the key, so the
    // next page it queued is gone by then.
    let_go(false);
    return true;
}

void TerminalDialogue::typed(std::string_view bytes) {
    if (stage_ == Stage::detecting && detector_) {
        std::string keys = detector_->feed(bytes);
        if (detector_->done()) {
            terminal_detected(std::move(keys));
        } else {
            timers_[probe_timer] = detector_->deadline();
        }
        return;
    }
    std::vector<EditEvent> events;
    // One byte at a time: a line can change the input limit for the next one typed ahead, and
    // a key can fill the screen for the "more" prompt that takes the next.
    for (char c : bytes) {
        if (closing()) return;
        std::string key(1, c);
        bool stopped = held_;
        if (held_ && !more_answer(c, key)) continue;
        // The LF or NUL a telnet client sends after CR is the same key, and comes after the
        // line's output has begun.
        if (c != '\n' && c != '\0') pager_.key();
        skipping_escape_ = false;
        events.clear();
        editor_.feed(key, events);
        for (EditEvent& event : events) {
            if (closing()) return;
            handle(event);
        }
        if (stopped && !closing()) transport_.release_output({});
    }
}

void TerminalDialogue::handle(EditEvent& event) {
    switch (event.kind) {
    case EditEvent::echo: transport_.write_terminal(event.text); break;
    case EditEvent::line: line(event.text); break;
    case EditEvent::interrupt: interrupt(); break;
    case EditEvent::redisplay: redisplay(); break;
    case EditEvent::cursor_report: break; // an answer after the detection: dropped
    }
}

void TerminalDialogue::line(const std::string& text) {
    switch (stage_) {
    case Stage::user_id:
    case Stage::password: sign_in_line(text); break;
    case Stage::new_user_id:
    case Stage::new_password:
    case Stage::new_password_again: new_user_line(text); break;
    case Stage::waiting:
    case Stage::detecting: break; // typed ahead of an answer that is not asked for yet
    case Stage::ansi_question:
        if (!text.empty() && (text[0] == 'y' || text[0] == 'Y'))
            ansi_answer(true);
        else if (!text.empty() && (text[0] == 'n' || text[0] == 'N'))
            ansi_answer(false);
        else
            prompt(Stage::ansi_question);
        break;
    case Stage::menu: menu_line(text); break;
    case Stage::hang_up_question: hang_up_answer(text); break;
    case Stage::module: after_module_call(Runtime::instance().deliver_line(channel(), text)); break;
    }
}

void TerminalDialogue::interrupt() {
    editor_.clear_line();
    if (stage_ == Stage::module) {
        after_module_call(Runtime::instance().redisplay(channel(), true));
    } else if (stage_ == Stage::menu || stage_ == Stage::hang_up_question) {
        say("\r");
        stage_ = Stage::menu;
        show_menu();
    }
}

void TerminalDialogue::redisplay() {
    if (stage_ == Stage::module) {
        after_module_call(Runtime::instance().redisplay(channel(), false));
    } else if (stage_ == Stage::menu) {
        show_menu();
    } else if (stage_ == Stage::hang_up_question) {
        ask_hang_up();
    }
    show_partial_line();
}

// What ENTER would send is shown again after a fresh prompt, so that the user does not take a
// half-typed answer for a clean one. Never for a password.
void TerminalDialogue::show_partial_line() {
    if (closing() || !editor_.echo() || editor_.partial_line().empty()) return;
    say(editor_.partial_line());
}

void TerminalDialogue::after_module_call(bool stays) {
    if (closing()) return;
    if (stays) {
        editor_.set_limit(static_cast<size_t>(Runtime::instance().input_limit(channel())));
        return;
    }
    if (facts_.module_only) {
        say_goodbye();
        return;
    }
    stage_ = Stage::menu;
    show_menu();
}

void TerminalDialogue::restart_idle_timer() {
    timers_[idle_close_timer].reset();
    if (config_.idle_timeout.count() == 0) {
        timers_[idle_warning_timer].reset();
        return;
    }
    set_timer(idle_warning_timer, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      config_.idle_timeout - config_.idle_warning));
}

void TerminalDialogue::idle_warning() {
    std::string warning = "\r\aYou have been idle for a while; the line will be dropped in " +
                          std::to_string(config_.idle_warning.count()) + " seconds.\r";
    if (held_) {
        // The queue waits behind the "more" prompt: the warning comes before it, and it again.
        std::string out = more_erase();
        out.pop_back();                // the warning's own CR ends the row
        encoder_.encode(warning, out); // no escape sequence to take out
        transport_.write_terminal(out + more_prompt());
    } else if (stage_ == Stage::module) {
        say(warning);
        after_module_call(Runtime::instance().redisplay(channel(), false));
        show_partial_line();
    } else {
        say(warning);
        say(stage_ == Stage::hang_up_question ? "Hang up now? (y/N) " : "Your choice: ");
        show_partial_line();
    }
    set_timer(idle_close_timer,
              std::chrono::duration_cast<std::chrono::milliseconds>(config_.idle_warning));
}

} // namespace bbs::server
