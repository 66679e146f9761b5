// A desktop-client player over the client link: signs in, registers TRAVEK and plays games
// through spins, consonants, vowels, wrong solutions and new rounds.
#include "sessions.h"

namespace loadgen {
namespace {

namespace kind = bbs::server::kind;

// The order in which consonants are called. issue() picks them by index modulo 21, so that number
// has to follow the length of this string, as the 5 there has to follow VOWELS.
constexpr const char* CONSONANTS = "TNSRLDCMHGPBFYWKVXZJQ";
constexpr const char* VOWELS = "EAOIU";
constexpr int ACTIONS_BEFORE_SOLVING = 8;

// One request is outstanding at a time: a reply is read in the light of sent_, the request sent
// last, and moves game_, from which issue() picks the next one. A second request sent before the
// reply would make that reply be taken for the wrong one.
class LinkPlayer : public Session {
  public:
    LinkPlayer(Run& run, asio::ip::tcp::endpoint where, std::string user, std::string password,
               std::chrono::nanoseconds interval)
        : Session(run, where, &run.link, interval), user_(std::move(user)),
          password_(std::move(password)) {}

  private:
    enum class Stage { login, regapp, play };
    enum class Game { idle, in_round, spin_pending, round_over, quitting };
    enum class Sent { new_game, new_round, spin, consonant, vowel, answer, quit };

    void connected() override {
        send(bbs::server::encode_frame(kind::LOGIN, bbs::server::login_payload(user_, password_)));
    }

    void received(std::string_view bytes) override {
        frames_.clear();
        std::string error;
        if (!decoder_.feed(bytes, frames_, error)) return fail();
        for (const bbs::server::Frame& frame : frames_)
            take(frame);
    }

    // The four kinds tested first fail the session at any stage. REFUSED is not among them: in
    // play it is an ordinary answer that steers the game. Other frames that do not fit the login
    // or regapp stage are passed over.
    void take(const bbs::server::Frame& frame) {
        if (frame.kind == kind::EVENT || frame.kind == kind::ERROR ||
            frame.kind == kind::LOGIN_FAILED || frame.kind == kind::REGAPP_FAILED)
            return fail();
        if (stage_ == Stage::login && frame.kind == kind::LOGIN_OK) {
            stage_ = Stage::regapp;
            send(bbs::server::encode_frame(kind::REGAPP, "TRAVEK"));
        } else if (stage_ == Stage::regapp && frame.kind == kind::REGAPP_OK) {
            stage_ = Stage::play;
            begin_play();
        } else if (stage_ == Stage::play) {
            // The state has to move before answered(), so that the next issue() chooses from the
            // new one.
            next_state(frame);
            answered();
        }
    }

    void next_state(const bbs::server::Frame& frame) {
        bool refused = frame.kind == kind::REFUSED;
        // The size test guards the read of the fifth byte. A new game or round counts as begun
        // when that byte is 1; otherwise the player goes back to asking for a new game.
        bool marked = frame.kind == kind::REPLY_TEXT && frame.payload.size() > 4 &&
                      frame.payload[4] == '\x01';
        switch (sent_) {
        case Sent::new_game:
        case Sent::new_round:
            game_ = marked ? Game::in_round : Game::idle;
            actions_ = 0;
            break;
        case Sent::spin: {
            if (refused || frame.payload.size() < 8) {
                game_ = Game::quitting; // no consonant left to call
                break;
            }
            // The value sits in bytes 4 to 7, lowest first: 2C 01 00 00 builds up as 0, 0, 1 and
            // then 1 << 8 | 0x2C = 300. With 0 or less there is no consonant to call, and the
            // round goes on with its next action.
            int32_t value = 0;
            for (int b = 3; b >= 0; --b)
                value = value << 8 | static_cast<unsigned char>(frame.payload[size_t(4 + b)]);
            game_ = value > 0 ? Game::spin_pending : Game::in_round;
            break;
        }
        case Sent::consonant:
        case Sent::vowel: game_ = refused ? Game::quitting : Game::in_round; break;
        case Sent::answer: game_ = refused ? Game::quitting : Game::round_over; break;
        case Sent::quit: game_ = Game::idle; break;
        }
    }

