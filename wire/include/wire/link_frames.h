// The client link's frame layout as host and client both read it: the bound, the kinds, and
// which side sends each.
//
// A frame is LENGTH_BYTES of big-endian length n (1 .. MAX_FRAME), then n bytes: one kind byte
// and the payload. Each side keeps its own codec; only these facts are shared.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace wire {

constexpr size_t LENGTH_BYTES = 4;
constexpr uint32_t MAX_FRAME = 65536; // the kind byte and the payload

namespace kind {
// Client to host.
constexpr uint8_t LOGIN = 0x01, REGAPP = 0x02, UNRAPP = 0x03, COMMAND = 0x04, DATA = 0x05,
                  BYE = 0x06;
// Host to client.
constexpr uint8_t LOGIN_OK = 0x81, LOGIN_FAILED = 0x82, REGAPP_OK = 0x83, REGAPP_FAILED = 0x84,
                  REPLY_TEXT = 0x85, REPLY_BINARY = 0x86, REFUSED = 0x87, EVENT = 0x88,
                  ERROR = 0x89;
} // namespace kind

constexpr std::array<uint8_t, 6> CLIENT_KINDS = {kind::LOGIN,   kind::REGAPP, kind::UNRAPP,
                                                 kind::COMMAND, kind::DATA,   kind::BYE};
constexpr std::array<uint8_t, 9> HOST_KINDS = {
    kind::LOGIN_OK,     kind::LOGIN_FAILED, kind::REGAPP_OK, kind::REGAPP_FAILED, kind::REPLY_TEXT,
    kind::REPLY_BINARY, kind::REFUSED,      kind::EVENT,     kind::ERROR};

// What a host accepts.
constexpr bool is_client_kind(uint8_t k) {
    return std::find(CLIENT_KINDS.begin(), CLIENT_KINDS.end(), k) != CLIENT_KINDS.end();
}
// What a client accepts.
constexpr bool is_host_kind(uint8_t k) {
    return std::find(HOST_KINDS.begin(), HOST_KINDS.end(), k) != HOST_KINDS.end();
}

} // namespace wire
