// The network side of bbshost (see server.h).
#include "server/server.h"

#include "server/connection.h"
#include "server/frame.h"
#include "server/host_log.h"
#include "server/link_session.h"
#include "server/rlogin/rlogin_session.h"
#include "server/ssh/ssh_listener.h"
#include "server/telnet_session.h"
#include "server/web/web_listener.h"

#include "boost_asio.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <functional>

namespace bbs::server {

Server::Server(asio::io_context& loop, const ServerConfig& config, AccountStore& accounts,
               HashPool& hashes)
    : loop_(loop), config_(config), accounts_(accounts), hashes_(hashes),
      throttle_(config, [] { return std::chrono::steady_clock::now(); }), telnet_(loop),
      link_(loop), rlogin_(loop), signals_(loop, SIGINT, SIGTERM, SIGHUP), shutdown_timer_(loop),
      log_timer_(loop), telnet_pause_(loop), link_pause_(loop), rlogin_pause_(loop) {}

Server::~Server() {
    if (spare_ >= 0) ::close(spare_);
}

bool Server::bind(asio::ip::tcp::acceptor& acceptor, const ListenAddress& where, const char* what,
                  std::string& error) {
    net::error_code ec;
    asio::ip::address address = asio::ip::make_address(where.address, ec);
    asio::ip::tcp::endpoint endpoint(address, where.port);
    if (!ec) acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = std::string(what) + " on " + where.address + ":" + std::to_string(where.port) +
                ": " + ec.message();
        return false;
    }
    asio::ip::tcp::endpoint bound = acceptor.local_endpoint(ec);
    log_line(LogLevel::info, std::string(what) + " listening on " + bound.address().to_string() +
                                 ":" + std::to_string(bound.port()));
    return true;
}

bool Server::start(std::string& error) {
    if (!bind(telnet_, config_.telnet, "telnet", error) ||
        !bind(link_, config_.link, "client link", error))
        return false;
    keep_spare();
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        connection_limit_ = limit.rlim_cur > DESCRIPTOR_RESERVE
                                ? static_cast<size_t>(limit.rlim_cur - DESCRIPTOR_RESERVE)
                                : 0;
    const RLoginConfig& rlogin = config_.rlogin;
    bool with_rlogin = rlogin.listen.port != 0 && !rlogin.boards.empty();
    if (with_rlogin && !bind(rlogin_, rlogin.listen, "rlogin", error)) return false;
    if (config_.ssh.port != 0) {
        ssh_ = std::make_unique<SshListener>(*this, loop_);
        if (!ssh_->start(error)) return false;
    }
    if (config_.web.port != 0) {
        net::error_code ec;
        web_ = std::make_unique<WebListener>(*this, telnet_.local_endpoint(ec).port());
        if (!web_->start(error)) return false;
    }
    accept(telnet_, Wire::telnet);
    accept(link_, Wire::link);
    if (with_rlogin) accept(rlogin_, Wire::rlogin);
    wait_for_signal();
    flush_log_soon();
    return true;
}

void Server::wait_for_signal() {
    signals_.async_wait([this](const net::error_code& ec, int signal) {
        if (ec) return;
        if (signal == SIGHUP) {
            // logrotate has renamed the file: what follows goes to a new one under the name.
            std::string error;
            if (reopen_log_file(error))
                log_line(LogLevel::info, "signal HUP: log file reopened");
            else
                log_line(LogLevel::error, "signal HUP: " + error);
            wait_for_signal();
            return;
        }
        log_line(LogLevel::info,
                 std::string("signal ") + (signal == SIGTERM ? "TERM" : "INT") + ": shutting down");
        begin_shutdown();
    });
}

void Server::flush_log_soon() {
    log_timer_.expires_after(std::chrono::seconds(1));
    log_timer_.async_wait([this](const net::error_code& ec) {
        if (ec || stopping_) return;
        flush_repeated();
        flush_log_soon();
    });
}

