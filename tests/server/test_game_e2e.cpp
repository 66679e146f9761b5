// End-to-end with the game itself: bbshost loads libtravek from a seeded data directory; a
// terminal player and a desktop client play side by side, the wheel's ticks come paced, and the
// host stops cleanly.
#include "host_process.h"

#include "test_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <regex>
#include <thread>

namespace bbs::test {
namespace {

namespace k = server::kind;

// A host with the game loaded from a data directory made by `bbshost data seed`.
class GameHost : public ::testing::Test {
  protected:
    // Only the configuration is set here; no process runs until SetUp. The module table names the
    // built library and the init symbol to call in it.
    GameHost()
        : host_(Settings{{"host.fixed_time", "4242"}},
                "[[modules]]\npath = \"" + (TestHost::binary_dir() / "lib/libtravek.so").string() +
                    "\"\ninit = \"_INIT__ZINNOW\"\n") {}
    void SetUp() override {
        std::string output;
        // The data files must exist before the host loads the game, so the seed runs first. A
        // fatal failure in SetUp keeps the test body from running against a host that never
        // started.
        ASSERT_EQ(run_bbshost(host_.dir(), {"data", "seed"}, "", &output), 0) << output;
        ASSERT_TRUE(host_.start()) << host_.log();
    }
    HostProcess host_;
};

// Each prompt is awaited before the next key goes out, so a failure names the step that stalled
// and the raw bytes show what came instead.
TEST_F(GameHost, ATerminalPlayerReadsTheInstructionsPlaysAndLeaves) {
    TcpClient player(host_.telnet_port());
    ASSERT_TRUE(telnet_sign_in(player, "SYSOP"));
    player.send("1\r\n");
    ASSERT_TRUE(player.wait_for("Z I N N O W !")) << player.raw();
    ASSERT_TRUE(player.wait_for("): ")) << player.raw();
    player.send("I\r\n"); // the document, page by page as the queue drains
    ASSERT_TRUE(player.wait_for("-- More --")) << player.raw();
    player.send("N"); // the rest without a pause
    ASSERT_TRUE(player.wait_for("Good luck, and have fun!")) << player.raw();
    ASSERT_TRUE(player.wait_for("Sysop menu (")) << "the main menu follows the last page";
    player.take();
    player.send("P\r\n");
    ASSERT_TRUE(player.wait_for("Round 1")) << player.raw();
    ASSERT_TRUE(player.wait_for("Category:"));
    ASSERT_TRUE(player.wait_for("[G]: "));
    player.send("G\r\n");
    ASSERT_TRUE(player.wait_for("Call a consonant")) << player.raw();
    player.send("T\r\n");
    ASSERT_TRUE(player.wait_for("Round score:")) << player.raw();
    player.take();
    player.send("x\r\ny\r\nx\r\n"); // quit the game, confirm, leave the module
    ASSERT_TRUE(player.wait_for("== Host menu ==")) << player.raw();
    ASSERT_TRUE(player.wait_for("Your choice: "));
    // A module can fail without the player's screen showing it, so the log is searched as well.
    EXPECT_EQ(host_.log().find("module error"), std::string::npos) << host_.log();
}

// Counts the places where part begins. The search moves on by one character, so overlapping
// matches count too: "aa" occurs twice in "aaa". A line end cannot overlap itself, so for "\r\n"
// this is the number of line ends.
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The bytes a terminal of 24 rows (the size when none is known) receives of the instructions:
// a screenful since the key, then the prompt, and nothing more until the next key.
TEST_F(GameHost, TheDocumentPausesEachScreenfulAndGoesOnStopsOrRunsToTheEnd) {
    // The prompt is matched whole because its length matters below: the host must blank exactly
    // these 54 columns when the next page comes.
    const std::string more = "-- More --  SPACE: next page  ENTER: stop  N: non-stop";
    TcpClient player(host_.telnet_port());
    ASSERT_TRUE(telnet_sign_in(player, "SYSOP"));
    player.send("1\r\n");
    ASSERT_TRUE(player.wait_for("): ")) << player.raw();
    player.take();
    player.send("I\r\n");
    ASSERT_TRUE(player.wait_for(more)) << player.raw();
    std::string first = player.take();
    EXPECT_TRUE(first.ends_with("\r\n" + more)) << first;
    // The echoed line end, then 23 rows of the document (none as wide as the window).
    EXPECT_EQ(count(first, "\r\n"), 24u) << first;
    // This wait has to run out in full. The empty take() after it is the stronger check: not one
    // byte came, whatever its text.
    EXPECT_FALSE(player.wait_for("Good luck", 700ms)) << "held while no key comes";
    EXPECT_EQ(player.take(), "");

    player.send(" ");
    ASSERT_TRUE(player.wait_for(more)) << player.raw();
    std::string second = player.take();
    // The prompt is wiped in place: back to the first column, 54 spaces over it, and back again,
    // so the page starts on the prompt's own row. The space bar echoes no line end, which is why
    // this page has 23 line ends and the first had 24.
    EXPECT_TRUE(second.starts_with("\r" + std::string(more.size(), ' ') + "\r")) << second;
    EXPECT_EQ(count(second, "\r\n"), 23u) << second;

    player.send("N");
    ASSERT_TRUE(player.wait_for("Sysop menu (")) << player.raw();
    // The second prompt was already taken, so a "-- More" found in this text could only be a new
    // pause after N.
    std::string rest = player.take();
    EXPECT_TRUE(rest.find("Good luck, and have fun!") != std::string::npos) << rest;
    EXPECT_EQ(rest.find("-- More"), std::string::npos) << rest;

    player.send("I\r\n"); // again, and stopped at its first pause
    ASSERT_TRUE(player.wait_for(more)) << player.raw();
    player.take();
    player.send("\r\n");
    ASSERT_TRUE(player.wait_for("Sysop menu (")) << player.raw();
    // Gives a page that was wrongly still queued the time to arrive before the text is judged. A
    // further page would bring about 23 line ends, so the limit of 4 tells the menu from the
    // document.
    EXPECT_FALSE(player.wait_for("Good luck", 500ms));
    std::string stopped = player.take();
    EXPECT_EQ(stopped.find("-- More"), std::string::npos) << stopped;
    EXPECT_LE(count(stopped, "\r\n"), 4u) << "the menu's prompt, not the next page: " << stopped;
    EXPECT_EQ(host_.log().find("module error"), std::string::npos) << host_.log();
}

// The raw bytes of "1", "P", "G T" and the high scores, from the host menu back to it.
std::string play_a_round(TcpClient& player) {
    // The caller must be at the host menu, and is there again on return, so rounds can be played
    // one after another. raw() keeps what take() has already handed out; its size now marks where
    // this round's bytes begin. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    player.take();
    size_t from = player.raw().size();
    player.send("1\r\n");
    EXPECT_TRUE(player.wait_for("): ")) << player.raw();
    player.send("P\r\n");
    EXPECT_TRUE(player.wait_for("[G]: ")) << player.raw();
    player.send("G\r\n");
    EXPECT_TRUE(player.wait_for("Call a consonant")) << player.raw();
    player.send("T\r\n");
    EXPECT_TRUE(player.wait_for("Round score:")) << player.raw();
    player.send("x\r\ny\r\n");
    EXPECT_TRUE(player.wait_for("): ")) << player.raw();
    player.send("H\r\n?\r\nx\r\n"); // the high scores, the help, out of the module
    EXPECT_TRUE(player.wait_for("Your choice: ")) << player.raw();
    player.take();
    return player.raw().substr(from);
}

// Plays the same round three times: with colours, without them, and without them in the other
// character set. Only the first may contain an escape byte.
TEST_F(GameHost, APlainAccountReceivesNoEscapeByteInCp437OrUtf8) {
    TcpClient player(host_.telnet_port());
    ASSERT_TRUE(telnet_sign_in(player, "SYSOP"));
    player.send("\x12"); // Ctrl-R: the menu again, to read the setting
    ASSERT_TRUE(player.wait_for("Your choice: "));
    // A switches the setting over rather than setting it, so the present state is read first. Sent
    // blindly to an account with colours on, it would turn them off and spoil the first round.
    if (player.take().find("ANSI colours: off") != std::string::npos) {
        player.send("A\r\n");
        ASSERT_TRUE(player.wait_for("ANSI colours are now on."));
        ASSERT_TRUE(player.wait_for("Your choice: "));
    }
    std::string coloured = play_a_round(player);
    // The control for the two rounds below: if the game sent no colours at all, finding no escape
    // byte there would prove nothing.
    ASSERT_NE(coloured.find('\x1b'), std::string::npos) << "the game sends colours at all";

    player.send("A\r\n");
    ASSERT_TRUE(player.wait_for("ANSI colours are now off."));
    ASSERT_TRUE(player.wait_for("Your choice: "));
    std::string plain = play_a_round(player);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    EXPECT_NE(plain.find("Round score:"), std::string::npos);

    // Which set the plain round used is not asked. Switching once means that the two plain rounds
    // cover both.
    player.send("C\r\n");
    ASSERT_TRUE(player.wait_for("The character set is now"));
    ASSERT_TRUE(player.wait_for("Your choice: "));
    std::string other_set = play_a_round(player);
    EXPECT_EQ(other_set.find('\x1b'), std::string::npos) << other_set;
    EXPECT_EQ(host_.log().find("module error"), std::string::npos) << host_.log();
}

// The spin's ticks reach the terminal one by one over about a second, while another caller is
// answered at once and the consonant typed ahead is taken as soon as the wheel stops.
TEST_F(GameHost, TheWheelsTicksArriveSpreadOverTime) {
    using Clock = std::chrono::steady_clock;
    TcpClient player(host_.telnet_port());
    TcpClient other(host_.telnet_port());
    ASSERT_TRUE(telnet_sign_in(player, "SYSOP"));
    ASSERT_TRUE(telnet_sign_in(other, "SYSOP"));
    player.send("1\r\n");
    ASSERT_TRUE(player.wait_for("): ")) << player.raw();
    player.send("P\r\n");
    ASSERT_TRUE(player.wait_for("[G]: ")) << player.raw();
    player.take();
    other.take();

    // Offsets into spin are counted from this point of the raw stream, while the recorded reads
    // hold positions in the whole stream.
    const size_t from = player.raw().size();
    const Clock::time_point start = Clock::now();
    // Stays at -1 when the other caller gets no answer, which the check at the end tells apart
    // from a quick one.
    std::chrono::milliseconds other_wait{-1};
    // This thread alone uses the second client until the join, and the main thread alone uses the
    // player. other_wait is read only after the join, so it needs no lock.
    std::thread other_caller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // in the middle of the spin
        Clock::time_point asked = Clock::now();
        other.send("\x12"); // Ctrl-R: the host menu again
        if (other.wait_for("Your choice: ", 5s))
            other_wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    });
    // Both lines go out together, so the consonant is already waiting at the host while the wheel
    // turns.
    player.send("G\r\nT\r\n");
    // When each read arrived and where it ended in the raw stream.
    std::vector<std::pair<Clock::time_point, size_t>> reads;
    while (player.raw().find("Round score:", from) == std::string::npos &&
           Clock::now() - start < 10s) {
        if (!player.receive(5s)) break;
        reads.emplace_back(Clock::now(), player.raw().size());
    }
    // Joined before the next ASSERT: returning from the test with the thread still joinable would
    // end the whole test program.
    other_caller.join();
    ASSERT_NE(player.raw().find("Round score:", from), std::string::npos) << player.raw();

