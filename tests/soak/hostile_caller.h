// Callers that behave as no client should, for the soak: they follow the host's prompts loosely
// and mix in what a broken or hostile client sends (stray telnet commands, bad frames, floods of
// keys, lines past any bound), stop reading for a while or for good, and hang up at a random
// moment, by a reset four times in ten. Each comes from an address of its own in 127.0.0.0/8,
// as callers from the Internet would, so that what the host keeps per address meets many.
#pragma once
#include "boost_asio.h"

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bbs::proof {

enum class Wire { telnet, link, web, ssh };
constexpr int WIRES = 4;

struct Ports {
    uint16_t telnet = 0, link = 0, web = 0, ssh = 0;
};

// What the callers did, for the report.
struct CallerTally {
    long connected = 0;
    std::array<long, WIRES> by_wire{};
    long signed_in = 0; // reached the host menu, or LOGIN_OK
    long in_game = 0;   // reached a game prompt, or REGAPP_OK
    long reset = 0;     // hung up with a reset rather than a close
    long closed_by_host = 0;
    // Link frames from the host that its own decoder refuses: a fault of the host's.
    long bad_frames = 0;
};

struct Callers {
    Callers(asio::io_context& loop, unsigned seed) : io(loop), random(seed) {}
    asio::io_context& io;
    std::mt19937 random;
    Ports ports;
    std::vector<std::string> users;
    std::string password;
    CallerTally tally;
    int live = 0; // callers connected or connecting
};

// Starts one caller on callers.io; it counts itself in callers.live until it has hung up.
void start_hostile_caller(Callers& callers);

} // namespace bbs::proof
