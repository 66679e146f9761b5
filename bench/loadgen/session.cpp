// The load generator's connection base: connect, reads, one write in flight, pacing.
#include "sessions.h"

namespace loadgen {

// Drives one connection on asio callbacks: start connects, a read loop hands bytes to received,
// and send queues writes. begin_play starts the command cycle, in which issue sends a command and
// answered records its latency and arranges the next. A zero interval issues the next command
// straight after the answer; otherwise due times are drawn at random and a timer waits for them.
// Pending callbacks hold a shared pointer to the session, so a shared_ptr must own it before start
// or post is called.
Session::Session(Run& run, asio::ip::tcp::endpoint where, Recorder* recorder,
                 std::chrono::nanoseconds interval)
    : run_(run), socket_(run.io), where_(where), recorder_(recorder), interval_(interval),
      timer_(run.io) {}

void Session::post(std::function<void(Session&)> f) {
    // f runs later from the socket's executor, not inside this call.
    asio::post(socket_.get_executor(), [self = shared_from_this(), f = std::move(f)] { f(*self); });
}

void Session::start() {
    socket_.async_connect(where_, [self = shared_from_this()](net::error_code ec) {
        if (ec) return self->fail();
        // Without no_delay, small commands could be held back by the TCP stack and inflate the
        // latencies; failing to set it does not end the session.
        net::error_code ignored;
        self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
        self->connected();
        self->read();
    });
}

void Session::stop() {
    // Set before the cancel and close, so callbacks that finish afterwards see it and leave
    // quietly.
    done_ = true;
    net::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
}

void Session::fail() {
    // stop sets done_, so a session that fails twice is counted once.
    if (!done_ && !run_.stopping && !end_expected_) ++run_.failed;
    stop();
}

void Session::read() {
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](net::error_code ec, size_t n) {
                                if (self->done_) return;
                                if (ec) return self->fail();
                                // The view points into buffer_, which the next read overwrites;
                                // received must copy what it wants to keep.
                                self->received(std::string_view(self->buffer_.data(), n));
                                if (!self->done_) self->read();
                            });
}

void Session::send(std::string bytes) {
    writes_.push_back(std::move(bytes));
    // A longer queue means a write is in flight, and its callback will send the rest; overlapping
    // async_write calls could mix their bytes.
    if (writes_.size() == 1) flush();
}

void Session::flush() {
    // The buffer only refers to the string, so it stays at the front of the queue until the write
    // has ended.
    asio::async_write(socket_, asio::buffer(writes_.front()),
                      [self = shared_from_this()](net::error_code ec, size_t) {
                          if (self->done_) return;
                          if (ec) return self->fail();
                          self->writes_.pop_front();
                          if (!self->writes_.empty()) self->flush();
                      });
}

void Session::begin_play() {
    if (playing_) return;
    playing_ = true;
    ++run_.ready;
    auto now = Clock::now();
    if (interval_.count() == 0) return next_in_closed_loop(now);
    start_phase(now);
    plan_next();
}

void Session::next_in_closed_loop(Clock::time_point now) {
    if (held_) {
        parked_ = true;
        return;
    }
    started_ = now;
    issue();
}

void Session::resume() {
    held_ = false;
    // When not parked, a command or timer is still pending and carries the cycle on; starting here
    // too would run two cycles at once.
    if (!parked_ || done_) return;
    parked_ = false;
    auto now = Clock::now();
    if (interval_.count() == 0) return next_in_closed_loop(now);
    // Counts afresh from now, so the time spent held is not taken for lateness.
    start_phase(now);
    plan_next();
}

void Session::start_phase(Clock::time_point now) {
    // The first command falls due as any later one would: the sessions do not start together.
    due_ = now;
    rephase_ = false;
    // The rate is the inverse of the interval, so gaps average interval_ nanoseconds.
    std::exponential_distribution<double> gap(1.0 / double(interval_.count()));
    due_ += std::chrono::nanoseconds(int64_t(gap(run_.random)));
}

void Session::answered() {
    auto now = Clock::now();
    if (run_.measuring && recorder_ != nullptr) recorder_->add(now - started_);
    if (run_.stopping) return;
    if (interval_.count() == 0) return next_in_closed_loop(now);
    if (held_) {
        parked_ = true;
        return;
    }
    if (rephase_) {
        start_phase(now);
    } else {
        // Exponential gaps: each session's commands arrive as a Poisson stream of its own.
        std::exponential_distribution<double> gap(1.0 / double(interval_.count()));
        // Adds to the previous due time, not to now: with a gap of 100 ms and an answer after 250
        // ms, the next command is already 150 ms late and goes out at once.
        due_ += std::chrono::nanoseconds(int64_t(gap(run_.random)));
    }
    plan_next();
}

void Session::plan_next() {
    if (due_ <= Clock::now()) return due_now();
    timer_.expires_at(due_);
    timer_.async_wait([self = shared_from_this()](net::error_code ec) {
        if (ec || self->done_ || self->run_.stopping) return;
        self->due_now();
    });
}

void Session::due_now() {
    if (held_) {
        parked_ = true;
        return;
    }
    // A command due at 100 ms, issued at 250 and answered at 260 is recorded as 160 ms, not 10.
    started_ = due_; // when late, the wait counts
    issue();
}

} // namespace loadgen
