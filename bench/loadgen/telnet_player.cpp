// A terminal player over telnet: signs in, enters the game from the host menu and answers each
// prompt as a quick player would. A command is one typed line; its answer is complete when the
// next prompt has arrived.
#include "sessions.h"

#include "harness/screen_text.h"

#include <array>
#include <utility>

namespace loadgen {
namespace {

// Indexed with a running counter modulo 21 and modulo 5 in issue(), so those divisors must match
// the lengths of these two strings.
constexpr const char* CONSONANTS = "TNSRLDCMHGPBFYWKVXZJQ";
constexpr const char* VOWELS = "EAOIU";
constexpr int ACTIONS_BEFORE_SOLVING = 8;

// What the host is waiting for. The value none means the text so far ends in no known prompt, so
// more output is still expected.
enum class Prompt {
    none,
    user_id,
    password,
    host_menu,
    welcome,
    menu,
    play,
    consonant,
    vowel,
    solve,
    confirm
};

// Prompts by how their visible text ends.
constexpr std::array<std::pair<const char*, Prompt>, 11> PROMPTS{{
    {"sign up): ", Prompt::user_id},
    {"Password: ", Prompt::password},
    {"Your choice: ", Prompt::host_menu},
    {"for the menu. ", Prompt::welcome},
    {"for help): ", Prompt::menu},
    {"or X): ", Prompt::menu}, // the long menu shown on entry
    {"[G]: ", Prompt::play},
    {"a letter: ", Prompt::consonant},
    {"points)? ", Prompt::vowel},
    {"goes back): ", Prompt::solve},
    {"(y/N)? ", Prompt::confirm},
}};

// Looks only at the end of the text, so a prompt counts once its last character, trailing space
// included, is in. The first matching entry of PROMPTS wins.
Prompt prompt_of(const harness::ScreenText& screen) {
    for (const auto& [end, prompt] : PROMPTS)
        if (screen.ends_with(end)) return prompt;
    return Prompt::none;
}

// Driven by prompts alone: received() notes the latest one in prompt_. Until the game menu first
// appears it types the sign-in replies itself; after that it reports the prompt as an answer, and
// issue() picks the next line from prompt_ when the command is due.
class TelnetPlayer : public Session {
  public:
    TelnetPlayer(Run& run, asio::ip::tcp::endpoint where, std::string user, std::string password,
                 std::chrono::nanoseconds interval)
        : Session(run, where, &run.telnet, interval), user_(std::move(user)),
          password_(std::move(password)) {}

  private:
    // Nothing is sent on connecting: the first line goes out when the user id prompt arrives.
    void connected() override {}

    void received(std::string_view bytes) override {
        screen_.feed(bytes);
        Prompt prompt = prompt_of(screen_);
        // The text is kept here, so a prompt split over two reads, "Your cho" and then "ice: ", is
        // recognised on the second.
        if (prompt == Prompt::none) return;
        // Without this the answered prompt would stay in the text that later output is added to.
        screen_.clear();
        prompt_ = prompt;
        // prompt_ has to be set before this call, because in a closed loop answered() can lead
        // straight to issue(), which reads it.
        if (in_game_) return answered();
        switch (prompt) {
        case Prompt::user_id: return type(user_);
        case Prompt::password: return type(password_);
        case Prompt::host_menu: return type("1");
        case Prompt::welcome: return type("");
        // Sign-in lines are not measured; play starts here, and the first command is the "P" for
        // this menu.
        case Prompt::menu: in_game_ = true; return begin_play();
        default: return fail();
        }
    }

    void issue() override {
        switch (prompt_) {
        case Prompt::menu: actions_ = 0; return type("P");
        // The letter counters run on across games, so successive games ask for different letters.
        // Unsigned wrap-around is harmless, as the remainder stays in range.
        case Prompt::consonant: return type(std::string(1, CONSONANTS[consonant_++ % 21]));
        case Prompt::vowel: return type(std::string(1, VOWELS[vowel_++ % 5]));
        case Prompt::solve: actions_ = 0; return type("WRONG GUESS");
        case Prompt::confirm: return type("Y");
        case Prompt::play:
            // With a limit of 8, actions 1 to 8 send G G V G G G V G and the ninth sends S.
            // Letters typed at the follow-up prompts are not counted. The count restarts at the
            // solve prompt or the menu.
            if (++actions_ > ACTIONS_BEFORE_SOLVING) return type("S");
            return type(actions_ % 4 == 3 ? "V" : "G");
        // A player who drops back to the welcome text or host menu walks into the game again, and
        // these lines count as commands like the others.
        case Prompt::welcome: return type("");
        case Prompt::host_menu: return type("1");
        // A sign-in prompt during play ends up here and fails the session.
        default: return fail();
        }
    }

