// A terminal user's connection: telnet, line editing and the dispatch of typed lines.
#include "server/telnet_session.h"

#include "server/server.h"

#include <cstring>

namespace bbs::server {
namespace {

// What we offer (us) and ask of the client (him); anything else is refused by libtelnet.
const telnet_telopt_t telnet_options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},   {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {-1, 0, 0},
};

constexpr size_t MAX_TERMINAL_TYPE = 40;

} // namespace

TelnetSession::TelnetSession(Server& server, asio::ip::tcp::socket socket, std::string address)
    : Connection(server, std::move(socket), std::move(address)),
      telnet_(telnet_init(telnet_options, &TelnetSession::telnet_event, 0, this), telnet_free),
      idle_timer_(executor()), probe_timer_(executor()) {
    editor_.set_utf8(server.config().utf8);
    encoder_.set_utf8(server.config().utf8);
}

TelnetSession::~TelnetSession() = default;

void TelnetSession::telnet_event(telnet_t*, telnet_event_t* event, void* self) {
    // No exception may unwind through libtelnet's C frames.
    try {
        static_cast<TelnetSession*>(self)->on_telnet_event(*event);
    } catch (const std::exception& e) {
        log_line(LogLevel::error, std::string("telnet event failed: ") + e.what());
    } catch (...) {
        log_line(LogLevel::error, "telnet event failed");
    }
}

void TelnetSession::on_telnet_event(telnet_event_t& event) {
    switch (event.type) {
    case TELNET_EV_DATA: typed_.append(event.data.buffer, event.data.size); break;
    case TELNET_EV_SEND: telnet_out_.append(event.data.buffer, event.data.size); break;
    case TELNET_EV_WILL:
        if (event.neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet_.get());
        break;
    case TELNET_EV_TTYPE:
        if (event.ttype.cmd == TELNET_TTYPE_IS && event.ttype.name != nullptr)
            terminal_type_ = std::string(event.ttype.name).substr(0, MAX_TERMINAL_TYPE);
        break;
    case TELNET_EV_ERROR:
        telnet_fault("telnet protocol error: " +
                     std::string(event.error.msg ? event.error.msg : "?"));
        break;
    case TELNET_EV_COMPRESS:
        // libtelnet would inflate the client's input from here on, an option never offered.
        if (event.compress.state != 0) telnet_fault("client turned on compression");
        break;
    default: break; // NAWS and the rest need nothing from us
    }
}

void TelnetSession::telnet_fault(const std::string& what) {
    if (telnet_failed_) return;
    telnet_failed_ = true;
    log_line(LogLevel::warning, what + " from " + address());
}

void TelnetSession::start() {
    if (!reserve_line()) {
        refuse("All lines are busy. Please call again later.");
        return;
    }
    telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_TTYPE);
    telnet_negotiate(telnet_.get(), TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_.get(), TELNET_DO, TELNET_TELOPT_BINARY);
    say("\rWelcome to the Zinnow! host.\r");
    prompt(Stage::user_id);
    arm_sign_in_deadline();
    read_more();
}

void TelnetSession::refuse(const std::string& text) {
    say(text + "\r");
    close_after_output(CloseReason::shutdown);
    read_more();
}

void TelnetSession::announce_shutdown() {
    say("\r\rThe host is shutting down. Goodbye.\r");
    close_after_output(CloseReason::shutdown);
}

void TelnetSession::runtime_close(CloseReason why) {
    if (why == CloseReason::sysop) {
        say("\rThe sysop has ended your session. Goodbye.\r");
        close_after_output(why);
        return;
    }
    close(why); // a peer past the output limit reads nothing more anyway
}

std::string TelnetSession::wire_form(std::string_view chunk) {
    std::string terminal;
    encoder_.encode(chunk, terminal);
    telnet_send(telnet_.get(), terminal.data(), terminal.size());
    return std::exchange(telnet_out_, {});
}

void TelnetSession::send_terminal_bytes(std::string_view bytes) {
    telnet_send(telnet_.get(), bytes.data(), bytes.size());
    write(std::exchange(telnet_out_, {}));
}

