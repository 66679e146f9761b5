// The web listener (see web_listener.h): the page's fixed files over HTTP(S), and the upgrade of
// /ws, checked, into a WebSocket caller handed to the server like any other.
#include "server/web/web_listener.h"

#include "server/host_log.h"
#include "server/server.h"
#include "server/web/beast.h"
#include "server/web/page_files.h"
#include "server/web/web_socket_session.h"

#include <algorithm>
#include <map>
#include <optional>

namespace bbs::server {
namespace {

namespace http = beast::http;
namespace websocket = beast::websocket;

// A request line with its headers; browsers send well under this.
constexpr uint32_t HEADER_LIMIT = 8 * 1024;
constexpr auto REQUEST_TIME = std::chrono::seconds(15); // for a request, or a keep-alive's next
// Applies to TLS connections only, and separately from REQUEST_TIME, which starts anew once the
// handshake is done and the first read begins.
constexpr auto TLS_HANDSHAKE_TIME = std::chrono::seconds(10);
// Unupgraded connections: a browser opens a few for the page's files; more from one address at
// once (beyond the terminal callers it may have) is a flood. A trusted proxy speaks for many
// callers and meets only the overall bound.
constexpr int MAX_HTTP_PER_ADDRESS = 16;
constexpr size_t MAX_HTTP = 512;
// Scripts, styles and connections from the page's own origin only; xterm.js sets its styles
// from script, hence the inline styles.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self'; img-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// Strips spaces and tabs, the blanks HTTP allows around list entries. Text of nothing but blanks
// gives an empty string.
std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return std::string(text);
}

// The page with the telnet and SSH ports filled in (SSH's 0: the page leaves SSH out).
std::string page_text(std::string_view page, uint16_t telnet_port, uint16_t ssh_port) {
    std::string text(page);
    // Replaces every occurrence of the mark. The search resumes where the number was put in;
    // digits contain no "@", so the loop cannot find its own output and ends.
    auto fill = [&text](std::string_view mark, uint16_t port) {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
            text.replace(at, mark.size(), std::to_string(port));
    };
    fill("@TELNET_PORT@", telnet_port);
    fill("@SSH_PORT@", ssh_port);
    return text;
}

// The common face of the plain and the TLS session, which are different template types, so that
// State can keep both in one map and stop them alike.
class HttpSessionBase {
  public:
    virtual ~HttpSessionBase() = default;
    virtual void stop() = 0;
};

} // namespace

// What the listener and its sessions share. Pending handlers and sessions hold it by shared_ptr,
// so it can outlive the WebListener; the Server it refers to must outlive them all.
struct WebListener::State : std::enable_shared_from_this<WebListener::State> {
    State(Server& s, uint16_t telnet) : server(s), acceptor(s.loop()), telnet_port(telnet) {}

    void accept();
    void admit(asio::ip::tcp::socket socket);
    bool tls() const { return ssl.has_value(); }
    bool origin_allowed(std::string_view origin, std::string_view host) const;
    std::string caller_address(const std::string& peer, std::string_view forwarded) const;
    // Called from a session's destructor, which makes this the one place where a session's slot is
    // given back. The address must be the socket's peer that admit() counted, not the forwarded
    // one; an entry that reaches 0 is removed so the map does not grow with every address seen.
    void ended(HttpSessionBase* session, const std::string& address) {
        live.erase(session);
        auto found = per_address.find(address);
        if (found != per_address.end() && --found->second <= 0) per_address.erase(found);
    }

    Server& server;
    asio::ip::tcp::acceptor acceptor;
    uint16_t telnet_port;
    // Set by start() when a certificate is configured. Empty means plain HTTP, and admit() chooses
    // the session type by it.
    std::optional<asio::ssl::context> ssl;
    std::string page; // the page with its ports filled in
    // The raw pointer is the key because a destructor can no longer obtain a shared_ptr to its
    // object. The values are weak so that the map keeps no finished session alive.
    std::map<HttpSessionBase*, std::weak_ptr<HttpSessionBase>> live;
    std::map<std::string, int> per_address;
    // Set once by stop() and never cleared. Handlers test it first, since they may still run after
    // the acceptor and sockets were closed.
    bool stopped = false;
};

