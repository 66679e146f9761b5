// End-to-end: a real bbshost on loopback, talked to as a telnet client would, with the test
// module loaded: sign-in, the host menu, sign-up, lines and sign-in limits.
#include "host_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace bbs::test {
namespace {

// One caller goes through a whole session on one connection, so each step relies on the state the
// last one left. The ASSERTs end the test at the first missing prompt, since later input would
// then be read at the wrong place.
TEST(TelnetHost, SignInMenuModuleAndGoodbye) {
    HostProcess host;
    host.add_user("alice");
    ASSERT_TRUE(host.start()) << host.log();
    TcpClient client(host.telnet_port());
    ASSERT_TRUE(client.wait_for("User ID (or NEW to sign up): "));
    client.send("alice\r\n");
    ASSERT_TRUE(client.wait_for("Password: "));
    client.take();
    client.send(std::string(TEST_PASSWORD) + "\r\n");
    ASSERT_TRUE(client.wait_for("Your choice: ")) << client.raw();
    // Holds what came after the password prompt, because the text before it was taken just before
    // the password was sent. An echoed password would therefore show up here, ahead of the
    // greeting.
    std::string menu = client.take();
    EXPECT_EQ(menu.find(TEST_PASSWORD), std::string::npos) << "the password is not echoed";
    EXPECT_NE(menu.find("Hello, alice."), std::string::npos);
    EXPECT_NE(menu.find("  1  Echo chamber\r\n"), std::string::npos) << menu;

    client.send("1 more\r\n"); // the module gets the line that chose it
    ASSERT_TRUE(client.wait_for("Echo chamber for alice (entered with \"1 more\")\r\necho> "))
        << client.raw();
    client.send("hello\r\n");
    ASSERT_TRUE(client.wait_for("You said: hello\r\necho> "));
    // Sent without a line ending: the key acts as it arrives. It must not stay in the input line
    // either, or the "bye" further down would not be recognised.
    client.send("\x12"); // Ctrl-R: the module is asked to show its prompt again
    ASSERT_TRUE(client.wait_for("[again]"));
    client.send("\x03"); // Ctrl-C: redisplay with stop
    ASSERT_TRUE(client.wait_for("[stop]"));
    client.send("bye\r\n");
    ASSERT_TRUE(client.wait_for("Leaving the echo chamber.\r\n"));
    ASSERT_TRUE(client.wait_for("Your choice: "));
    client.take();
    client.send("w\r\n");
    ASSERT_TRUE(client.wait_for("alice - the host menu"));
    client.send("z\r\n");
    ASSERT_TRUE(client.wait_for("There is no choice \"z\" here."));
    // What is typed after the goodbye is not acted on: the module is not entered again.
    client.send("g\r\n1\r\n");
    ASSERT_TRUE(client.wait_for("Goodbye, alice."));
    EXPECT_TRUE(client.wait_closed());
    EXPECT_TRUE(host.wait_log("disconnected alice from 127.0.0.1"));
    EXPECT_TRUE(host.wait_log("channel 0 closed"));
    // Read only after the log says the channel is closed. A line that drops inside the module
    // leaves "hangup 0" in this file, as the idle test below shows; here "bye" had already ended
    // the module.
    EXPECT_EQ(file_text(host.data_dir() / "ECHO.LOG"), "") << "no hang-up: not in the module";
    // A plain search is enough: the sign-in was logged before the disconnection already waited
    // for.
    EXPECT_NE(host.log().find("sign-in alice on channel 0"), std::string::npos);
}

TEST(TelnetHost, FailedSignInsAreDelayedLoggedWithoutPasswordAndEndAfterFive) {
    HostProcess host;
    host.add_user("bob");
    ASSERT_TRUE(host.start()) << host.log();
    TcpClient client(host.telnet_port());
    for (int attempt = 1; attempt <= 5; ++attempt) {
        ASSERT_TRUE(client.wait_for("User ID")) << attempt;
        client.take();
        // The third attempt names a user who does not exist, yet meets the same password prompt
        // and the same refusal as the others. Attempts under different IDs add up to one limit.
        client.send(attempt == 3 ? "nosuchuser\r\n" : "bob\r\n");
        ASSERT_TRUE(client.wait_for("Password: "));
        client.send("wrong-guess-" + std::to_string(attempt) + "\r\n");
        // Attempts 1 to 4 get the refusal and a new prompt; after the fifth the test waits for the
        // goodbye below.
        if (attempt < 5) {
            ASSERT_TRUE(client.wait_for("Wrong user ID or password."));
        }
    }
    ASSERT_TRUE(client.wait_for("Too many failed sign-ins. Goodbye."));
    EXPECT_TRUE(client.wait_closed());
    ASSERT_TRUE(host.wait_log("failed sign-in as \"bob\""));
    EXPECT_TRUE(host.wait_log("(too many failed sign-ins)")) << "what the user was told";
    // What was typed as an unknown user ID may be a password typed one prompt too early.
    ASSERT_TRUE(host.wait_log("failed sign-in as an unknown user ID (10 characters, #"));
    // Joins the console output and the log file, so a leak into either is found. The waits above
    // come first, so the lines about the failures are already written when this copy is made.
    std::string log = host.log() + file_text(host.dir() / "var/bbshost.log");
    // The unknown ID is 10 characters long, and that length is what the log line above gives in
    // its place.
    EXPECT_EQ(log.find("nosuchuser"), std::string::npos);
    EXPECT_EQ(log.find("wrong-guess"), std::string::npos) << "passwords are never logged";
    EXPECT_EQ(log.find(TEST_PASSWORD), std::string::npos);
}

TEST(TelnetHost, SignUpProbesTheTerminalForAnsi) {
    // No account is added here, yet "Sysop" is refused below as taken: the host has that account
    // from its own start.
    HostProcess host;
    ASSERT_TRUE(host.start()) << host.log();
    {
        TcpClient client(host.telnet_port());
        ASSERT_TRUE(client.wait_for("User ID"));
        client.send("new\r\n");
        ASSERT_TRUE(client.wait_for("Choose a user ID"));
        client.send("Sysop\r\n"); // taken without regard to case
        ASSERT_TRUE(client.wait_for("that user ID is taken"));
        client.send("Carol Ann\r\n");
        ASSERT_TRUE(client.wait_for("Choose a password"));
        // Five characters, one short of the limit. The host asks again and does not end the
        // sign-up, so the next line is a fresh first password.
        client.send("short\r\n");
        ASSERT_TRUE(client.wait_for("at least 6 characters"));
        client.send("carols-pw\r\n");
        ASSERT_TRUE(client.wait_for("once more"));
        client.send("carols-pw\r\n");
        ASSERT_TRUE(client.wait_for("\x1b[6n")); // the cursor-position request
        // The terminal's answer gives row 24, column 80. It settles the question by itself:
        // colours are reported on with no key typed.
        client.send("\x1b[24;80R");
        ASSERT_TRUE(client.wait_for("ANSI colours: on"));
        client.send("g\r\n");
        EXPECT_TRUE(client.wait_closed());
    }
    {
        // A terminal that does not answer is asked in plain words.
        TcpClient client(host.telnet_port());
        ASSERT_TRUE(client.wait_for("User ID"));
        // All four answers go out in one write, ahead of most of their prompts. The host must keep
        // typed-ahead lines and use them one prompt at a time: NEW, the ID, the password and its
        // repeat.
        client.send("NEW\r\nDave\r\ndaves-pw\r\ndaves-pw\r\n");
        ASSERT_TRUE(client.wait_for("Does your terminal show ANSI colours? (Y/N) "));
        client.send("n\r\n");
        ASSERT_TRUE(client.wait_for("ANSI colours: off"));
        client.send("a\r\n");
        ASSERT_TRUE(client.wait_for("ANSI colours are now on."));
    }
    std::string list;
    // Runs as a second process while the host is still up, so it lists what has been stored on
    // disk and not what the running host has in memory.
    ASSERT_EQ(run_bbshost(host.dir(), {"user", "list"}, "", &list), 0);
    EXPECT_NE(list.find("Carol Ann"), std::string::npos) << list;
    std::istringstream lines(list);
    // Searching backwards from position 0 matches only at the start of a line, so the name
    // elsewhere in a line does not count.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Dave", 0) == 0) {
            // The answer at sign-up was no, then the menu choice turned colours on. The stored
            // account must show the later choice.
            EXPECT_NE(line.find("ansi"), std::string::npos) << line;
        }
    // Signs in with the ID in lower case, though it was chosen with capitals, and with a space
    // inside it.
    TcpClient again(host.telnet_port());
    EXPECT_TRUE(telnet_sign_in(again, "carol ann", "carols-pw"));
}

