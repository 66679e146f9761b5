// The password-hashing worker pool (see hash_pool.h).
#include "server/hash_pool.h"

#include "server/passwords.h"

#include <asio/post.hpp>

namespace bbs::server {

HashPool::HashPool(asio::io_context& loop, int workers) : loop_(loop) {
    for (int i = 0; i < workers; ++i)
        threads_.emplace_back([this] { work(); });
}

HashPool::~HashPool() {
    stop();
}

void HashPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

void HashPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void HashPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void HashPool::check(std::string hash, std::string password, std::function<void(bool)> done) {
    submit([this, hash = std::move(hash), password = std::move(password),
            done = std::move(done)]() mutable {
        bool match = verify_password(hash, password);
        wipe(password);
        asio::post(loop_, [done = std::move(done), match] { done(match); });
    });
}

void HashPool::make(std::string password, std::function<void(std::optional<std::string>)> done) {
    submit([this, password = std::move(password), done = std::move(done)]() mutable {
        std::optional<std::string> hash = hash_password(password);
        wipe(password);
        asio::post(loop_, [done = std::move(done), hash = std::move(hash)] { done(hash); });
    });
}

} // namespace bbs::server