namespace {

// One HTTP connection until it ends or upgrades: the page's files, errors, or the WebSocket.
template <class Stream>
class HttpSession final : public HttpSessionBase,
                          public std::enable_shared_from_this<HttpSession<Stream>> {
  public:
    // No one owns a session but the handlers of its pending operation: each captures a shared_ptr
    // to it, and when one returns without starting another operation the session is destroyed, its
    // socket closes and its slot is freed.
    HttpSession(std::shared_ptr<WebListener::State> state, Stream stream, std::string peer)
        : state_(std::move(state)), stream_(std::move(stream)), peer_(std::move(peer)) {}
    ~HttpSession() override { state_->ended(this, peer_); }

    // Must be called on an object already held by a shared_ptr, as shared_from_this() is used to
    // keep it alive. A plain connection goes straight to its first request; a TLS one has to
    // finish the handshake first.
    void run() {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            read();
        } else {
            beast::get_lowest_layer(stream_).expires_after(TLS_HANDSHAKE_TIME);
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](const net::error_code& ec) {
                                        if (ec) {
                                            // Returning without a new operation drops the last
                                            // reference, which closes the connection.
                                            self->fault("TLS handshake failed: " + ec.message());
                                            return;
                                        }
                                        self->read();
                                    });
        }
    }

    // Closing the socket makes the pending read or write finish with an error, so its handler runs
    // and lets go of the session.
    void stop() override {
        net::error_code ignored;
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

  private:
    using Request = http::request<http::empty_body>;

    void read() {
        // A parser serves one message only, so each request on a kept-alive connection needs a new
        // one. buffer_ is kept, as it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(HEADER_LIMIT);
        // One deadline for the whole request, not for each piece of it: headers that trickle in do
        // not extend it. On a kept-alive connection the idle wait counts too.
        beast::get_lowest_layer(stream_).expires_after(REQUEST_TIME);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](const net::error_code& ec, size_t) {
                             self->on_read(ec);
                         });
    }

    void on_read(const net::error_code& ec) {
        if (state_->stopped) return;
        // The ordinary ways for a connection to end: the browser closed it, it timed out or it was
        // cancelled. These are neither logged nor answered.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted || ec == asio::ssl::error::stream_truncated) {
            shut();
            return;
        }
        if (ec) {
            // Headers over the limit get 431, other faults 400. As the parser takes no body, a
            // request that carries one also ends here.
            bool too_long = ec == http::error::header_limit || ec == http::error::buffer_overflow;
            fault("bad request: " + ec.message());
            answer_error(too_long ? http::status::request_header_fields_too_large
                                  : http::status::bad_request);
            return;
        }
        Request& request = parser_->get();
        // Worked out anew for each request, since a proxy may send requests of different callers
        // over one connection.
        address_ = state_->caller_address(peer_, std_view(request["X-Forwarded-For"]));
        if (websocket::is_upgrade(request)) {
            upgrade(request);
            return;
        }
        answer(request);
    }

    // Cuts off the query, so "/page.js?v=2" finds "/page.js". Without a "?" find() gives npos and
    // substr() keeps the whole target. The view points into the request and is good only as long
    // as that is.
    std::string_view path_of(const Request& request) const {
        std::string_view target = std_view(request.target());
        return target.substr(0, target.find('?'));
    }

    // Set on every page and error answer, so that none goes out without the browser restrictions.
    // The upgrade's answer is built by Beast and does not pass here.
    template <class Body> void headers(http::response<Body>& response, std::string_view type) {
        response.set(http::field::content_type, beast_view(type));
        response.set("Content-Security-Policy", CONTENT_SECURITY_POLICY);
        response.set("X-Content-Type-Options", "nosniff");
        response.set("X-Frame-Options", "DENY");
        response.set("Referrer-Policy", "no-referrer");
        response.set(http::field::cache_control, "no-cache");
        // Sent only over TLS, as browsers ignore this header on plain HTTP. 31536000 seconds are
        // 365 days.
        if (state_->tls()) response.set("Strict-Transport-Security", "max-age=31536000");
    }

    void answer(const Request& request) {
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            answer_error(http::status::method_not_allowed);
            return;
        }
        // The path is only compared with the fixed table and never turned into a file name.
        std::string_view path = path_of(request);
        const PageFile* file = nullptr;
        for (const PageFile& candidate : page_files())
            if (candidate.path == path) file = &candidate;
        if (file == nullptr) {
            answer_error(http::status::not_found, request.keep_alive());
            return;
        }
        // "/" is the one entry with marks to fill in, so its body comes from the copy start()
        // prepared. Both sources outlive the response, which only points at them.
        std::string_view body = file->path == "/" ? std::string_view(state_->page) : file->body;
        auto response = std::make_shared<http::response<http::span_body<const char>>>(
            http::status::ok, request.version());
        headers(*response, file->type);
        response->keep_alive(request.keep_alive());
        if (request.method() == http::verb::head) {
            // A HEAD answer states the length a GET would have but leaves the body empty;
            // prepare_payload() would set the length to 0 here.
            response->content_length(body.size());
        } else {
            response->body() = beast::span<const char>(body.data(), body.size());
            response->prepare_payload();
        }
        send(response, request.method() == http::verb::head);
    }

    // Closes the connection unless told otherwise: after a request that could not be parsed there
    // is no telling where the next one begins. The 11 is HTTP version 1.1.
    void answer_error(http::status status, bool keep_alive = false) {
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        headers(*response, "text/plain; charset=utf-8");
        response->keep_alive(keep_alive);
        response->body() = std::string(http::obsolete_reason(status)) + "\n";
        response->prepare_payload();
        send(response);
    }

    // Writes the response, then either reads the next request or closes. One operation follows the
    // other, so a connection never has two requests in work at once.
    template <class Response> void send(std::shared_ptr<Response> response, bool head = false) {
        beast::get_lowest_layer(stream_).expires_after(REQUEST_TIME);
        // The handler holds the response as well as the session, because the write uses both until
        // it completes.
        auto done = [self = this->shared_from_this(), response](const net::error_code& ec, size_t) {
            if (ec || !response->keep_alive() || self->state_->stopped)
                self->shut();
            else
                self->read();
        };
        if (head) {
            // Writing the header alone needs a serializer of our own, which must live until the
            // write is done; the handler below captures it for that reason.
            auto serializer = std::make_shared<http::response_serializer<
                typename Response::body_type, typename Response::fields_type>>(*response);
            http::async_write_header(
                stream_, *serializer,
                [serializer, done](const net::error_code& ec, size_t n) { done(ec, n); });
        } else {
            http::async_write(stream_, *response, std::move(done));
        }
    }

    // Turns the connection into a WebSocket. All refusals must come before the stream is handed
    // over, because answer_error() still writes to stream_.
    void upgrade(Request& request) {
        if (path_of(request) != "/ws") {
            answer_error(http::status::not_found);
            return;
        }
        // Browsers let a page of any site open a WebSocket anywhere and only report the page's
        // origin, so this check is what keeps other sites' pages from connecting in a visitor's
        // name.
        std::string_view origin = std_view(request[http::field::origin]);
        if (!state_->origin_allowed(origin, std_view(request[http::field::host]))) {
            log_repeated(LogLevel::warning, "web upgrades refused (origin)", address_,
                         "web socket from " + address_ + " refused: origin " +
                             (origin.empty() ? std::string("missing") : std::string(origin)));
            answer_error(http::status::forbidden);
            return;
        }
        // Telnet is spoken only if the client offered the "telnet" subprotocol, in any letter
        // case; everyone else gets the terminal form.
        WebWire wire = WebWire::terminal;
        for (const auto& offered : http::token_list(request[http::field::sec_websocket_protocol]))
            if (beast::iequals(offered, "telnet")) wire = WebWire::telnet;
        beast::get_lowest_layer(stream_).expires_never(); // the WebSocket keeps its own time
        // The plain WebSocket takes the bare socket, the TLS one the whole stream, since the TLS
        // state must move along with it. After this stream_ no longer owns the connection.
        auto ws = [this] {
            if constexpr (std::is_same_v<Stream, beast::tcp_stream>)
                return std::make_shared<PlainWebSocket>(stream_.release_socket());
            else
                return std::make_shared<TlsWebSocket>(std::move(stream_));
        }();
        ws->read_message_max(WEB_MESSAGE_LIMIT);
        // Each write one frame, sent from the connection's own buffer: no second copy is kept.
        ws->auto_fragment(false);
        // A ping after 30 s without a word from the caller; no answer in 30 s more ends it.
        websocket::stream_base::timeout limits{};
        // Bounds the upgrade's answer itself; the two settings below apply once the WebSocket is
        // open.
        limits.handshake_timeout = std::chrono::seconds(5);
        // Beast sends its ping when half of this time has passed in silence, so the 30 s of the
        // ping follow from the 60 here.
        limits.idle_timeout = std::chrono::seconds(60);
        limits.keep_alive_pings = true;
        ws->set_option(limits);
        // Names the chosen subprotocol in the answer, as the client must be told which of its
        // offers was taken. Without telnet the header is left out.
        ws->set_option(websocket::stream_base::decorator([wire](websocket::response_type& r) {
            if (wire == WebWire::telnet) r.set(http::field::sec_websocket_protocol, "telnet");
        }));
        // Capturing the session keeps it counted as an HTTP connection until the upgrade is
        // settled. When this handler ends the session is destroyed and its slot freed, while the
        // WebSocket lives on in the connection given to the server.
        ws->async_accept(request, [self = this->shared_from_this(), ws,
                                   wire](const net::error_code& ec) {
            if (self->state_->stopped) return;
            if (ec) {
                self->fault("web socket upgrade failed: " + ec.message());
                return;
            }
            auto connection =
                make_web_socket_session(self->state_->server, std::move(*ws), self->address_, wire);
            self->state_->server.admit(std::move(connection), "web");
        });
        // The accept handler cannot run inside the call that starts it, so the flag is set before
        // the handler can look at the session.
        upgraded_ = true;
    }

    // Before the first request is read, as in a failed TLS handshake, address_ is still empty and
    // the socket's peer is named instead.
    void fault(const std::string& what) {
        const std::string& who = address_.empty() ? peer_ : address_;
        log_repeated(LogLevel::warning, "web request faults", who,
                     "web request from " + who + ": " + what);
    }

    void shut() {
        if (upgraded_) return; // the stream is the WebSocket's now
        // Errors are ignored because the other side may have closed already; the result is the
        // same.
        net::error_code ignored;
        auto& socket = beast::get_lowest_layer(stream_).socket();
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    std::shared_ptr<WebListener::State> state_;
    Stream stream_;
    // Also the key in per_address, so it must not change during the session's life.
    std::string peer_;    // the socket's peer
    std::string address_; // the caller's, through a trusted proxy's header
    // Slightly larger than the header limit, 8192 + 1024 = 9216 bytes, so that an overlong header
    // normally meets the parser's limit first. Either error gives the same answer in on_read().
    beast::flat_buffer buffer_{HEADER_LIMIT + 1024};
    std::optional<http::request_parser<http::empty_body>> parser_;
    bool upgraded_ = false;
};

} // namespace