TEST(TelnetHost, AllLinesBusyAndTheCapPerAddress) {
    {
        HostProcess host(Settings{{"host.channel_count", "1"}});
        ASSERT_TRUE(host.start()) << host.log();
        TcpClient first(host.telnet_port());
        // The only line is taken as soon as the prompt appears, before anyone has signed in.
        // Waiting for it makes sure that the second caller is the one turned away.
        ASSERT_TRUE(first.wait_for("User ID"));
        TcpClient second(host.telnet_port());
        ASSERT_TRUE(second.wait_for("All lines are busy."));
        EXPECT_TRUE(second.wait_closed());
        LinkClient link(host.link_port());
        // A link caller is refused in reply to its login, with a message kind of its own and a
        // reason as payload, not with the telnet text.
        link.send(server::kind::LOGIN, server::login_payload("SYSOP", TEST_PASSWORD));
        auto reply = link.next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, server::kind::LOGIN_FAILED);
        EXPECT_EQ(reply->payload, "all lines are busy");
        EXPECT_TRUE(link.wait_closed());
        ASSERT_TRUE(telnet_sign_in(first, "SYSOP")) << "the line held for signing in is there";
    }
    {
        HostProcess host(Settings{{"sessions.max_per_address", "2"}});
        ASSERT_TRUE(host.start()) << host.log();
        TcpClient a(host.telnet_port()), b(host.telnet_port());
        // Both prompts are awaited before the third connection is opened, so that two connections
        // already count against the cap of 2.
        ASSERT_TRUE(a.wait_for("User ID"));
        ASSERT_TRUE(b.wait_for("User ID"));
        TcpClient c(host.telnet_port());
        ASSERT_TRUE(c.wait_for("Too many connections from your address."));
        EXPECT_TRUE(c.wait_closed());
    }
}

