// The terminal dialogue in-process, once the channel is open: the host menu, lines handed to
// the module, Ctrl-R and the idle warning, Ctrl-X and Ctrl-C, the idle limit, and callers a
// transport signed in itself.
#include "dialogue_fixture.h"

namespace bbs::test {
namespace {

using namespace std::chrono_literals;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The last line the module was handed ("<none>" before the first).
std::string last_line() {
    return room::lines.empty() ? "<none>" : room::lines.back();
}

TEST(DialogueMenu, Choices) {
    struct Case {
        const char* line;
        std::string shown; // part of the answer
        bool menu_again;   // the menu follows
    };
    const Case cases[] = {
        {"1", "Puzzle room.\nCommand: ", false},
        {"  1 extra", "Puzzle room.\nCommand: ", false},
        {"2", "There is no choice \"2\" here.", true},
        {"0", "There is no choice \"0\" here.", true},
        {"?", "G says goodbye and hangs up; X asks first.", true},
        {"z", "There is no choice \"z\" here.", true},
        {"ww", "There is no choice \"ww\" here.", true},
        {"", "== Host menu ==", true},
        {"w", "Who is on line:\n  0  alice - the host menu\n", true},
        {"A", "ANSI colours are now on.", true},
        {"c", "The character set is now CP437.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DialogueBench bench;
        bench.sign_in_alice();
        bench.type(std::string(c.line) + "\r");
        std::string screen = bench.take();
        EXPECT_TRUE(has(screen, c.shown)) << screen;
        EXPECT_EQ(ends_with(screen, "Your choice: "), c.menu_again) << screen;
        EXPECT_EQ(room::lines.empty(), c.menu_again);
        EXPECT_FALSE(bench.closed());
    }
}

TEST(DialogueMenu, TheModuleGetsTheChoosingLineAndEveryLineUntilItLetsGo) {
    DialogueBench bench;
    bench.sign_in_alice();
    bench.type("1 P\rdelete\rn\rbye\r");
    EXPECT_EQ(room::lines, (std::vector<std::string>{"1 P", "delete", "n", "bye"}));
    EXPECT_TRUE(ends_with(bench.take(),
                          "Left the room.\n\n== Host menu ==\n  1  Puzzle room\n"
                          "  A  ANSI colours: off (auto)\n  C  Character set: UTF-8 (auto)\n"
                          "  P  Pause after each screen: on\n  W  Who is on line\n  G  Goodbye\n  "
                          "?  Help\nYour choice: "));
    bench.type("1\r");
    EXPECT_EQ(room::lines.size(), 5u) << "the menu's choice again, not a line for the module";
}

TEST(DialogueMenu, ALineOfOnlyCharactersWithoutCp437FormIsNoCommand) {
    DialogueBench bench;
    bench.sign_in_alice(); // a UTF-8 terminal
    bench.type("\xe2\x82\xac\r");
    EXPECT_EQ(bench.take(), "?\b \b") << "taken back: no help, no menu again";
    bench.type("1\r\xf0\x9f\x99\x82\r?\r");
    EXPECT_EQ(room::lines, (std::vector<std::string>{"1", "?"})) << "only the typed ? reaches it";
}

TEST(DialogueMenu, AnsiAndCharsetTogglesAreStoredAndTakeEffect) {
    DialogueBench bench;
    bench.sign_in_alice();
    bench.type("a\r");
    auto stored = bench.accounts().find("alice");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->account.ansi);
    EXPECT_TRUE(stored->account.utf8);
    bench.type("c\r");
    stored = bench.accounts().find("alice");
    EXPECT_TRUE(stored->account.ansi);
    EXPECT_FALSE(stored->account.utf8);
    EXPECT_TRUE(has(bench.take(), "  A  ANSI colours: on\n  C  Character set: CP437\n"));
    bench.type("1\r\xc3\xa9\r"); // UTF-8 typed at a CP437 terminal is two characters of its own
    EXPECT_EQ(last_line(), "\xc3\xa9");
    bench.type("bye\rc\r");
    stored = bench.accounts().find("alice");
    EXPECT_TRUE(stored->account.utf8);
    bench.take();
    bench.type("1\r\xc3\xa9\r");
    EXPECT_EQ(last_line(), "\x82") << "and read as UTF-8 again";
}

// A and C go round three settings each; auto stands for what this sign-in found out (here a
// silent terminal: the last values, ANSI off and UTF-8).
TEST(DialogueMenu, AnsiAndCharsetGoRoundAutoAndTheTwoChoices) {
    DialogueBench bench;
    bench.sign_in_alice();
    const std::pair<const char*, const char*> steps[] = {
        {"a", "ANSI colours are now on."},         {"a", "ANSI colours are now off."},
        {"a", "ANSI colours are now off (auto)."}, {"c", "The character set is now CP437."},
        {"c", "The character set is now UTF-8."},  {"c", "The character set is now UTF-8 (auto)."},
    };
    const server::AnsiSetting ansi[] = {server::AnsiSetting::on, server::AnsiSetting::off,
                                        server::AnsiSetting::automatic};
    const server::CharsetSetting charset[] = {server::CharsetSetting::cp437,
                                              server::CharsetSetting::utf8,
                                              server::CharsetSetting::automatic};
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        bench.type(std::string(steps[i].first) + "\r");
        EXPECT_TRUE(has(bench.take(), steps[i].second));
        auto stored = bench.accounts().find("alice");
        if (i < 3) {
            EXPECT_EQ(stored->ansi_setting, ansi[i]);
        } else {
            EXPECT_EQ(stored->charset_setting, charset[i - 3]);
        }
    }
}

// Toggles typed ahead in one piece are stored once, at its end: a write each would wait for the
// disk as often as the caller cares to type, and every other caller would wait with it.
TEST(DialogueMenu, TogglesTypedAheadInOnePieceAreStoredOnce) {
    DialogueBench bench;
    bench.sign_in_alice();
    const auto wal = bench.host().data_dir() / (std::string(server::ACCOUNTS_FILE) + "-wal");
    const auto before = std::filesystem::file_size(wal);
    std::string keys;
    for (int i = 0; i < 301; ++i)
        keys += "p\ra\rc\r";
    bench.type(keys + "c\r");
    auto stored = bench.accounts().find("alice");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->pausing);
    EXPECT_EQ(stored->ansi_setting, server::AnsiSetting::on);         // 301 steps round three
    EXPECT_EQ(stored->charset_setting, server::CharsetSetting::utf8); // 302
    // Every commit adds a page or more to the log: one each would have added megabytes.
    EXPECT_LT(std::filesystem::file_size(wal) - before, 64u * 1024);
}