// Decides whether a page of this origin may open the WebSocket. A missing Origin is refused, even
// when a list is configured.
bool WebListener::State::origin_allowed(std::string_view origin, std::string_view host) const {
    if (origin.empty()) return false;
    auto same = [origin](const std::string& other) {
        return beast::iequals(beast_view(origin), beast_view(other));
    };
    // A configured list replaces the rule below: the page's own origin then has to be in the list
    // too.
    const auto& allowed = server.config().web_allowed_origins;
    if (!allowed.empty()) return std::any_of(allowed.begin(), allowed.end(), same);
    // The page's own origin: the host the browser asked for. Behind a proxy that ends TLS the
    // page is https while this listener is not, so either scheme names the page.
    if (host.empty()) return false;
    // The port is part of the comparison: for the host "board:8080" the origin must be a scheme
    // followed by "board:8080", and "board" alone does not match.
    return same("http://" + std::string(host)) || same("https://" + std::string(host));
}

// Finds the address a request is logged and admitted under. The header counts only when the
// socket's peer is a configured proxy, compared as text; from others it is ignored, as any client
// can write it.
std::string WebListener::State::caller_address(const std::string& peer,
                                               std::string_view forwarded) const {
    const auto& trusted = server.config().web_trusted_proxies;
    if (forwarded.empty() || std::find(trusted.begin(), trusted.end(), peer) == trusted.end())
        return peer;
    // The proxy appends the address it saw: the last entry is the one it vouches for.
    size_t comma = forwarded.rfind(',');
    // For the header "A, B" this gives "B". Earlier entries may come from the client itself and
    // are not used.
    std::string last =
        trimmed(comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1));
    net::error_code ec;
    // Parsing rejects anything that is not an address and gives the rest one uniform spelling. On
    // failure the proxy's own address is used, so the request is still served.
    asio::ip::address address = asio::ip::make_address(last, ec);
    if (ec) {
        log_repeated(LogLevel::warning, "web forwarded-address faults", peer,
                     "web request from proxy " + peer + ": no address in X-Forwarded-For");
        return peer;
    }
    return address.to_string();
}

