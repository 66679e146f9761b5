// A small pool of worker threads for password hashing; results come back on the event loop.
//
// Only the hashing runs on the workers: each job is a pure function of its inputs, and its
// completion handler is posted to the loop, where everything else runs. Jobs still waiting when
// the pool stops are dropped without calling their handlers.
#pragma once
#include <asio/io_context.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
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
    void check(std::string hash, std::string password, std::function<void(bool)> done);
    // done(hash) on the loop; nullopt when hashing failed.
    void make(std::string password, std::function<void(std::optional<std::string>)> done);
    void stop();

  private:
    void submit(std::function<void()> job);
    void work();

    asio::io_context& loop_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace bbs::server