// The channel's queue reaches the transport in pieces; a sequence cut between two of them is
// still taken out while ANSI is off, and passes once the user turns it on.
TEST(DialogueMenu, AnsiOffTakesEscapeSequencesOutOfEveryPieceOfOutput) {
    DialogueBench bench;
    bench.sign_in_alice(); // ANSI off, UTF-8
    auto& dialogue = bench.dialogue();
    std::string out = dialogue.terminal_form("\x1b[1;3");
    out += dialogue.terminal_form("3mGold\x1b]0;t");
    out += dialogue.terminal_form("itle\x07 \x9b");
    EXPECT_EQ(out, "Gold \xc2\xa2");
    bench.type("a\r");
    bench.take();
    EXPECT_EQ(dialogue.terminal_form("\x1b[33mGold"), "\x1b[33mGold");
    bench.type("a\r");
    bench.take();
    EXPECT_EQ(dialogue.terminal_form("\x1b[33mGold"), "Gold");
}

// Each of the host's own screens fits a window of 80 columns without a wrapped row.
TEST(DialogueMenu, EveryHostScreenFitsEightyColumns) {
    DialogueBench bench;
    bench.sign_in_alice();
    bench.type("?\rw\ra\rc\rp\r" + std::string(39, 'z') + "\rx\rn\r");
    bench.advance(840s); // the idle warning too
    std::string screens = bench.take();
    EXPECT_TRUE(has(screens, "There is no choice"));
    EXPECT_TRUE(has(screens, "idle for a while"));
    size_t start = 0;
    for (size_t end = screens.find('\n'); end != std::string::npos;
         start = end + 1, end = screens.find('\n', start))
        EXPECT_LT(end - start, 80u) << screens.substr(start, end - start);
}

