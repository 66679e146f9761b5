// The password-hashing worker pool (see hash_pool.h).
#include "server/hash_pool.h"

#include "server/passwords.h"

#include "boost_asio.h"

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

bool HashPool::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void HashPool::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (!job.owner.expired()) job.run();
    }
}

void HashPool::check(std::weak_ptr<const void> owner, std::string hash, std::string password,
                     std::function<void(bool)> done) {
    auto shared_done = std::make_shared<std::function<void(bool)>>(std::move(done));
    bool queued =
        submit({std::move(owner), [this, hash = std::move(hash), password = std::move(password),
                                   shared_done]() mutable {
                    bool match = verify_password(hash, password);
                    wipe(password);
                    asio::post(loop_, [shared_done, match] { (*shared_done)(match); });
                }});
    if (!queued) asio::post(loop_, [shared_done] { (*shared_done)(false); });
}

void HashPool::make(std::weak_ptr<const void> owner, std::string password,
                    std::function<void(std::optional<std::string>)> done) {
    auto shared_done =
        std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
    bool queued = submit(
        {std::move(owner), [this, password = std::move(password), shared_done]() mutable {
             std::optional<std::string> hash = hash_password(password);
             wipe(password);
             asio::post(loop_, [shared_done, hash = std::move(hash)] { (*shared_done)(hash); });
         }});
    if (!queued) asio::post(loop_, [shared_done] { (*shared_done)(std::nullopt); });
}

} // namespace bbs::server
