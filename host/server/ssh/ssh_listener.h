// The SSH listener: host keys, libssh's server side, the connections still signing in, and
// the workers that run the key exchanges off the event loop.
#pragma once
#include "boost_asio.h"

#include <libssh/server.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bbs::server {

class Server;

// A caller turned away before any handshake: the version string, then a disconnect message in
// the clear, which the protocol allows before the key exchange. OpenSSH and PuTTY show its
// text to the user; a line ahead of the version string they only log.
std::string ssh_refusal(std::string_view text);

// What the listener and its sessions share; it lives as long as the last session.
class SshShared {
  public:
    SshShared(asio::io_context& loop, ssh_bind bind, int workers);
    ~SshShared(); // stop(), and the bind freed
    SshShared(const SshShared&) = delete;
    SshShared& operator=(const SshShared&) = delete;

    // Runs the job on a worker; false once stopped. A job posts its own result to the loop,
    // and drops every reference it holds before it returns.
    bool run(std::function<void()> job);
    void stop(); // jobs not begun are dropped

    asio::io_context& loop;
    ssh_bind bind;
    int unauthenticated = 0; // in the handshake or signing in

  private:
    void work();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class SshListener {
  public:
    SshListener(Server& server, asio::io_context& loop);
    ~SshListener();

    // Makes the host keys that are missing, reads them, logs their fingerprints, binds and
    // starts accepting. False with the reason.
    bool start(std::string& error);
    void stop(); // no more connections; the workers end

  private:
    void accept();

    Server& server_;
    asio::io_context& loop_;
    asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<SshShared> shared_;
};

} // namespace bbs::server
