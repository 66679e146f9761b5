// End-to-end helpers for the web listener: a bbshost with it on a free port, and a WebSocket
// client on Beast (plain or TLS) whose every wait has a time limit.
#pragma once
#include "harness/free_port.h"
#include "host_process.h"

#include "server/web/beast.h"

#include <chrono>
#include <optional>
#include <string>

namespace bbs::test {

using server::beast_view;
using server::std_view;

using harness::free_port;

// A host with the web listener on a free port; settings as HostProcess takes them.
class WebHost {
  public:
    explicit WebHost(Settings settings = {}, std::string modules = {});
    bool start() { return host.start(); }
    uint16_t web_port; // before host, which is made with it
    HostProcess host;
};

// The game module, for settings' modules text.
std::string game_module();

struct WebSocketOptions {
    std::optional<std::string> origin =
        std::nullopt; // nullopt: the page's own, http://127.0.0.1:PORT
    bool send_origin = true;
    std::string subprotocol = {};
    bool tls = false;
    std::string path = "/ws";
    std::string forwarded_for = {}; // an X-Forwarded-For header, when not empty
};

class WebSocketClient {
  public:
    WebSocketClient(uint16_t port, WebSocketOptions options = {});
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    bool connected() const { return connected_; }
    const std::string& error() const { return error_; }
    int status() const { return status_; } // the upgrade answer's status (101 when accepted)
    const std::string& subprotocol() const { return subprotocol_; }

    bool send_keys(std::string_view bytes); // a binary message
    bool send_text(std::string_view text);
    // Reads messages until what has come (in all text received), the time is up or it closed.
    bool wait_for(const std::string& what, std::chrono::milliseconds wait = 10s);
    bool wait_closed(std::chrono::milliseconds wait = 10s);
    const std::string& received() const { return received_; }
    std::string take();  // received since the last take
    void close_socket(); // a tab closed: no close frame

  private:
    bool send(std::string_view bytes, bool text);
    net::error_code read_message(std::chrono::milliseconds wait); // into received_
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool connected_ = false;
    bool closed_ = false;
    int status_ = 0;
    std::string error_, subprotocol_, received_;
    size_t taken_ = 0;
};

// Signs in at the page's prompt and waits for the host menu.
bool web_sign_in(WebSocketClient& client, const std::string& user,
                 const std::string& password = TEST_PASSWORD);

// A raw HTTP exchange on loopback: what came back until the host closed or the time ran out.
struct RawAnswer {
    std::string text;
    bool closed = false;
};
// GET over TLS (any certificate): the whole answer, "" when it failed.
std::string tls_get(uint16_t port, const std::string& path);

RawAnswer raw_exchange(uint16_t port, const std::string& request,
                       std::chrono::milliseconds wait = 5s);

} // namespace bbs::test