// Waits for one connection; the handler starts the next wait, so at most one accept is pending.
// Closing the acceptor in stop() ends the chain.
void WebListener::State::accept() {
    acceptor.async_accept(
        [self = shared_from_this()](const net::error_code& ec, asio::ip::tcp::socket socket) {
            if (self->stopped || ec == asio::error::operation_aborted) return;
            // Refers to self by reference, so it may be used only while this handler runs.
            auto admit = [&self](asio::ip::tcp::socket s) { self->admit(std::move(s)); };
            if (self->server.take_accepted(ec, std::move(socket), self->acceptor, Server::Wire::web,
                                           admit)) {
                self->accept();
                return;
            }
            log_line(LogLevel::warning, "accepting failed: " + ec.message());
            // A failure that persists would come back at once and keep the loop busy, hence the
            // 200 ms before the next try. The timer is captured in its own handler, as destroying
            // it would cancel the wait.
            auto pause = std::make_shared<asio::steady_timer>(self->server.loop(),
                                                              std::chrono::milliseconds(200));
            pause->async_wait([self, pause](const net::error_code& waited) {
                if (!waited && !self->stopped) self->accept();
            });
        });
}

// Checks the bounds and starts a session for an accepted socket. Returning early destroys the
// socket, which closes it.
void WebListener::State::admit(asio::ip::tcp::socket socket) {
    net::error_code ec;
    std::string peer = socket.remote_endpoint(ec).address().to_string();
    // The lookup fails when the other side has already gone.
    if (ec) return;
    const ServerConfig& config = server.config();
    bool proxy = std::find(config.web_trusted_proxies.begin(), config.web_trusted_proxies.end(),
                           peer) != config.web_trusted_proxies.end();
    // A caller's bound is the larger of 16 and max_per_address: a setting of 3 still allows 16, a
    // setting of 40 allows 40. A proxy gets the overall 512.
    int most =
        proxy ? static_cast<int>(MAX_HTTP) : std::max(MAX_HTTP_PER_ADDRESS, config.max_per_address);
    if (live.size() >= MAX_HTTP || per_address[peer] >= most) {
        log_repeated(LogLevel::warning, "web connections refused (too many)", peer,
                     "web connection from " + peer + " refused: too many at once");
        // Looking the address up with [] has entered it with 0. It is taken out again, as no
        // session exists whose end would remove it.
        if (per_address[peer] == 0) per_address.erase(peer);
        return; // the socket closes here
    }
    // These options stay with the socket after an upgrade. A failure to set one is ignored, since
    // the connection works without it.
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    socket.set_option(asio::socket_base::keep_alive(true), ec);
    socket.set_option(asio::socket_base::send_buffer_size(64 * 1024), ec);
    // Counted before the session is made, because the session's destructor takes it off again.
    ++per_address[peer];
    std::shared_ptr<HttpSessionBase> session;
    if (ssl) {
        using Tls = beast::ssl_stream<beast::tcp_stream>;
        auto tls = std::make_shared<HttpSession<Tls>>(
            shared_from_this(), Tls(beast::tcp_stream(std::move(socket)), *ssl), peer);
        tls->run();
        session = tls;
    } else {
        auto plain = std::make_shared<HttpSession<beast::tcp_stream>>(
            shared_from_this(), beast::tcp_stream(std::move(socket)), peer);
        plain->run();
        session = plain;
    }
    // Only a weak reference is stored. Once the local pointer goes, the operation begun by run()
    // is what keeps the session alive.
    live.emplace(session.get(), session);
}