TEST(TelnetHost, SignInDeadlineAndIdleTimeout) {
    HostProcess host(Settings{{"sessions.sign_in_deadline", "3"},
                              {"sessions.idle_timeout", "2"},
                              {"sessions.idle_warning", "1"}});
    ASSERT_TRUE(host.start()) << host.log();
    // The idle limit of 2 seconds is shorter than the sign-in deadline of 3, yet the text awaited
    // is the deadline's: before sign-in the idle limit does not cut the caller off.
    TcpClient silent(host.telnet_port());
    ASSERT_TRUE(silent.wait_for("The time to sign in is up.", 8s));
    EXPECT_TRUE(silent.wait_closed());

    TcpClient idle(host.telnet_port());
    ASSERT_TRUE(telnet_enter_echo(idle, "SYSOP"));
    // With a limit of 2 seconds and a warning time of 1, the warning comes after about 1 second of
    // silence and leaves 1 more.
    ASSERT_TRUE(idle.wait_for("the line will be dropped in 1 seconds", 5s));
    ASSERT_TRUE(idle.wait_for("[again]")) << "the module shows its prompt after the warning";
    ASSERT_TRUE(idle.wait_for("Idle time limit reached. Goodbye.", 5s));
    EXPECT_TRUE(idle.wait_closed());
    ASSERT_TRUE(host.wait_log("disconnected SYSOP"));
    EXPECT_TRUE(host.wait_log("channel 0 closed")) << "after the module's hang-up";
    // The channel closes only after the module's hang-up has run, so the wait above makes this
    // file ready to read.
    EXPECT_NE(file_text(host.data_dir() / "ECHO.LOG").find("hangup 0"), std::string::npos);
}

