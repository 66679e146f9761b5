// bbsdoor and the RLogin listener against a real bbshost, with the tests as the board: a whole
// game through a socket pair to the top-ten, sixteen nodes at once sharing one table, a door on
// a pseudo-terminal, and the calls and drop files the host and the door must turn away.
#include "door/relay.h"
#include "door_fixture.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace bbs::test {
namespace {

using namespace std::string_literals;

class DoorGame : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(host_.start()) << host_.log(); }
    std::filesystem::path node(int n) { return host_.host().dir() / ("node" + std::to_string(n)); }
    DoorHost host_;
};

TEST_F(DoorGame, ACallerPlaysAWholeGameThroughTheDoorToTheTopTen) {
    DoorCall call = start_door(node(1), "Annie", host_.rlogin_port());
    CallerEnd& annie = *call.caller;
    ASSERT_TRUE(annie.wait_for("Hello, Annie@TESTBBS.")) << annie.text() << host_.log();
    ASSERT_TRUE(annie.wait_for("Your choice: "));
    EXPECT_NE(annie.raw().find("ANSI colours: on (auto)"), std::string::npos)
        << "DOOR32.SYS says ANSI";
    EXPECT_NE(annie.raw().find("Character set: CP437 (auto)"), std::string::npos);
    annie.send("1\r");
    ASSERT_TRUE(annie.wait_for("P or X): ")) << annie.text();
    std::mt19937 random(1);
    GameEnd game = play_game(annie, random);
    ASSERT_TRUE(game.finished) << annie.text();
    EXPECT_GT(game.score, 0);
    std::vector<Place> table = top_ten(annie);
    ASSERT_EQ(table.size(), 10u) << annie.text();
    EXPECT_EQ(table[0].name, "Annie@TESTBBS");
    EXPECT_EQ(table[0].score, game.score);
    EXPECT_EQ(table[1].name, "");

    annie.send("X\rG\r"); // out of the game, goodbye at the host menu
    EXPECT_TRUE(annie.wait_for("Goodbye, Annie@TESTBBS."));
    EXPECT_TRUE(annie.wait_closed()) << "the door ends with the call";
    EXPECT_EQ(call.door->wait(10s), 0) << call.door->output();
    EXPECT_NE(host_.log().find("new account Annie@TESTBBS for board TESTBBS"), std::string::npos);
}

