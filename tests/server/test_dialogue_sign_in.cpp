// The terminal dialogue in-process, before the channel opens: sign-in, its failures, delay and
// deadline, the one-time password, sign-up and the terminal's ANSI.
#include "dialogue_fixture.h"

namespace bbs::test {
namespace {

using namespace std::chrono_literals;

// Plays a caller against a DialogueBench: the tests type keys, let password checks finish, move
// the bench's clock, then judge the screen, the log, the stored account and the next wake time. A
// sign-in runs through user ID, password, a 2000 ms delay and a terminal detection that waits up
// to 1500 ms, and only then opens channel 0. take() returns what was shown since the last take()
// and also starts raw() afresh, so raw bytes have to be read first. type() leaves a password check
// pending until finish_hashing(), while answer() lets it finish. The tables build a new bench for
// each case, so no clock or account carries over.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(DialogueSignIn, GoodPasswordOpensTheChannelAndShowsTheMenu) {
    DialogueBench bench;
    bench.start();
    EXPECT_EQ(bench.take(), "\nWelcome to the Zinnow! host.\n\nUser ID (or NEW to sign up): ");
    bench.type("ALICE\r");
    bench.answer(std::string(ALICE_PASSWORD) + "\r");
    // The verdict is held until the 2000 ms are over, and the probe goes out only after it;
    // without this step the assertion on the probe below would fail.
    bench.advance(2000ms);
    EXPECT_EQ(bench.channel(), -1) << "not before the terminal is found out";
    ASSERT_TRUE(has(bench.raw(), DialogueBench::DETECTION_PROBE));
    bench.type(DialogueBench::UTF8_ANSWERS);
    // This covers everything since the welcome text was taken, the typing of the password
    // included, so the check for its absence spans the whole entry.
    std::string screen = bench.take();
    EXPECT_FALSE(has(screen, ALICE_PASSWORD)) << "a password is not echoed";
    EXPECT_TRUE(has(screen, "Hello, alice.")) << screen;
    EXPECT_TRUE(has(screen, "  1  Puzzle room\n")) << screen;
    EXPECT_TRUE(has(screen, "  A  ANSI colours: on (auto)\n  C  Character set: UTF-8 (auto)\n"))
        << screen;
    EXPECT_EQ(bench.channel(), 0);
    EXPECT_EQ(bench.checks(), 1);
    EXPECT_TRUE(bench.host().logged("sign-in alice on channel 0 from 192.0.2.7"));
    // The 0 ms is the time the detection took: the clock was not moved between the probe and the
    // typed answers.
    EXPECT_TRUE(bench.host().logged("terminal of alice: ANSI, UTF-8, 80x24, 0 ms"));
    EXPECT_EQ(bench.dialogue().facts().rows, 24);
    EXPECT_TRUE(bench.accounts().find("alice")->account.ansi) << "what auto stood for is kept";
}

// Five failures end the call: the first four each get the answer after the delay, the fifth
// only the goodbye.
// What a sign-in's detection makes of each account's settings: auto takes what the terminal
// answered, or the last values when it says nothing; a choice of the user's stands.
TEST(DialogueDetection, SettingsAndWhatTheTerminalSays) {
    // saved_ansi and saved_utf8 are put into the account before the sign-in; ansi and utf8 are
    // what the same two stored values must be afterwards.
    struct Case {
        const char* name;
        server::AnsiSetting ansi_setting;
        server::CharsetSetting charset_setting;
        bool saved_ansi, saved_utf8; // as last used
        std::string answers;         // "" : silent
        std::string menu;
        bool ansi, utf8;
    };
    using A = server::AnsiSetting;
    using C = server::CharsetSetting;
    // Three cursor reports, at columns 80, 1 and 3, then a device attributes reply. The table
    // expects ANSI from it, but CP437 rather than UTF-8.
    const std::string syncterm = "\x1b[25;80R\x1b[25;1R\x1b[25;3R\x1b[=67;84;101;114;109;1;316c";
    // The saved values are picked to expose a wrong source. With SyncTERM's answers, saved UTF-8
    // has to give way to CP437; in the last case the same answers would turn ANSI on and UTF-8
    // off, yet the user's off and UTF-8 must remain.
    const Case cases[] = {
        {"auto, a UTF-8 terminal", A::automatic, C::automatic, false, false,
         DialogueBench::UTF8_ANSWERS, "ANSI colours: on (auto)\n  C  Character set: UTF-8 (auto)",
         true, true},
        {"auto, SyncTERM", A::automatic, C::automatic, false, true, syncterm,
         "ANSI colours: on (auto)\n  C  Character set: CP437 (auto)", true, false},
        {"auto, silent: the last values", A::automatic, C::automatic, true, false, "",
         "ANSI colours: on (auto)\n  C  Character set: CP437 (auto)", true, false},
        {"the user's choice stands", A::off, C::utf8, false, true, syncterm,
         "ANSI colours: off\n  C  Character set: UTF-8", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogueBench bench;
        // Both the last values and the settings go in before the call starts, so that the
        // detection meets them as the account's stored state.
        ASSERT_EQ(bench.accounts().set_terminal("alice", c.saved_ansi, c.saved_utf8),
                  server::AccountStore::Result::ok);
        bench.accounts().set_terminal_settings("alice", c.ansi_setting, c.charset_setting);
        bench.start();
        bench.type("alice\r");
        bench.answer(std::string(ALICE_PASSWORD) + "\r");
        bench.advance(2000ms);
        ASSERT_TRUE(has(bench.raw(), DialogueBench::DETECTION_PROBE));
        bench.type(c.answers);
        // In the silent case nothing ends the detection early, so the clock has to pass the
        // time-out before the menu can show.
        bench.wait_out_detection();
        std::string screen = bench.take();
        EXPECT_TRUE(has(screen, c.menu)) << screen;
        EXPECT_EQ(bench.channel(), 0);
        auto stored = bench.accounts().find("alice");
        EXPECT_EQ(stored->account.ansi, c.ansi);
        EXPECT_EQ(stored->account.utf8, c.utf8);
        // What auto resolved to is stored beside the setting, not over it: in the first case ansi
        // becomes true while the setting stays automatic, so the next sign-in detects again.
        EXPECT_EQ(stored->ansi_setting, c.ansi_setting);
    }
}

// Keys typed while the answers are awaited end the wait and reach the menu; an answer that
// comes after them is dropped.
TEST(DialogueDetection, KeysTypedMeanwhileAreKeptAndALateAnswerDropped) {
    DialogueBench bench;
    bench.start();
    bench.type("alice\r");
    bench.answer(std::string(ALICE_PASSWORD) + "\r");
    bench.advance(2000ms);
    auto asked = bench.now();
    bench.advance(300ms);
    // The line comes first in the chunk and ends the wait, so the two cursor reports behind it
    // already count as late, although they arrive in the same call.
    bench.type("1\r\x1b[24;80R\x1b[24;1R");
    EXPECT_EQ(bench.channel(), 0);
    // More late answers with a real line right behind them: the filter must drop the reports and
    // still let "delete" through whole.
    bench.type("\x1b[24;2R\x1b[?1;2cdelete\r");
    // The exact list matters: a leftover piece of a report would show up as an extra line or as
    // characters in front of "delete".
    EXPECT_EQ(room::lines, (std::vector<std::string>{"1", "delete"}));
    EXPECT_TRUE(has(bench.take(), "Delete this puzzle (y/N)? "));
    EXPECT_FALSE(bench.accounts().find("alice")->account.ansi) << "typing is not an answer";
    EXPECT_TRUE(bench.host().logged("terminal of alice: no answer, character set unknown, 300 ms"));
    // The channel opened at the keypress, 300 ms after the probe, without using up the rest of the
    // 1500 ms.
    EXPECT_EQ(bench.now() - asked, 300ms);
}

// A terminal that never answers does not hold the sign-in past the wait, nor does one whose
// answer is cut off by it: the rest of that answer, coming late, is dropped.
TEST(DialogueDetection, ASilentOrCutOffTerminalWaitsOnlyTheTimeOut) {
    // Each pair is one cursor report cut in two: what arrives before the time-out, then what
    // arrives after it. The first pair is the terminal that says nothing at all.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"\x1b", "[24;80R"}, {"\x1b[24;8", "0R"}};
    for (const auto& [cut, rest] : cases) {
        SCOPED_TRACE(cut);
        DialogueBench bench;
        bench.start();
        bench.type("alice\r");
        bench.answer(std::string(ALICE_PASSWORD) + "\r");
        bench.advance(2000ms);
        bench.type(cut);
        // The wake time still lies the full wait ahead, so half an answer does not count as an
        // answer and does not open the channel early.
        EXPECT_EQ(bench.wake(), bench.now() + 1500ms);
        // The two steps fix the time-out to the millisecond: still no channel after 1499 ms,
        // channel 0 at 1500 ms.
        bench.advance(1499ms);
        EXPECT_EQ(bench.channel(), -1);
        bench.advance(1ms);
        EXPECT_EQ(bench.channel(), 0);
        // The dialogue has to remember the cut sequence beyond the time-out. In the last case
        // "0R1" and a return arrive; if that state were lost, the room would get the line "0R1"
        // instead of "1".
        bench.type(rest + "1\r");
        EXPECT_EQ(room::lines, (std::vector<std::string>{"1"}));
    }
}

TEST(DialogueSignIn, FiveFailuresThenClose) {
    DialogueBench bench;
    bench.start();
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        bench.take();
        bench.type("alice\r");
        bench.answer("wrong-" + std::to_string(attempt) + "\r");
        // Each attempt needs its own full delay before the next user ID can be typed. Five of them
        // take 10 s, well inside the 60 s sign-in deadline, so the close below comes from the
        // failures alone.
        bench.advance(2000ms);
        std::string screen = bench.take();
        if (attempt < 5) {
            EXPECT_TRUE(has(screen, "Wrong user ID or password.\n\nUser ID")) << screen;
            EXPECT_FALSE(bench.closed());
        } else {
            EXPECT_TRUE(has(screen, "Too many failed sign-ins. Goodbye.")) << screen;
            EXPECT_FALSE(has(screen, "Wrong user ID"));
        }
    }
    EXPECT_EQ(bench.closed(), CloseReason::too_many_failures);
    EXPECT_TRUE(bench.closed_after_output()) << "the goodbye is read first";
    EXPECT_EQ(bench.checks(), 5);
}

TEST(DialogueSignIn, AFailureIsAnsweredOnlyAfterTheDelayAndWhatIsTypedMeanwhileIsDropped) {
    DialogueBench bench;
    bench.start();
    bench.type("alice\r");
    bench.answer("wrong-pw\r");
    auto failed_at = bench.now();
    ASSERT_EQ(bench.wake(), failed_at + 2000ms);
    // Clears the password's own line end, so the single line end expected below can only come from
    // the line typed during the delay.
    bench.take();
    bench.type("alice\r"); // typed ahead during the delay: no user ID yet
    bench.advance(1999ms);
    EXPECT_EQ(bench.take(), "\n") << "only the line end: echo is still off";
    bench.advance(1ms);
    EXPECT_EQ(bench.take(), "\nWrong user ID or password.\n\nUser ID (or NEW to sign up): ");
    // Had the line typed ahead been kept as the user ID, the dialogue would now be at the password
    // prompt and this one would be taken as a password without echo.
    bench.type("alice\r");
    EXPECT_EQ(bench.take(), "alice\nPassword: ") << "the user ID is asked for afresh";
}

// A right password, a wrong one, an unknown user ID and one that could never exist look alike
// in time from the outside: one password check each, nothing before the delay, the verdict at
// its end. The log names a known account, never the text of an unknown user ID.
TEST(DialogueSignIn, EveryVerdictComesAfterTheSameDelay) {
    struct Case {
        const char* user_id;
        const char* password;
        const char* logged; // "": signed in
    };
    // The third user ID breaks the sign-up rules with its semicolon, so no account can bear it.
    // For unknown IDs the expected log text gives only the length, 6 for "nobody" and 10 for
    // "no;such id", and stops at the # because what follows is not fixed here.
    const Case cases[] = {
        {"ALICE", "wrong-pw", "failed sign-in as \"alice\" from 192.0.2.7"},
        {"nobody", "wrong-pw", "failed sign-in as an unknown user ID (6 characters, #"},
        {"no;such id", "wrong-pw", "failed sign-in as an unknown user ID (10 characters, #"},
        {"alice", ALICE_PASSWORD, ""},
    };
    // Holds the screen of the first failure; the later failures must match it character for
    // character, so the wording cannot tell a known user ID from an unknown one.
    std::string failed_answer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user_id);
        DialogueBench bench;
        bench.start();
        bench.type(std::string(c.user_id) + "\r");
        // Removes the echoed user ID, which differs from case to case and would spoil the exact
        // comparisons below.
        bench.take();
        // type() rather than answer(), so that the pending check can be seen before it finishes.
        // checks() counts it at once; hashes() stays 0 because it counts new passwords only.
        bench.type(std::string(c.password) + "\r");
        EXPECT_EQ(bench.checks(), 1) << "the check is asked for";
        EXPECT_EQ(bench.hashes(), 0);
        bench.finish_hashing();
        EXPECT_EQ(bench.wake(), bench.now() + 2000ms);
        bench.advance(1999ms);
        EXPECT_EQ(bench.take(), "\n") << "only the line end before the delay is over";
        bench.advance(1ms);
        std::string answer = bench.take();
        if (*c.logged == 0) {
            // A right password is followed by the detection, so the greeting appears only once the
            // terminal has answered.
            bench.type(DialogueBench::UTF8_ANSWERS);
            answer += bench.take();
            EXPECT_TRUE(has(answer, "Hello, alice.")) << answer;
            continue;
        }
        if (failed_answer.empty()) failed_answer = answer;
        EXPECT_EQ(answer, failed_answer);
        EXPECT_TRUE(bench.host().logged(c.logged)) << c.logged;
        if (std::string(c.user_id) != "ALICE") {
            EXPECT_FALSE(bench.host().logged(c.user_id))
                << "an unknown user ID stays out of the log";
        }
    }
}

