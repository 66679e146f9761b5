// A loopback port free at the moment of asking (see free_port.h).
#include "harness/free_port.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace harness {
namespace {

// Below the range the system hands out for outgoing connections: every client of every test
// running at the same time takes ports from there, and one of them could take ours.
uint16_t first_outgoing_port() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    range >> low;
    return low > 0 && low <= 65535 ? static_cast<uint16_t>(low) : 32768;
}

bool can_bind(uint16_t port, uint16_t* given) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                 ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    ::close(fd);
    if (bound) *given = ntohs(address.sin_port);
    return bound;
}

} // namespace

uint16_t free_port() {
    constexpr uint16_t LOWEST = 10000;
    uint16_t outgoing = first_outgoing_port();
    uint16_t port = 0;
    if (outgoing > LOWEST + 1000) {
        std::mt19937 pick(std::random_device{}());
        std::uniform_int_distribution<unsigned> among(LOWEST, outgoing - 1u);
        for (int tries = 0; tries < 64; ++tries)
            if (can_bind(static_cast<uint16_t>(among(pick)), &port)) return port;
    }
    if (can_bind(0, &port)) return port;
    throw std::runtime_error("no free loopback port");
}

} // namespace harness