void Server::accept(asio::ip::tcp::acceptor& acceptor, Wire wire) {
    acceptor.async_accept(
        [this, &acceptor, wire](const net::error_code& ec, asio::ip::tcp::socket socket) {
            if (stopping_ || ec == asio::error::operation_aborted) return;
            auto admit_here = [this, wire](asio::ip::tcp::socket s) { admit(std::move(s), wire); };
            if (take_accepted(ec, std::move(socket), acceptor, wire, admit_here)) {
                accept(acceptor, wire);
                return;
            }
            // Out of descriptors or the like: it fails again at once, so wait before trying (or
            // until a connection closes and gives the spare back).
            log_repeated(LogLevel::warning, "accepting failed", ec.message(),
                         "accepting failed: " + ec.message());
            asio::steady_timer& pause = pause_of(wire);
            pause.expires_after(std::chrono::milliseconds(200));
            pause.async_wait([this, &acceptor, wire](const net::error_code&) {
                if (!stopping_) accept(acceptor, wire);
            });
        });
}

bool Server::take_accepted(const net::error_code& ec, asio::ip::tcp::socket socket,
                           asio::ip::tcp::acceptor& acceptor, Wire wire,
                           const std::function<void(asio::ip::tcp::socket)>& admit) {
    if (!ec) {
        if (out_of_descriptors())
            turn_away(std::move(socket), wire);
        else
            admit(std::move(socket));
        return true;
    }
    bool no_descriptors = ec == asio::error::no_descriptors || ec.value() == ENFILE;
    return no_descriptors && turn_away(acceptor, wire);
}

std::string Server::wire_name(Wire wire) {
    switch (wire) {
    case Wire::link: return "client link";
    case Wire::rlogin: return "rlogin";
    case Wire::ssh: return "ssh";
    case Wire::web: return "web";
    case Wire::telnet: break;
    }
    return "telnet";
}

asio::steady_timer& Server::pause_of(Wire wire) {
    return wire == Wire::link ? link_pause_ : wire == Wire::rlogin ? rlogin_pause_ : telnet_pause_;
}

bool Server::turn_away(asio::ip::tcp::acceptor& acceptor, Wire wire) {
    if (spare_ < 0) return false;
    ::close(spare_);
    spare_ = -1;
    net::error_code ec;
    acceptor.non_blocking(true, ec);
    asio::ip::tcp::socket socket(loop_);
    if (!ec) acceptor.accept(socket, ec);
    if (ec) {
        keep_spare();
        return ec == asio::error::would_block || ec == asio::error::try_again;
    }
    turn_away(std::move(socket), wire);
    return true;
}

namespace {

// A caller let go after its refusal or its goodbye (Server::let_go).
struct LetGo : std::enable_shared_from_this<LetGo> {
    LetGo(asio::ip::tcp::socket s, std::function<void()> closed)
        : socket(std::move(s)), timer(socket.get_executor()), done(std::move(closed)) {}
    void linger() {
        timer.expires_after(std::chrono::seconds(1));
        timer.async_wait([self = shared_from_this()](const net::error_code& ec) {
            if (!ec) self->finish();
        });
        read();
    }
    void read() {
        socket.async_read_some(asio::buffer(discard),
                               [self = shared_from_this()](const net::error_code& ec, size_t) {
                                   if (ec) return self->finish();
                                   self->read();
                               });
    }
    void finish() {
        if (!socket.is_open()) return;
        net::error_code ignored;
        socket.close(ignored);
        timer.cancel();
        done();
    }
    asio::ip::tcp::socket socket;
    asio::steady_timer timer;
    std::function<void()> done;
    std::array<char, 512> discard{};
};

} // namespace

void Server::log_out_of_descriptors(Wire wire, const std::string& address) {
    log_repeated(LogLevel::warning, wire_name(wire) + " connections refused (out of descriptors)",
                 address,
                 wire_name(wire) + " connection from " + address +
                     " refused: all lines are busy (out of descriptors)");
}

