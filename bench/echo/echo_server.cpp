// echo_server: the baselines for the load generator. By default a bare single-threaded Asio TCP
// server that sends every byte back as it arrives; with --ping-pong a blocking loop on one
// connection at a time, the least a process can do to answer on loopback. It prints
// "listening on PORT" and runs until SIGTERM or SIGINT.
#include "boost_asio.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

class EchoSession : public std::enable_shared_from_this<EchoSession> {
  public:
    explicit EchoSession(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
    void start() { read(); }

  private:
    void read() {
        socket_.async_read_some(asio::buffer(buffer_),
                                [self = shared_from_this()](net::error_code ec, size_t n) {
                                    if (!ec) self->write(n);
                                });
    }
    void write(size_t n) {
        asio::async_write(socket_, asio::buffer(buffer_, n),
                          [self = shared_from_this()](net::error_code ec, size_t) {
                              if (!ec) self->read();
                          });
    }
    asio::ip::tcp::socket socket_;
    std::array<char, 4096> buffer_{};
};

void accept(asio::ip::tcp::acceptor& acceptor) {
    acceptor.async_accept([&acceptor](net::error_code ec, asio::ip::tcp::socket socket) {
        if (ec) return;
        socket.set_option(asio::ip::tcp::no_delay(true));
        std::make_shared<EchoSession>(std::move(socket))->start();
        accept(acceptor);
    });
}

// Plain blocking sockets: no event loop, no buffering, one read and one write a message.
int ping_pong(unsigned short port) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&where), size) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        std::perror("echo_server");
        return 1;
    }
    std::printf("listening on %u\n", ntohs(where.sin_port));
    std::fflush(stdout);
    for (;;) {
        int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) continue;
        int one = 1;
        setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::array<char, 4096> buffer{};
        for (ssize_t n; (n = read(peer, buffer.data(), buffer.size())) > 0;)
            if (write(peer, buffer.data(), size_t(n)) != n) break;
        close(peer);
    }
}

} // namespace

int main(int argc, char** argv) {
    bool blocking = argc > 1 && std::strcmp(argv[1], "--ping-pong") == 0;
    int port_arg = blocking ? 2 : 1;
    unsigned short port =
        argc > port_arg ? static_cast<unsigned short>(std::atoi(argv[port_arg])) : 0;
    if (blocking) return ping_pong(port);
    // One thread: the loop needs none of Asio's locking, as the host's does not.
    asio::io_context loop(1);
    asio::ip::tcp::acceptor acceptor(
        loop, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    acceptor.listen(asio::socket_base::max_listen_connections);
    std::printf("listening on %u\n", acceptor.local_endpoint().port());
    std::fflush(stdout);
    asio::signal_set signals(loop, SIGTERM, SIGINT);
    signals.async_wait([&loop](net::error_code, int) { loop.stop(); });
    accept(acceptor);
    loop.run();
    return 0;
}