// The verdict is held also when the check is slower than the delay: then it comes with the check.
TEST(DialogueSignIn, ACheckSlowerThanTheDelayAnswersAtOnce) {
    DialogueBench bench;
    bench.start();
    bench.type("alice\r");
    bench.type(std::string(ALICE_PASSWORD) + "\r");
    // The 2000 ms delay has long run out here, but there is no verdict to give until the check
    // finishes.
    bench.advance(5000ms);
    EXPECT_FALSE(has(bench.take(), "Hello"));
    bench.finish_hashing();
    bench.wait_out_detection();
    EXPECT_TRUE(has(bench.take(), "Hello, alice."));
}

TEST(DialogueSignIn, TheSignInDeadline) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::chrono::milliseconds, std::string>> steps; // wait, then type
        std::chrono::milliseconds left;                                       // to the close
    };
    // The deadline is 60 s from the start of the call, so left is 60 s less the waits. Five steps
    // of 10 s leave 10 s; the failure after 30 s and its 2 s delay leave 28 s. The empty keys in
    // that case only let the delay pass.
    const Case cases[] = {
        {"silent caller", {}, 60s},
        {"a user ID does not restart it", {{30s, "alice\r"}}, 30s},
        {"NEW does not restart it", {{30s, "NEW\r"}}, 30s},
        {"nor do empty lines at the new user ID",
         {{10s, "NEW\r"}, {10s, "\r"}, {10s, "NEW\r"}, {10s, "\r"}, {10s, "NEW\r"}},
         10s},
        {"nor a failure", {{30s, "alice\rwrong-pw\r"}, {2s, ""}}, 28s},
        {"nor a sign-up half done", {{20s, "NEW\rCarol\rcarols-pw\r"}}, 40s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogueBench bench;
        bench.start();
        for (const auto& [wait, keys] : c.steps) {
            bench.advance(wait);
            bench.answer(keys);
        }
        bench.take();
        // One millisecond short of the deadline the call must still be open, and the next
        // millisecond must close it.
        bench.advance(c.left - 1ms);
        EXPECT_FALSE(bench.closed());
        EXPECT_FALSE(has(bench.take(), "time to sign in"));
        bench.advance(1ms);
        EXPECT_EQ(bench.take(), "\nThe time to sign in is up. Goodbye.\n");
        EXPECT_EQ(bench.closed(), CloseReason::idle);
    }
    DialogueBench signed_in;
    signed_in.sign_in_alice();
    // 61 s from the menu is past 60 s whether the count began with the call or with the sign-in.
    signed_in.advance(61s);
    EXPECT_FALSE(signed_in.closed()) << "a signed-in user has no sign-in deadline";
}

