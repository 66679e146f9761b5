// End-to-end: a real bbshost whose open-file limit is lower than its channels need says so at
// start, and turns the callers past the limit away with "all lines are busy" instead of leaving
// them unanswered in the listen queue.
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
    HostProcess host(
        Settings{{"host.channel_count", "4096"}, {"sessions.max_per_address", "4096"}});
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
    EXPECT_LT(open_descriptors(host.pid()), LIMIT);

    // A client-link caller past the limit is told in its own way.
    LinkClient link(host.link_port());
    ASSERT_TRUE(link.connected());
    auto refusal = link.next();
    ASSERT_TRUE(refusal) << host.log();
    EXPECT_EQ(refusal->kind, server::kind::ERROR);
    EXPECT_EQ(refusal->payload, "all lines are busy");
    EXPECT_TRUE(link.wait_closed());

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
    EXPECT_TRUE(host.wait_log("refused: all lines are busy (out of descriptors)")) << host.log();
}

} // namespace
} // namespace bbs::test
