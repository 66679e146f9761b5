// The network side of bbshost: the two listeners, the connections, lines, the end-of-turn step
// and shutdown.
#pragma once
#include "core/runtime.h"
#include "server/config.h"
#include "server/sign_in_throttle.h"

#include "boost_asio.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bbs::server {

class AccountStore;
class Connection;
class HashPool;
class SshListener;
class WebListener;

class Server {
  public:
    Server(asio::io_context& loop, const ServerConfig& config, AccountStore& accounts,
           HashPool& hashes);
    ~Server();

    // Binds both listeners and starts accepting; SIGTERM and SIGINT begin the shutdown, SIGHUP
    // reopens the log file. False with the reason when a listener cannot be bound.
    bool start(std::string& error);
    // Stops accepting, says goodbye to every user, hangs them up, shuts the modules down and
    // lets the loop end. Safe to call more than once.
    void begin_shutdown();
    bool stopping() const { return stopping_; }

    // Lines: a connection that signs in holds one before it has a channel, so that a sign-in
    // that succeeds always finds a channel free.
    bool reserve_line();
    void release_line();
    void forget(Connection* connection); // the connection has closed
    // Counts a new connection against its address's limit and starts it, or has it turn the
    // caller away (too many from the address, a lock-out); what names the way in for the log.
    // A trusted board's nodes all call from the board's address, so only the lines limit them.
    void admit(std::shared_ptr<Connection> connection, const std::string& what, bool board = false);

    // The end of a turn of the loop, after every handler that was ready when it began: one
    // step (end_of_turn) as an event loop's hook before it sleeps. The three calls below hand
    // it their work.
    //
    // Writes the connection's queued output: the first of a turn at once, so that a quiet host
    // answers without delay; the rest at the end of the turn, at most MAX_WRITES_HELD waiting.
    // A busy host's peers are then woken once for a burst of replies instead of once for each,
    // which would otherwise take much of the host's time in the kernel.
    // The connection stays alive until the step has run: its close posts the release of the
    // server's share after the step.
    void write_soon(Connection* connection);
    // The connection reads again at the end of the turn, after the writes.
    void read_soon(Connection* connection);
    // A plain send that took all its bytes: the connection's written() runs at the turn's end,
    // after its reads, as one step for all of them rather than one posted handler each.
    void written_soon(Connection* connection);
    // The runtime wants its safe point (status events due, closes requested).
    void want_safe_point();
    // The runtime asked for this connection's close; it is carried out after the safe point,
    // never inside it, since a close hangs the channel up and changes the runtime's table.
    void close_soon(std::shared_ptr<Connection> connection, CloseReason why);

    const ServerConfig& config() const { return config_; }
    AccountStore& accounts() { return accounts_; }
    HashPool& hashes() { return hashes_; }
    SignInThrottle& throttle() { return throttle_; }
    asio::io_context& loop() { return loop_; }

    // For another listener (SSH, web): binds and logs like the host's own.
    bool bind(asio::ip::tcp::acceptor& acceptor, const ListenAddress& where, const char* what,
              std::string& error);

    // The ways in, each told that all lines are busy in its own way.
    enum class Wire { telnet, link, rlogin, ssh, web };
    // One accept's outcome, for every listener: the caller goes to `admit`, or, when the
    // connections have taken the descriptors the host lets them have, is told that all lines are
    // busy. Out of descriptors, the spare one lets the caller first in the listen queue be told
    // so too. False when accepting failed otherwise: the listener waits before it tries again.
    bool take_accepted(const net::error_code& ec, asio::ip::tcp::socket socket,
                       asio::ip::tcp::acceptor& acceptor, Wire wire,
                       const std::function<void(asio::ip::tcp::socket)>& admit);
    // Lets a caller go once its refusal is written: what it still sends is read until it hangs
    // up, a second at most, so that the close does not reset the connection before the
    // refusal is read (an SSH client sends its key exchange first, a web client its request).
    // A caller told its session is over hangs up itself: the host's end stays open until then.
    enum class HangUp { now, after_peer };
    void let_go(asio::ip::tcp::socket socket, HangUp hang_up = HangUp::now);
    // Counted by address (host_log.h): a caller turned away for want of a descriptor.
    static void log_out_of_descriptors(Wire wire, const std::string& address);

  private:
    static std::string wire_name(Wire wire); // for the log
    bool out_of_descriptors() const;
    // Out of descriptors, the spare one is given up so that the caller first in the listen
    // queue is told that every line is busy instead of waiting there unanswered; it is taken
    // again once a connection has closed. False when there is no spare or no caller.
    bool turn_away(asio::ip::tcp::acceptor& acceptor, Wire wire);
    void turn_away(asio::ip::tcp::socket socket, Wire wire);
    void accept(asio::ip::tcp::acceptor& acceptor, Wire wire);
    void admit(asio::ip::tcp::socket socket, Wire wire);
    void keep_spare();
    asio::steady_timer& pause_of(Wire wire); // the wait after a failed accept
    void wait_for_signal();
    void flush_log_soon(); // the counted log lines' summaries, once a second
    void finish_shutdown_when_quiet();
    void finish_shutdown();
    void want_end_of_turn();
    void end_of_turn();
    void write_pending();

    asio::io_context& loop_;
    const ServerConfig& config_;
    AccountStore& accounts_;
    HashPool& hashes_;
    SignInThrottle throttle_;
    asio::ip::tcp::acceptor telnet_;
    asio::ip::tcp::acceptor link_;
    asio::ip::tcp::acceptor rlogin_; // open with a port and at least one board
    std::unique_ptr<SshListener> ssh_;
    std::unique_ptr<WebListener> web_; // when its port is set
    asio::signal_set signals_;
    asio::steady_timer shutdown_timer_;
    asio::steady_timer log_timer_;
    asio::steady_timer telnet_pause_, link_pause_, rlogin_pause_; // accepting failed: the retry
    int spare_ = -1; // the descriptor held back (see turn_away)
    // Connections past the open-file limit less the reserve are turned away at once.
    static constexpr unsigned DESCRIPTOR_RESERVE = 64;
    std::optional<size_t> connection_limit_;
    std::set<std::shared_ptr<Connection>> connections_;
    static constexpr size_t MAX_WRITES_HELD = 16;
    std::vector<Connection*> pending_writes_, writing_now_; // the second keeps its capacity
    std::vector<Connection*> pending_reads_, reading_now_;
    std::vector<Connection*> pending_written_, written_now_;
    std::vector<std::pair<std::shared_ptr<Connection>, CloseReason>> pending_closes_;
    bool end_posted_ = false;     // end_of_turn is posted and has not begun
    bool holding_writes_ = false; // this turn wrote once already, or its end is running
    bool safe_point_due_ = false;
    bool writing_pending_ = false; // write_pending runs
    std::map<std::string, int> per_address_;
    int reserved_ = 0;
    bool stopping_ = false;
    bool finished_ = false;
};

} // namespace bbs::server
