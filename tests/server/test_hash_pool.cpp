// The hashing pool's workers: they answer on the loop, leave once idle and come back for the next
// job.
#include "server/hash_pool.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

namespace bbs::server {
namespace {

long thread_count() {
    auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
}

// Runs the loop until the pool's answer has come back.
template <class Start>
void run_until_answered(asio::io_context& loop, bool& answered, Start start) {
    answered = false;
    start();
    while (!answered) {
        loop.restart();
        loop.run_for(std::chrono::milliseconds(50));
    }
}

TEST(HashPool, WorkersLeaveWhenIdleAndComeBackForTheNextJob) {
    ASSERT_GE(sodium_init(), 0);
    asio::io_context loop(1);
    auto owner = std::make_shared<int>(0);
    const long alone = thread_count();
    HashPool pool(loop, 2);
    EXPECT_EQ(thread_count(), alone) << "no worker before the first job";

    bool answered = false;
    std::string hash;
    run_until_answered(loop, answered, [&] {
        pool.make(owner, "correct horse", [&](std::optional<std::string> made) {
            ASSERT_TRUE(made);
            hash = *made;
            answered = true;
        });
    });
    EXPECT_GT(thread_count(), alone);

    // Past the idle time every worker has left; a check then starts one again and is answered.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thread_count() > alone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(thread_count(), alone);
    for (auto [typed, expected] : {std::pair{"correct horse", true}, {"wrong horse", false}}) {
        const char* password = typed; // a lambda may not capture a structured binding (clang 14)
        bool match = !expected;
        run_until_answered(loop, answered, [&] {
            pool.check(owner, hash, password, [&](bool m) {
                match = m;
                answered = true;
            });
        });
        EXPECT_EQ(match, expected) << password;
    }
}

} // namespace
} // namespace bbs::server
