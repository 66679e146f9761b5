// A loopback port free at the moment of asking, for a program's listener that cannot take port
// 0 and name what it got (another program may take it in between, so use it at once).
#pragma once
#include <cstdint>

namespace harness {

// Throws std::runtime_error when the system has no port to give.
uint16_t free_port();

} // namespace harness
