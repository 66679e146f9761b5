// A blocking TCP client on Asio in which every operation has a time limit: connect, write and
// read each run the client's own io_context for at most their time, as Asio's blocking client
// example does, so that no test or tool can hang on a silent peer.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace harness {

using namespace std::chrono_literals;

class BlockingClient {
  public:
    BlockingClient();
    ~BlockingClient();
    BlockingClient(const BlockingClient&) = delete;
    BlockingClient& operator=(const BlockingClient&) = delete;

    // Resolves host and connects to the first address that answers. receive_buffer > 0 sets
    // SO_RCVBUF before connecting (a slow reader's small window). False with the reason in
    // error(); the client is then closed.
    bool connect(const std::string& host, uint16_t port, std::chrono::milliseconds wait = 10s,
                 int receive_buffer = 0);
    bool is_open() const;
    // Writes all bytes. A write that does not finish in time closes the connection, since the
    // peer would otherwise see half of it later.
    bool write(std::string_view bytes, std::chrono::milliseconds wait = 10s);
    // Appends what arrives within the time (at least one byte) to out. False when nothing came
    // in time, the peer closed (closed() then holds) or the connection broke. A read that
    // times out took no bytes, so the connection stays usable for the next one.
    bool read_some(std::string& out, std::chrono::milliseconds wait);
    bool closed() const { return closed_; } // the peer closed, or the connection broke
    void close();
    const std::string& error() const { return error_; }

  private:
    struct Socket; // the Asio side, kept out of this header (its system headers define ECHO...)
    std::unique_ptr<Socket> socket_;
    bool closed_ = false;
    std::string error_;
};

} // namespace harness
