// A small pool of worker threads for password hashing; results come back on the event loop.
//
// Only the hashing runs on the workers: each job is a pure function of its inputs, and its
// completion handler is posted to the loop, where everything else runs. Jobs still waiting when
// the pool stops are dropped without calling their handlers, and so are jobs whose owner (the
// connection that asked) is gone by the time a worker reaches them: a stranger who asks and
// hangs up in a loop must not hold back everyone else's sign-in. The queue needs no limit of its
// own: a connection asks for one job at a time and only while it holds a line, so the lines
// bound it, and a burst of real users (all the desktop clients coming back after a restart) is
// served in turn instead of being told that their passwords are wrong. Workers start as jobs
// come and leave after a second without one: a host with no one signing in runs its loop thread
// alone, and the system's socket calls cost a process of one thread less (its descriptor table
// is not shared, so no call counts its use of a descriptor).
#pragma once
#include "boost_asio.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bbs::server {

class HashPool {
  public:
    HashPool(asio::io_context& loop, int workers);
    ~HashPool(); // stop()
    HashPool(const HashPool&) = delete;
    HashPool& operator=(const HashPool&) = delete;

    // done(true) on the loop when password matches hash (an empty hash never matches).
    void check(std::weak_ptr<const void> owner, std::string hash, std::string password,
               std::function<void(bool)> done);
    // done(hash) on the loop; nullopt when hashing failed.
    void make(std::weak_ptr<const void> owner, std::string password,
              std::function<void(std::optional<std::string>)> done);
    void stop();

  private:
    struct Job {
        std::weak_ptr<const void> owner;
        std::function<void()> run;
    };
    bool submit(Job job); // false when the pool has stopped
    void work();
    void join_left(); // under mutex_

    asio::io_context& loop_;
    const int max_workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    int running_ = 0; // workers started and not yet left
    int idle_ = 0;    // of them, waiting for a job
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> left_; // left after their idle time, not yet joined
};

} // namespace bbs::server
