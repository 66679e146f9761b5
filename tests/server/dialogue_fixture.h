// The terminal dialogue driven in-process: the real runtime with a small linked module, a real
// account store on a scratch SQLite file, real password hashing, and a transport that records
// what the terminal is sent. Time stands still until a test moves the clock.
#pragma once
#include "server/accounts.h"
#include "server/passwords.h"
#include "server/terminal_dialogue.h"
#include "test_host.h"

#include "bbscore/bbscore.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

namespace bbs::test {

// A puzzle room in miniature: "delete" asks "Delete this puzzle (y/N)? " and a line starting
// with y deletes; "flood N" sends N blocks of 1,000 'x'; "read N" shows N pages of ten
// numbered lines, one page a status event, until a line or a stop ends it; "split" sends 30
// rows ending in half an escape sequence, its other half once they are out; "bye" lets the user
// go. Redisplay shows the current prompt again, with "[stopped]" before it for a stop. Every
// line it is handed is kept in lines.
namespace room {

inline ModuleRecord record{};
inline std::vector<std::string> lines;
inline int deleted = 0;
constexpr int16_t READING = 3;
inline int pages_left = 0, pages_sent = 0, next_line = 1;

inline void send(const std::string& text) {
    format_text("%s", text.c_str());
    send_output(current_channel);
}

inline void show_prompt();

inline void send_page() {
    std::string page;
    for (int i = 0; i < 10; ++i)
        page += "line " + std::to_string(next_line++) + "\r";
    send(page);
    ++pages_sent;
    if (--pages_left > 0) {
        request_status(current_channel, 240);
        return;
    }
    send("End.\r");
    current_user->substate = 1;
    show_prompt();
}

inline void status() {
    if (status_code == 240 && current_user->substate == READING) {
        send_page();
    } else if (status_code == 241) {
        send("1mafter\r");
        show_prompt();
    } else {
        default_status();
    }
}

inline void show_prompt() {
    send(current_user->substate == 2 ? "Delete this puzzle (y/N)? " : "Command: ");
}

inline int16_t input() {
    uint32_t flags = current_user->runtime_flags;
    if ((flags & RF_LEAVING) != 0) return 0;
    if ((flags & RF_REDISPLAY) != 0) {
        if ((flags & RF_STOP) != 0) {
            send("[stopped]\r");
            if (current_user->substate == READING) current_user->substate = 1;
        }
        show_prompt();
        return 1;
    }
    std::string line = input_line;
    lines.push_back(line);
    if (current_user->substate == READING) {
        discard_output(current_channel);
        send("Stopped reading.\r");
        current_user->substate = 1;
    } else if (current_user->substate == 0) {
        current_user->substate = 1;
        send("Puzzle room.\r");
    } else if (current_user->substate == 2) {
        bool yes = !line.empty() && (line[0] == 'y' || line[0] == 'Y');
        deleted += yes ? 1 : 0;
        send(yes ? "Deleted.\r" : "Kept.\r");
        current_user->substate = 1;
    } else if (line == "delete") {
        current_user->substate = 2;
    } else if (line.rfind("flood ", 0) == 0) {
        std::string block(1000, 'x');
        for (int i = std::stoi(line.substr(6)); i > 0; --i)
            send(block);
        send("\r");
    } else if (line.rfind("read ", 0) == 0) {
        current_user->substate = READING;
        pages_left = std::stoi(line.substr(5));
        pages_sent = 0;
        next_line = 1;
        send_page();
        return 1;
    } else if (line == "split") {
        std::string rows;
        for (int i = 1; i <= 30; ++i)
            rows += "row " + std::to_string(i) + "\r";
        send(rows + "\x1b["); // the sequence ends in the next piece, "1mafter"
        request_status(current_channel, 241);
        return 1;
    } else if (line == "bye") {
        send("Left the room.\r");
        return 0;
    }
    show_prompt();
    return 1;
}

inline void init() {
    lines.clear();
    deleted = 0;
    pages_left = pages_sent = 0;
    record = ModuleRecord{};
    std::strcpy(record.display_name, "Puzzle room");
    record.input_handler = input;
    record.status_handler = status;
    register_module(&record);
}

} // namespace room

constexpr const char* ALICE_PASSWORD = "alices-pw";

inline server::ServerConfig bench_config() {
    server::ServerConfig config;
    // Every verdict after 2 s; no growth, no lock-out: a test of the throttle turns them on.
    config.failure_delay = std::chrono::milliseconds(2000);
    config.max_delay = config.failure_delay;
    config.account_delay_max = std::chrono::milliseconds(0);
    config.lockout_after = 0;
    config.max_failures = 5;
    config.sign_in_deadline = std::chrono::seconds(60);
    config.idle_timeout = std::chrono::seconds(900);
    config.idle_warning = std::chrono::seconds(60);
    config.ansi_probe = std::chrono::milliseconds(1500);
    config.ansi = server::AnsiDefault::ask;
    return config;
}

// One caller on one dialogue; it is also the channel's peer, as a transport is.
class DialogueBench : public server::TerminalTransport, public ChannelPeer {
  public:
    using time_point = server::DialogueClock::time_point;

