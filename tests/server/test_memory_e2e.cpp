// End-to-end: what hostile telnet peers that type and never read make a real bbshost hold,
// measured from the host's resident memory, and a well-behaved player served meanwhile; and
// a host stopped while such peers are still being closed leaves nothing behind.
#include "host_process.h"

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace bbs::test {
namespace {

constexpr long MIB = 1024;           // in the kB of /proc
constexpr int RECEIVE_BUFFER = 2048; // a peer that reads nothing: the kernel holds little for it
constexpr int KEYS_PAST_KERNEL = 150000;

long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// The host's resident memory once it has taken in what it was sent: it stops growing.
long settled_kb(pid_t pid) {
    long last = resident_kb(pid);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(100ms);
        long now = resident_kb(pid);
        if (now <= last) return now;
        last = now;
    }
    return last;
}

std::unique_ptr<TcpClient> hostile_peer(uint16_t port) {
    auto peer = std::make_unique<TcpClient>(port, RECEIVE_BUFFER);
    if (!peer->wait_for("User ID")) return nullptr;
    return peer;
}

// Measures what the host really holds: freed memory that AddressSanitizer keeps back from
// reuse would count as well. Each test runs in a process of its own, and the host takes this
// process's environment.
void host_without_quarantine() {
    const char* given = std::getenv("ASAN_OPTIONS");
    std::string options = given != nullptr ? std::string(given) + ":" : std::string();
    setenv("ASAN_OPTIONS", (options + "quarantine_size_mb=0").c_str(), 1);
}

// Sends keys to every peer, one key a write and taking turns, so that the host reads them
// one by one.
void type_keys(std::vector<std::unique_ptr<TcpClient>>& peers, int keys) {
    for (int key = 0; key < keys; ++key)
        for (auto& peer : peers)
            peer->send("k");
}

TEST(HostMemory, PeersTypingPastTheLimitWithoutReadingHoldLittle) {
    host_without_quarantine();
    HostProcess host({{"host.channel_count", "80"},
                      {"sessions.max_per_address", "80"},
                      {"sessions.sign_in_deadline", "120"}});
    ASSERT_TRUE(host.start()) << host.log();
    auto connect = [&host](std::vector<std::unique_ptr<TcpClient>>& peers, int count) {
        for (int i = 0; i < count; ++i) {
            peers.push_back(hostile_peer(host.telnet_port()));
            if (!peers.back()) return false;
        }
        return true;
    };

    // A few peers typing many keys: past what the kernel buffers take for each of them.
    constexpr int FEW = 4, MANY_KEYS = KEYS_PAST_KERNEL;
    std::vector<std::unique_ptr<TcpClient>> few;
    ASSERT_TRUE(connect(few, FEW)) << host.log();
    const long start = settled_kb(host.pid());
    ASSERT_GT(start, 0);
    type_keys(few, MANY_KEYS);
    const long after_few = settled_kb(host.pid());
    std::printf("host resident memory: %ld kB, then %ld kB after %d peers typed %d keys each "
                "(%ld kB a peer)\n",
                start, after_few, FEW, MANY_KEYS, (after_few - start) / FEW);
    EXPECT_LE((after_few - start) / FEW, MIB * 11 / 10);
    // Each heard one bell for its burst, not one a key.
    few.front()->receive(200ms);
    EXPECT_LE(std::count(few.front()->raw().begin(), few.front()->raw().end(), '\a'), 1);

    // 64 at once stay far below a quarter of a gigabyte.
    std::vector<std::unique_ptr<TcpClient>> more;
    ASSERT_TRUE(connect(more, 64 - FEW)) << host.log();
    type_keys(more, 2000);
    const long after_all = settled_kb(host.pid());
    std::printf("host resident memory: %ld kB with 64 such peers\n", after_all);
    EXPECT_LT(after_all, 256 * MIB);

    // The host still serves a player at once.
    TcpClient player(host.telnet_port());
    ASSERT_TRUE(telnet_sign_in(player, "SYSOP")) << host.log();
    player.send("1\r\nstill here\r\n");
    EXPECT_TRUE(player.wait_for("You said: still here", 5s));
}

TEST(HostMemory, APeerThatReadsNoneOfItsEchoStopsBeingRead) {
    // Typing and erasing shows twice what is typed. The host stops reading a peer whose output
    // waits unsent, so the flood stays in the kernel's buffers and costs the host nothing.
    host_without_quarantine();
    HostProcess host;
    ASSERT_TRUE(host.start()) << host.log();
    auto peer = hostile_peer(host.telnet_port());
    ASSERT_TRUE(peer) << host.log();
    const long before = settled_kb(host.pid());
    std::string typed;
    for (int i = 0; i < 2000; ++i)
        typed += "ab\b\b";
    for (int piece = 0; piece < 250; ++piece) // 2 MB: what loopback's buffers take at most
        peer->send(typed);
    const long after = settled_kb(host.pid());
    std::printf("host resident memory: %ld kB before, %ld kB after one echo flood\n", before,
                after);
    EXPECT_LE(after - before, MIB * 11 / 10);
    EXPECT_EQ(host.log().find("(output limit)"), std::string::npos) << host.log();

    // Meanwhile a player is served at once.
    TcpClient player(host.telnet_port());
    ASSERT_TRUE(telnet_sign_in(player, "SYSOP")) << host.log();
    player.send("1\r\nstill here\r\n");
    EXPECT_TRUE(player.wait_for("You said: still here", 5s));
}

// Peers whose goodbye cannot be written (they read nothing, their output is stuck) are still
// closing when the host stops, each holding a share of itself until its aborted write's
// handler has run. Under AddressSanitizer the host's exit runs LeakSanitizer, whose report
// goes to the log. (The socket operations' reused memory keeps stale pointers to such a
// connection, so LeakSanitizer may take it for reachable: test_connection_memory.cpp checks
// the share itself.)
TEST(HostMemory, AHostStoppedWithCallersStillClosingLeavesNothingBehind) {
    HostProcess host(Settings{{"sessions.shutdown_grace_ms", "1000"}});
    ASSERT_TRUE(host.start()) << host.log();
    std::vector<std::unique_ptr<TcpClient>> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(std::make_unique<TcpClient>(host.telnet_port(), RECEIVE_BUFFER));
        ASSERT_TRUE(telnet_enter_echo(*peers.back(), "SYSOP")) << host.log();
    }
    // Each line is answered; past the kernel's buffers the answers wait in the host.
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += std::string(400, 'x') + "\r\n";
    for (int piece = 0; piece < 4; ++piece)
        for (auto& peer : peers)
            peer->send(lines);
    std::this_thread::sleep_for(300ms);
    TcpClient reader(host.telnet_port());
    ASSERT_TRUE(reader.wait_for("User ID"));
    host.signal(SIGTERM);
    EXPECT_TRUE(reader.wait_for("The host is shutting down. Goodbye.")) << host.log();
    // Held past the goodbyes' grace and the host's own: both come due in one turn of the loop,
    // the stuck peers' closes first, and the host stops right after them.
    host.signal(SIGSTOP);
    std::this_thread::sleep_for(2s);
    host.signal(SIGCONT);
    EXPECT_EQ(host.wait_exit(20s), 0) << host.log();
    EXPECT_EQ(host.log().find("LeakSanitizer"), std::string::npos) << host.log();
}

} // namespace
} // namespace bbs::test
