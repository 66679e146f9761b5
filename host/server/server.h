// The network side of bbshost: the two listeners, the connections, lines and shutdown.
#pragma once
#include "server/config.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace bbs::server {

class AccountStore;
class Connection;
class HashPool;

class Server {
  public:
    Server(asio::io_context& loop, const ServerConfig& config, AccountStore& accounts,
           HashPool& hashes);
    ~Server();

    // Binds both listeners and starts accepting; SIGTERM and SIGINT begin the shutdown. False
    // with the reason when a listener cannot be bound.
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
    // Writes the connection's queued output: the first of a turn of the loop at once, the rest
    // once every handler that is ready now has run, as an event loop writes its replies before
    // it sleeps. A busy host's peers are then woken once for a burst of replies instead of once
    // for each, which would otherwise take much of the host's time in the kernel.
    void write_soon(std::shared_ptr<Connection> connection);

    const ServerConfig& config() const { return config_; }
    AccountStore& accounts() { return accounts_; }
    HashPool& hashes() { return hashes_; }
    asio::io_context& loop() { return loop_; }

  private:
    bool bind(asio::ip::tcp::acceptor& acceptor, const ListenAddress& where, const char* what,
              std::string& error);
    void accept(asio::ip::tcp::acceptor& acceptor, bool link);
    void admit(asio::ip::tcp::socket socket, bool link);
    void finish_shutdown_when_quiet();
    void finish_shutdown();
    void write_pending();

    asio::io_context& loop_;
    const ServerConfig& config_;
    AccountStore& accounts_;
    HashPool& hashes_;
    asio::ip::tcp::acceptor telnet_;
    asio::ip::tcp::acceptor link_;
    asio::signal_set signals_;
    asio::steady_timer shutdown_timer_;
    std::set<std::shared_ptr<Connection>> connections_;
    static constexpr size_t MAX_WRITES_HELD = 16;
    std::vector<std::shared_ptr<Connection>> pending_writes_;
    bool turn_marked_ = false; // the end of this turn is posted
    std::map<std::string, int> per_address_;
    int reserved_ = 0;
    bool stopping_ = false;
    bool finished_ = false;
};

} // namespace bbs::server
