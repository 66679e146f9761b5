// End-to-end: the client link of a real bbshost, shutdown by signal, a peer that never reads,
// and start-up faults.
#include "host_process.h"

#include <gtest/gtest.h>

#include <csignal>

namespace bbs::test {
namespace {

namespace k = server::kind;

// Builds the four-byte request id that the expected reply payloads start with, so id(2) +
// "pong:ping" is the whole 13-byte payload for request 2. It uses the same put_u32 as the frame
// code, which keeps the byte order in step with the host's.
std::string id(uint32_t request_id) {
    std::string out;
    server::put_u32(out, request_id);
    return out;
}

// Takes one connection through its states in turn: failed sign-in, sign-in, refused command,
// failed and good registration, commands, unregistering, goodbye. Each step relies on the one
// before having left the link open, and because replies are read strictly in sequence, an extra or
// missing frame shows up at the next check.
TEST(LinkHost, LoginRegisterAndPacketsAnsweredInOrder) {
    HostProcess host;
    host.add_user("frank", {"--sysop"});
    ASSERT_TRUE(host.start()) << host.log();
    LinkClient link(host.link_port());
    // The ID carries a newline so that, copied raw into the log, its second half would look like a
    // separate line. Its length is 5 + 1 + 13 = 19 characters, the count the log line below has to
    // give.
    link.send(k::LOGIN, server::login_payload("frank\nerror: forged", "not-it"));
    auto failed = link.next();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, k::LOGIN_FAILED);
    // A user ID from outside cannot make a log line of its own, nor reach the log at all.
    EXPECT_TRUE(host.wait_log("link sign-in as an unknown user ID (19 characters, #"));
    // Checked after the sign-in line has been waited for; looking earlier could pass merely
    // because nothing had been logged yet.
    EXPECT_EQ(host.log().find("error: forged"), std::string::npos);

    // Same connection as the failed attempt, so one failure must not close it. The ID is sent in
    // capitals while the answer has to carry "frank", the spelling the account was made with.
    link.send(k::LOGIN, server::login_payload("FRANK", TEST_PASSWORD));
    auto ok = link.next();
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->kind, k::LOGIN_OK);
    // The LOGIN_OK payload is four bytes of flags followed by the user ID, hence substr(4) below.
    // The mask picks out two bits and requires both; other bits may be set without failing the
    // test.
    uint32_t flags = server::get_u32(ok->payload);
    EXPECT_EQ(flags & 0x00800040u, 0x00800040u) << "client mode and sysop";
    EXPECT_EQ(ok->payload.substr(4), "frank");

    link.send(k::COMMAND, server::command_payload(1, "ping"));
    auto before = link.next();
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, (server::Frame{k::REFUSED, id(1)})) << "nothing before REGAPP";

    // An unknown name costs the client nothing but the answer: the next REGAPP on the same link
    // must succeed. The lower-case "echo" is accepted here, where later tests register "ECHO".
    link.send(k::REGAPP, "NOSUCH");
    auto no_app = link.next();
    ASSERT_TRUE(no_app);
    EXPECT_EQ(no_app->kind, k::REGAPP_FAILED);
    link.send(k::REGAPP, "echo");
    auto registered = link.next();
    ASSERT_TRUE(registered);
    EXPECT_EQ(*registered, (server::Frame{k::REGAPP_OK, "echo"}));

    // Sent all at once; answered one by one, in order, each with its request id.
    link.send(k::COMMAND, server::command_payload(2, "ping"));
    link.send(k::COMMAND, server::command_payload(3, "binary"));
    link.send(k::COMMAND, server::command_payload(4, "refuse"));
    link.send(k::DATA, server::data_payload(5, "solve", std::string("A B\0C", 5)));
    // The binary reply keeps its zero byte, which is why its string is built with an explicit
    // length of 3. The last reply is text: the five bytes sent were "A B", a zero and "C", and
    // what comes back ends before the zero.
    const std::vector<server::Frame> expected = {
        {k::REPLY_TEXT, id(2) + "pong:ping"},
        {k::REPLY_BINARY, id(3) + std::string("\x01\x00\x02", 3)},
        {k::REFUSED, id(4)},
        {k::REPLY_TEXT, id(5) + "data:solve:A B"},
    };
    for (const server::Frame& want : expected) {
        auto got = link.next();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, want);
    }
    // UNRAPP gets no answer of its own. The next frame read has to be the refusal of command 6, so
    // a reply to UNRAPP would be taken for it and fail the check.
    link.send(k::UNRAPP, "");
    link.send(k::COMMAND, server::command_payload(6, "ping"));
    auto after = link.next();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->kind, k::REFUSED);
    link.send(k::BYE, "");
    EXPECT_TRUE(link.wait_closed());
    // The module's notes are read once the host has logged the close, so that the hang-up hooks
    // have had their turn. Searching for both lines as one string also proves that hook1 comes
    // directly before hook2.
    ASSERT_TRUE(host.wait_log("channel 0 closed"));
    std::string notes = file_text(host.data_dir() / "ECHO.LOG");
    EXPECT_NE(notes.find("hook1 0\nhook2 0\n"), std::string::npos) << notes;
}