TEST(TelnetHost, Cp437TerminalGetsIacDoubledAndUtf8TerminalGetsUtf8) {
    // The value carries quotes of its own because the configuration needs a string here; numbers
    // are given bare.
    HostProcess host(Settings{{"accounts.charset", "\"cp437\""}});
    host.add_user("erin");
    ASSERT_TRUE(host.start()) << host.log();
    TcpClient client(host.telnet_port());
    ASSERT_TRUE(telnet_enter_echo(client, "erin"));
    client.take();
    // IAC IAC is the data byte 0xFF (a CP437 non-breaking space); it comes back doubled.
    client.send("\x82\xff\xff\r\n");
    ASSERT_TRUE(client.wait_for("You said: \x82\xff"));
    // The pattern above ends at the first 0xFF and would match a single byte as well, so the
    // doubling is checked in the raw bytes.
    EXPECT_NE(client.raw().find("You said: \x82\xff\xff\r\n"), std::string::npos);
    client.send("bye\r\nc\r\n"); // from auto (CP437 here) to CP437, then to UTF-8
    ASSERT_TRUE(client.wait_for("The character set is now CP437."));
    client.send("c\r\n");
    ASSERT_TRUE(client.wait_for("The character set is now UTF-8."));
    // The same letter as before, é: one byte, 0x82, in CP437, and two bytes, C3 A9, in UTF-8.
    client.send("1\r\n\xc3\xa9\r\n");
    ASSERT_TRUE(client.wait_for("You said: \xc3\xa9\r\n")) << client.raw();
}

} // namespace
} // namespace bbs::test

namespace bbs::test {
namespace {

TEST(TelnetHost, TheFirstSysopPasswordIsShownOnceAndGoodForOneSignIn) {
    HostProcess host;
    // Must be set before start(), so that the host makes up a password and prints it.
    host.sysop_password_from_env = false;
    ASSERT_TRUE(host.start()) << host.log();
    std::smatch found;
    // The match results point into the searched string, so it is kept in a variable that outlives
    // them.
    std::string console = host.log();
    ASSERT_TRUE(std::regex_search(console, found, std::regex("one-time password ([A-Za-z0-9]+)")))
        << console;
    std::string once = found[1];
    EXPECT_EQ(file_text(host.dir() / "var/bbshost.log").find(once), std::string::npos)
        << "the password is shown on the console, never logged";

    LinkClient link(host.link_port());
    // Tried before the telnet sign-in on purpose: the refusal must not use up the password, which
    // the next caller still needs.
    link.send(server::kind::LOGIN, server::login_payload("SYSOP", once));
    auto refused = link.next();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, server::kind::LOGIN_FAILED) << "not over the link";

    TcpClient first(host.telnet_port());
    ASSERT_TRUE(first.wait_for("User ID"));
    first.send("sysop\r\n" + once + "\r\n");
    ASSERT_TRUE(first.wait_for("good for one sign-in only"));
    ASSERT_TRUE(first.wait_for("Choose a password"));
    first.send("sysops-own\r\nsysops-own\r\n");
    // A test peer answers no cursor-position request: the host asks instead.
    ASSERT_TRUE(first.wait_for("Does your terminal show ANSI colours?"));
    first.send("y\r\n");
    ASSERT_TRUE(first.wait_for("Your choice: "));
    TcpClient second(host.telnet_port());
    ASSERT_TRUE(second.wait_for("User ID"));
    // The password was spent by the first caller, who is still connected, so the same text now
    // fails like any wrong guess.
    second.send("SYSOP\r\n" + once + "\r\n");
    EXPECT_TRUE(second.wait_for("Wrong user ID or password."));
    TcpClient third(host.telnet_port());
    // The chosen password works even though the first caller is still signed in under the same ID.
    EXPECT_TRUE(telnet_sign_in(third, "SYSOP", "sysops-own"));
}

} // namespace
} // namespace bbs::test

