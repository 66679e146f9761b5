// Boost.Asio under the short name the code uses, so that the host's loop and Boost.Beast share
// one Asio. Only this header names the Boost namespace.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

namespace asio = boost::asio;

// Boost.Asio reports errors as Boost.System codes; this keeps the spelling in one place.
namespace net {
using error_code = boost::system::error_code;
}
