// Soak: a real bbshost (the sanitizer build) under everything hostile at once for a set time:
// players that vanish mid-game, peers that read slowly or never, malformed telnet and
// client-link bytes, sign-in floods, and callers on every way in (telnet, the client link, the
// web page's WebSocket, SSH) that mix a dialogue with junk and hang up by a reset. Afterwards the
// host must still serve a fresh sign-in with every other channel free, stop cleanly with no leak or
// sanitizer report, and leave both data files consistent.
//
// The length and the hostile callers at once are set on the command line: test_soak
// --seconds=N (default 30) --callers=N (default 30); tools/soak runs it so.
#include "harness/free_port.h"
#include "hostile_caller.h"
#include "link_player.h"
#include "served_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

namespace bbs::proof {
namespace {

using Clock = std::chrono::steady_clock;

int soak_seconds = 30;
int hostile_callers = 30; // at once

constexpr int LINK_CHURNERS = 4, TELNET_CHURNERS = 3;
constexpr int HOSTILE_ACCOUNTS = 6; // the hostile callers sign in as these
constexpr const char* LINK_COMMANDS[] = {"sau:new game", "sau:spin",      "sau:guess T",
                                         "sau:guess A",  "sau:new round", "sau:high scores",
                                         "sau:quit",     "sau:keys",      "sau:beglist"};
constexpr const char* TERMINAL_LINES[] = {"P", "G", "T", "N", "V", "A", "E", "S",   "WRONG GUESS",
                                          "",  "R", "T", "X", "Y", "I", "?", "G T", "S A B C"};

struct Tally {
    std::atomic<long> games{0}, sessions{0}, garbage{0}, floods{0}, refused{0};
};

// Random bytes rich in telnet and terminal controls, without line ends: the churn stays in
// the line editor (sign-in floods are a test of their own).
std::string random_bytes(std::mt19937& random, size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
        if (random() % 8 == 0) c = "\xff\xfa\xfb\x1b\x00\x7f\x08\x03"[random() % 8];
        if (c == '\r' || c == '\n') c = ' ';
    }
    return bytes;
}

// Signs on, sends a random run of game commands, and leaves in one of three rude ways.
void link_churn(uint16_t port, std::string user, unsigned seed, Clock::time_point until,
                Tally& tally) {
    std::mt19937 random(seed);
    while (Clock::now() < until) {
        LinkSession session(port);
        if (!session.sign_on(user)) {
            ++tally.refused;
            std::this_thread::sleep_for(50ms);
            continue;
        }
        ++tally.sessions;
        for (int n = int(random() % 30); n > 0 && Clock::now() < until; --n) {
            const char* text = LINK_COMMANDS[random() % std::size(LINK_COMMANDS)];
            auto reply = random() % 6 == 0 ? session.data("sau:answer", "WRONG GUESS")
                                           : session.command(text);
            if (!reply) break;
        }
        switch (random() % 3) {
        case 0: session.link().send(server::kind::BYE, ""); break;
        case 1: session.link().send_raw(std::string("\0\0\0\x40\x04\0\0", 7)); break; // cut off
        default: break; // the socket just closes
        }
    }
}

// Signs in by telnet, plays random lines, and hangs up without a word.
void telnet_churn(uint16_t port, std::string user, unsigned seed, Clock::time_point until,
                  Tally& tally) {
    std::mt19937 random(seed);
    while (Clock::now() < until) {
        test::TcpClient client(port);
        if (!test::telnet_sign_in(client, user, PASSWORD)) {
            ++tally.refused;
            continue;
        }
        ++tally.sessions;
        client.send("1\r\n");
        for (int n = int(random() % 25); n > 0 && Clock::now() < until; --n) {
            client.send(std::string(TERMINAL_LINES[random() % std::size(TERMINAL_LINES)]) + "\r\n");
            client.wait_for(": ", 2s);
            client.take();
        }
    }
}

// Asks for a lot of output through a small receive buffer and reads little or none of it.
void slow_reader(uint16_t port, std::string user, Clock::time_point until, Tally& tally) {
    for (int round = 0; Clock::now() < until; ++round) {
        test::TcpClient client(port, 2048);
        if (!test::telnet_sign_in(client, user, PASSWORD)) continue;
        ++tally.sessions;
        client.send("1\r\n");
        std::string lines;
        for (int i = 0; i < 400; ++i)
            lines += i % 2 == 0 ? "P\r\nR\r\n" : "T\r\nI\r\n";
        client.send(lines);
        for (int i = 0; i < 20 && round % 2 == 0; ++i) // every other round trickles a little
            client.receive(100ms);
        std::this_thread::sleep_for(round % 2 == 0 ? 200ms : 2s);
    }
}

// Malformed bytes on both ports, each on a fresh connection.
void garbage(uint16_t telnet_port, uint16_t link_port, unsigned seed, Clock::time_point until,
             Tally& tally) {
    std::mt19937 random(seed);
    const std::string hostile[] = {
        std::string("\xff\xfa\x56\xff\xf0", 5) + random_bytes(random, 64), // unsolicited MCCP
        std::string("\xff\xfa\x18", 3) + std::string(5000, 'x'),           // endless subnegotiation
        std::string(5000, 'A') + "\r\n",                                   // an overlong line
        std::string("\x7f\xff\xff\xff\x04", 5),                            // a frame too big
        std::string("\0\0\0\0\x01", 5),                                    // length 0
        std::string("\0\0\0\x02\x42\0", 6),                                // unknown kind
        std::string("\0\0\0\x01\x04", 5),                                  // command, no id
    };
    while (Clock::now() < until) {
        bool link = random() % 2 == 0;
        test::TcpClient client(link ? link_port : telnet_port);
        client.telnet = !link;
        client.send(random() % 3 == 0 ? hostile[random() % std::size(hostile)]
                                      : random_bytes(random, 1 + random() % 512));
        client.receive(20ms);
        ++tally.garbage;
    }
}

// Bursts of sign-ins, right and wrong, and connections that never say anything.
void floods(uint16_t telnet_port, uint16_t link_port, const std::vector<std::string>& users,
            Clock::time_point until, Tally& tally) {
    while (Clock::now() < until) {
        std::vector<std::thread> burst;
        for (int i = 0; i < 12; ++i)
            burst.emplace_back([&, i] {
                test::LinkClient client(link_port);
                client.login(users[size_t(i) % users.size()], i % 3 == 0 ? "wrong" : PASSWORD);
            });
        std::vector<std::unique_ptr<test::TcpClient>> mute;
        for (int i = 0; i < 6; ++i)
            mute.push_back(std::make_unique<test::TcpClient>(telnet_port));
        for (std::thread& t : burst)
            t.join();
        ++tally.floods;
        std::this_thread::sleep_for(300ms);
    }
}

// Hostile callers on every way in, kept at hostile_callers at once on a loop of their own.
void hostile(Ports ports, std::vector<std::string> users, unsigned seed, Clock::time_point until,
             CallerTally& tally) {
    asio::io_context io(1);
    Callers callers(io, seed);
    callers.ports = ports;
    callers.users = std::move(users);
    callers.password = PASSWORD;
    while (Clock::now() < until) {
        while (callers.live < hostile_callers)
            start_hostile_caller(callers);
        io.run_for(100ms);
    }
    tally = callers.tally;
} // the callers still on line hang up as the loop's handlers, and their sockets, go

// The host menu's list of who is on line, as lines "  n  USER - where".
int users_on_line(test::TcpClient& client) {
    client.take();
    client.send("W\r\n");
    client.wait_for("Your choice: ", 5s);
    std::string text = client.take();
    int count = 0;
    for (size_t at = 0; (at = text.find(" - ", at)) != std::string::npos; at += 3)
        ++count;
    return count;
}

TEST(Soak, HostServesOnAfterHostileLoadWithChannelsFreedAndFilesConsistent) {
    const Ports ports{0, 0, harness::free_port(), harness::free_port()};
    ServedHost host({{"host.channel_count", "48"},
                     {"web.port", std::to_string(ports.web)},
                     {"ssh.port", std::to_string(ports.ssh)},
                     {"sessions.sign_in_deadline", "3"},
                     {"sessions.max_failures", "3"},
                     // Every peer shares one address: no lock-out, no growing delay.
                     {"sessions.lockout_after", "0"},
                     {"sessions.max_delay_ms", "0"},
                     {"sessions.account_delay_max_ms", "0"}});
    std::vector<std::string> users;
    for (int i = 1; i <= LINK_CHURNERS + TELNET_CHURNERS + 2; ++i)
        users.push_back("SOAK" + std::to_string(i));
    std::vector<std::string> hostile_users;
    for (int i = 1; i <= HOSTILE_ACCOUNTS; ++i)
        hostile_users.push_back("RUDE" + std::to_string(i));
    std::vector<std::thread> makers;
    std::atomic<int> made{0};
    for (const auto* names : {&users, &hostile_users})
        for (const std::string& user : *names)
            makers.emplace_back([&, user] { made += host.add_user(user) ? 1 : 0; });
    for (std::thread& t : makers)
        t.join();
    ASSERT_EQ(made, static_cast<int>(users.size() + hostile_users.size()));
    ASSERT_TRUE(host.start()) << host.log();

    std::printf("soak for %d s\n", soak_seconds);
    auto until = Clock::now() + std::chrono::seconds(soak_seconds);
    Tally tally;
    std::vector<std::thread> load;
    size_t u = 0;
    for (int i = 0; i < LINK_CHURNERS; ++i, ++u)
        load.emplace_back(link_churn, host.link_port(), users[u], 100u + unsigned(i), until,
                          std::ref(tally));
    for (int i = 0; i < TELNET_CHURNERS; ++i, ++u)
        load.emplace_back(telnet_churn, host.telnet_port(), users[u], 200u + unsigned(i), until,
                          std::ref(tally));
    load.emplace_back(slow_reader, host.telnet_port(), users[u], until, std::ref(tally));
    load.emplace_back(garbage, host.telnet_port(), host.link_port(), 300u, until, std::ref(tally));
    load.emplace_back(floods, host.telnet_port(), host.link_port(), std::cref(users), until,
                      std::ref(tally));
    CallerTally callers;
    load.emplace_back(hostile, Ports{host.telnet_port(), host.link_port(), ports.web, ports.ssh},
                      hostile_users, 400u, until, std::ref(callers));
    for (std::thread& t : load)
        t.join();
    std::printf("%ld sessions, %ld garbage connections, %ld floods, %ld sign-ins turned away\n",
                tally.sessions.load(), tally.garbage.load(), tally.floods.load(),
                tally.refused.load());
    std::printf("hostile callers: %ld (telnet %ld, link %ld, web %ld, ssh %ld), %ld signed in, "
                "%ld in the game, %ld hung up by a reset, %ld closed by the host\n",
                callers.connected, callers.by_wire[0], callers.by_wire[1], callers.by_wire[2],
                callers.by_wire[3], callers.signed_in, callers.in_game, callers.reset,
                callers.closed_by_host);
    EXPECT_GT(tally.sessions, 0);
    EXPECT_GT(callers.in_game, 0);
    EXPECT_EQ(callers.bad_frames, 0) << "the host sent a client-link frame its own decoder refuses";

    // Still serving: a fresh sign-in on each port, and nobody else left on line.
    std::unique_ptr<LinkSession> link;
    std::string refusal;
    auto load_ended = Clock::now();
    for (auto give_up = Clock::now() + 20s; Clock::now() < give_up;
         std::this_thread::sleep_for(500ms)) {
        link = std::make_unique<LinkSession>(host.link_port());
        link->link().send(server::kind::LOGIN, server::login_payload(users.back(), PASSWORD));
        auto answer = link->link().next(15s);
        refusal = answer ? answer->payload : "no answer";
        if (answer && answer->kind == server::kind::LOGIN_OK) break;
        link.reset();
    }
    ASSERT_TRUE(link) << refusal;
    std::printf("fresh sign-in %.1f s after the load\n",
                std::chrono::duration<double>(Clock::now() - load_ended).count());
    link->link().send(server::kind::REGAPP, "TRAVEK");
    auto registered = link->link().next(10s);
    ASSERT_TRUE(registered && registered->kind == server::kind::REGAPP_OK);
    auto keys = link->command("sau:keys");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->kind, server::kind::REPLY_BINARY);
    test::TcpClient terminal(host.telnet_port());
    ASSERT_TRUE(test::telnet_sign_in(terminal, users.front(), PASSWORD)) << terminal.take();
    int on_line = 0;
    for (auto give_up = Clock::now() + 15s; Clock::now() < give_up;
         std::this_thread::sleep_for(500ms))
        if ((on_line = users_on_line(terminal)) == 2) break;
    EXPECT_EQ(on_line, 2) << "channels were left taken";

