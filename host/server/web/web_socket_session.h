// A caller on the web listener's WebSocket, once the upgrade is accepted: the terminal page's
// messages (binary: keys one way and terminal bytes the other; text: "resize COLUMNS ROWS"), or
// with the telnet subprotocol a telnet stream in binary messages, decoded as telnet's is.
#pragma once
#include "server/connection.h"
#include "server/web/beast.h"

#include <memory>
#include <string>

namespace bbs::server {

// On the bare socket: the WebSocket keeps its own time limits, and the HTTP stream's timers
// would only cost each read and write.
using PlainWebSocket = beast::websocket::stream<asio::ip::tcp::socket>;
using TlsWebSocket = beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

enum class WebWire { terminal, telnet };

// The largest message a caller may send; a longer one closes the connection.
constexpr size_t WEB_MESSAGE_LIMIT = 8 * 1024;

// The connection for an accepted WebSocket, not yet admitted (Server::admit starts it).
std::shared_ptr<Connection> make_web_socket_session(Server& server, PlainWebSocket ws,
                                                    std::string address, WebWire wire);
std::shared_ptr<Connection> make_web_socket_session(Server& server, TlsWebSocket ws,
                                                    std::string address, WebWire wire);

// The page's text message for its window size; false for anything else.
bool parse_resize(std::string_view message, int& columns, int& rows);

} // namespace bbs::server
