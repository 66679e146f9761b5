// End-to-end helpers for the web listener (see web_client.h).
#include "web_client.h"

#include "test_host.h"

#include <memory>
#include <optional>
#include <sstream>
#include <variant>

namespace bbs::test {
namespace {

namespace websocket = beast::websocket;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Runs one asynchronous operation on the client's own loop for at most the time; one that does
// not finish closes the socket (its handler then runs with an error).
template <class Start, class Socket>
net::error_code run_for(asio::io_context& loop, std::chrono::milliseconds wait, Socket& socket,
                        Start start) {
    // Empty until the handler has run, which is how a time-out is told from a finished operation.
    std::optional<net::error_code> result;
    // The extra arguments are dropped, so one handler shape fits connects, handshakes, reads and
    // writes, byte counts included.
    start([&result](const net::error_code& ec, auto&&...) { result = ec; });
    // A loop that ran out of work in an earlier call stays stopped, and run_for would return at
    // once without this.
    loop.restart();
    loop.run_for(wait);
    if (result) return *result;
    // The pending handler still refers to result on this stack frame. Closing the socket makes it
    // complete, and the second run lets it finish before the frame goes away.
    net::error_code ignored;
    socket.close(ignored);
    loop.restart();
    loop.run();
    // The handler's own error is replaced, so callers such as wait_closed can recognise a time-out
    // by this value.
    return asio::error::timed_out;
}

} // namespace

std::string game_module() {
    return "[[modules]]\npath = \"" + (TestHost::binary_dir() / "lib/libtravek.so").string() +
           "\"\ninit = \"_INIT__ZINNOW\"\n";
}

// Replaces any web.port the caller gave, so the host listens on the port that WebHost reports.
static Settings with_web_port(Settings settings, uint16_t port) {
    settings["web.port"] = std::to_string(port);
    return settings;
}

WebHost::WebHost(Settings settings, std::string modules)
    : web_port(free_port()),
      host(with_web_port(std::move(settings), web_port), std::move(modules)) {}

// Member order matters: the loop and the TLS context are declared before the stream that uses
// them, so they are destroyed after it. The variant starts as a null PlainWs pointer and must be
// filled before with() or socket() is called.
struct WebSocketClient::Impl {
    asio::io_context loop;
    asio::ssl::context ssl{asio::ssl::context::tls_client};
    std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
    beast::flat_buffer in;

    // f is compiled for both stream types and must return the same type for each. decltype(auto)
    // passes a reference through, which socket() needs.
    template <class F> decltype(auto) with(F f) {
        return std::visit([&f](auto& stream) -> decltype(auto) { return f(*stream); }, ws);
    }
    // Reaches below the WebSocket and TLS layers to the TCP socket, the one run_for closes on a
    // time-out.
    asio::ip::tcp::socket& socket() {
        return with(
            [](auto& s) -> asio::ip::tcp::socket& { return beast::get_lowest_layer(s).socket(); });
    }
};

// Connects, does the TLS handshake if asked, then the WebSocket upgrade, each with its own 10
// seconds. The first failure skips the later steps and leaves its reason in error_, with
// connected_ still false.
WebSocketClient::WebSocketClient(uint16_t port, WebSocketOptions options)
    : impl_(std::make_unique<Impl>()) {
    Impl& impl = *impl_;
    if (options.tls)
        impl.ws = std::make_unique<TlsWs>(impl.loop, impl.ssl);
    else
        impl.ws = std::make_unique<PlainWs>(impl.loop);
    asio::ip::tcp::endpoint where(asio::ip::make_address("127.0.0.1"), port);
    std::string host = "127.0.0.1:" + std::to_string(port);
    std::string origin = options.origin.value_or((options.tls ? "https://" : "http://") + host);
    net::error_code ec = run_for(impl.loop, 10s, impl.socket(),
                                 [&](auto done) { impl.socket().async_connect(where, done); });
    if (!ec && options.tls)
        ec = run_for(impl.loop, 10s, impl.socket(), [&](auto done) {
            // Index 1 is the TLS alternative. The context sets no verify mode, so a self-signed
            // certificate is accepted too.
            std::get<1>(impl.ws)->next_layer().async_handshake(asio::ssl::stream_base::client,
                                                               done);
        });
    websocket::response_type answer;
    if (!ec) {
        impl.with([&](auto& ws) {
            // Set before the handshake because Beast calls it while building the upgrade request.
            // It holds references to locals, which last until run_for has finished the handshake.
            ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
                if (options.send_origin) r.set(beast::http::field::origin, beast_view(origin));
                if (!options.forwarded_for.empty())
                    r.set("X-Forwarded-For", beast_view(options.forwarded_for));
                if (!options.subprotocol.empty())
                    r.set(beast::http::field::sec_websocket_protocol,
                          beast_view(options.subprotocol));
            }));
            return 0;
        });
        ec = run_for(impl.loop, 10s, impl.socket(), [&](auto done) {
            impl.with([&](auto& ws) {
                ws.async_handshake(answer, beast_view(host), beast_view(options.path), done);
                return 0;
            });
        });
    }
    // Read before ec is looked at, so that a refused upgrade, say with a 403, still reports its
    // status.
    status_ = static_cast<int>(answer.result_int());
    subprotocol_ = std::string(std_view(answer[beast::http::field::sec_websocket_protocol]));
    if (ec) {
        error_ = ec.message();
        return;
    }
    impl.with([](auto& ws) {
        ws.binary(true);
        return 0;
    });
    connected_ = true;
}