TEST(DialogueSignIn, AOneTimePasswordMustBeReplacedByADifferentOne) {
    server::ServerConfig config = bench_config();
    // With this default a silent terminal is not asked about colours, as the sign-up cases below
    // show, so the greeting can follow once the wait is over.
    config.ansi = server::AnsiDefault::off;
    DialogueBench bench(config);
    bench.add_account("SYSOP", "once-only-1", true);
    bench.start();
    bench.type("sysop\r");
    bench.answer("once-only-1\r");
    bench.advance(2000ms);
    EXPECT_TRUE(has(bench.take(), "good for one sign-in only; choose your own now.\nChoose a "
                                  "password (6 to 64 characters): "));
    bench.type("once-only-1\r");
    EXPECT_EQ(bench.take(), "\nSorry: the new password must differ from the one-time "
                            "password.\nChoose a password (6 to 64 characters): ");
    // The repeated one-time password is refused on its first entry, before a second entry is asked
    // for and before any hash is made.
    EXPECT_EQ(bench.hashes(), 0);
    bench.type("own-secret\r");
    bench.answer("own-secret\r");
    bench.wait_out_detection();
    EXPECT_EQ(bench.hashes(), 1);
    std::string screen = bench.take();
    EXPECT_TRUE(has(screen, "Your new password is set.")) << screen;
    EXPECT_TRUE(has(screen, "Hello, SYSOP.")) << screen;
    auto stored = bench.accounts().find("SYSOP");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->must_change);
    EXPECT_TRUE(server::verify_password(stored->hash, "own-secret"));
    // The new hash replaces the old one, so the one-time password no longer opens the account.
    EXPECT_FALSE(server::verify_password(stored->hash, "once-only-1"));
}