    void type(const std::string& line) { send(line + "\r\n"); }

    std::string user_, password_;
    harness::ScreenText screen_;
    Prompt prompt_ = Prompt::none;
    bool in_game_ = false;
    int actions_ = 0;
    unsigned consonant_ = 0, vowel_ = 0;
};

// Sends one message and waits for an answer of a known size: the baselines' client.
class EchoClient : public Session {
  public:
    EchoClient(Run& run, asio::ip::tcp::endpoint where, Recorder* recorder,
               std::chrono::nanoseconds interval, std::string message, size_t answer)
        : Session(run, where, recorder, interval), message_(std::move(message)), answer_(answer) {}

  private:
    // The baselines have no sign-in, so commands start at once.
    void connected() override { begin_play(); }
    void received(std::string_view bytes) override {
        // An answer may come in pieces: 7 expected bytes arriving as 3 and 4 leave 4, then 0. The
        // minimum keeps the unsigned count from wrapping below zero. Only the length is checked,
        // not the content.
        waiting_ -= std::min(waiting_, bytes.size());
        if (waiting_ == 0) answered();
    }
    void issue() override {
        waiting_ = answer_;
        send(message_);
    }
    std::string message_;
    size_t answer_;
    size_t waiting_ = 0;
};

// Signs in and then sits at the host menu, reading what it is sent and typing nothing.
class IdleUser : public Session {
  public:
    // No recorder and a zero interval: begin_play() is never called here, so there is no command
    // to time.
    IdleUser(Run& run, asio::ip::tcp::endpoint where, std::string user, std::string password)
        : Session(run, where, nullptr, {}), user_(std::move(user)), password_(std::move(password)) {
    }

  private:
    void connected() override {}
    void received(std::string_view bytes) override {
        // Once idle, incoming bytes are dropped, so the screen text does not grow and a redrawn
        // menu cannot raise run_.ready a second time.
        if (idle_) return;
        screen_.feed(bytes);
        switch (prompt_of(screen_)) {
        case Prompt::user_id: screen_.clear(); return send(user_ + "\r\n");
        case Prompt::password: screen_.clear(); return send(password_ + "\r\n");
        case Prompt::host_menu:
            idle_ = true;
            ++run_.ready;
            return;
        case Prompt::none: return;
        default: return fail();
        }
    }
    void issue() override {}

    std::string user_, password_;
    harness::ScreenText screen_;
    bool idle_ = false;
};

} // namespace

std::string echo_message() {
    return bbs::server::encode_frame(bbs::server::kind::COMMAND,
                                     bbs::server::command_payload(1, "sau:spin"));
}

std::shared_ptr<Session> telnet_player(Run& run, asio::ip::tcp::endpoint where, std::string user,
                                       std::string password, std::chrono::nanoseconds interval) {
    return std::make_shared<TelnetPlayer>(run, where, std::move(user), std::move(password),
                                          interval);
}

std::shared_ptr<Session> echo_client(Run& run, asio::ip::tcp::endpoint where,
                                     std::chrono::nanoseconds interval) {
    std::string message = echo_message();
    // An echo returns what was sent, so the expected answer is as long as the message.
    size_t size = message.size();
    return std::make_shared<EchoClient>(run, where, &run.echo, interval, std::move(message), size);
}

std::shared_ptr<Session> redis_client(Run& run, asio::ip::tcp::endpoint where,
                                      std::chrono::nanoseconds interval) {
    return std::make_shared<EchoClient>(run, where, &run.redis, interval, "PING\r\n",
                                        std::string_view("+PONG\r\n").size());
}

std::shared_ptr<Session> idle_user(Run& run, asio::ip::tcp::endpoint where, std::string user,
                                   std::string password) {
    return std::make_shared<IdleUser>(run, where, std::move(user), std::move(password));
}

} // namespace loadgen