    const std::string spin = player.raw().substr(from);
    // Gives the time of the first read that reached offset end of the spin. With from at 1000 and
    // reads ending at 1040 and 1090, end 50 means position 1050, so the second read's time is
    // returned.
    auto arrival = [&](size_t end) {
        for (const auto& [when, size] : reads)
            if (size >= from + end) return when;
        return Clock::now();
    };
    std::vector<Clock::time_point> ticks;
    // A tick is a number of four or five digits followed by as many as four or five backspaces,
    // which let the next number overwrite it. The single backslash makes \b the backspace byte
    // itself, not the regex word boundary.
    const std::regex tick("\\d{4,5}\b{4,5}");
    for (auto it = std::sregex_iterator(spin.begin(), spin.end(), tick);
         it != std::sregex_iterator(); ++it)
        ticks.push_back(arrival(static_cast<size_t>(it->position() + it->length())));
    // Also guards front() and back() below, which need at least one tick.
    ASSERT_GE(ticks.size(), 10u) << spin;
    ASSERT_LE(ticks.size(), 15u) << spin;
    auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    const auto spread = ms(ticks.back() - ticks.front());
    const auto after_spin = ms(arrival(spin.find("Round score:")) - ticks.back());
    std::printf("%zu ticks over %lld ms; the consonant's answer %lld ms after the last; the other "
                "caller answered in %lld ms\n",
                ticks.size(), static_cast<long long>(spread), static_cast<long long>(after_spin),
                static_cast<long long>(other_wait.count()));
    // Ticks that all came in one read would have a spread of 0. The gap check alone would let ten
    // ticks pass in 270 ms, so the whole spin has its own lower limit.
    EXPECT_GE(spread, 500);
    EXPECT_LE(spread, 2000);
    // Two ticks in the same read share one arrival time, so their gap is 0 and fails here.
    for (size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GE(ms(ticks[i] - ticks[i - 1]), 30) << "tick " << i << " came with the one before";
    EXPECT_LT(after_spin, 500) << "the line typed ahead waits only for the spin";
    EXPECT_GE(other_wait.count(), 0) << "the other caller got no answer";
    // The question is asked about 200 ms into a spin of at least 500 ms. A caller held until its
    // end would wait some 300 ms, over this limit.
    EXPECT_LT(other_wait.count(), 250) << "the other caller waited for the spin";
}

TEST_F(GameHost, ADesktopClientPlaysBesideATerminalUser) {
    TcpClient watcher(host_.telnet_port());
    ASSERT_TRUE(telnet_sign_in(watcher, "SYSOP"));
    LinkClient link(host_.link_port());
    ASSERT_TRUE(link.login("SYSOP"));
    link.send(k::REGAPP, "TRAVEK");
    auto registered = link.next();
    ASSERT_TRUE(registered);
    ASSERT_EQ(registered->kind, k::REGAPP_OK);

    uint32_t request = 0;
    // Numbers the requests from 1 and takes the next frame as the answer, which must carry the
    // same number in its first four bytes. A missing reply is reported and becomes an empty frame,
    // so the caller need not test an optional.
    auto ask = [&](const std::string& command) {
        link.send(k::COMMAND, server::command_payload(++request, command));
        auto reply = link.next();
        EXPECT_TRUE(reply) << command;
        if (reply) {
            EXPECT_EQ(server::get_u32(reply->payload), request) << command;
        }
        return reply.value_or(server::Frame{});
    };
    server::Frame keys = ask("sau:keys");
    EXPECT_EQ(keys.kind, k::REPLY_BINARY);
    // In the sizes here the first 4 is the request number and the second term is the reply's own
    // data.
    EXPECT_EQ(keys.payload.size(), 4u + 2u);
    server::Frame game = ask("sau:new game");
    ASSERT_EQ(game.kind, k::REPLY_TEXT);
    // Must hold before payload[4], the first byte after the request number, is read.
    ASSERT_GT(game.payload.size(), 4u);
    EXPECT_EQ(game.payload[4], '\x01') << "a sealed state reply";
    server::Frame spin = ask("sau:spin");
    EXPECT_EQ(spin.kind, k::REPLY_BINARY);
    EXPECT_EQ(spin.payload.size(), 4u + 4u);
    // Nothing has resolved the first spin yet. The refusal is an ordinary answer with its request
    // number, and the link goes on working, as the quit after it shows.
    EXPECT_EQ(ask("sau:spin").kind, k::REFUSED) << "a spin is already pending";
    EXPECT_EQ(ask("sau:quit").kind, k::REPLY_TEXT);
    server::Frame scores = ask("sau:high scores");
    EXPECT_EQ(scores.kind, k::REPLY_BINARY);
    EXPECT_GE(scores.payload.size(), 4u + 40u);

    // Both sessions belong to SYSOP, so the text after the name is what tells the client's entry
    // from the watcher's own.
    watcher.send("w\r\n");
    ASSERT_TRUE(watcher.wait_for("SYSOP - the desktop client")) << watcher.raw();
}

TEST_F(GameHost, StopsCleanlyWithAPlayerInsideAndTheDataFilesIntact) {
    TcpClient player(host_.telnet_port());
    ASSERT_TRUE(telnet_sign_in(player, "SYSOP"));
    // One line carries both choices: the host menu's 1 and the game's P.
    player.send("1 P\r\n");
    ASSERT_TRUE(player.wait_for("Round 1")) << player.raw();
    host_.signal(SIGINT);
    ASSERT_TRUE(player.wait_for("The host is shutting down. Goodbye."));
    EXPECT_EQ(host_.wait_exit(), 0) << host_.log();
    // The files are checked by a separate bbshost run, and only after the host has exited, so
    // nothing is still writing to them.
    for (const char* file : {"TRAVEK.DAT", "TRAVEKPZ.DAT"}) {
        std::string output;
        EXPECT_EQ(run_bbshost(host_.dir(), {"data", "check", file}, "", &output), 0) << output;
        EXPECT_NE(output.find("no problems"), std::string::npos) << output;
    }
}

} // namespace
} // namespace bbs::test
