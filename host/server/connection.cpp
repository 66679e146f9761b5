// One network connection and the channel it holds (see connection.h).
#include "server/connection.h"

#include "server/host_log.h"
#include "server/server.h"

#include <asio/write.hpp>

namespace bbs::server {

Connection::Connection(Server& server, asio::ip::tcp::socket socket, std::string address)
    : server_(server), socket_(std::move(socket)), address_(std::move(address)),
      deadline_(socket_.get_executor()), grace_(socket_.get_executor()) {
    asio::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    // A peer that vanished without a word is found by the system in the end, even where no
    // idle time-out applies (the client link).
    socket_.set_option(asio::socket_base::keep_alive(true), ignored);
}

Connection::~Connection() = default;

void Connection::read_more() {
    if (closed_) return;
    socket_.async_read_some(asio::buffer(read_buffer_),
                            [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                                if (self->closed_) return;
                                if (!ec && self->closing_) return; // only the output is left
                                if (ec) {
                                    self->peer_ended();
                                    self->close(CloseReason::peer_closed);
                                    return;
                                }
                                self->received(std::string_view(self->read_buffer_.data(), n));
                                self->read_more();
                            });
}

void Connection::write(std::string bytes) {
    if (closed_ || bytes.empty()) return;
    enqueue({std::move(bytes), 0});
}

void Connection::enqueue(Segment segment) {
    // Chunks taken from the runtime still count against its limit until they are written (in
    // their CP437 size; UTF-8 may be larger here). The connection's own bytes are bounded here:
    // a peer that reads nothing must not make them grow for ever either.
    if (segment.runtime_chunks == 0) own_bytes_ += segment.bytes.size();
    queue_.push_back(std::move(segment));
    if (own_bytes_ > Runtime::instance().config().hard_output_limit) {
        log_line(LogLevel::warning, "connection from " + address_ + " stopped reading");
        close(CloseReason::hard_limit);
        return;
    }
    if (write_in_flight_ || write_due_) return; // written() or write_queued() takes it
    write_due_ = true;
    server_.write_soon(shared_from_this());
}

void Connection::write_queued() {
    write_due_ = false;
    flush();
}

void Connection::take_runtime_output() {
    if (channel_ < 0 || closed_) return;
    Runtime& runtime = Runtime::instance();
    for (;;) {
        std::string_view chunk = runtime.start_send(channel_);
        if (chunk.empty()) break;
        std::string bytes = wire_form(chunk);
        if (bytes.empty()) {
            runtime.finish_send(channel_); // nothing goes out: it is sent as soon as taken
            continue;
        }
        enqueue({std::move(bytes), 1});
        if (closed_) break;
    }
}

bool Connection::reserve_line() {
    if (line_held_ || channel_ >= 0) return true;
    line_held_ = server_.reserve_line();
    return line_held_;
}

void Connection::release_line() {
    if (line_held_) server_.release_line();
    line_held_ = false;
}

int16_t Connection::open_channel(const Account& account, uint32_t runtime_flags) {
    release_line();
    channel_ = Runtime::instance().open_channel(this, account, runtime_flags);
    return channel_;
}

void Connection::output_ready() {
    take_runtime_output();
}

void Connection::close_requested(CloseReason why) {
    server_.close_soon(shared_from_this(), why);
}

void Connection::carry_out_close(CloseReason why) {
    if (!closed_) runtime_close(why);
}

void Connection::flush() {
    if (write_in_flight_ || closed_) return;
    if (queue_.empty()) {
        if (closing_) finish_close(close_reason_);
        return;
    }
    writing_.clear();
    writing_chunks_ = 0;
    while (!queue_.empty()) {
        writing_ += queue_.front().bytes;
        writing_chunks_ += queue_.front().runtime_chunks;
        queue_.pop_front();
    }
    own_bytes_ = 0;
    write_in_flight_ = true;
    asio::async_write(
        socket_, asio::buffer(writing_),
        [self = shared_from_this()](const asio::error_code& ec, size_t) { self->written(ec); });
}

void Connection::written(const asio::error_code& ec) {
    write_in_flight_ = false;
    if (closed_) return;
    if (ec) {
        close(CloseReason::peer_closed);
        return;
    }
    for (int i = 0; i < writing_chunks_ && channel_ >= 0; ++i)
        Runtime::instance().finish_send(channel_);
    writing_chunks_ = 0;
    take_runtime_output();
    flush();
}

void Connection::close_after_output(CloseReason why) {
    if (closed_ || closing_) return;
    closing_ = true;
    close_reason_ = why;
    grace_.expires_after(server_.config().shutdown_grace);
    grace_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (!ec && !self->closed_) self->finish_close(self->close_reason_);
    });
    flush();
}

void Connection::close(CloseReason why) {
    finish_close(why);
}

void Connection::finish_close(CloseReason why) {
    if (closed_) return;
    closed_ = true;
    static const char* const reasons[] = {"peer closed", "output limit", "idle",
                                          "sysop",       "shutdown",     "protocol error"};
    std::string who = channel_ >= 0 ? Runtime::instance().account(channel_).user_id : "";
    std::string line = "disconnected " + (who.empty() ? std::string() : who + " ") + "from " +
                       address_ + " (" + reasons[static_cast<int>(why)] + ")";
    if (who.empty()) // a peer may cause these at will (host_log.h)
        log_repeated(LogLevel::info, "disconnections before sign-in", address_, line);
    else
        log_line(LogLevel::info, line);
    asio::error_code ignored;
    deadline_.cancel();
    grace_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    queue_.clear();
    if (channel_ >= 0) {
        int16_t channel = channel_;
        channel_ = -1;
        Runtime::instance().close_channel(channel);
    }
    release_line();
    server_.forget(this);
}

} // namespace bbs::server
