// End-to-end: sign-in guessing against a real bbshost on loopback (a guesser who hangs up, one
// who waits, the lock-out over telnet and the link) and a sign-in held open by typing.
#include "host_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace bbs::test {
namespace {

namespace k = server::kind;
using Clock = std::chrono::steady_clock;

constexpr const char* LOCKED =
    "Too many failed sign-ins from your address. Please try again later.";

double per_minute(int count, Clock::duration took) {
    return count * 60.0 / std::chrono::duration<double>(took).count();
}

// How long a right password takes to be answered, from the password's line end to the menu.
std::chrono::milliseconds right_password_answer(uint16_t port) {
    TcpClient client(port);
    if (!client.wait_for("User ID")) return {};
    client.send("alice\r\n");
    if (!client.wait_for("Password: ")) return {};
    auto sent = Clock::now();
    client.send(std::string(TEST_PASSWORD) + "\r\n");
    if (!client.wait_for("Your choice: ")) return {};
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
}

// One guess on a fresh connection, hanging up when no verdict came within patience. True when
// a verdict came; locked is set when the host turned the call away instead.
bool guess_and_hang_up(uint16_t port, const std::string& password,
                       std::chrono::milliseconds patience, bool& locked) {
    TcpClient client(port);
    if (!client.wait_for("User ID", 5s)) {
        locked = client.take().find(LOCKED) != std::string::npos;
        return false;
    }
    client.send("alice\r\n");
    if (!client.wait_for("Password: ", 5s)) return false;
    client.take();
    client.send(password + "\r\n");
    auto until = Clock::now() + patience;
    while (Clock::now() < until &&
           client.receive(
               std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()) + 1ms)) {
        std::string text = client.take();
        if (text.find("Wrong") != std::string::npos || text.find("Hello") != std::string::npos)
            return true;
    }
    return false;
}

// The attack figures, with the shipped settings, on all eight lines one address may hold. A
// guesser who hangs up as soon as a right password would have been answered reads the verdict
// of every guess from the silence (the old host answered a right password at once); now a right
// password is held as long as a wrong one, so the silence tells nothing, and each guess still
// counts, up to the lock-out.
TEST(ThrottleHost, GuessesAMinuteFromOneAddressHangingUp) {
    HostProcess host(Settings{{"sessions.failure_delay_ms", "2000"}});
    host.add_user("alice");
    ASSERT_TRUE(host.start()) << host.log();
    auto right = right_password_answer(host.telnet_port());
    ASSERT_GT(right.count(), 0);

    // Patience: what a right password took, and a margin for a busy machine.
    auto patience = std::min(std::max(right * 2, 100ms), 500ms);
    std::atomic<int> tries{0}, verdicts{0}, turned_away{0};
    auto began = Clock::now();
    std::vector<std::thread> lines;
    for (int line = 0; line < 8; ++line) {
        lines.emplace_back([&, line] {
            for (int n = 0; Clock::now() - began < 2500ms; ++n) {
                bool locked = false;
                bool heard = guess_and_hang_up(
                    host.telnet_port(), "wrong-" + std::to_string(line) + "-" + std::to_string(n),
                    patience, locked);
                if (locked) {
                    ++turned_away;
                    continue;
                }
                ++tries;
                verdicts += heard;
            }
        });
    }
    for (std::thread& t : lines)
        t.join();
    auto took = Clock::now() - began;
    // A guess is checked when its verdict can be told: heard, or read from a silence longer
    // than a right password takes.
    int checked = right < patience ? tries.load() : verdicts.load();
    std::printf("right password answered after %lld ms; hanging up after %lld ms on 8 lines: %d "
                "tries (%d calls turned away), %.0f tries and %.0f checked guesses a minute\n",
                static_cast<long long>(right.count()), static_cast<long long>(patience.count()),
                tries.load(), turned_away.load(), per_minute(tries, took),
                per_minute(checked, took));
    EXPECT_GE(right, 1900ms) << "a right password waits as long as a wrong one";
    EXPECT_EQ(verdicts, 0);
    // lockout_after is 20. A hang-up's failure is settled once its connection is gone, so the
    // guesses typed on the other lines meanwhile still got in: a line or two each.
    EXPECT_LE(tries, 20 + 2 * 8);
    EXPECT_GT(turned_away, 0);
}

