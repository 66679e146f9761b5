// The bounded blocking client (see blocking_client.h).
#include "blocking_client.h"

#include "boost_asio.h"

namespace harness {

struct BlockingClient::Socket {
    // Declared before the socket, which is built on it and must be destroyed first.
    asio::io_context io;
    asio::ip::tcp::socket socket{io};

    // Runs the io_context until the one started operation completes or the time is up; on
    // time-out the operation is cancelled and its handler run, so nothing stays pending. True
    // when it completed in time.
    bool run_for(std::chrono::milliseconds wait) {
        io.restart();
        io.run_for(wait);
        // run_for also returns when the time is up. Only running out of work stops the context,
        // and with one operation started that means its handler has run.
        if (io.stopped()) return true;
        net::error_code ignored;
        // Cancelling, unlike closing, leaves the connection open, which read_some relies on after
        // a time-out. The second run lets the handler finish while the caller's locals it refers
        // to still exist.
        socket.cancel(ignored);
        io.restart();
        io.run();
        return false;
    }
};

BlockingClient::BlockingClient() : socket_(std::make_unique<Socket>()) {}

BlockingClient::~BlockingClient() = default;

bool BlockingClient::is_open() const {
    return socket_->socket.is_open();
}

bool BlockingClient::connect(const std::string& host, uint16_t port, std::chrono::milliseconds wait,
                             int receive_buffer) {
    close();
    closed_ = false;
    net::error_code ec;
    asio::ip::tcp::resolver resolver(socket_->io);
    auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec) {
        error_ = "cannot resolve " + host + ": " + ec.message();
        return false;
    }
    // Each address gets the full wait, so two silent addresses at 10 seconds each take 20.
    for (const auto& entry : endpoints) {
        asio::ip::tcp::endpoint endpoint = entry.endpoint();
        // Opened by hand, since the receive buffer has to be set before the connection is made.
        socket_->socket.open(endpoint.protocol(), ec);
        if (ec) continue;
        if (receive_buffer > 0)
            socket_->socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
        net::error_code result = asio::error::would_block;
        socket_->socket.async_connect(endpoint, [&](const net::error_code& e) { result = e; });
        bool in_time = socket_->run_for(wait);
        if (in_time && !result) return true;
        // A cancelled connect leaves operation_aborted in result, so the time-out is named here
        // instead. ec keeps the last address's failure for the message below.
        ec = in_time ? result : asio::error::timed_out;
        // The next address needs a fresh socket: opening one that is already open fails.
        close();
    }
    error_ = "cannot connect to " + host + ":" + std::to_string(port) + ": " +
             (ec ? ec.message() : "no address");
    closed_ = true;
    return false;
}

bool BlockingClient::write(std::string_view bytes, std::chrono::milliseconds wait) {
    if (!socket_->socket.is_open()) return false;
    net::error_code result = asio::error::would_block;
    asio::async_write(socket_->socket, asio::buffer(bytes.data(), bytes.size()),
                      [&](const net::error_code& e, size_t) { result = e; });
    if (!socket_->run_for(wait) || result) {
        // After a time-out the handler reports operation_aborted, which is worded as "write timed
        // out"; other errors keep their own text.
        error_ = result && result != asio::error::operation_aborted ? result.message()
                                                                    : "write timed out";
        close();
        closed_ = true;
        return false;
    }
    return true;
}

bool BlockingClient::read_some(std::string& out, std::chrono::milliseconds wait) {
    if (!socket_->socket.is_open() || closed_) return false;
    char buffer[65536];
    net::error_code result = asio::error::would_block;
    size_t got = 0;
    socket_->socket.async_read_some(asio::buffer(buffer), [&](const net::error_code& e, size_t n) {
        result = e;
        got = n;
    });
    bool in_time = socket_->run_for(wait);
    // Appended before the result is judged, so bytes that did arrive are not lost.
    out.append(buffer, got);
    if (in_time && !result) return got > 0;
    // A time-out leaves closed_ and error_ alone, so the caller can read again.
    if (!in_time || result == asio::error::operation_aborted) return got > 0;
    // An orderly end sets closed_ without an error text; a reset connection sets both.
    if (result != asio::error::eof) error_ = result.message();
    closed_ = true;
    return got > 0;
}

void BlockingClient::close() {
    net::error_code ignored;
    socket_->socket.close(ignored);
}

} // namespace harness