// That many link clients, each with frank's LOGIN sent and its answer not yet read.
std::vector<std::unique_ptr<LinkClient>> logins_sent(HostProcess& host, int clients) {
    std::vector<std::unique_ptr<LinkClient>> links;
    // The caller must have added "frank" already. No answer is read inside the loop, so the
    // sign-ins pile up at the host instead of being worked off one at a time.
    for (int i = 0; i < clients; ++i) {
        links.push_back(std::make_unique<LinkClient>(host.link_port()));
        links.back()->send(k::LOGIN, server::login_payload("frank", TEST_PASSWORD));
    }
    return links;
}

// More sign-ins at once than the hashing threads can take wait their turn: none is told that
// its password is wrong. Then every client's commands, sent all at once, are answered in order
// although the replies of many connections are written together.
TEST(LinkHost, ManyClientsAtOnceAreEachServedInOrder) {
    constexpr int CLIENTS = 80;
    // Both limits must be at least 80, since each client holds a channel and all of them connect
    // from this one process. With a lower limit some would be turned away before their password
    // was looked at.
    HostProcess host(std::map<std::string, std::string>{{"host.channel_count", "100"},
                                                        {"sessions.max_per_address", "100"}});
    host.add_user("frank");
    ASSERT_TRUE(host.start()) << host.log();
    std::vector<std::unique_ptr<LinkClient>> links = logins_sent(host, CLIENTS);
    int signed_in = 0;
    for (auto& link : links) {
        // The long wait allows for a client whose hash is queued behind many others. A missing
        // answer or another kind adds 0, so the total below covers all 80 clients rather than
        // stopping at the first failure.
        auto answer = link->next(60s);
        signed_in += answer && answer->kind == k::LOGIN_OK;
    }
    ASSERT_EQ(signed_in, CLIENTS);
    // Everything is sent before anything is read: 80 registrations and 240 commands are under way
    // together. Reading inside this loop would serve the clients one after another and lose the
    // overlap being tested.
    for (auto& link : links) {
        link->send(k::REGAPP, "echo");
        for (uint32_t n = 1; n <= 3; ++n)
            link->send(k::COMMAND, server::command_payload(n, "ping"));
    }
    for (auto& link : links) {
        auto registered = link->next();
        ASSERT_TRUE(registered);
        EXPECT_EQ(registered->kind, k::REGAPP_OK);
        // The ids start again at 1 on each connection, so this checks the order within a link and
        // that no reply has strayed from another; it says nothing about the order between links.
        for (uint32_t n = 1; n <= 3; ++n) {
            auto reply = link->next();
            ASSERT_TRUE(reply);
            EXPECT_EQ(*reply, (server::Frame{k::REPLY_TEXT, id(n) + "pong:ping"}));
        }
    }
}

