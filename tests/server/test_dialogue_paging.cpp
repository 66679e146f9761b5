// The terminal dialogue in-process, with a display longer than the screen: the pause after each
// screenful, the answers to the "more" prompt, the account's setting, and what a held display
// does to the module's status events and to the endings of a session.
#include "dialogue_fixture.h"

#include <regex>

namespace bbs::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* MORE = "-- More --";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The numbers of the room's "line N" rows on the screen, in order.
std::vector<int> numbered(const std::string& screen) {
    std::vector<int> found;
    static const std::regex row("line (\\d+)\n");
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), row);
         it != std::sregex_iterator(); ++it)
        found.push_back(std::stoi((*it)[1]));
    return found;
}

std::vector<int> range(int from, int to) {
    std::vector<int> numbers;
    for (int n = from; n <= to; ++n)
        numbers.push_back(n);
    return numbers;
}

// Alice in the puzzle room, reading five pages of ten lines on a terminal of 24 rows (none
// known: the default) that has just stopped after its first screenful.
struct Reading {
    DialogueBench bench;
    std::string first;
    explicit Reading(server::TerminalFacts facts = {}) : bench(bench_config(), std::move(facts)) {
        bench.sign_in_alice();
        bench.type("1\r");
        bench.take();
        bench.type("read 5\r\n"); // the LF comes once the display has begun: the same key
        first = bench.take();
    }
};

TEST(DialoguePaging, AScreenfulThenTheMorePromptWhileTheModulesPagesWait) {
    Reading r;
    // The row typed on has scrolled up: 23 rows of the display, the prompt on the 24th.
    EXPECT_EQ(numbered(r.first), range(1, 23));
    EXPECT_TRUE(
        r.first.ends_with("line 23\n-- More --  SPACE: next page  ENTER: stop  N: non-stop"))
        << r.first;
    EXPECT_EQ(room::pages_sent, 3) << "its third page is held: no status event came since";
    r.bench.advance(10s);
    EXPECT_EQ(room::pages_sent, 3);
    EXPECT_EQ(r.bench.take(), "");

    for (std::string_view ignored : {"x", "\x1b[C", "\x12", "7"}) // nor a cursor key, nor Ctrl-R
        r.bench.type(ignored);
    EXPECT_EQ(r.bench.take(), "");
    EXPECT_TRUE(room::lines.back() == "read 5") << "no line reached the module";

    r.bench.type(" "); // the next screenful, with a fresh prompt below it
    std::string second = r.bench.take();
    EXPECT_EQ(numbered(second), range(24, 46));
    EXPECT_TRUE(second.starts_with("\n" + std::string(54, ' ') + "\nline 24\n"))
        << "the prompt's row is written over";
    EXPECT_TRUE(second.ends_with(std::string("line 46\n") + MORE +
                                 "  SPACE: next page  ENTER: stop  N: non-stop"));
    EXPECT_EQ(room::pages_sent, 5);

    r.bench.type("N");
    std::string rest = r.bench.take();
    EXPECT_EQ(numbered(rest), range(47, 50));
    EXPECT_TRUE(rest.ends_with("line 50\nEnd.\nCommand: ")) << rest;

    r.bench.type("read 5\r"); // non-stop was for that display only
    EXPECT_TRUE(has(r.bench.take(), MORE));
}

TEST(DialoguePaging, NonStopAtTheFirstPromptSendsTheWholeDisplay) {
    Reading r;
    r.bench.type("n");
    std::string rest = r.bench.take();
    EXPECT_EQ(numbered(rest), range(24, 50));
    EXPECT_FALSE(has(rest, MORE));
    EXPECT_EQ(room::pages_sent, 5);
}

// ENTER, and S or Q in its place, reach the module as the line that stops its display; Ctrl-X
// and Ctrl-C as the stop they are during output. The page it queued meanwhile never shows.
TEST(DialoguePaging, StopKeysEndTheDisplayAsItsOwnStopDoes) {
    struct Case {
        const char* keys;
        const char* module_says;
    };
    for (const Case& c : {Case{"\r", "Stopped reading."}, Case{"\r\n", "Stopped reading."},
                          Case{"s", "Stopped reading."}, Case{"Q", "Stopped reading."},
                          Case{"\x18", "[stopped]"}, Case{"\x03", "[stopped]"}}) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
        Reading r;
        size_t lines_before = room::lines.size();
        r.bench.type(c.keys);
        std::string after = r.bench.take();
        EXPECT_EQ(numbered(after), std::vector<int>{}) << after;
        EXPECT_TRUE(after.ends_with(std::string(c.module_says) + "\nCommand: ")) << after;
        EXPECT_EQ(room::pages_sent, 3);
        bool as_line = c.module_says[0] == 'S';
        EXPECT_EQ(room::lines.size(), lines_before + (as_line ? 1 : 0));
        EXPECT_EQ(room::lines.back(), as_line ? "" : "read 5");
        r.bench.type("delete\r"); // and the next line is the room's again
        EXPECT_TRUE(r.bench.take().ends_with("Delete this puzzle (y/N)? "));
    }
}

