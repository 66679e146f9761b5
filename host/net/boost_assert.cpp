// Boost's assertions in a checked build, reported and fatal as assert() makes them, with one
// exception: an assertion that Boost itself removed as wrong. Beast's WebSocket read, resumed
// after a close of ours has written its frame, expects only operation_aborted, but a peer's
// reset or the stream's time-out arrive there too (Beast issue 2264, mended in Boost 1.81;
// Debian 12 has 1.74). Without this, any such caller would end a checked host.
#include <boost/assert.hpp>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

bool removed_upstream(std::string_view expr, std::string_view file) {
    return expr == "ec == net::error::operation_aborted" &&
           file.ends_with("boost/beast/websocket/impl/read.hpp");
}

} // namespace

namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
    if (removed_upstream(expr, file)) return;
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed.\n", file, line, function, expr);
    std::abort();
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file,
                          long line) {
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed: %s\n", file, line, function, expr,
                 msg);
    std::abort();
}

} // namespace boost