// Every node's door joins the one host: the table holds exactly the ten best of all the games
// the callers saw end, none lost and none twice.
TEST_F(DoorGame, SixteenDoorsAtOnceShareOneTopTen) {
    constexpr int DOORS = 16, GAMES = 3;
    std::vector<DoorCall> calls;
    for (int n = 0; n < DOORS; ++n) {
        char alias[16];
        std::snprintf(alias, sizeof alias, "Node%02d", n);
        calls.push_back(start_door(node(n), alias, host_.rlogin_port()));
    }
    std::mutex mutex;
    std::vector<Place> games; // every game seen to its final score
    std::vector<std::string> faults;
    std::vector<std::thread> players;
    for (int n = 0; n < DOORS; ++n) {
        players.emplace_back([&, n] {
            CallerEnd& caller = *calls[static_cast<size_t>(n)].caller;
            char alias[16];
            std::snprintf(alias, sizeof alias, "Node%02d", n);
            std::mt19937 random(static_cast<unsigned>(n) * 7919u + 1u);
            auto fault = [&](const std::string& what) {
                std::lock_guard lock(mutex);
                faults.push_back(std::string(alias) + ": " + what + "\n" + caller.text());
            };
            if (!caller.wait_for("Your choice: ")) return fault("no host menu");
            caller.send("1\r");
            if (!caller.wait_for("P or X): ")) return fault("no game menu");
            for (int g = 0; g < GAMES; ++g) {
                GameEnd end = play_game(caller, random, 0.6);
                if (!end.finished) return fault("game " + std::to_string(g) + " did not end");
                std::lock_guard lock(mutex);
                games.push_back({std::string(alias) + "@TESTBBS", end.score});
            }
            caller.send("X\rG\r");
            if (!caller.wait_closed()) fault("the call did not end");
        });
    }
    for (auto& player : players)
        player.join();
    for (const std::string& fault : faults)
        ADD_FAILURE() << fault;
    ASSERT_EQ(games.size(), size_t{DOORS * GAMES});
    for (auto& call : calls)
        EXPECT_EQ(call.door->wait(10s), 0) << call.door->output();

    DoorCall viewer = start_door(node(99), "Viewer", host_.rlogin_port());
    ASSERT_TRUE(viewer.caller->wait_for("Your choice: "));
    viewer.caller->send("1\r");
    ASSERT_TRUE(viewer.caller->wait_for("P or X): "));
    std::vector<Place> table = top_ten(*viewer.caller);
    ASSERT_EQ(table.size(), 10u) << viewer.caller->text();

    // A player holds one place, with their best game; equal scores keep the order in which
    // they were entered, which the callers cannot see, so only the scores are compared place
    // for place, and each name with its best.
    std::map<std::string, int> best_of;
    for (const Place& game : games)
        if (game.score > 0) best_of[game.name] = std::max(best_of[game.name], game.score);
    std::vector<int> best;
    for (const auto& [name, score] : best_of)
        best.push_back(score);
    std::sort(best.rbegin(), best.rend());
    best.resize(10, 0);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(table[i].score, best[i]) << "place " << i + 1;
        if (table[i].score == 0) {
            EXPECT_EQ(table[i].name, "") << "place " << i + 1;
            continue;
        }
        auto found = best_of.find(table[i].name);
        ASSERT_NE(found, best_of.end()) << table[i].name << " played no game";
        EXPECT_EQ(found->second, table[i].score) << table[i].name << " at place " << i + 1;
        best_of.erase(found); // a second place of the same name finds it gone
    }
    for (const auto& [name, score] : best_of)
        EXPECT_LE(score, table[9].score) << name << " is missing from the table";
    EXPECT_EQ(host_.log().find("module error"), std::string::npos) << host_.log();
}

// A board that runs its doors on standard input and output (DOOR.SYS here): bbsdoor on a
// terminal of its own takes each key at once and echoes nothing itself.
TEST_F(DoorGame, TheDoorOnStandardInputAndOutputUnderATerminal) {
    std::filesystem::create_directories(node(1));
    std::ofstream sys(node(1) / "DOOR.SYS");
    for (int line = 1; line <= 52; ++line) {
        const char* text = line == 1    ? "COM0:"
                           : line == 2  ? "38400"
                           : line == 4  ? "1"
                           : line == 10 ? "BOB JONES"
                           : line == 19 ? "30"
                           : line == 20 ? "GR"
                           : line == 21 ? "24"
                           : line == 36 ? "Bobby"
                                        : "";
        sys << text << "\r\n";
    }
    sys.close();
    int terminal = -1;
    std::string error;
    auto door = harness::Process::start_on_terminal(
        {bbsdoor_program(),
         {(node(1) / "door.sys").string(), "--stdio", "--port", std::to_string(host_.rlogin_port()),
          "--board", "TESTBBS"},
         node(1)},
        &terminal, error);
    ASSERT_TRUE(door) << error;
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 40;
    ioctl(terminal, TIOCSWINSZ, &size);
    CallerEnd bobby(terminal);
    ASSERT_TRUE(bobby.wait_for("Hello, Bobby@TESTBBS.")) << bobby.text() << host_.log();
    ASSERT_TRUE(bobby.wait_for("Your choice: "));
    bobby.send("1\r");
    ASSERT_TRUE(bobby.wait_for("P or X): ")) << bobby.text();
    EXPECT_NE(bobby.raw().find("Your choice: 1\r\n"), std::string::npos)
        << "the host's echo alone, the line end as typed";
    std::mt19937 random(2);
    GameEnd game = play_game(bobby, random);
    ASSERT_TRUE(game.finished) << bobby.text();
    std::vector<Place> table = top_ten(bobby);
    ASSERT_FALSE(table.empty()) << bobby.text();
    EXPECT_EQ(table[0].name, "Bobby@TESTBBS");
    EXPECT_EQ(table[0].score, game.score);
    bobby.send("X\rG\r");
    EXPECT_TRUE(bobby.wait_for("Goodbye, Bobby@TESTBBS."));
    EXPECT_EQ(door->wait(10s), 0) << bobby.text();
}