// Told at once and let go: no session is made for a caller the host has no room for.
void Server::turn_away(asio::ip::tcp::socket socket, Wire wire) {
    net::error_code ec;
    std::string address = socket.remote_endpoint(ec).address().to_string();
    log_out_of_descriptors(wire, address);
    const std::string busy = "All lines are busy. Please call again later.";
    std::string text;
    switch (wire) {
    case Wire::link: text = encode_frame(kind::ERROR, "all lines are busy"); break;
    case Wire::rlogin: text = "\x01" + busy + "\n"; break; // the protocol's refusal
    case Wire::ssh: text = ssh_refusal(busy); break;
    case Wire::web:
        text = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
               "Content-Length: " +
               std::to_string(busy.size() + 1) +
               "\r\nRetry-After: 60\r\nConnection: close\r\n\r\n" + busy + "\n";
        break;
    case Wire::telnet: text = busy + "\r\n"; break;
    }
    // A few dozen bytes: the socket's buffer takes them at once.
    socket.non_blocking(true, ec);
    asio::write(socket, asio::buffer(text), ec);
    let_go(std::move(socket));
}

void Server::let_go(asio::ip::tcp::socket socket, HangUp hang_up) {
    net::error_code ignored;
    if (hang_up == HangUp::now) socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    auto caller = std::make_shared<LetGo>(std::move(socket), [this] { keep_spare(); });
    caller->linger();
}

void Server::keep_spare() {
    if (spare_ >= 0) return;
    spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (spare_ < 0) return;
    // A listener waiting for a descriptor need not wait any longer.
    telnet_pause_.cancel();
    link_pause_.cancel();
    rlogin_pause_.cancel();
}

bool Server::out_of_descriptors() const {
    // The host's own files (data, log, journals) keep their descriptors whatever calls.
    return connection_limit_ && connections_.size() >= *connection_limit_;
}

void Server::admit(asio::ip::tcp::socket socket, Wire wire) {
    net::error_code ec;
    std::string address = socket.remote_endpoint(ec).address().to_string();
    if (ec) return;
    std::shared_ptr<Connection> connection;
    if (wire == Wire::link)
        connection = std::make_shared<LinkSession>(*this, std::move(socket), address);
    else if (wire == Wire::rlogin)
        connection = std::make_shared<RLoginSession>(*this, std::move(socket), address);
    else
        connection = std::make_shared<TelnetSession>(*this, std::move(socket), address);
    std::string what = wire_name(wire);
    bool board = wire == Wire::rlogin && rlogin::trusted_address(config_.rlogin, address);
    admit(std::move(connection), what, board);
}

void Server::admit(std::shared_ptr<Connection> connection, const std::string& what, bool board) {
    const std::string& address = connection->address();
    connections_.insert(connection);
    int& count = per_address_[address];
    ++count;
    // Any peer can connect as often as it likes: one line of each kind for an address at once,
    // the rest counted (host_log.h).
    if (count > config_.max_per_address && !board) {
        log_repeated(LogLevel::warning, "connections refused (per-address limit)", address,
                     what + " connection from " + address +
                         " refused: too many connections from the address");
        connection->refuse("Too many connections from your address.");
        return;
    }
    log_repeated(LogLevel::info, what + " connections", address,
                 what + " connection from " + address);
    // Told once, in the transport's own words; the lock-out itself was logged when it began.
    if (throttle_.locked(address)) {
        connection->refuse(SignInThrottle::LOCKED_TEXT);
        return;
    }
    connection->start();
}

bool Server::reserve_line() {
    int free = config_.channel_count - Runtime::instance().active_channels() - reserved_;
    if (stopping_ || free <= 0) return false;
    ++reserved_;
    return true;
}

void Server::release_line() {
    if (reserved_ > 0) --reserved_;
}

void Server::want_end_of_turn() {
    if (end_posted_) return;
    end_posted_ = true;
    // A handler posted now runs after those already ready: at the end of this turn.
    asio::post(loop_, [this] { end_of_turn(); });
}

void Server::write_soon(Connection* connection) {
    if (!holding_writes_) { // the first of a turn: at once
        holding_writes_ = true;
        want_end_of_turn();
        connection->write_queued();
        return;
    }
    pending_writes_.push_back(connection);
    // A long turn (a backlog after the loop was held up) does not hold every reply to its end.
    if (pending_writes_.size() >= MAX_WRITES_HELD) write_pending();
}

void Server::read_soon(Connection* connection) {
    pending_reads_.push_back(connection);
    want_end_of_turn();
}