// A command and a goodbye in the same read, for many clients in the same turns: a goodbye closes
// at once, so a reply already sent arrives and one still queued is dropped, never anything
// else. Every channel is hung up, the next caller is served, and the host stops cleanly (a
// connection closed with its send's end still to run is released, not leaked).
TEST(LinkHost, ReplyThenGoodbyeInOneReadForManyClients) {
    constexpr int CLIENTS = 40;
    HostProcess host(std::map<std::string, std::string>{{"host.channel_count", "60"},
                                                        {"sessions.max_per_address", "60"}});
    host.add_user("frank");
    ASSERT_TRUE(host.start()) << host.log();
    std::vector<std::unique_ptr<LinkClient>> links = logins_sent(host, CLIENTS);
    // Registration is completed for every client first. The burst that follows then holds just the
    // command and the goodbye, and any frame read afterwards can only be an answer to those.
    for (auto& link : links) {
        auto signed_in = link->next(60s);
        ASSERT_TRUE(signed_in);
        ASSERT_EQ(signed_in->kind, k::LOGIN_OK);
        link->send(k::REGAPP, "echo");
        auto registered = link->next();
        ASSERT_TRUE(registered);
        ASSERT_EQ(registered->kind, k::REGAPP_OK);
    }
    // The two frames are joined into one string and handed over in a single call; two separate
    // sends would make it likelier that the host read the command alone.
    for (int i = 0; i < CLIENTS; ++i)
        links[i]->send_raw(server::encode_frame(k::COMMAND, server::command_payload(7, "ping")) +
                           server::encode_frame(k::BYE, ""));
    for (auto& link : links) {
        // No reply is an accepted outcome, as the goodbye may overtake it, but a frame that does
        // arrive must be the complete pong for request 7.
        if (auto reply = link->next(2s)) {
            EXPECT_EQ(*reply, (server::Frame{k::REPLY_TEXT, id(7) + "pong:ping"}));
        }
        EXPECT_TRUE(link->wait_closed());
    }
    // The 40 sessions were open together on a freshly started host, so the channels to be seen
    // closing are 0 to 39.
    for (int channel = 0; channel < CLIENTS; ++channel)
        EXPECT_TRUE(host.wait_log("channel " + std::to_string(channel) + " closed")) << channel;
    // Checks that the channels are usable again after the mass hang-up. REGAPP and the command go
    // out without waiting between them, so the command must be handled after the registration that
    // permits it.
    LinkClient late(host.link_port());
    ASSERT_TRUE(late.login("frank"));
    late.send(k::REGAPP, "echo");
    late.send(k::COMMAND, server::command_payload(8, "ping"));
    auto registered = late.next();
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->kind, k::REGAPP_OK);
    auto reply = late.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (server::Frame{k::REPLY_TEXT, id(8) + "pong:ping"}));
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_exit(), 0) << host.log();
}

// Each is refused at once, long before the sign-in deadline; a bad length on its four bytes
// alone once waited for a fifth byte until that deadline.
TEST(LinkHost, AMalformedFrameClosesOnlyItsConnection) {
    // With the deadline at 60 seconds and the waits below at 5, a close seen in time cannot be the
    // deadline's work.
    HostProcess host(Settings{{"sessions.sign_in_deadline", "60"}});
    ASSERT_TRUE(host.start()) << host.log();
    // Signed in before the malformed frames are sent and left idle until they are done, this link
    // is the witness that their connections were closed without touching others.
    LinkClient good(host.link_port());
    ASSERT_TRUE(good.login("SYSOP"));
    struct Bad {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // The raw rows are a length of four bytes, high byte first, then sometimes a kind byte: 00 01
    // 00 01 is 65537. Explicit string sizes are needed because a zero byte would otherwise end the
    // literal. The last two rows have good headers and are refused for the connection's state and
    // for the payload's layout.
    const std::vector<Bad> bad = {
        {"length 0", std::string("\0\0\0\0\x04", 5), "frame length 0"},
        {"length 0, its four bytes alone", std::string("\0\0\0\0", 4), "frame length 0"},
        {"too long", std::string("\0\x01\0\x01\x04", 5), "frame length 65537"},
        {"too long, its four bytes alone", std::string("\0\x01\0\x01", 4), "frame length 65537"},
        {"unknown kind", std::string("\0\0\0\x01\x42", 5), "unknown frame kind"},
        {"command before login", server::encode_frame(k::COMMAND, server::command_payload(1, "x")),
         "not signed in"},
        {"short login", server::encode_frame(k::LOGIN, "no separator"), "a LOGIN frame"},
    };
    for (const Bad& b : bad) {
        LinkClient client(host.link_port());
        auto sent = std::chrono::steady_clock::now();
        client.send_raw(b.bytes);
        auto reply = client.next(5s);
        ASSERT_TRUE(reply) << b.name;
        EXPECT_EQ(reply->kind, k::ERROR) << b.name;
        EXPECT_NE(reply->payload.find(b.error), std::string::npos)
            << b.name << ": " << reply->payload;
        EXPECT_TRUE(client.wait_closed(5s)) << b.name;
        // The two waits above could add up to nearly 10 seconds and both still pass; this holds
        // the reply and the close together to 5.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s) << b.name;
    }
    good.send(k::REGAPP, "ECHO");
    auto still = good.next();
    ASSERT_TRUE(still);
    EXPECT_EQ(still->kind, k::REGAPP_OK);
}

// Fixes the order of the ending: the command's own reply is still delivered, then the event, then
// the close. The registration answer is read first so that the next frame is that reply.
TEST(LinkHost, PassingTheOutputLimitEndsWithConnectionDown) {
    HostProcess host;
    ASSERT_TRUE(host.start()) << host.log();
    LinkClient link(host.link_port());
    ASSERT_TRUE(link.login("SYSOP"));
    link.send(k::REGAPP, "ECHO");
    ASSERT_TRUE(link.next());
    link.send(k::COMMAND, server::command_payload(1, "flood"));
    auto reply = link.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (server::Frame{k::REPLY_TEXT, id(1) + "flooded"}));
    auto event = link.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (server::Frame{k::EVENT, "Connection down"}));
    EXPECT_TRUE(link.wait_closed());
    EXPECT_TRUE(host.wait_log("(output limit)"));
}

