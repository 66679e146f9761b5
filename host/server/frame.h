// The client link's frames: length-prefixed, kind-tagged, big-endian; a pure codec, no I/O.
//
// A frame is a 4-byte big-endian length n (1 .. MAX_FRAME), one kind byte and n - 1 payload
// bytes (wire/link_frames.h, shared with the client). The decoder judges the length as soon as its
// four bytes are in and the kind on its own byte, before it keeps any payload, so a hostile length
// never causes an allocation or a wait.
#pragma once
#include "wire/link_frames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bbs::server {

using wire::MAX_FRAME;
namespace kind = wire::kind;

const std::set<uint8_t>& client_kinds(); // what a host accepts
const std::set<uint8_t>& host_kinds();   // what a client accepts

struct Frame {
    uint8_t kind = 0;
    std::string payload;
    bool operator==(const Frame&) const = default;
};

class FrameDecoder {
  public:
    explicit FrameDecoder(const std::set<uint8_t>& accepted) : accepted_(accepted) {}
    // Appends every complete frame to out. False on a bad length (0 or above MAX_FRAME, refused
    // on its four bytes alone) or an unknown kind, with the reason in error; the decoder is then
    // spent.
    bool feed(std::string_view bytes, std::vector<Frame>& out, std::string& error);
    // The same, handing each frame to on_frame(kind, payload) as it completes; the payload is
    // valid during the call only. on_frame returns false to stop (the rest is not decoded).
    template <class F> bool feed_each(std::string_view bytes, F&& on_frame, std::string& error);
    // True while part of a frame has arrived but not the whole of it (a truncated frame, when
    // the connection ends now).
    bool partial() const { return !buffer_.empty(); }

  private:
    bool fail(std::string& error, std::string why);
    // Takes bytes up to a whole frame; true with kind and payload set when one is complete.
    bool next(std::string_view& bytes, uint8_t& kind, std::string_view& payload, std::string& error,
              bool& bad);

    const std::set<uint8_t>& accepted_;
    std::string buffer_;
    uint32_t length_ = 0; // of the frame under way, once its four bytes are checked
    bool failed_ = false;
};

template <class F>
bool FrameDecoder::feed_each(std::string_view bytes, F&& on_frame, std::string& error) {
    if (failed_) {
        error = "frame stream already failed";
        return false;
    }
    uint8_t kind = 0;
    std::string_view payload;
    bool bad = false;
    while (next(bytes, kind, payload, error, bad)) {
        bool more = on_frame(kind, payload);
        buffer_.clear();
        length_ = 0;
        if (!more) return true;
    }
    return !bad;
}

std::string encode_frame(uint8_t kind, std::string_view payload);
// encode_frame appended to out.
void append_frame(std::string& out, uint8_t kind, std::string_view payload);
void put_u32(std::string& out, uint32_t value);
void put_u16(std::string& out, uint16_t value);
uint32_t get_u32(std::string_view bytes); // the first four bytes
uint16_t get_u16(std::string_view bytes); // the first two bytes

// The payloads of the client's frames; nullopt when the payload does not have the layout.
struct LoginPayload {
    std::string user_id, password;
};
struct CommandPayload {
    uint32_t request_id = 0;
    std::string command, data; // data only for DATA
};
std::optional<LoginPayload> parse_login(std::string_view payload);
std::optional<CommandPayload> parse_command(std::string_view payload);
// The same layouts as views into the payload.
struct CommandView {
    uint32_t request_id = 0;
    std::string_view command, data;
};
std::optional<CommandView> view_command(std::string_view payload);
std::optional<CommandView> view_data(std::string_view payload);
std::optional<CommandPayload> parse_data(std::string_view payload);

std::string login_payload(std::string_view user_id, std::string_view password);
std::string command_payload(uint32_t request_id, std::string_view command);
std::string data_payload(uint32_t request_id, std::string_view command, std::string_view data);

} // namespace bbs::server