TEST_F(DoorGame, TheCallersTimeRunsOut) {
    DoorCall call = start_door(node(1), "Late", host_.rlogin_port(), {"--board", "TESTBBS"}, 0);
    EXPECT_TRUE(call.caller->wait_for("Your time on this call is up.")) << call.caller->text();
    EXPECT_TRUE(call.caller->wait_closed());
    EXPECT_EQ(call.door->wait(10s), 0) << call.door->output();
}

// The door's time is the caller's even when they stop reading: the host's output fills the
// board's socket, and the door must not wait on it past the end.
TEST_F(DoorGame, ACallerWhoStopsReadingIsStillEndedOnTime) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    int small = 4096;
    setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    door::Caller caller;
    caller.in = caller.out = ends[1];
    caller.name = "Idle";
    caller.ansi = true;
    caller.ends = std::chrono::steady_clock::now() + 4s;
    door::HostAddress address;
    address.port = host_.rlogin_port();
    address.client_user = "TESTBBS";
    auto relay = std::async(std::launch::async, [&] { return door::relay(caller, address); });
    // Pausing off and into the game, then the whole document, again and again, each once the
    // last is out: far more than the socket holds.
    auto type = [&](const char* keys) {
        ASSERT_EQ(send(ends[0], keys, strlen(keys), MSG_NOSIGNAL), ssize_t(strlen(keys)));
        std::this_thread::sleep_for(200ms);
    };
    type("P\r1\r");
    for (int i = 0; i < 8; ++i)
        type("I\r");
    bool on_time = relay.wait_for(10s) == std::future_status::ready;
    close(ends[0]); // a door still writing gives up now
    EXPECT_TRUE(on_time) << "the door outlived the caller's time";
    EXPECT_EQ(relay.get(), door::ENDED);
    close(ends[1]);
}

// What a board can get wrong on its side: bbsdoor says so on standard error and exits 2, or 1
// when the host is not there, telling the caller in a clear line.
TEST(DoorFaults, TheBoardsMistakesAndAMissingHost) {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bbsdoor-faults-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const uint16_t nobody = free_port();
    {
        DoorCall call = start_door(dir / "a", "Annie", nobody);
        EXPECT_TRUE(call.caller->wait_for("Zinnow! is not running on this board just now."));
        EXPECT_EQ(call.door->wait(10s), 1);
        EXPECT_NE(call.door->output().find("cannot be reached"), std::string::npos);
    }
    std::filesystem::create_directories(dir / "b");
    std::ofstream(dir / "b/door32.sys")
        << "2\r\n0\r\n38400\r\nB\r\n1\r\nA\r\nA\r\n1\r\n9\r\n1\r\n1\r\n";
    std::ofstream(dir / "b/dorinfo1.def") << "too short\r\n";
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{(dir / "b/door32.sys").string()}, 2, "handle 0 is not a socket"},
        {{(dir / "b/DORINFO1.DEF").string()}, 2, "truncated"},
        {{(dir / "missing/door32.sys").string()}, 2, "no drop file"},
        {{(dir / "b/door32.sys").string(), "--port", "http"}, 2, "is not a port"},
        {{(dir / "b/door32.sys").string(), "--secret-file", (dir / "none").string()},
         2,
         "cannot be read"},
        {{}, 2, "no drop file named"},
    };
    for (const auto& c : cases) {
        harness::Finished done = harness::run({bbsdoor_program(), c.args}, "", 20s);
        EXPECT_EQ(done.status, c.status) << done.output;
        EXPECT_NE(done.output.find(c.says), std::string::npos) << done.output;
    }
    std::filesystem::remove_all(dir);
}