// Each case types its lines after NEW and expects the last answer; the dialogue stays in
// sign-up (or goes back to the user ID) and no account is made.
TEST(DialogueSignUp, RulesForTheUserIdAndThePassword) {
    struct Case {
        std::vector<std::string> lines;
        std::string answer; // the end of the screen
    };
    const std::string choose_id =
        "Choose a user ID (1 to 29 letters, digits, spaces, '-', '_', '.'): ";
    const std::string choose_pw = "Choose a password (6 to 64 characters): ";
    // "new" counts as taken although no such account exists, since it is the word that starts a
    // sign-up. An empty line leaves sign-up for the first prompt. The last pair of passwords
    // differs only in its final letter.
    const Case cases[] = {
        {{"semi;colon"},
         "Sorry: a user ID holds letters, digits, spaces, '-', '_' and '.' only.\n\n" + choose_id},
        {{" lead"}, "Sorry: a user ID neither starts nor ends with a space.\n\n" + choose_id},
        {{"two  spaces"}, "Sorry: a user ID has no double spaces.\n\n" + choose_id},
        {{"ALICE"}, "Sorry: that user ID is taken.\n\n" + choose_id},
        {{"new"}, "Sorry: that user ID is taken.\n\n" + choose_id},
        {{""}, "\nUser ID (or NEW to sign up): "},
        {{"Carol", "short"}, "Sorry: a password needs at least 6 characters.\n" + choose_pw},
        {{"Carol", "carols-pw", "carols-px"}, "The two passwords differ.\n" + choose_pw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.back());
        DialogueBench bench;
        bench.start();
        bench.type("new\r");
        for (const std::string& line : c.lines)
            bench.answer(line + "\r");
        std::string screen = bench.take();
        // Guards the subtraction below: on a shorter screen the unsigned difference would wrap and
        // substr would throw instead of showing the screen.
        ASSERT_GE(screen.size(), c.answer.size()) << screen;
        EXPECT_EQ(screen.substr(screen.size() - c.answer.size()), c.answer);
        // Also holds for the two differing passwords: they are compared before anything is hashed.
        EXPECT_EQ(bench.hashes(), 0);
        EXPECT_EQ(bench.accounts().list().size(), 1u);
    }
}

