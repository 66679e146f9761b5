// The password-hashing worker pool (see hash_pool.h).
#include "server/hash_pool.h"

#include "server/passwords.h"

#include "boost_asio.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace bbs::server {

namespace {

// Queues hashing work and runs it on threads that submit() starts and that leave by themselves
// when idle. check() and make() wrap the hashing and the posting of its result into a Job,
// submit() queues it, and work() takes jobs off in order. The queue and counters are used under
// one mutex, which a worker lets go while it runs a job. A thread cannot join itself, so one that
// leaves puts its id in left_ for the next submit() to join.
constexpr auto IDLE_EXIT = std::chrono::seconds(1);

} // namespace

// A count of zero or less becomes one worker; otherwise running_ < max_workers_ would never hold
// and queued jobs would wait for ever.
HashPool::HashPool(asio::io_context& loop, int workers)
    : loop_(loop), max_workers_(std::max(1, workers)) {}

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
    // Joined without the mutex, since a worker must take it to see stopping_ and return. With
    // stopping_ set, submit() starts no thread and work() returns before it touches left_. A job
    // already running is finished first.
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
    left_.clear();
}

void HashPool::join_left() {
    for (std::thread::id id : left_) {
        auto found = std::find_if(threads_.begin(), threads_.end(),
                                  [id](const std::thread& t) { return t.get_id() == id; });
        if (found == threads_.end()) continue;
        found->join(); // it has returned from work(): nothing to wait for but its exit
        threads_.erase(found);
    }
    left_.clear();
}

bool HashPool::submit(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
        join_left();
        // The new job is already counted in jobs_. With one worker waiting and one job queued, 1 >
        // 1 is false and that worker serves; a second job queued before it wakes gives 2 > 1 and
        // starts another thread.
        if (static_cast<int>(jobs_.size()) > idle_ && running_ < max_workers_) {
            try {
                threads_.emplace_back([this] { work(); });
                // Counted only once the thread exists, so a failed start leaves running_ right.
                // The new thread blocks on mutex_ until submit() lets go of it.
                ++running_;
            } catch (const std::system_error&) {
                // No thread now: the job waits for a worker, as it would for a busy one.
            }
        }
    }
    wake_.notify_one();
    return true;
}

void HashPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool woken =
            wake_.wait_for(lock, IDLE_EXIT, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (stopping_) return;
        // The wait tests its condition once more at the timeout, so a job that came at the last
        // moment is still taken. Leaving is recorded under the same lock, so submit() never counts
        // on a worker that has gone.
        if (!woken) {
            --running_;
            left_.push_back(std::this_thread::get_id());
            return;
        }
        {
            // The inner block destroys the job, with all it captured, before the mutex is taken
            // again.
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            if (!job.owner.expired()) job.run();
        }
        lock.lock();
    }
}

void HashPool::check(std::weak_ptr<const void> owner, std::string hash, std::string password,
                     std::function<void(bool)> done) {
    // Both the job and the refusal below need the handler, and the closure has been moved into
    // submit() by then, so the two share one copy.
    auto shared_done = std::make_shared<std::function<void(bool)>>(std::move(done));
    bool queued =
        submit({std::move(owner), [this, hash = std::move(hash), password = std::move(password),
                                   shared_done]() mutable {
                    bool match = verify_password(hash, password);
                    wipe(password);
                    asio::post(loop_, [shared_done, match] { (*shared_done)(match); });
                }});
    // A refusal is posted too, so done never runs inside the caller's own call to check().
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