// A raw RLogin peer, as any program on a trusted or untrusted address could be.
class RawCall {
  public:
    explicit RawCall(uint16_t port) : tcp_(port) { tcp_.telnet = false; }
    TcpClient& tcp() { return tcp_; }
    // The host's refusal: a byte of 1, one line, the close.
    bool refused_with(const std::string& text) {
        return tcp_.wait_closed() && tcp_.raw() == "\x01" + text + "\n";
    }

  private:
    TcpClient tcp_;
};

TEST(RLoginRefusals, AnUntrustedAddressIsTurnedAwayWithOneLine) {
    DoorHost host({BoardEntry{"FARBBS", "[\"192.0.2.0/24\"]", ""}});
    ASSERT_TRUE(host.start()) << host.log();
    RawCall call(host.rlogin_port());
    call.tcp().send("\0FARBBS\0Annie\0ansi-bbs/38400\0"s);
    EXPECT_TRUE(call.refused_with("This host does not take your call.")) << call.tcp().raw();
    EXPECT_TRUE(host.host().wait_log("refused: no board calls from there")) << host.log();
}

// A wrong secret counts as a failed sign-in of the address: enough of them lock the address
// out for every way in, the right secret and telnet too.
TEST(RLoginRefusals, AWrongSecretIsRefusedAndThrottled) {
    DoorHost host({BoardEntry{"SAFEBBS", "[\"127.0.0.0/8\"]", "s3cret"}},
                  {{"sessions.lockout_after", "3"}});
    ASSERT_TRUE(host.start()) << host.log();
    {
        RawCall right(host.rlogin_port());
        right.tcp().send("\0s3cret\0Annie\0xterm\0"s);
        EXPECT_TRUE(right.tcp().wait_for("Hello, Annie@SAFEBBS.")) << right.tcp().raw();
        EXPECT_EQ(right.tcp().raw()[0], '\0') << "the hello's answer";
    }
    for (const char* wrong : {"s3cre", "s3cret!", "SAFEBBS"}) {
        RawCall call(host.rlogin_port());
        call.tcp().send("\0"s + wrong + "\0Annie\0xterm\0"s);
        EXPECT_TRUE(call.refused_with("This host does not take your call.")) << wrong;
    }
    EXPECT_TRUE(host.host().wait_log("refused: no board's secret matches"));
    RawCall locked(host.rlogin_port());
    locked.tcp().send("\0s3cret\0Annie\0xterm\0"s);
    EXPECT_TRUE(
        locked.refused_with("Too many failed sign-ins from your address. Please try again later."))
        << locked.tcp().raw();
    TcpClient telnet(host.host().telnet_port());
    EXPECT_TRUE(telnet.wait_for("Too many failed sign-ins")) << telnet.raw();
}

