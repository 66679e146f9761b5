// The terminal caller's dialogue, whatever carries it: sign-in, sign-up, the terminal's ANSI
// and character set, the host menu, the lines handed to the module, idle and sign-in limits.
//
// It owns no socket and reads time only from the clock it is given. A transport (telnet, and
// any later one) decodes its own protocol, feeds the dialogue the typed bytes and what it
// learns of the terminal, and carries out what the dialogue asks through TerminalTransport.
// Before a channel is open the dialogue's texts go straight to the transport; once it is open
// they join the channel's queue in the runtime, in order with the module's output, and the
// transport takes them from there like any channel output (terminal_form gives their bytes).
// Deadlines are time points: after each call the dialogue tells the transport when it next
// wants tick().
#pragma once
#include "server/accounts.h"
#include "server/config.h"
#include "server/escape_filter.h"
#include "server/line_editor.h"
#include "server/screen_pager.h"
#include "server/sign_in_throttle.h"
#include "server/terminal_detector.h"
#include "server/terminal_encoder.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bbs::server {

using DialogueClock = std::chrono::steady_clock;

// What the dialogue asks of the transport that carries it. Callbacks given to the transport
// are called later, on the same thread, and never once the transport is closing.
class TerminalTransport {
  public:
    virtual ~TerminalTransport() = default;
    // Bytes already in the terminal's form (character set and line ends); the transport adds
    // only its own escaping.
    virtual void write_terminal(std::string_view bytes) = 0;
    // Closes the connection: at once (pending output dropped) or once what is queued, the
    // channel's output included, is out.
    virtual void close_terminal(CloseReason why, bool after_output) = 0;
    // Closed or closing: nothing typed is acted on any more.
    virtual bool terminal_closing() const = 0;
    // Opens the channel of a signed-in user (the transport is its ChannelPeer); -1 when every
    // channel is taken.
    virtual int16_t open_terminal_channel(const Account& account) = 0;
    // The open channel, -1 before it is open and after the close.
    virtual int16_t terminal_channel() const = 0;
    // Hands what the channel's queue holds now to the wire, before the terminal's form changes.
    virtual void flush_channel_output() = 0;
    // The screen pager let go of what it held (terminal_form cut a chunk of the channel's
    // queue and output_held() said so): rest goes out through terminal_form again, which may
    // hold part of it anew, and the queue moves on. An empty rest: what was held is dropped.
    virtual void release_output(std::string_view rest) = 0;
    // done(true) when password matches hash; an empty hash never matches but costs the same.
    virtual void check_password(std::string hash, std::string password,
                                std::function<void(bool)> done) = 0;
    // done(hash), or nullopt when hashing failed.
    virtual void make_password_hash(std::string password,
                                    std::function<void(std::optional<std::string>)> done) = 0;
    // The dialogue wants tick() at this time (nullopt: no deadline is pending).
    virtual void wake_at(std::optional<DialogueClock::time_point> when) = 0;
    // For the log: where the caller comes from.
    virtual std::string terminal_address() const = 0;
};

// What the transport knows of the terminal and its caller when the dialogue starts.
struct TerminalFacts {
    std::string terminal_type;   // "" when unknown
    int columns = 0, rows = 0;   // 0 when unknown
    std::optional<bool> utf8;    // the terminal's character set, when the transport knows it
    std::optional<bool> ansi;    // whether it shows ANSI, when known: no probe then
    std::optional<Account> user; // signed in by the transport itself: no sign-in dialogue
    int16_t module = 0;          // with user: the module to enter at once (0: the host menu)
    std::string module_line;     // the line that module is entered with
    bool module_only = false;    // with module: leaving it ends the call
    bool sign_up = false;        // without user: the caller asked to sign up (when allowed)
};

class TerminalDialogue {
  public:
    using Clock = std::function<DialogueClock::time_point()>;

    TerminalDialogue(TerminalTransport& transport, const ServerConfig& config,
                     AccountStore& accounts, SignInThrottle& throttle, Clock clock,
                     TerminalFacts facts = {});
    ~TerminalDialogue(); // wipes the passwords it still holds
    TerminalDialogue(const TerminalDialogue&) = delete;
    TerminalDialogue& operator=(const TerminalDialogue&) = delete;

    // The greeting and the first prompt, or the host menu (or module) for a user signed in by
    // the transport.
    void start();
    // For a transport that learns them in its own opening (RLogin's hello): the facts, then
    // start().
    void start(TerminalFacts facts);
    // Typed bytes, after the transport's own decoding. Any call counts as activity against
    // the idle limit, even with no bytes (a transport's own traffic).
    void feed(std::string_view bytes);
    // Carries out every deadline that the clock has reached.
    void tick();
    std::optional<DialogueClock::time_point> next_deadline() const;

    // Terminal facts learnt after the start.
    void set_terminal_type(std::string type);
    void set_window(int columns, int rows);
    const TerminalFacts& facts() const { return facts_; }

    // The terminal's form of CP437 output (the channel's queue, taken by the transport): for an
    // account with ANSI off, without its escape sequences. Once a screenful has gone out since
    // the user's last key, the rest is held and a "more" prompt ends the form: the transport
    // takes nothing more of the queue while output_held(), and the user's answer lets go of it
    // through release_output.
    std::string terminal_form(std::string_view cp437);
    bool output_held() const { return held_; }