TEST(DialoguePaging, KeysTypedAheadAnswerOnePromptEach) {
    Reading r;
    r.bench.type("  ");
    std::string shown = r.bench.take();
    EXPECT_EQ(numbered(shown), range(24, 50)) << "two more screens, the last one short";
    EXPECT_TRUE(shown.ends_with("End.\nCommand: "));
}

TEST(DialoguePaging, TheWindowsHeightAndItsChangesCount) {
    server::TerminalFacts facts;
    facts.columns = 80;
    facts.rows = 16;
    Reading r(facts);
    EXPECT_EQ(numbered(r.first), range(1, 15)) << r.first;
    r.bench.dialogue().set_window(40, 30); // a resized window: the next screen is taller
    r.bench.type(" ");
    std::string second = r.bench.take();
    EXPECT_EQ(numbered(second), range(16, 44));
    EXPECT_TRUE(second.ends_with("-- More (SPACE/ENTER/N) --")) << "the short prompt fits 40";
}

// A prompt wider than the window wraps: the top row scrolls away unread.
TEST(DialoguePaging, ThePromptAndItsEraseFitANarrowWindow) {
    for (int columns : {26, 12, 4}) {
        Reading r;
        r.bench.dialogue().set_window(columns, 10);
        r.bench.type(" ");
        std::string second = r.bench.raw();
        r.bench.take();
        std::string prompt = second.substr(second.rfind("-- "));
        EXPECT_TRUE(std::string("-- More --").starts_with(prompt)) << prompt;
        EXPECT_LT(prompt.size(), static_cast<size_t>(columns)) << prompt;
        r.bench.type(" ");
        EXPECT_TRUE(r.bench.raw().starts_with("\r" + std::string(prompt.size(), ' ') + "\r"))
            << r.bench.raw();
        EXPECT_FALSE(numbered(r.bench.take()).empty());
    }
}

TEST(DialoguePaging, TheAccountsSettingTurnsItOffAndIsKept) {
    DialogueBench bench;
    bench.sign_in_alice();
    bench.type("p\r");
    std::string menu = bench.take();
    EXPECT_TRUE(has(menu, "The pause after each screen is now off."));
    EXPECT_TRUE(has(menu, "  P  Pause after each screen: off\n")) << menu;
    auto stored = bench.accounts().find("alice");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->pausing);

    bench.reconnect("192.0.2.8");
    bench.type("alice\r");
    bench.answer(std::string(ALICE_PASSWORD) + "\r");
    bench.advance(bench_config().failure_delay);
    bench.wait_out_detection();
    bench.type("1\r");
    bench.take();
    bench.type("read 5\r");
    std::string all = bench.take();
    EXPECT_EQ(numbered(all), range(1, 50));
    EXPECT_FALSE(has(all, MORE));
    bench.type("bye\rp\r");
    EXPECT_TRUE(has(bench.take(), "  P  Pause after each screen: on\n"));
    EXPECT_TRUE(bench.accounts().find("alice")->pausing);
}

// For an account with ANSI off the held rest has had its escape sequences taken out already:
// the filter, inside the sequence that the chunk ended in, must not see it again.
TEST(DialoguePaging, APlainAccountsHeldRestIsNotFilteredTwice) {
    DialogueBench bench;
    bench.sign_in_alice(); // ANSI off
    bench.type("1\r");
    bench.type("split\r");
    EXPECT_TRUE(
        bench.raw().ends_with("row 23\r\n-- More --  SPACE: next page  ENTER: stop  N: non-stop"));
    bench.take();
    bench.type(" ");
    std::string rest = bench.raw();
    EXPECT_TRUE(rest.find("\rrow 24\r\nrow 25\r\n") != std::string::npos) << rest;
    EXPECT_TRUE(rest.ends_with("row 30\r\nafter\r\nCommand: ")) << rest;
    EXPECT_EQ(rest.find('\x1b'), std::string::npos);
}

// Whatever ends the session, its last words are not held behind the prompt.
TEST(DialoguePaging, EndingsGoOutWithWhatWasHeld) {
    Reading shutdown;
    shutdown.bench.dialogue().announce_shutdown();
    shutdown.bench.pump();
    std::string last = shutdown.bench.take();
    EXPECT_TRUE(has(last, "line 24\n")) << last;
    EXPECT_TRUE(has(last, "The host is shutting down. Goodbye.")) << last;
    EXPECT_EQ(shutdown.bench.closed(), CloseReason::shutdown);

    Reading sysop;
    sysop.bench.dialogue().runtime_close(CloseReason::sysop);
    sysop.bench.pump();
    EXPECT_TRUE(has(sysop.bench.take(), "The sysop has ended your session. Goodbye."));
}

TEST(DialoguePaging, TheIdleWarningComesBeforeThePromptAgain) {
    Reading r;
    r.bench.advance(840s);
    std::string warned = r.bench.take();
    EXPECT_TRUE(has(warned, "You have been idle for a while"));
    EXPECT_TRUE(
        warned.ends_with("seconds.\n-- More --  SPACE: next page  ENTER: stop  N: non-stop"))
        << warned;
    r.bench.type(" "); // a key: neither dropped nor warned again
    r.bench.advance(60s);
    EXPECT_FALSE(r.bench.closed());
    EXPECT_EQ(numbered(r.bench.take()), range(24, 46));
}

} // namespace
} // namespace bbs::test