TEST(RLoginRefusals, MalformedAndOverLongHellos) {
    DoorHost host;
    ASSERT_TRUE(host.start()) << host.log();
    const std::string refused = "This host does not take your call.";
    RawCall silent(host.rlogin_port()); // never finishes its hello: turned away after 10 s
    silent.tcp().send("\0TESTBBS\0Ann"s);
    const struct {
        const char* what;
        std::string hello;
        std::string line; // the refusal's text
    } cases[] = {
        {"no leading NUL", "TESTBBS\0Annie\0ansi\0"s, refused},
        {"telnet's negotiation", "\xff\xfd\x18\xff\xfb\x1f"s, refused},
        {"over-long client user name", "\0"s + std::string(5000, 'x'), refused},
        {"over-long user name", "\0TESTBBS\0"s + std::string(300, 'x') + "\0ansi\0"s, refused},
        {"over-long terminal type", "\0TESTBBS\0Annie\0"s + std::string(300, 'x') + "\0"s, refused},
        {"a name with an escape", "\0TESTBBS\0Ann\x1b[2J\0ansi\0"s,
         "Your name cannot be a user ID on this host: a user ID holds letters, digits, spaces, "
         "'-', '_' and '.' only."},
        {"an empty name", "\0TESTBBS\0\0ansi\0"s,
         "Your name cannot be a user ID on this host: a user ID needs at least one character."},
        {"a name too long with the board's", "\0TESTBBS\0"s + std::string(22, 'a') + "\0ansi\0"s,
         "Your name cannot be a user ID on this host: the name and the board's together have "
         "more than 29 characters."},
    };
    for (const auto& c : cases) {
        RawCall call(host.rlogin_port());
        call.tcp().send(c.hello);
        EXPECT_TRUE(call.refused_with(c.line)) << c.what << ": " << call.tcp().raw();
    }
    {
        RawCall half(host.rlogin_port()); // hangs up half-way through its hello
        half.tcp().send("\0TESTBBS\0Ann"s);
    }
    // Nothing of these reached anyone else: the next caller is served as ever.
    RawCall good(host.rlogin_port());
    good.tcp().send("\0TESTBBS\0Annie\0ansi-bbs/38400\0"s);
    EXPECT_TRUE(good.tcp().wait_for("Hello, Annie@TESTBBS.")) << good.tcp().raw();
    EXPECT_TRUE(host.host().wait_log("refused: the hello does not start with NUL"));
    EXPECT_TRUE(silent.refused_with(refused)) << silent.tcp().raw();
    EXPECT_TRUE(host.host().wait_log("refused: no whole hello in time"));
}

TEST(RLoginStart, StartingInTheGameLeavingItEndsTheCall) {
    DoorHost host({BoardEntry{}}, {{"rlogin.start", "\"game\""}});
    ASSERT_TRUE(host.start()) << host.log();
    RawCall call(host.rlogin_port());
    // The window-size sequence and a key in the same read as the hello.
    call.tcp().send("\0TESTBBS\0Annie\0vt100/9600\0"s + "\xff\xffss\x00\x18\x00\x50\0\0\0\0"s);
    ASSERT_TRUE(call.tcp().wait_for("P or X): ")) << call.tcp().raw();
    EXPECT_EQ(call.tcp().raw().find("Host menu"), std::string::npos);
    call.tcp().send("X\r");
    EXPECT_TRUE(call.tcp().wait_for("Goodbye, Annie@TESTBBS.")) << call.tcp().raw();
    EXPECT_TRUE(call.tcp().wait_closed());
}

// The host stopping tells a caller still in their hello in RLogin's words, and one signed in
// in the dialogue's.
TEST(RLoginStart, TheHostStoppingTellsEveryCaller) {
    DoorHost host;
    ASSERT_TRUE(host.start()) << host.log();
    RawCall half(host.rlogin_port());
    half.tcp().send("\0TESTBBS\0Ann"s);
    RawCall whole(host.rlogin_port());
    whole.tcp().send("\0TESTBBS\0Annie\0ansi-bbs\0"s);
    ASSERT_TRUE(whole.tcp().wait_for("Your choice: ")) << whole.tcp().raw();
    host.host().signal(SIGTERM);
    EXPECT_TRUE(half.refused_with("The host is shutting down. Goodbye.")) << half.tcp().raw();
    EXPECT_TRUE(whole.tcp().wait_for("The host is shutting down. Goodbye.")) << whole.tcp().raw();
    EXPECT_EQ(host.host().wait_exit(), 0);
}

} // namespace
} // namespace bbs::test