// A guesser who waits for each verdict on eight lines gets the first round and then a doubling
// delay (30 s at most), not a verdict every 2 s on each line.
TEST(ThrottleHost, GuessesAMinuteFromOneAddressWaiting) {
    HostProcess host(Settings{{"sessions.failure_delay_ms", "2000"}});
    host.add_user("alice");
    ASSERT_TRUE(host.start()) << host.log();
    std::atomic<int> heard{0};
    auto window_end = Clock::now() + 5s;
    std::vector<std::thread> lines;
    for (int line = 0; line < 8; ++line) {
        lines.emplace_back([&, line] {
            TcpClient client(host.telnet_port());
            for (int n = 0; Clock::now() < window_end; ++n) {
                if (!client.wait_for("User ID", 5s)) return;
                client.take();
                client.send("alice\r\n");
                if (!client.wait_for("Password: ", 5s)) return;
                client.take();
                client.send("guess-" + std::to_string(line) + "-" + std::to_string(n) + "\r\n");
                auto left = window_end - Clock::now();
                if (left <= 0s) return;
                if (!client.wait_for("Wrong user ID or password.",
                                     std::chrono::duration_cast<std::chrono::milliseconds>(left)))
                    return;
                ++heard;
            }
        });
    }
    for (std::thread& t : lines)
        t.join();
    std::printf("waiting on 8 lines: %d verdicts in 5 s, %.0f checked guesses a minute\n",
                heard.load(), heard * 12.0);
    EXPECT_LE(heard.load(), 8) << "after the first round each guess waits 30 s";
}

// Guesses whose callers hung up count all the same; the failure that reaches lockout_after
// locks the address out, and every way in from it is told so in one line and closed.
TEST(ThrottleHost, HangUpsLockTheAddressOutOfTelnetAndTheLink) {
    HostProcess host(Settings{{"sessions.failure_delay_ms", "300"},
                              {"sessions.lockout_after", "4"},
                              {"sessions.lockout", "60"}});
    host.add_user("alice");
    ASSERT_TRUE(host.start()) << host.log();
    for (int n = 0; n < 4; ++n) {
        bool locked = false;
        EXPECT_FALSE(guess_and_hang_up(host.telnet_port(), "wrong-pw", 100ms, locked)) << n;
        EXPECT_FALSE(locked) << n;
    }
    ASSERT_TRUE(host.wait_log("address 127.0.0.1 locked out for 60 s after 4 failed sign-ins"));
    TcpClient telnet(host.telnet_port());
    ASSERT_TRUE(telnet.wait_for(LOCKED));
    EXPECT_TRUE(telnet.wait_closed());
    EXPECT_EQ(telnet.take().find("User ID"), std::string::npos);

    LinkClient link(host.link_port());
    auto refused = link.next();
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (server::Frame{k::ERROR, LOCKED}));
    EXPECT_TRUE(link.wait_closed());
}

// The link's guesser is throttled like a terminal's: the same delay for a right password, the
// lock-out, and then telnet from that address is turned away as well.
TEST(ThrottleHost, TheLinksFailuresLockTheAddressOut) {
    HostProcess host(Settings{{"sessions.failure_delay_ms", "300"},
                              {"sessions.lockout_after", "3"},
                              {"sessions.max_failures", "10"}});
    host.add_user("alice");
    ASSERT_TRUE(host.start()) << host.log();
    {
        LinkClient owner(host.link_port());
        auto sent = Clock::now();
        owner.send(k::LOGIN, server::login_payload("alice", TEST_PASSWORD));
        auto ok = owner.next();
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->kind, k::LOGIN_OK);
        EXPECT_GE(Clock::now() - sent, 290ms) << "a right password waits as long";
    }
    LinkClient link(host.link_port());
    for (int n = 1; n <= 2; ++n) {
        link.send(k::LOGIN, server::login_payload("alice", "wrong-pw"));
        auto failed = link.next();
        ASSERT_TRUE(failed) << n;
        EXPECT_EQ(failed->kind, k::LOGIN_FAILED) << n;
    }
    link.send(k::LOGIN, server::login_payload("alice", "wrong-pw"));
    auto locked = link.next();
    ASSERT_TRUE(locked);
    EXPECT_EQ(*locked, (server::Frame{k::ERROR, LOCKED}));
    EXPECT_TRUE(link.wait_closed());

    TcpClient telnet(host.telnet_port());
    ASSERT_TRUE(telnet.wait_for(LOCKED));
    EXPECT_TRUE(telnet.wait_closed());
}

// NEW and an empty line at "Choose a user ID" once took the caller back to the start with the
// deadline renewed, so that a line could be held for ever.
TEST(ThrottleHost, TypingDoesNotHoldASignInPastTheDeadline) {
    HostProcess host(Settings{{"sessions.sign_in_deadline", "2"}});
    ASSERT_TRUE(host.start()) << host.log();
    TcpClient client(host.telnet_port());
    auto connected = Clock::now();
    ASSERT_TRUE(client.wait_for("User ID"));
    while (Clock::now() - connected < 5s) {
        client.take();
        client.send("NEW\r\n");
        if (!client.wait_for("Choose a user ID", 1s)) break;
        client.take();
        client.send("\r\n");
        if (!client.wait_for("User ID (or NEW", 1s)) break;
        std::this_thread::sleep_for(200ms);
    }
    auto held = Clock::now() - connected;
    EXPECT_NE(client.raw().find("The time to sign in is up. Goodbye."), std::string::npos);
    EXPECT_TRUE(client.wait_closed(1s));
    EXPECT_LT(held, 3500ms) << "held for "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(held).count()
                            << " ms";
}

} // namespace
} // namespace bbs::test