    explicit DialogueBench(server::ServerConfig config = bench_config(),
                           server::TerminalFacts facts = {})
        : config_(std::move(config)) {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
        std::string error;
        if (!host_.load_linked(room::init, &error)) throw std::runtime_error(error);
        Runtime::instance().set_safe_point_scheduler([this] { safe_point_wanted_ = true; });
        if (!accounts_.open(host_.data_dir() / server::ACCOUNTS_FILE, error))
            throw std::runtime_error(error);
        add_account("alice", ALICE_PASSWORD);
        dialogue_ = std::make_unique<server::TerminalDialogue>(
            *this, config_, accounts_, throttle_, [this] { return now_; }, std::move(facts));
    }
    ~DialogueBench() override {
        if (channel_ >= 0) Runtime::instance().close_channel(channel_);
    }

    void add_account(const std::string& user_id, const std::string& password,
                     bool must_change = false) {
        Account account;
        account.user_id = user_id;
        account.utf8 = true;
        auto hash = server::hash_password(password);
        ASSERT_TRUE(hash);
        ASSERT_EQ(accounts_.add(account, *hash, must_change), server::AccountStore::Result::ok);
    }

    server::TerminalDialogue& dialogue() { return *dialogue_; }
    // The caller hangs up (a check still running is dropped, as the hashing pool drops it) and
    // calls again from address: the accounts, the throttle and the clock stay.
    void reconnect(std::string address) {
        jobs_.clear();
        hang_up();
        closing_ = close_after_output_ = false;
        close_.reset();
        wake_.reset();
        screen_.clear();
        address_ = std::move(address);
        dialogue_ = std::make_unique<server::TerminalDialogue>(*this, config_, accounts_, throttle_,
                                                               [this] { return now_; });
        start();
    }
    server::AccountStore& accounts() { return accounts_; }
    server::SignInThrottle& throttle() { return throttle_; }
    TestHost& host() { return host_; }

    void start() {
        dialogue_->start();
        pump();
    }
    // Keys as typed; no password check finishes meanwhile.
    void type(std::string_view keys) {
        dialogue_->feed(keys);
        pump();
    }
    // The password checks and hashes asked for so far finish (really hashed), in order.
    void finish_hashing() {
        while (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            if (!closing_) job();
            pump();
        }
    }
    // type, then let hashing finish.
    void answer(std::string_view keys) {
        type(keys);
        finish_hashing();
    }
    // Moves the clock on and lets the dialogue act on what has come due.
    void advance(std::chrono::milliseconds by) {
        now_ += by;
        if (wake_ && *wake_ <= now_) dialogue_->tick();
        pump();
    }
    // Signs alice in (the verdict's delay waited out) and reaches the host menu, her terminal
    // answering nothing.
    void sign_in_alice() {
        start();
        type("alice\r");
        answer(std::string(ALICE_PASSWORD) + "\r");
        advance(config_.failure_delay);
        wait_out_detection();
        ASSERT_EQ(channel_, 0) << screen_;
        take();
    }

    // A terminal that answers nothing: the detection's wait runs out.
    void wait_out_detection() {
        if (screen_.find(DETECTION_PROBE) != std::string::npos && channel_ < 0)
            advance(server::TerminalDetector::MAX_WAIT);
    }
    // What a UTF-8 terminal of 80x24 answers the detection.
    static constexpr const char* UTF8_ANSWERS = "\x1b[24;80R\x1b[24;1R\x1b[24;2R\x1b[?1;2c";
    static constexpr const char* DETECTION_PROBE = "\x1b[255;255H\x1b[6n";