    // Endings said in the terminal's words: turned away before the start, the host stopping,
    // and a close the runtime asked for.
    void refuse(const std::string& text);
    void announce_shutdown();
    void runtime_close(CloseReason why);

  private:
    enum class Stage {
        user_id,
        password,
        new_user_id,
        new_password,
        new_password_again,
        waiting,   // a password check or its verdict's delay: typed lines are dropped
        detecting, // the terminal's answers are awaited: typed keys wait for the menu
        ansi_question,
        menu,
        hang_up_question, // X at the host menu: one X too many on the way out of a game
        module,
    };
    enum Timer { sign_in_timer, verdict_timer, probe_timer, idle_warning_timer, idle_close_timer };
    static constexpr size_t TIMER_COUNT = 5;

    void reschedule();
    void set_timer(Timer timer, std::chrono::milliseconds from_now);
    void fire(Timer timer);
    bool closing() const { return transport_.terminal_closing(); }
    void close(CloseReason why) { transport_.close_terminal(why, false); }
    void close_after_output(CloseReason why);
    int16_t channel() const { return transport_.terminal_channel(); }

    void typed(std::string_view bytes);
    void handle(EditEvent& event);
    void line(const std::string& text);
    void interrupt();
    void redisplay();
    void show_partial_line();
    void say(std::string_view cp437);
    std::string encoded(std::string_view cp437); // terminal_form without the pager

    // The "more" prompt (screen_pager.h): the answer to it, letting go of what it held.
    bool more_answer(char key, std::string& to_editor);
    void let_go(bool send_rest);
    std::string more_prompt() const;
    std::string more_erase() const;
    void prompt(Stage stage);

    // Sign-in and sign-up (sign_in.cpp).
    void sign_in_line(const std::string& text);
    void check_password(std::string password);
    void release_verdict();
    void sign_in_failed(const std::optional<StoredAccount>& stored);
    void new_user_line(const std::string& text);
    void create_account(std::string password);
    void account_hashed(const std::optional<std::string>& hash);
    void change_password(std::string password);
    void password_hashed(const std::optional<std::string>& hash);
    void detect_terminal();
    void terminal_detected(std::string typed_meanwhile);
    void ansi_answer(bool ansi);
    void store_terminal();
    void signed_in(const Account& account);
    void restart_idle_timer();
    void idle_warning();

    // The host menu (host_menu.cpp).
    void show_menu();
    void menu_line(const std::string& text);
    void ask_hang_up();
    void hang_up_answer(const std::string& text);
    void say_goodbye();
    void enter_module(int16_t module_number, const std::string& text);
    void show_help();
    void show_who();
    void toggle_ansi();
    void toggle_charset();
    void toggle_pausing();
    void save_settings(); // what the menu's toggles changed, once for all of a batch of input
    std::string ansi_text() const;
    std::string charset_text() const;
    void after_module_call(bool stays);

    TerminalTransport& transport_;
    const ServerConfig& config_;
    AccountStore& accounts_;
    SignInThrottle& throttle_;
    Clock clock_;
    TerminalFacts facts_;
    LineEditor editor_;
    TerminalEncoder encoder_;
    EscapeFilter plain_; // on while the account has ANSI off
    ScreenPager pager_;
    bool pausing_ = true; // the account's setting
    // Changed by the menu and not stored yet: a line of typed-ahead toggles is one write, not
    // a write (and a wait for the disk) each, which would hold every other caller up.
    bool terminal_unsaved_ = false, pausing_unsaved_ = false;
    bool held_ = false;            // the pager holds held_rest_ behind the "more" prompt
    std::string held_rest_;        // CP437, already without escape sequences for ANSI off
    bool releasing_ = false;       // held_rest_ is on its way back through terminal_form
    bool skipping_escape_ = false; // a key's escape sequence typed at the "more" prompt
    Stage stage_ = Stage::user_id;
    std::string user_id_;
    std::string new_password_;
    std::string one_time_password_; // while it is being replaced: the new one must differ
    int failures_ = 0;
    // A password check's outcome, held until its verdict is due (the timer) and given once both
    // are there; the password stays only while a one-time password may need it.
    struct Verdict {
        bool match = false;
        std::optional<StoredAccount> stored;
        std::string password;
    };
    std::optional<Verdict> verdict_;
    bool verdict_due_ = false;
    SignInThrottle::Attempt attempt_; // dropped unsettled with the dialogue: a failure
    Account account_;
    // Its settings; with auto the values found out at this sign-in (or, when the terminal said
    // nothing, the last ones used) are what auto stands for.
    AnsiSetting ansi_setting_ = AnsiSetting::automatic;
    CharsetSetting charset_setting_ = CharsetSetting::automatic;
    bool auto_ansi_ = false, auto_utf8_ = false;
    bool new_account_ = false; // asked about ANSI when its terminal says nothing
    std::optional<TerminalDetector> detector_;
    bool changing_password_ = false; // a one-time password is being replaced
    std::array<std::optional<DialogueClock::time_point>, TIMER_COUNT> timers_{};
    std::optional<DialogueClock::time_point> told_; // what the transport was last told
};

} // namespace bbs::server
