// The browser's way in: the terminal page over HTTP (or HTTPS) and its WebSocket, whose callers
// join the terminal dialogue like telnet's.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace bbs::server {

class Server;

class WebListener {
  public:
    // telnet_port: the telnet listener's port, for the page's text.
    WebListener(Server& server, uint16_t telnet_port);
    ~WebListener();
    WebListener(const WebListener&) = delete;
    WebListener& operator=(const WebListener&) = delete;

    // Loads the TLS certificate (when set), binds and starts accepting; false with the reason.
    bool start(std::string& error);
    // Stops accepting and ends the requests in progress; upgraded callers are the server's.
    void stop();

    struct State; // shared with the requests in progress, which may outlive the listener

  private:
    std::shared_ptr<State> state_;
};

} // namespace bbs::server
