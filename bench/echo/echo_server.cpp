// echo_server: the baseline for the load generator, a bare single-threaded Asio TCP server that
// sends every byte back as it arrives. It prints "listening on PORT" and runs until SIGTERM or
// SIGINT.
#include "boost_asio.h"

#include <array>
#include <cstdio>
#include <cstdlib>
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

} // namespace

int main(int argc, char** argv) {
    unsigned short port = argc > 1 ? static_cast<unsigned short>(std::atoi(argv[1])) : 0;
    asio::io_context loop;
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
