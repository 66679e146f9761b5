// WebSocket callers: the terminal page's wire and telnet over WebSocket (see
// web_socket_session.h), both carried by Beast under the connection's own write queue.
#include "server/web/web_socket_session.h"

#include "server/host_log.h"
#include "server/telnet_session.h"
#include "server/terminal_connection.h"

#include <charconv>

namespace bbs::server {
namespace {

namespace websocket = beast::websocket;

constexpr int MAX_WINDOW = 1000; // columns or rows; a larger figure is a mistake or mischief

// Whatever the connection's class is, its bytes travel in WebSocket messages: one message per
// write of the connection's queue, and each message read is one received().
template <class Base, class Ws> class OverWebSocket : public Base {
  public:
    template <class... Extra>
    OverWebSocket(Server& server, Ws ws, std::string address, Extra&&... extra)
        : Base(server, asio::ip::tcp::socket(ws.get_executor()), std::move(address),
               std::forward<Extra>(extra)...),
          ws_(std::move(ws)) {
        ws_.binary(true);
    }

  protected:
    bool last_was_text() const { return text_; }

    // Into the connection's own read buffer, a piece of a message at a time: keys need no
    // whole message, and a text message (a control line) is gathered, within the size limit.
    void read_wire() override {
        asio::mutable_buffer space = this->read_space();
        ws_.async_read_some(space, [self = this->shared_from_this(), this,
                                    space](const net::error_code& ec, size_t n) {
            if (ec && !this->closed() && !ended_by_peer(ec)) {
                log_repeated(LogLevel::warning, "web socket faults", this->address(),
                             "web socket from " + this->address() + ": " + ec.message());
                this->close(CloseReason::protocol_error);
                return;
            }
            std::string_view bytes(static_cast<const char*>(space.data()), ec ? 0 : n);
            text_ = !ec && ws_.got_text();
            if (!text_) {
                this->read_done(ec, bytes);
                return;
            }
            text_message_.append(bytes);
            if (!ws_.is_message_done()) {
                read_wire(); // the same read goes on: the message is not whole yet
                return;
            }
            std::string message = std::exchange(text_message_, {});
            this->read_done(ec, message);
        });
    }

    void write_wire(std::string_view bytes) override {
        writing_ = true;
        ws_.async_write(asio::buffer(bytes.data(), bytes.size()),
                        [self = this->shared_from_this(), this](const net::error_code& ec, size_t) {
                            writing_ = false;
                            this->written(ec);
                        });
    }

    // A close frame when the way is free (the page then knows the end was meant), else the
    // socket at once; Beast's own time limit bounds the closing handshake.
    void close_wire() override {
        if (writing_ || !ws_.is_open()) {
            shut();
            return;
        }
        ws_.async_close(websocket::close_code::normal, [self = this->shared_from_this(),
                                                        this](const net::error_code&) { shut(); });
    }

  private:
    static bool ended_by_peer(const net::error_code& ec) {
        return ec == websocket::error::closed || ec == asio::error::eof ||
               ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
               ec == asio::error::not_connected || ec == asio::error::broken_pipe ||
               ec == asio::error::connection_aborted || ec == beast::error::timeout ||
               ec == asio::ssl::error::stream_truncated;
    }

    void shut() {
        net::error_code ignored;
        auto& lowest = beast::get_lowest_layer(ws_);
        asio::ip::tcp::socket* found = nullptr;
        if constexpr (std::is_same_v<std::decay_t<decltype(lowest)>, asio::ip::tcp::socket>)
            found = &lowest;
        else
            found = &lowest.socket();
        asio::ip::tcp::socket& socket = *found;
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    Ws ws_;
    std::string text_message_; // a text message's pieces so far
    bool text_ = false;
    bool writing_ = false;
};

TerminalFacts web_facts() {
    // The page is xterm.js: UTF-8 and ANSI, whatever the account says; no probe is needed.
    TerminalFacts facts;
    facts.terminal_type = "xterm";
    facts.utf8 = true;
    facts.ansi = true;
    return facts;
}

template <class Ws> class WebTerminalSession final : public OverWebSocket<TerminalConnection, Ws> {
  public:
    WebTerminalSession(Server& server, Ws ws, std::string address)
        : OverWebSocket<TerminalConnection, Ws>(server, std::move(ws), std::move(address),
                                                web_facts()) {}

  private:
    void write_terminal(std::string_view bytes) override { this->write(bytes); }
    std::string wire_form(std::string_view chunk) override {
        return this->dialogue().terminal_form(chunk);
    }
    void received(std::string_view message) override {
        if (!this->last_was_text()) {
            this->dialogue().feed(message);
            return;
        }
        int columns = 0, rows = 0;
        if (parse_resize(message, columns, rows)) {
            this->dialogue().set_window(columns, rows);
            return;
        }
        log_repeated(LogLevel::warning, "web socket faults", this->address(),
                     "web socket from " + this->address() + ": unknown text message");
        this->close(CloseReason::protocol_error);
    }
};

template <class Ws>
std::shared_ptr<Connection> make_session(Server& server, Ws ws, std::string address, WebWire wire) {
    if (wire == WebWire::telnet)
        return std::make_shared<OverWebSocket<TelnetSession, Ws>>(server, std::move(ws),
                                                                  std::move(address));
    return std::make_shared<WebTerminalSession<Ws>>(server, std::move(ws), std::move(address));
}

bool parse_number(std::string_view text, int& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 1 &&
           value <= MAX_WINDOW;
}

} // namespace

bool parse_resize(std::string_view message, int& columns, int& rows) {
    constexpr std::string_view word = "resize ";
    if (!message.starts_with(word)) return false;
    message.remove_prefix(word.size());
    size_t space = message.find(' ');
    if (space == std::string_view::npos) return false;
    return parse_number(message.substr(0, space), columns) &&
           parse_number(message.substr(space + 1), rows);
}

std::shared_ptr<Connection> make_web_socket_session(Server& server, PlainWebSocket ws,
                                                    std::string address, WebWire wire) {
    return make_session(server, std::move(ws), std::move(address), wire);
}

std::shared_ptr<Connection> make_web_socket_session(Server& server, TlsWebSocket ws,
                                                    std::string address, WebWire wire) {
    return make_session(server, std::move(ws), std::move(address), wire);
}

} // namespace bbs::server