WebSocketClient::~WebSocketClient() {
    close_socket();
}

// Closes TCP beneath the WebSocket. Afterwards send() refuses and wait_closed() returns true at
// once, but text already received can still be searched and taken.
void WebSocketClient::close_socket() {
    net::error_code ignored;
    impl_->socket().close(ignored);
    closed_ = true;
}

bool WebSocketClient::send_keys(std::string_view bytes) {
    return send(bytes, false);
}

bool WebSocketClient::send_text(std::string_view text) {
    return send(text, true);
}

bool WebSocketClient::send(std::string_view bytes, bool text) {
    if (!connected_ || closed_) return false;
    net::error_code ec = run_for(impl_->loop, 10s, impl_->socket(), [&](auto done) {
        impl_->with([&](auto& ws) {
            ws.text(text);
            // The buffer only points at the caller's bytes. That is enough, as run_for returns
            // only once the write's handler has run.
            ws.async_write(asio::buffer(bytes.data(), bytes.size()), done);
            return 0;
        });
    });
    return !ec;
}

// A time-out here costs the connection, since run_for closes the socket to end the read.
net::error_code WebSocketClient::read_message(std::chrono::milliseconds wait) {
    net::error_code ec = run_for(impl_->loop, wait, impl_->socket(), [&](auto done) {
        impl_->with([&](auto& ws) {
            ws.async_read(impl_->in, done);
            return 0;
        });
    });
    // Done even after an error, to keep what arrived of a message. Messages are joined without a
    // boundary, and the buffer is emptied so the next read does not add them twice.
    received_ += beast::buffers_to_string(impl_->in.data());
    impl_->in.consume(impl_->in.size());
    return ec;
}

bool WebSocketClient::wait_for(const std::string& what, std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    // The search starts at the last take(), and a match consumes nothing: waiting again for the
    // same text succeeds at once until take() is called.
    while (received_.find(what, taken_) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // Comes after the search, so text already received is found even on a closed client. The
        // limit covers the whole wait: if a first read uses 4 of 10 seconds, the next gets 6.
        if (closed_ || !connected_ || left.count() <= 0) return false;
        net::error_code ec = read_message(left);
        if (ec) {
            closed_ = true;
            // One last look, because the failed read may have added bytes.
            return received_.find(what, taken_) != std::string::npos;
        }
    }
    return true;
}

bool WebSocketClient::wait_closed(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (!closed_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        net::error_code ec = read_message(left);
        // The host had not closed in time. The socket is closed on this side by now, so the client
        // cannot read on after this result.
        if (ec == asio::error::timed_out) return false;
        if (ec) closed_ = true;
    }
    return true;
}

// Moves only the mark; received() keeps everything. With 140 bytes received and 100 taken, this
// returns the last 40, and a second call returns "".
std::string WebSocketClient::take() {
    std::string text = received_.substr(taken_);
    taken_ = received_.size();
    return text;
}

// Each prompt is awaited before its answer is sent. Prompts left from an earlier sign-in would
// match at once, so take() them first.
bool web_sign_in(WebSocketClient& client, const std::string& user, const std::string& password) {
    if (!client.wait_for("User ID")) return false;
    client.send_keys(user + "\r");
    if (!client.wait_for("Password: ")) return false;
    client.send_keys(password + "\r");
    return client.wait_for("Your choice: ");
}

std::string tls_get(uint16_t port, const std::string& path) {
    asio::io_context loop;
    asio::ssl::context ssl{asio::ssl::context::tls_client};
    beast::ssl_stream<beast::tcp_stream> stream(loop, ssl);
    auto& socket = beast::get_lowest_layer(stream).socket();
    asio::ip::tcp::endpoint where(asio::ip::make_address("127.0.0.1"), port);
    net::error_code ec =
        run_for(loop, 10s, socket, [&](auto done) { socket.async_connect(where, done); });
    if (!ec)
        ec = run_for(loop, 10s, socket, [&](auto done) {
            stream.async_handshake(asio::ssl::stream_base::client, done);
        });
    beast::http::request<beast::http::empty_body> request(beast::http::verb::get, beast_view(path),
                                                          11);
    request.set(beast::http::field::host, "127.0.0.1");
    if (!ec)
        ec = run_for(loop, 10s, socket,
                     [&](auto done) { beast::http::async_write(stream, request, done); });
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> response;
    if (!ec)
        ec = run_for(loop, 10s, socket,
                     [&](auto done) { beast::http::async_read(stream, buffer, response, done); });
    // Only a failed exchange gives "". An HTTP error status still returns its text, with status
    // line, headers and body.
    if (ec) return {};
    std::ostringstream text;
    text << response;
    return text.str();
}

RawAnswer raw_exchange(uint16_t port, const std::string& request, std::chrono::milliseconds wait) {
    TcpClient client(port);
    client.telnet = false;
    RawAnswer answer;
    if (!client.connected()) return answer;
    client.send(request);
    answer.closed = client.wait_closed(wait);
    // Read however the wait ended, so an answer on a connection the host keeps open is returned
    // with closed false.
    answer.text = client.raw();
    return answer;
}

} // namespace bbs::test