WebListener::WebListener(Server& server, uint16_t telnet_port)
    : state_(std::make_shared<State>(server, telnet_port)) {}

WebListener::~WebListener() {
    stop();
}

// Prepares page and TLS, then binds the port and begins accepting. On false, error names the
// setting or address at fault and nothing is accepted.
bool WebListener::start(std::string& error) {
    const ServerConfig& config = state_->server.config();
    // Done once, before the first accept, so every session can point into the finished text.
    for (const PageFile& file : page_files())
        if (file.path == "/")
            state_->page =
                page_text(file.body, state_->telnet_port, state_->server.config().ssh.port);
    if (!config.web_tls_certificate.empty()) {
        net::error_code ec;
        asio::ssl::context& ssl = state_->ssl.emplace(asio::ssl::context::tls_server);
        // With these versions switched off, TLS 1.2 and newer remain.
        ssl.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1,
                        ec);
        if (!ec) ssl.use_certificate_chain_file(config.web_tls_certificate.string(), ec);
        if (ec) {
            error =
                "web.tls_certificate " + config.web_tls_certificate.string() + ": " + ec.message();
            return false;
        }
        // Loaded after the certificate, so that OpenSSL can compare the two: a key that does not
        // belong to it fails here, not at the first handshake.
        ssl.use_private_key_file(config.web_tls_key.string(), asio::ssl::context::pem, ec);
        if (ec) {
            error = "web.tls_key " + config.web_tls_key.string() + ": " + ec.message();
            return false;
        }
    }
    const ListenAddress& where = config.web;
    net::error_code ec;
    // Each step below runs only if those before it succeeded, so ec keeps the first failure for
    // the one message at the end.
    asio::ip::address address = asio::ip::make_address(where.address, ec);
    asio::ip::tcp::endpoint endpoint(address, where.port);
    asio::ip::tcp::acceptor& acceptor = state_->acceptor;
    if (!ec) acceptor.open(endpoint.protocol(), ec);
    // Lets a restarted host bind the port while old connections on it still linger in TIME_WAIT.
    if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "web on " + where.address + ":" + std::to_string(where.port) + ": " + ec.message();
        return false;
    }
    log_line(LogLevel::info, std::string(state_->tls() ? "web (TLS)" : "web") + " listening on " +
                                 where.address + ":" + std::to_string(where.port));
    state_->accept();
    return true;
}

// May be called more than once; the destructor calls it again. WebSocket callers already admitted
// belong to the server and are not ended here.
void WebListener::stop() {
    if (state_->stopped) return;
    // Set before anything is closed, so that the handlers which the closing sets off find it and
    // start nothing new.
    state_->stopped = true;
    net::error_code ignored;
    state_->acceptor.close(ignored);
    // Iterates over a copy: releasing the last reference to a session runs its destructor, which
    // erases it from state_->live and would break a loop over that map.
    auto live = state_->live;
    for (const auto& [key, weak] : live)
        if (auto session = weak.lock()) session->stop();
}

} // namespace bbs::server
