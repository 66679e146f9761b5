// bbsdoor's link to the host: the RLogin hello as a board's door server sends it, then the
// caller's bytes passed both ways until either side ends or the caller's time is up.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace bbs::door {

struct Caller {
    int in = 0, out = 1; // the same socket for a caller on comm type 2
    std::string name;
    bool ansi = false;
    long baud = 0;
    int columns = 80, rows = 24;
    bool terminal = false; // in is a terminal: its size follows SIGWINCH
    std::chrono::steady_clock::time_point ends;
};

struct HostAddress {
    std::string host = "127.0.0.1";
    uint16_t port = 2513;
    std::string client_user; // the board's secret, or its name
};

// Exit statuses: the call ended (either side, or the time), the host could not be reached or
// turned the call away.
constexpr int ENDED = 0;
constexpr int NO_HOST = 1;

// Connects, says hello and passes bytes until the end; what the caller should know of a
// failure is said to them, and one line on standard error for the board's log.
int relay(Caller& caller, const HostAddress& host);

// Writes all of it, waiting for room until the time given; false when the peer is gone or the
// time ran out first.
bool write_all(int fd, const char* data, size_t size, std::chrono::steady_clock::time_point until);

} // namespace bbs::door
