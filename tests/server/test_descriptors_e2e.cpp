// End-to-end: a real bbshost whose open-file limit is lower than its channels need says so at
// start, and turns the callers past the limit away with "all lines are busy" instead of leaving
// them unanswered in the listen queue, on every way in.
#include "harness/free_port.h"
#include "host_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

namespace bbs::test {
namespace {

constexpr int LIMIT = 128;
constexpr int PAST_THE_LIMIT = 12;

enum class Answer { none, served, busy };

// What the host first said to a telnet caller: its sign-in prompt, or that every line is busy.
Answer first_answer(TcpClient& caller) {
    std::string seen;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until;) {
        bool more = caller.receive(200ms);
        seen += caller.take();
        if (seen.find("All lines are busy.") != std::string::npos) return Answer::busy;
        if (seen.find("User ID") != std::string::npos) return Answer::served;
        if (!more && caller.wait_closed(0ms)) break;
    }
    return Answer::none;
}

int open_descriptors(pid_t pid) {
    int n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++n;
    return n;
}

TEST(HostDescriptors, CallersPastTheOpenFileLimitAreToldAllLinesAreBusy) {
    const uint16_t ssh_port = harness::free_port(), web_port = harness::free_port(),
                   rlogin_port = harness::free_port();
    HostProcess host(Settings{{"host.channel_count", "4096"},
                              {"sessions.max_per_address", "4096"},
                              {"ssh.port", std::to_string(ssh_port)},
                              {"web.address", "\"127.0.0.1\""},
                              {"web.port", std::to_string(web_port)},
                              {"rlogin.address", "\"127.0.0.1\""},
                              {"rlogin.port", std::to_string(rlogin_port)}},
                     "[[modules]]\npath = \"" + echo_module().string() +
                         "\"\ninit = \"_INIT__ECHO\"\n[[rlogin.boards]]\nname = \"NEXTDOOR\"\n"
                         "addresses = [\"127.0.0.1\"]\n");
    host.open_file_limit = LIMIT;
    ASSERT_TRUE(host.start()) << host.log();
    EXPECT_TRUE(host.wait_log("the open-file limit is " + std::to_string(LIMIT))) << host.log();

    // Enough callers to take every descriptor the host has left, and some more (it keeps
    // some back for its own files, and turns callers away before they are all taken).
    const int callers = LIMIT - open_descriptors(host.pid()) + PAST_THE_LIMIT;
    ASSERT_GT(callers, PAST_THE_LIMIT);
    std::vector<std::unique_ptr<TcpClient>> lines;
    for (int i = 0; i < callers; ++i) {
        lines.push_back(std::make_unique<TcpClient>(host.telnet_port()));
        ASSERT_TRUE(lines.back()->connected());
    }
    int served = 0, busy = 0;
    std::vector<TcpClient*> waiting;
    for (auto& caller : lines) {
        switch (first_answer(*caller)) {
        case Answer::served: ++served; break;
        case Answer::busy:
            ++busy;
            EXPECT_TRUE(caller->wait_closed()) << "a caller told the lines are busy stays on";
            break;
        case Answer::none: waiting.push_back(caller.get()); break;
        }
    }
    EXPECT_TRUE(waiting.empty()) << waiting.size() << " callers left unanswered\n" << host.log();
    EXPECT_GT(served, 0);
    EXPECT_GE(busy, PAST_THE_LIMIT) << "served " << served;
    // A caller turned away keeps its descriptor while the host waits, a second at most, for it
    // to hang up; on a busy machine the host may meet its limit until then, never after.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         open_descriptors(host.pid()) >= LIMIT && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(50ms);
    EXPECT_LT(open_descriptors(host.pid()), LIMIT);

    // A client-link caller past the limit is told in its own way.
    LinkClient link(host.link_port());
    ASSERT_TRUE(link.connected());
    auto refusal = link.next();
    ASSERT_TRUE(refusal) << host.log();
    EXPECT_EQ(refusal->kind, server::kind::ERROR);
    EXPECT_EQ(refusal->payload, "all lines are busy");
    EXPECT_TRUE(link.wait_closed());

    // The other ways in, each told in its own way. OpenSSH shows a disconnect message.
    harness::Finished ssh =
        harness::run({"ssh",
                      {"-F", "/dev/null", "-p", std::to_string(ssh_port), "-o",
                       "UserKnownHostsFile=" + (host.dir() / "known_hosts").string(), "-o",
                       "StrictHostKeyChecking=accept-new", "-o", "IdentityAgent=none", "-o",
                       "BatchMode=yes", "-o", "ConnectTimeout=10", "-l", "alice", "127.0.0.1"}},
                     {}, 30s);
    EXPECT_EQ(ssh.status, 255) << ssh.output << ssh.error;
    EXPECT_NE(ssh.output.find("All lines are busy. Please call again later."), std::string::npos)
        << ssh.output;

    TcpClient web(web_port);
    web.telnet = false;
    ASSERT_TRUE(web.connected());
    web.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(web.wait_for("All lines are busy.")) << web.raw() << host.log();
    EXPECT_EQ(web.raw().rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << web.raw();
    EXPECT_TRUE(web.wait_closed());

    TcpClient rlogin(rlogin_port);
    rlogin.telnet = false;
    ASSERT_TRUE(rlogin.connected());
    rlogin.send(std::string("\0alice\0alice\0xterm/38400\0", 25));
    EXPECT_TRUE(rlogin.wait_for("All lines are busy.")) << rlogin.raw() << host.log();
    EXPECT_EQ(rlogin.raw().front(), '\x01') << "the protocol's refusal: " << rlogin.raw();
    EXPECT_TRUE(rlogin.wait_closed());

    // A line that hangs up makes room for the next caller.
    for (auto& caller : lines)
        if (caller && !caller->wait_closed(0ms)) {
            caller.reset();
            break;
        }
    std::this_thread::sleep_for(300ms); // the host has seen the hang-up
    TcpClient next(host.telnet_port());
    ASSERT_TRUE(next.connected()) << host.log();
    EXPECT_EQ(first_answer(next), Answer::served) << host.log();
    for (const char* way : {"telnet", "ssh", "web", "rlogin"})
        EXPECT_TRUE(host.wait_log(std::string(way) +
                                  " connection from 127.0.0.1 refused: all lines "
                                  "are busy (out of descriptors)"))
            << way << "\n"
            << host.log();
}

} // namespace
} // namespace bbs::test