void TelnetSession::say(std::string_view cp437) {
    if (channel() < 0) {
        write(wire_form(cp437));
        return;
    }
    // Host texts join the channel's queue like module output, in order with it.
    while (!cp437.empty() && !closed()) {
        clear_output();
        size_t room = static_cast<size_t>(OUTPUT_BUFFER_SIZE) - 1;
        std::string piece(cp437.substr(0, room));
        format_text("%s", piece.c_str());
        send_output(channel());
        cp437.remove_prefix(piece.size());
    }
}

void TelnetSession::received(std::string_view bytes) {
    typed_.clear();
    telnet_recv(telnet_.get(), bytes.data(), bytes.size());
    if (telnet_failed_) {
        close(CloseReason::protocol_error);
        return;
    }
    write(std::exchange(telnet_out_, {}));
    if (stage_ == Stage::menu || stage_ == Stage::module) restart_idle_timer();
    std::string data = std::exchange(typed_, {});
    typed(data);
}

void TelnetSession::typed(std::string_view bytes) {
    std::vector<EditEvent> events;
    // One byte at a time: a line can change the input limit for the next one typed ahead.
    for (char c : bytes) {
        if (closing()) return;
        events.clear();
        editor_.feed(std::string_view(&c, 1), events);
        for (EditEvent& event : events) {
            if (closing()) return;
            handle(event);
        }
    }
}

void TelnetSession::handle(EditEvent& event) {
    switch (event.kind) {
    case EditEvent::echo: send_terminal_bytes(event.text); break;
    case EditEvent::line: line(event.text); break;
    case EditEvent::interrupt: interrupt(); break;
    case EditEvent::redisplay: redisplay(); break;
    case EditEvent::cursor_report:
        if (stage_ == Stage::ansi_probe) ansi_answer(true);
        break;
    }
}

void TelnetSession::line(const std::string& text) {
    switch (stage_) {
    case Stage::user_id:
    case Stage::password: sign_in_line(text); break;
    case Stage::new_user_id:
    case Stage::new_password:
    case Stage::new_password_again: new_user_line(text); break;
    case Stage::waiting:
    case Stage::ansi_probe: break; // typed ahead of an answer that is not asked for yet
    case Stage::ansi_question:
        if (!text.empty() && (text[0] == 'y' || text[0] == 'Y'))
            ansi_answer(true);
        else if (!text.empty() && (text[0] == 'n' || text[0] == 'N'))
            ansi_answer(false);
        else
            prompt(Stage::ansi_question);
        break;
    case Stage::menu: menu_line(text); break;
    case Stage::module: after_module_call(Runtime::instance().deliver_line(channel(), text)); break;
    }
}

void TelnetSession::interrupt() {
    editor_.clear_line();
    if (stage_ == Stage::module) {
        after_module_call(Runtime::instance().redisplay(channel(), true));
    } else if (stage_ == Stage::menu) {
        say("\r");
        show_menu();
    }
}

void TelnetSession::redisplay() {
    if (stage_ == Stage::module) {
        after_module_call(Runtime::instance().redisplay(channel(), false));
        return;
    }
    if (stage_ == Stage::menu) show_menu();
    if (stage_ != Stage::password && stage_ != Stage::new_password &&
        stage_ != Stage::new_password_again)
        say(editor_.partial_line());
}

void TelnetSession::after_module_call(bool stays) {
    if (closed()) return;
    if (stays) {
        editor_.set_limit(static_cast<size_t>(Runtime::instance().input_limit(channel())));
        return;
    }
    stage_ = Stage::menu;
    show_menu();
}

void TelnetSession::restart_idle_timer() {
    auto timeout = server().config().idle_timeout;
    auto warning = server().config().idle_warning;
    if (timeout.count() == 0) return;
    after(std::chrono::duration_cast<std::chrono::milliseconds>(timeout - warning), idle_timer_,
          [this, warning] {
              say("\r\aYou have been idle for a while; the line will be dropped in " +
                  std::to_string(warning.count()) + " seconds.\r");
              if (stage_ == Stage::module)
                  after_module_call(Runtime::instance().redisplay(channel(), false));
              else
                  say("Your choice: " + editor_.partial_line());
              after(std::chrono::duration_cast<std::chrono::milliseconds>(warning), idle_timer_,
                    [this] {
                        say("\rIdle time limit reached. Goodbye.\r");
                        close_after_output(CloseReason::idle);
                    });
          });
}

} // namespace bbs::server