// A new account, and how its terminal's ANSI is found out: the cursor-position answer, the
// question when none comes, or the setting.
TEST(DialogueSignUp, NewAccountAndItsAnsi) {
    struct Case {
        const char* name;
        server::AnsiDefault setting;
        std::optional<bool> known; // what the transport knows of the terminal
        std::chrono::milliseconds wait;
        std::string keys;
        bool ansi;
    };
    // After a cursor position alone, 100 ms is enough to go on, while a terminal that says nothing
    // takes the whole 1500 ms. What the transport knows needs no wait at all.
    const Case cases[] = {
        {"answers only the position", server::AnsiDefault::ask, {}, 100ms, "\x1b[24;80R", true},
        {"answers all", server::AnsiDefault::off, {}, 0ms, DialogueBench::UTF8_ANSWERS, true},
        {"no answer: asked", server::AnsiDefault::ask, {}, 1500ms, "y\r", true},
        {"no answer: says no", server::AnsiDefault::ask, {}, 1500ms, "n\r", false},
        {"no answer: set on", server::AnsiDefault::on, {}, 1500ms, "", true},
        {"no answer: set off", server::AnsiDefault::off, {}, 1500ms, "", false},
        {"the transport knows", server::AnsiDefault::ask, true, 0ms, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server::ServerConfig config = bench_config();
        config.ansi = c.setting;
        server::TerminalFacts facts;
        facts.ansi = c.known;
        DialogueBench bench(config, facts);
        bench.start();
        bench.answer("NEW\rCarol Ann\rcarols-pw\rcarols-pw\r");
        EXPECT_EQ(bench.hashes(), 1);
        bool probed = has(bench.raw(), "\x1b[6n");
        // The cursor position is requested only when the transport knows nothing of the terminal's
        // ANSI.
        EXPECT_EQ(probed, !c.known);
        bench.type(c.keys); // an answer, or typed ahead of the question
        bench.advance(c.wait);
        // The question needs both a detection that ran out and the ask setting; on and off settle
        // a silent terminal without a word.
        EXPECT_EQ(has(bench.raw(), "Does your terminal show ANSI colours? (Y/N) "),
                  c.wait == 1500ms && c.setting == server::AnsiDefault::ask);
        std::string screen = bench.take();
        EXPECT_TRUE(has(screen, "Welcome, Carol Ann. Your account is ready.")) << screen;
        EXPECT_TRUE(
            has(screen, std::string("ANSI colours: ") + (c.ansi ? "on" : "off") + " (auto)"))
            << screen;
        // Looked up in lower case though typed as "Carol Ann": user IDs match whatever their case.
        auto stored = bench.accounts().find("carol ann");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->account.ansi, c.ansi);
        EXPECT_TRUE(server::verify_password(stored->hash, "carols-pw"));
        EXPECT_EQ(bench.channel(), 0);
    }
}

TEST(DialogueSignUp, OffMeansNewIsAUserIdLikeAnyOther) {
    server::ServerConfig config = bench_config();
    config.sign_up = false;
    DialogueBench bench(config);
    bench.start();
    EXPECT_EQ(bench.take(), "\nWelcome to the Zinnow! host.\n\nUser ID: ");
    // The password prompt follows as it does for a user ID that exists, with no sign that sign-up
    // is closed.
    bench.type("NEW\r");
    EXPECT_EQ(bench.take(), "NEW\nPassword: ");
}

} // namespace
} // namespace bbs::test