TEST(DialogueMenu, GoodbyeClosesAfterTheWordsAndNothingTypedAfterIsActedOn) {
    // G at once; X as it leaves the game's prompts, once the caller says yes.
    for (const char* keys : {"g\r", "X\ry\r"}) {
        SCOPED_TRACE(keys);
        DialogueBench bench;
        bench.sign_in_alice();
        bench.type(std::string(keys) + "1\r");
        EXPECT_TRUE(has(bench.take(), "Goodbye, alice. Call again soon!\n"));
        EXPECT_EQ(bench.closed(), CloseReason::peer_closed);
        EXPECT_TRUE(bench.closed_after_output());
        EXPECT_TRUE(room::lines.empty());
    }
}

// Ctrl-R and the idle warning show the prompt again and then what the user had typed, since
// that is what ENTER sends. Inside the module the prompt is the module's redisplay: the fault
// this guards against showed a clean "(y/N)?" over a typed "y", and ENTER deleted the puzzle.
// One X too many on the way out of a game must not hang the caller up.
TEST(DialogueMenu, XAsksBeforeItHangsUp) {
    for (const char* answer : {"\r", "n\r", "nope\r", "\x03"}) {
        SCOPED_TRACE(answer);
        DialogueBench bench;
        bench.sign_in_alice();
        bench.type("x\r");
        EXPECT_TRUE(ends_with(bench.take(), "Hang up now? (y/N) "));
        bench.type(answer);
        EXPECT_TRUE(ends_with(bench.take(), "Your choice: "));
        EXPECT_FALSE(bench.closed());
        bench.type("1\r");
        EXPECT_EQ(room::lines, (std::vector<std::string>{"1"})) << "the menu is back";
    }
}

TEST(DialogueRedisplay, ThePromptComesBackWithTheHalfTypedText) {
    struct Case {
        const char* name;
        const char* before; // lines typed after signing in
        std::string prompt;
    };
    const Case cases[] = {
        {"host menu", "", "Your choice: "},
        {"module prompt", "1\r", "Command: "},
        {"module question", "1\rdelete\r", "Delete this puzzle (y/N)? "},
    };
    const std::pair<const char*, void (*)(DialogueBench&)> triggers[] = {
        {"Ctrl-R", [](DialogueBench& b) { b.type("\x12"); }},
        {"idle warning", [](DialogueBench& b) { b.advance(840s); }},
    };
    for (const Case& c : cases) {
        for (const auto& [trigger, act] : triggers) {
            SCOPED_TRACE(std::string(c.name) + ", " + trigger);
            DialogueBench bench;
            bench.sign_in_alice();
            bench.type(c.before);
            bench.type("y");
            bench.take();
            act(bench);
            std::string screen = bench.take();
            EXPECT_TRUE(ends_with(screen, c.prompt + "y")) << screen;
            if (std::string(trigger) == "idle warning") {
                EXPECT_TRUE(has(screen, "the line will be dropped in 60 seconds")) << screen;
            }
            bench.type("\r");
            if (room::lines.empty()) continue; // at the host menu "y" is no choice
            EXPECT_EQ(last_line(), "y");
        }
    }
}

TEST(DialogueRedisplay, APasswordIsNeverShownAgain) {
    for (const char* before : {"alice\r", "new\rCarol\r", "new\rCarol\rcarols-pw\r"}) {
        SCOPED_TRACE(before);
        DialogueBench bench;
        bench.start();
        bench.type(before);
        bench.type("secr");
        bench.type("\x12");
        EXPECT_FALSE(has(bench.take(), "secr"));
    }
    DialogueBench bench;
    bench.start();
    bench.type("ali\x12");
    EXPECT_TRUE(ends_with(bench.take(), "aliali")) << "a user ID is shown again";
}