// Holds a terminal inside the module and a registered link at the same time, so that one signal
// has to end both kinds of session before the module's shutdown handler runs.
TEST(Shutdown, SigtermSaysGoodbyeHangsUpShutsModulesDownAndExitsZero) {
    HostProcess host;
    ASSERT_TRUE(host.start()) << host.log();
    TcpClient terminal(host.telnet_port());
    ASSERT_TRUE(telnet_enter_echo(terminal, "SYSOP"));
    LinkClient link(host.link_port());
    ASSERT_TRUE(link.login("SYSOP"));
    link.send(k::REGAPP, "ECHO");
    ASSERT_TRUE(link.next());

    host.signal(SIGTERM);
    auto event = link.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(*event, (server::Frame{k::EVENT, "Session shutdown"}));
    EXPECT_TRUE(link.wait_closed());
    ASSERT_TRUE(terminal.wait_for("The host is shutting down. Goodbye."));
    EXPECT_TRUE(terminal.wait_closed());
    EXPECT_EQ(host.wait_exit(), 0) << host.log();
    // Read after the process has exited, when nothing more can be added to the notes.
    std::string notes = file_text(host.data_dir() / "ECHO.LOG");
    EXPECT_NE(notes.find("hangup 0"), std::string::npos) << notes;
    EXPECT_NE(notes.find("hook2 1"), std::string::npos) << notes;
    // The last "shutdown" must begin exactly 11 characters before the end, the length of "shutdown
    // 0" and its newline. A hang-up or hook noted after it would move the end and break the
    // equality.
    EXPECT_EQ(notes.rfind("shutdown"), notes.size() - std::string("shutdown 0\n").size())
        << "the shutdown handler runs after every hang-up: " << notes;
    EXPECT_NE(file_text(host.dir() / "var/bbshost.log").find("host stopped"), std::string::npos);
}

TEST(SlowPeer, APeerThatNeverReadsIsCutOffWithoutStallingOthers) {
    HostProcess host;
    ASSERT_TRUE(host.start()) << host.log();
    TcpClient reader(host.telnet_port());
    ASSERT_TRUE(telnet_sign_in(reader, "SYSOP"));
    TcpClient sluggard(host.telnet_port(), 4096);
    ASSERT_TRUE(telnet_enter_echo(sluggard, "SYSOP"));
    // From now on the sluggard reads nothing, and one line of its makes the module send more
    // than the limit. (Lines after it would not be read: the host stops reading a peer whose
    // output waits unsent.)
    sluggard.send("blast 70\r\n");
    // The reader has signed in but enters the module only now, after the blast was asked for. Its
    // entry and its five lines therefore have to be served while the other peer's output is a
    // burden on the host.
    reader.send("1\r\n");
    ASSERT_TRUE(reader.wait_for("echo> "));
    for (int i = 0; i < 5; ++i) {
        reader.send("still here " + std::to_string(i) + "\r\n");
        ASSERT_TRUE(reader.wait_for("You said: still here " + std::to_string(i), 5s));
    }
    ASSERT_TRUE(host.wait_log("(output limit)", 20s)) << host.log();
    // A line after the cut-off shows that dropping the one peer did not take the reader's session
    // or the module with it.
    reader.send("after\r\n");
    EXPECT_TRUE(reader.wait_for("You said: after", 5s));
}