    // The readable terminal text since the last take (ANSI removed, line ends as "\n").
    std::string take() { return readable(std::exchange(screen_, {})); }
    const std::string& raw() const { return screen_; }
    void hold(bool held) {
        held_ = held;
        pump();
    }

    time_point now() const { return now_; }
    std::optional<time_point> wake() const { return wake_; }
    std::optional<CloseReason> closed() const { return close_; }
    bool closed_after_output() const { return close_after_output_; }
    int checks() const { return checks_; }
    int hashes() const { return hashes_; }
    int16_t channel() const { return channel_; }

    // TerminalTransport
    void write_terminal(std::string_view bytes) override {
        if (!closing_) screen_.append(bytes);
    }
    void close_terminal(CloseReason why, bool after_output) override {
        if (closing_) return;
        closing_ = true;
        close_ = why;
        close_after_output_ = after_output;
        if (!after_output) hang_up();
    }
    bool terminal_closing() const override { return closing_; }
    int16_t open_terminal_channel(const Account& account) override {
        channel_ = Runtime::instance().open_channel(this, account, 0);
        return channel_;
    }
    int16_t terminal_channel() const override { return channel_; }
    void flush_channel_output() override { drain(); }
    void release_output(std::string_view rest) override {
        if (!rest.empty()) screen_ += dialogue_->terminal_form(rest);
        if (dialogue_->output_held()) return;
        for (; held_chunks_ > 0; --held_chunks_)
            Runtime::instance().finish_send(channel_);
        drain();
    }
    void check_password(std::string hash, std::string password,
                        std::function<void(bool)> done) override {
        ++checks_;
        jobs_.push_back([hash, password, done]() mutable {
            bool match = server::verify_password(hash, password);
            server::wipe(password);
            done(match);
        });
    }
    void make_password_hash(std::string password,
                            std::function<void(std::optional<std::string>)> done) override {
        ++hashes_;
        jobs_.push_back([password, done]() mutable {
            auto hash = server::hash_password(password);
            server::wipe(password);
            done(hash);
        });
    }
    void wake_at(std::optional<time_point> when) override { wake_ = when; }
    std::string terminal_address() const override { return address_; }

    // ChannelPeer
    void output_ready() override {}
    void close_requested(CloseReason why) override { runtime_close_ = why; }

    // Hands the channel's output to the terminal (unless held) and runs the runtime's safe
    // points until nothing moves, as a transport's loop does after each event.
    void pump() {
        for (int round = 0; round < 1000; ++round) {
            if (!held_) drain();
            if (auto why = std::exchange(runtime_close_, std::nullopt))
                dialogue_->runtime_close(*why);
            if (closing_ && close_after_output_ && !held_) {
                drain();
                hang_up();
            }
            if (!std::exchange(safe_point_wanted_, false)) return;
            Runtime::instance().run_safe_point();
        }
        FAIL() << "the runtime did not settle";
    }

  private:
    void drain() {
        if (channel_ < 0 || dialogue_->output_held()) return;
        Runtime& rt = Runtime::instance();
        for (std::string_view chunk = rt.start_send(channel_); !chunk.empty();
             chunk = rt.start_send(channel_)) {
            screen_ += dialogue_->terminal_form(chunk);
            if (dialogue_->output_held()) { // sent once its rest is
                ++held_chunks_;
                return;
            }
            rt.finish_send(channel_);
        }
    }
    void hang_up() {
        if (channel_ < 0) return;
        int16_t channel = std::exchange(channel_, -1);
        Runtime::instance().close_channel(channel);
    }
    TestHost host_;
    server::ServerConfig config_;
    server::AccountStore accounts_;
    time_point now_ = time_point{} + std::chrono::hours(1);
    server::SignInThrottle throttle_{config_, [this] { return now_; }};
    std::unique_ptr<server::TerminalDialogue> dialogue_;
    std::optional<time_point> wake_;
    std::string screen_;
    std::string address_ = "192.0.2.7";
    std::deque<std::function<void()>> jobs_;
    int checks_ = 0, hashes_ = 0;
    int16_t channel_ = -1;
    bool held_ = false;
    int held_chunks_ = 0; // cut by the dialogue's screen pager
    bool closing_ = false;
    bool close_after_output_ = false;
    std::optional<CloseReason> close_;
    std::optional<CloseReason> runtime_close_;
    bool safe_point_wanted_ = false;
};

} // namespace bbs::test