namespace bbs::test {
namespace {

// Takes ints because values above 127 would not fit a signed char in a braced list. Zero bytes are
// kept, and iac({IAC, DO, NAWS}) gives FF FD 1F.
std::string iac(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

TEST(TelnetHost, NegotiatesItsOptionsAndRefusesOthersOnce) {
    constexpr int IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240;
    constexpr int ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31, BINARY = 0, ENVIRON = 39;
    HostProcess host;
    ASSERT_TRUE(host.start()) << host.log();
    TcpClient client(host.telnet_port());
    ASSERT_TRUE(client.wait_for("User ID"));
    for (const std::string& offer :
         {iac({IAC, WILL, ECHO}), iac({IAC, WILL, SGA}), iac({IAC, DO, SGA}), iac({IAC, DO, NAWS}),
          iac({IAC, DO, TTYPE}), iac({IAC, WILL, BINARY}), iac({IAC, DO, BINARY})})
        EXPECT_NE(client.raw().find(offer), std::string::npos);
    // Marks where the answers begin, so that the opening offers are not taken for replies. The
    // window size sent next has two bytes a side, high byte first: 0, 80 is 80 columns and 0, 24
    // is 24 rows.
    size_t before = client.raw().size();
    // Agreement to what the host asked, a window size, an unknown option both ways.
    client.send(iac({IAC, DO, ECHO, IAC, WILL, TTYPE, IAC, WILL, NAWS,    IAC, SB,   NAWS,
                     0,   80, 0,    24,  IAC,  SE,    IAC, DO,   ENVIRON, IAC, WILL, ENVIRON}));
    client.send(iac({IAC, SB, TTYPE, 0}) + "XTERM" + iac({IAC, SE}) + "SYSOP\r\n");
    ASSERT_TRUE(client.wait_for("Password: "));
    std::string answers = client.raw().substr(before);
    EXPECT_NE(answers.find(iac({IAC, SB, TTYPE, 1, IAC, SE})), std::string::npos)
        << "the terminal type is asked for";
    // DO is refused with WONT and WILL with DONT, so the unknown option, sent both ways, needs
    // both replies.
    EXPECT_NE(answers.find(iac({IAC, WONT, ENVIRON})), std::string::npos);
    EXPECT_NE(answers.find(iac({IAC, DONT, ENVIRON})), std::string::npos);
    // Refusing again is not answered again: no negotiation loop.
    size_t refused = client.raw().size();
    // The refusals go ahead of the password in one write. The host must strip them from the typed
    // text, or the password would not match.
    client.send(iac({IAC, WONT, ENVIRON, IAC, DONT, ENVIRON}) + TEST_PASSWORD + "\r\n");
    ASSERT_TRUE(client.wait_for("Your choice: "));
    // The menu shows that the host has read past the refusals, so a repeated answer would have
    // been sent by now.
    EXPECT_EQ(client.raw().find(iac({IAC, WONT, ENVIRON}), refused), std::string::npos);
    EXPECT_EQ(client.raw().find(iac({IAC, DONT, ENVIRON}), refused), std::string::npos);
    EXPECT_TRUE(host.wait_log("from 127.0.0.1 (XTERM)"));

    // Compression was never offered: a client that turns it on for its own input is cut off.
    TcpClient compressing(host.telnet_port());
    ASSERT_TRUE(compressing.wait_for("User ID"));
    // Whatever follows this sequence would be compressed data, so the host closes the connection
    // and does not read the ID as typed text.
    compressing.send(iac({IAC, SB, 86, IAC, SE}) + "SYSOP\r\n");
    EXPECT_TRUE(compressing.wait_closed());
    EXPECT_TRUE(host.wait_log("client turned on compression from 127.0.0.1"));
}

} // namespace
} // namespace bbs::test

namespace bbs::test {
namespace {

TEST(TelnetHost, HostileBytesTroubleOnlyTheirOwnConnection) {
    HostProcess host;
    ASSERT_TRUE(host.start()) << host.log();
    // A fixed start value gives the same bytes in every run, so a failure can be repeated. The
    // state carries on from peer to peer, so each sends a different stream.
    uint32_t state = 12345;
    auto next_byte = [&state] {
        state = state * 1103515245u + 12345u;
        // Unsigned arithmetic wraps without error. The byte comes from bits 16 to 23, since the
        // lowest bits of such a generator repeat after a short cycle.
        return static_cast<char>(state >> 16);
    };
    for (int peer = 0; peer < 3; ++peer) {
        TcpClient hostile(host.telnet_port());
        ASSERT_TRUE(hostile.wait_for("User ID"));
        // Each peer sends 50 pieces of 4000 bytes, 200,000 in all. Nothing is expected of these
        // connections themselves, which the host may close part way.
        for (int piece = 0; piece < 50; ++piece) {
            std::string bytes;
            for (int i = 0; i < 4000; ++i)
                bytes.push_back(next_byte());
            hostile.send(bytes);
        }
    }
    TcpClient fine(host.telnet_port());
    ASSERT_TRUE(telnet_sign_in(fine, "SYSOP")) << host.log();
    fine.send("1\r\nstill fine\r\n");
    EXPECT_TRUE(fine.wait_for("You said: still fine"));
    // The colon matters: random lines may well be logged as a "failed sign-in", which this search
    // does not match.
    EXPECT_EQ(host.log().find("failed:"), std::string::npos) << host.log();
}

} // namespace
} // namespace bbs::test