TEST(StartupFaults, OneLineNamingTheFileAndNothingCreated) {
    struct Fault {
        const char* name;
        std::map<std::string, std::string> settings;
        std::string modules;
        std::string says;
    };
    // Each row breaks one thing. The two middle rows load the real echo module and differ just in
    // the entry they name, one that exists and fails and one that does not exist.
    const std::vector<Fault> faults = {
        {"bad setting", {{"host.channel_count", "0"}}, "", "bbshost.toml: host.channel_count"},
        {"module fails its start-up",
         {},
         "[[modules]]\npath = \"" + echo_module().string() + "\"\ninit = \"_INIT__BROKEN\"\n",
         "BROKEN.MCV line 3: no such rule"},
        {"no such entry",
         {},
         "[[modules]]\npath = \"" + echo_module().string() + "\"\ninit = \"_INIT__NONE\"\n",
         "has no entry _INIT__NONE"},
        {"no such library",
         {},
         "[[modules]]\npath = \"/nonexistent/libx.so\"\n",
         "/nonexistent/libx.so"},
    };
    for (const Fault& f : faults) {
        HostProcess host(f.settings, f.modules);
        EXPECT_FALSE(host.start(10s)) << f.name;
        // A start-up fault ends the process with status 1, in contrast to the 0 expected after
        // SIGTERM.
        EXPECT_EQ(host.wait_exit(), 1) << f.name;
        std::string log = host.log();
        EXPECT_NE(log.find("bbshost: "), std::string::npos) << f.name << log;
        EXPECT_NE(log.find(f.says), std::string::npos) << f.name << ": " << log;
        // Faults must be found before the host creates its database or log file. The message
        // checked above has to reach host.log() although var/bbshost.log does not exist.
        EXPECT_FALSE(std::filesystem::exists(host.data_dir() / "accounts.db")) << f.name;
        EXPECT_FALSE(std::filesystem::exists(host.dir() / "var/bbshost.log")) << f.name;
    }
}

} // namespace
} // namespace bbs::test

namespace bbs::test {
namespace {

TEST(Bbslink, PrintsEachReplyReadably) {
    HostProcess host;
    ASSERT_TRUE(host.start()) << host.log();
    harness::Command bbslink{bbshost_program().parent_path() / "bbslink",
                             {"-u", "SYSOP", "--port", std::to_string(host.link_port()), "--app",
                              "ECHO", "--data", "ping", "binary", "refuse", "solve=A\\tB"},
                             host.dir()};
    // Empty input, with everything else as in the run below, so the password is the one difference
    // between status 1 and status 0.
    harness::Finished done = harness::run(bbslink, "", 60s);
    EXPECT_EQ(done.status, 1) << "no password on stdin: the sign-in fails\n"
                              << done.output << done.error;

    done = harness::run(bbslink, std::string(TEST_PASSWORD) + "\n", 60s);
    EXPECT_EQ(done.status, 0) << done.output << done.error;
    const std::string& printed = done.output;
    // The argument holds a backslash and a "t", which is printed back as typed, while the reply
    // shows the real tab that was sent as <TAB>. A refused packet is an ordinary answer: it prints
    // REFUSED and the exit status stays 0.
    EXPECT_EQ(printed, "ping\nTEXT pong:ping\n"
                       "binary\nBINARY 3 bytes: 01 00 02\n"
                       "refuse\nREFUSED\n"
                       "solve=A\\tB\nTEXT data:solve:A<TAB>B\n");
}

TEST(Bbslink, NeverTakesThePasswordFromItsCommandLine) {
    HostProcess host;
    ASSERT_TRUE(host.start()) << host.log();
    // Takes the arguments by value because it appends the options common to both runs, leaving
    // each call to list what differs.
    auto bbslink = [&host](std::vector<std::string> args) {
        args.insert(args.end(), {"--port", std::to_string(host.link_port()), "--app", "ECHO"});
        return harness::Command{bbshost_program().parent_path() / "bbslink", args, host.dir()};
    };
    // Where every local user would read it in the process list: refused before connecting.
    harness::Finished done = harness::run(bbslink({"-u", "SYSOP", "-p", TEST_PASSWORD, "ping"}),
                                          std::string(TEST_PASSWORD) + "\n", 60s);
    // Status 2 sets a refused command line apart from a failed sign-in, which gives 1 in the test
    // above. The correct password is waiting on standard input, so a program that merely ignored
    // "-p" would not pass.
    EXPECT_EQ(done.status, 2) << done.output << done.error;
    EXPECT_NE(done.output.find("--password-stdin"), std::string::npos) << done.output;
    // The connection line is missing from the host's log, which shows that the arguments were
    // judged before the link was opened.
    EXPECT_EQ(host.log().find("client link connection"), std::string::npos) << host.log();

    // Scripts give it as the first line of standard input, the packets staying arguments.
    done = harness::run(bbslink({"-u", "SYSOP", "--password-stdin", "ping"}),
                        std::string(TEST_PASSWORD) + "\n", 60s);
    EXPECT_EQ(done.status, 0) << done.output << done.error;
    // The whole output is compared, so a prompt or notice printed there would fail the test and
    // would also upset a script reading the replies.
    EXPECT_EQ(done.output, "ping\nTEXT pong:ping\n") << "no prompt, nothing else";
}

} // namespace
} // namespace bbs::test