    void issue() override {
        switch (game_) {
        case Game::idle: return command(Sent::new_game, "sau:new game");
        case Game::round_over: return command(Sent::new_round, "sau:new round");
        case Game::quitting: return command(Sent::quit, "sau:quit");
        case Game::spin_pending:
            return command(Sent::consonant,
                           std::string("sau:guess ") + CONSONANTS[consonant_++ % 21]);
        case Game::in_round:
            // With the limit of 8, actions 1 to 8 are spin, spin, vowel, spin, spin, spin, vowel,
            // spin, and the ninth is the wrong answer. Consonants are not counted, as they are
            // sent from spin_pending.
            if (++actions_ > ACTIONS_BEFORE_SOLVING) {
                sent_ = Sent::answer;
                send(bbs::server::encode_frame(
                    kind::DATA, bbs::server::data_payload(id_++, "sau:answer", "WRONG GUESS")));
                return;
            }
            if (actions_ % 4 == 3)
                return command(Sent::vowel, std::string("sau:guess ") + VOWELS[vowel_++ % 5]);
            return command(Sent::spin, "sau:spin");
        }
    }

    // sent_ is set before the frame goes out because next_state() needs it to read the reply. The
    // ids rise by one and are shared with the DATA frame of the answer.
    void command(Sent what, const std::string& text) {
        sent_ = what;
        send(bbs::server::encode_frame(kind::COMMAND, bbs::server::command_payload(id_++, text)));
    }

    std::string user_, password_;
    bbs::server::FrameDecoder decoder_{bbs::server::host_kinds()};
    std::vector<bbs::server::Frame> frames_;
    Stage stage_ = Stage::login;
    Game game_ = Game::idle;
    Sent sent_ = Sent::new_game;
    uint32_t id_ = 1;
    int actions_ = 0;
    unsigned consonant_ = 0, vowel_ = 0;
};

// Times a single LOGIN and leaves. Session gets no recorder and a zero interval, because no
// commands are issued and the sample goes straight to run_.sign_in.
class SignInOnce : public Session {
  public:
    SignInOnce(Run& run, asio::ip::tcp::endpoint where, std::string user, std::string password)
        : Session(run, where, nullptr, {}), user_(std::move(user)), password_(std::move(password)) {
    }

  private:
    void connected() override {
        started_ = Clock::now();
        send(bbs::server::encode_frame(kind::LOGIN, bbs::server::login_payload(user_, password_)));
    }
    void received(std::string_view bytes) override {
        frames_.clear();
        std::string error;
        if (!decoder_.feed(bytes, frames_, error)) return fail();
        for (const bbs::server::Frame& frame : frames_) {
            if (frame.kind != kind::LOGIN_OK && frame.kind != kind::LOGIN_FAILED) continue;
            // A refused login gives a sample too, so a caller that counts samples sees it as
            // answered; it is added to failed besides.
            if (run_.measuring) run_.sign_in.add(Clock::now() - started_);
            if (frame.kind == kind::LOGIN_FAILED) ++run_.failed;
            expect_end();
            send(bbs::server::encode_frame(kind::BYE, ""));
            return;
        }
    }
    void issue() override {}

    std::string user_, password_;
    bbs::server::FrameDecoder decoder_{bbs::server::host_kinds()};
    std::vector<bbs::server::Frame> frames_;
    Clock::time_point started_;
};

} // namespace

// The session comes back unstarted: the caller posts start() to it, and may hold it first.
std::shared_ptr<Session> link_player(Run& run, asio::ip::tcp::endpoint where, std::string user,
                                     std::string password, std::chrono::nanoseconds interval) {
    return std::make_shared<LinkPlayer>(run, where, std::move(user), std::move(password), interval);
}

std::shared_ptr<Session> sign_in_once(Run& run, asio::ip::tcp::endpoint where, std::string user,
                                      std::string password) {
    return std::make_shared<SignInOnce>(run, where, std::move(user), std::move(password));
}

} // namespace loadgen