// Ctrl-X and Ctrl-C drop the output not yet sent and the half-typed line; inside the module
// they ask for a redisplay with stop, at the menu they show it again.
TEST(DialogueInterrupt, UnsentOutputAndTheLineAreDropped) {
    for (const char* key : {"\x03", "\x18"}) {
        SCOPED_TRACE(static_cast<int>(key[0]));
        DialogueBench bench;
        bench.sign_in_alice();
        bench.type("1\r");
        bench.take();
        bench.hold(true); // the terminal reads nothing for a while
        bench.type("flood 40\r");
        bench.type("half");
        bench.type(key);
        bench.hold(false);
        std::string screen = bench.take();
        EXPECT_FALSE(has(screen, "xxxx")) << "the flood never went out";
        EXPECT_TRUE(ends_with(screen, "[stopped]\nCommand: ")) << screen;
        bench.type("\r");
        EXPECT_EQ(last_line(), "") << "the half-typed line went with it";

        DialogueBench menu;
        menu.sign_in_alice();
        menu.type("half");
        menu.type(key);
        EXPECT_TRUE(ends_with(menu.take(), "Your choice: "));
        menu.type("1\r");
        EXPECT_EQ(last_line(), "1");
    }
}

TEST(DialogueIdle, WarnedThenDroppedUnlessAKeyComes) {
    DialogueBench bench;
    bench.sign_in_alice();
    bench.type("1\r");
    bench.advance(839s);
    EXPECT_FALSE(has(bench.take(), "idle"));
    bench.advance(1s);
    EXPECT_TRUE(has(bench.take(), "\n\aYou have been idle for a while; the line will be dropped "
                                  "in 60 seconds.\nCommand: "));
    bench.type("x"); // a key: the count starts again
    bench.advance(60s);
    EXPECT_FALSE(bench.closed());
    bench.advance(779s);
    EXPECT_FALSE(bench.closed());
    bench.advance(1s);
    EXPECT_TRUE(has(bench.take(), "dropped in 60 seconds"));
    bench.advance(60s);
    EXPECT_TRUE(has(bench.take(), "Idle time limit reached. Goodbye."));
    EXPECT_EQ(bench.closed(), CloseReason::idle);

    server::ServerConfig config = bench_config();
    config.idle_timeout = 0s;
    DialogueBench never(config);
    never.sign_in_alice();
    EXPECT_EQ(never.wake(), std::nullopt);
}

// A transport that signed the caller in itself starts at the menu or in a module.
TEST(DialoguePreAuthenticated, StartsAtTheMenuOrInTheModule) {
    for (int16_t module : {0, 1}) {
        SCOPED_TRACE(module);
        server::TerminalFacts facts;
        facts.user = TestHost::player("Remote Board");
        facts.module = module;
        facts.module_line = "1 P";
        DialogueBench bench(bench_config(), facts);
        bench.start();
        std::string screen = bench.take();
        EXPECT_FALSE(has(screen, "User ID"));
        EXPECT_TRUE(has(screen, "Hello, Remote Board.")) << screen;
        EXPECT_EQ(bench.checks(), 0);
        if (module == 0) {
            EXPECT_TRUE(ends_with(screen, "Your choice: "));
        } else {
            EXPECT_TRUE(ends_with(screen, "Puzzle room.\nCommand: ")) << screen;
            EXPECT_EQ(room::lines, std::vector<std::string>{"1 P"});
        }
    }
}

TEST(DialogueClose, TheRuntimesAndTheHostsEndingsAreSaid) {
    DialogueBench bench;
    bench.sign_in_alice();
    bench.dialogue().runtime_close(CloseReason::sysop);
    bench.pump();
    EXPECT_TRUE(has(bench.take(), "The sysop has ended your session. Goodbye."));
    EXPECT_EQ(bench.closed(), CloseReason::sysop);
    EXPECT_TRUE(bench.closed_after_output());

    DialogueBench limit;
    limit.sign_in_alice();
    limit.dialogue().runtime_close(CloseReason::hard_limit);
    EXPECT_EQ(limit.closed(), CloseReason::hard_limit);
    EXPECT_FALSE(limit.closed_after_output());

    DialogueBench stopping;
    stopping.start();
    stopping.dialogue().announce_shutdown();
    stopping.pump();
    EXPECT_TRUE(has(stopping.take(), "The host is shutting down. Goodbye."));
    EXPECT_EQ(stopping.closed(), CloseReason::shutdown);
}

} // namespace
} // namespace bbs::test