void Server::written_soon(Connection* connection) {
    pending_written_.push_back(connection);
    want_end_of_turn();
}

void Server::want_safe_point() {
    safe_point_due_ = true;
    want_end_of_turn();
}

void Server::close_soon(std::shared_ptr<Connection> connection, CloseReason why) {
    pending_closes_.emplace_back(std::move(connection), why);
    want_end_of_turn();
}

// The order is the point. The safe point comes first: its status events add output and it
// collects the closes the runtime asked for. The closes come next, outside it, each saying
// why in its connection's own way after the output queued before it. The writes come last,
// so that everything this step queued goes out now, a connection's bytes in the order queued;
// nothing else would write what the step held. What the step asks for in turn (another safe
// point for events still due, a close from a hang-up) gets a step of its own.
void Server::end_of_turn() {
    end_posted_ = false;
    holding_writes_ = true;
    if (safe_point_due_) {
        safe_point_due_ = false;
        Runtime::instance().run_safe_point();
    }
    std::vector<std::pair<std::shared_ptr<Connection>, CloseReason>> closes;
    closes.swap(pending_closes_);
    for (const auto& [connection, why] : closes)
        connection->carry_out_close(why);
    write_pending();
    holding_writes_ = false;
    reading_now_.swap(pending_reads_);
    for (Connection* connection : reading_now_)
        connection->read_queued();
    reading_now_.clear();
    // Where each posted handler of its own ran: after this step. What they queue in turn goes
    // out as a handler's writes do (the first at once, the rest at the next step).
    written_now_.swap(pending_written_);
    for (Connection* connection : written_now_)
        connection->write_finished();
    written_now_.clear();
}

void Server::write_pending() {
    // A write may queue another connection's (a close that others are told of): the one
    // running takes those too, from a second list that keeps its capacity.
    if (writing_pending_) return;
    writing_pending_ = true;
    while (!pending_writes_.empty()) {
        writing_now_.swap(pending_writes_);
        for (Connection* connection : writing_now_)
            connection->write_queued();
        writing_now_.clear();
    }
    writing_pending_ = false;
}

void Server::forget(Connection* connection) {
    auto found = per_address_.find(connection->address());
    if (found != per_address_.end() && --found->second <= 0) per_address_.erase(found);
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->get() != connection) continue;
        // The connection may be running the member that called this: let it finish first.
        asio::post(loop_, [keep = *it] {});
        connections_.erase(it);
        break;
    }
    keep_spare(); // the descriptor just freed
    if (stopping_) finish_shutdown_when_quiet();
}

void Server::begin_shutdown() {
    if (stopping_) return;
    stopping_ = true;
    net::error_code ignored;
    telnet_.close(ignored);
    link_.close(ignored);
    rlogin_.close(ignored);
    if (ssh_) ssh_->stop();
    if (web_) web_->stop();
    signals_.cancel(ignored);
    log_timer_.cancel();
    telnet_pause_.cancel();
    link_pause_.cancel();
    rlogin_pause_.cancel();
    auto everyone = connections_;
    for (const auto& connection : everyone)
        connection->announce_shutdown();
    shutdown_timer_.expires_after(config_.shutdown_grace + std::chrono::milliseconds(500));
    shutdown_timer_.async_wait([this](const net::error_code& ec) {
        if (!ec) finish_shutdown();
    });
    finish_shutdown_when_quiet();
}

void Server::finish_shutdown_when_quiet() {
    if (connections_.empty()) asio::post(loop_, [this] { finish_shutdown(); });
}

void Server::finish_shutdown() {
    if (finished_) return;
    finished_ = true;
    shutdown_timer_.cancel();
    auto everyone = connections_;
    for (const auto& connection : everyone)
        connection->close(CloseReason::shutdown);
    Runtime::instance().shutdown_modules();
    flush_repeated(true);
    log_line(LogLevel::info, "host stopped");
    // A connection closed with a socket operation pending holds a share of itself until the
    // operation's aborted handler has run; those of the closes above, and of any forced in
    // this same turn, are queued already. The loop stops after them, or they would leak.
    asio::post(loop_, [this] { loop_.stop(); });
}

} // namespace bbs::server
