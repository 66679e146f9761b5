// Boost.Beast (HTTP, WebSocket) and Asio's SSL under the short names the web code uses; with
// boost_asio.h the only place that names Boost's namespace.
#pragma once
#include "boost_asio.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <string_view>

namespace beast = boost::beast;

namespace bbs::server {
// Beast's string_view is Boost's in this version.
inline std::string_view std_view(beast::string_view text) {
    return {text.data(), text.size()};
}
inline beast::string_view beast_view(std::string_view text) {
    return {text.data(), text.size()};
}
} // namespace bbs::server
