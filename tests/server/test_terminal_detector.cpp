// The terminal detector against answer streams recorded from real terminals, and bad input.
#include "server/terminal_detector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bbs::test {
namespace {

using namespace std::chrono_literals;
using server::TerminalDetector;
using server::TerminalVerdict;

struct Chunk {
    std::chrono::milliseconds at; // after the burst went out
    std::string bytes;
};

// Plays a stream into a detector on a clock of its own, ticking whenever the detector's
// deadline comes before the next chunk; the typed bytes it hands back are kept.
struct Player {
    TerminalDetector::time_point now = TerminalDetector::time_point{} + 1h;
    TerminalDetector detector{[this] { return now; }};
    std::string typed;

    void run_until(TerminalDetector::time_point when) {
        while (auto deadline = detector.deadline()) {
            if (*deadline > when) break;
            now = *deadline;
            typed += detector.tick();
        }
        now = std::max(now, when);
    }
    void play(const std::vector<Chunk>& chunks) {
        auto start = now;
        std::string burst = detector.start();
        ASSERT_NE(burst.find("\x1b[6n"), std::string::npos);
        for (const Chunk& chunk : chunks) {
            run_until(start + chunk.at);
            typed += detector.feed(chunk.bytes);
        }
        run_until(start + 10s);
        EXPECT_TRUE(detector.done());
    }
};

// Recorded answers; the UTF-8 probe's character moves the cursor one column on a UTF-8
// screen and two on an 8-bit one.
TEST(TerminalDetector, GoldenStreams) {
    struct Case {
        const char* name;
        std::string terminal_type;
        int naws_columns, naws_rows;
        std::vector<Chunk> stream;
        std::optional<bool> ansi, utf8;
        int columns, rows;
        std::chrono::milliseconds took;
    };
    const Case cases[] = {
        {"SyncTERM",
         "syncterm",
         0,
         0,
         {{31ms, "\x1b[25;80R\x1b[25;1R\x1b[25;3R\x1b[=67;84;101;114;109;1;316c"}},
         true,
         false,
         80,
         25,
         31ms},
        {"PuTTY (UTF-8)",
         "xterm",
         80,
         24,
         {{12ms, "\x1b[24;80R\x1b[24;1R"}, {13ms, "\x1b[24;2R\x1b[?6c"}},
         true,
         true,
         80,
         24,
         13ms},
        {"PuTTY (Latin-1)",
         "xterm",
         80,
         24,
         {{12ms, "\x1b[24;80R\x1b[24;1R\x1b[24;3R\x1b[?6c"}},
         true,
         false,
         80,
         24,
         12ms},
        {"xterm",
         "xterm-256color",
         100,
         40,
         {{9ms, "\x1b[40;100R\x1b[40;1R\x1b[40;2R\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"}},
         true,
         true,
         100,
         40,
         9ms},
        {"xterm.js, split mid-sequence",
         "xterm-256color",
         0,
         0,
         {{20ms, "\x1b[30;12"}, {21ms, "0R\x1b[30;1R\x1b"}, {35ms, "[30;2R\x1b[?1;2c"}},
         true,
         true,
         120,
         30,
         35ms},
        {"inetutils telnet in xterm: the terminal answers",
         "XTERM",
         80,
         24,
         {{14ms, "\x1b[24;80R\x1b[24;1R\x1b[24;2R\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"}},
         true,
         true,
         80,
         24,
         14ms},
        {"inetutils telnet with no terminal", "DUMB", 0, 0, {}, {}, {}, 0, 0, 1500ms},
        {"tmux 3.3a, recorded here with inetutils telnet inside it",
         "TMUX-256COLOR",
         80,
         24,
         {{1ms, "\x1b[24;80R\x1b[24;1R\x1b[24;2R\x1b[?1;2c"}},
         true,
         true,
         80,
         24,
         1ms},
        {"never answers (an 8-bit computer)", "", 0, 0, {}, {}, {}, 0, 0, 1500ms},
        {"counts from 0,0 and has no attributes",
         "ansi",
         0,
         0,
         {{40ms, "\x1b[24;79R\x1b[24;0R\x1b[24;2R"}},
         true,
         false,
         80,
         25,
         140ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player;
        player.play(c.stream);
        EXPECT_EQ(player.typed, "");
        TerminalVerdict v = player.detector.verdict(c.terminal_type, c.naws_columns, c.naws_rows);
        EXPECT_EQ(v.ansi, c.ansi);
        EXPECT_EQ(v.utf8, c.utf8);
        EXPECT_EQ(v.columns, c.columns);
        EXPECT_EQ(v.rows, c.rows);
        EXPECT_EQ(v.took, c.took);
        if (v.answered) {
            EXPECT_LT(v.took, 300ms);
        }
        EXPECT_LE(v.took, TerminalDetector::MAX_WAIT);
    }
}

// Keys typed before the answers end the wait and are kept in order; what comes after them
// goes on as typed, for the line editor to drop.
TEST(TerminalDetector, TypingEndsTheWaitAndKeepsTheKeys) {
    Player player;
    player.play({{200ms, "1"}, {201ms, "\x1b[A"}, {400ms, "\x1b[24;80R\r"}});
    EXPECT_EQ(player.typed, "1\x1b[A\x1b[24;80R\r");
    TerminalVerdict v = player.detector.verdict("", 0, 0);
    EXPECT_FALSE(v.answered);
    EXPECT_EQ(v.took, 200ms);

    Player arrow; // an arrow key in the middle of the answers: the answers so far count
    arrow.play({{10ms, "\x1b[24;80R\x1b[24;1R"}, {11ms, "\x1b[B\x1b[24;2R"}});
    EXPECT_EQ(arrow.typed, "\x1b[B\x1b[24;2R");
    v = arrow.detector.verdict("", 0, 0);
    EXPECT_EQ(v.ansi, true);
    EXPECT_EQ(v.utf8, std::nullopt);
    EXPECT_EQ(v.columns, 80);
}

TEST(TerminalDetector, BadInputIsBounded) {
    std::string long_type(1000, 'x');
    EXPECT_EQ(server::utf8_of_terminal_type(long_type), std::nullopt);
    EXPECT_EQ(server::utf8_of_terminal_type("xterm" + long_type), true);
    EXPECT_EQ(server::utf8_of_terminal_type("ANSI-BBS"), false);
    EXPECT_EQ(server::utf8_of_terminal_type("ansix"), std::nullopt);

    // NAWS of 0x0 or 65535x65535 is not believed: the answered size is.
    for (int side : {0, 65535}) {
        SCOPED_TRACE(side);
        Player player;
        player.play({{5ms, "\x1b[24;80R\x1b[24;1R\x1b[24;2R\x1b[?1;2c"}});
        TerminalVerdict v = player.detector.verdict(long_type, side, side);
        EXPECT_EQ(v.columns, 80);
        EXPECT_EQ(v.rows, 24);
        v = TerminalDetector([] { return TerminalDetector::time_point{}; }).verdict("", side, side);
        EXPECT_EQ(v.columns, 0);
    }

    // A sequence that never ends is typing once it is too long; one cut off by the time-out
    // comes back at the time-out.
    Player endless;
    endless.play({{5ms, "\x1b[" + std::string(100, '1')}});
    EXPECT_EQ(endless.typed, "\x1b[" + std::string(100, '1'));
    Player cut;
    cut.play({{5ms, "\x1b[24;8"}});
    EXPECT_EQ(cut.typed, "\x1b[24;8");
    EXPECT_EQ(cut.detector.verdict("", 0, 0).took, 1500ms);

    // Numbers past any screen do not overflow and are not a size.
    Player huge;
    huge.play({{5ms, "\x1b[99999999999;99999999999R\x1b[?1c"}});
    TerminalVerdict v = huge.detector.verdict("", 0, 0);
    EXPECT_EQ(v.ansi, true);
    EXPECT_EQ(v.columns, 0);
}

} // namespace
} // namespace bbs::test