    EXPECT_EQ(host.stop(), 0) << host.log().substr(0, 4000);
    std::string log = host.log();
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(log.find(report), std::string::npos) << log.substr(log.find(report), 4000);
    for (const char* file : {"TRAVEKPZ.DAT", "TRAVEK.DAT"}) {
        DataFileText done = host.check(file);
        EXPECT_EQ(done.status, 0) << file << ": " << done.text;
    }
}

// Regression: every LOGIN (and every password typed at a terminal) queues a password check, about
// 0.1 s of hashing by design (a decoy hash for unknown users). The queue kept checks whose
// connection had already gone, so a stranger who sent LOGIN and hung up, over and over, held
// every real sign-in back for as long as the backlog lasted.
TEST(Soak, SignInsFromGoneConnectionsDoNotStarveOthers) {
    // The stranger and the user share one address here: the throttle would rightly lock both out.
    ServedHost host({{"sessions.lockout_after", "0"},
                     {"sessions.max_delay_ms", "0"},
                     {"sessions.account_delay_max_ms", "0"}});
    ASSERT_TRUE(host.add_user("SOAK1"));
    ASSERT_TRUE(host.start()) << host.log();
    const std::string login =
        server::encode_frame(server::kind::LOGIN, server::login_payload("NOBODY", "guess"));
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(30ms)) {
        test::TcpClient client(host.link_port());
        client.send(login); // and gone
    }
    auto began = Clock::now();
    LinkSession session(host.link_port());
    EXPECT_TRUE(session.sign_on("SOAK1"));
    EXPECT_LT(Clock::now() - began, 3s) << "a sign-in waited behind checks for gone connections";
}

} // namespace
} // namespace bbs::proof

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            bbs::proof::soak_seconds = std::max(1, std::atoi(argv[i] + 10));
        else if (std::strncmp(argv[i], "--callers=", 10) == 0)
            bbs::proof::hostile_callers = std::max(1, std::atoi(argv[i] + 10));
    return RUN_ALL_TESTS();
}
