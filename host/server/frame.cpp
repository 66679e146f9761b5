// The client link's frame codec (see frame.h).
#include "server/frame.h"

#include <algorithm>

namespace bbs::server {

// Built on the first call and kept until the program ends, so a FrameDecoder, which holds only a
// reference to its set, can be given this one.
const std::set<uint8_t>& client_kinds() {
    static const std::set<uint8_t> kinds(wire::CLIENT_KINDS.begin(), wire::CLIENT_KINDS.end());
    return kinds;
}

const std::set<uint8_t>& host_kinds() {
    static const std::set<uint8_t> kinds(wire::HOST_KINDS.begin(), wire::HOST_KINDS.end());
    return kinds;
}

// Marks the decoder spent, so feed_each refuses all later input. With the buffer emptied,
// partial() no longer reports a frame under way. Returns false so that next can return the call
// itself.
bool FrameDecoder::fail(std::string& error, std::string why) {
    error = std::move(why);
    failed_ = true;
    buffer_.clear();
    return false;
}

// Resumes wherever the last call stopped, going by length_ and the size of buffer_. False means
// either that more bytes are needed or that the stream is broken; only bad tells feed_each which.
bool FrameDecoder::next(std::string_view& bytes, uint8_t& kind, std::string_view& payload,
                        std::string& error, bool& bad) {
    // Fills buffer_ to up_to bytes in total and no further, leaving the rest for the next stage or
    // frame. With 3 bytes held, up_to 4 and 10 arriving, it takes 1 and leaves 9. buffer_ must not
    // already be longer than up_to, or the subtraction wraps.
    auto gather = [&](size_t up_to) {
        size_t take = std::min(bytes.size(), up_to - buffer_.size());
        buffer_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        return buffer_.size() == up_to;
    };
    constexpr size_t LENGTH = wire::LENGTH_BYTES, KIND_AT = LENGTH;
    if (bytes.empty()) return false;
    // Zero can stand for a length not yet read because no valid frame has it.
    if (length_ == 0) {
        // The length is judged on its own four bytes: a peer that sends no more must not
        // hold the connection open until a deadline.
        if (!gather(LENGTH)) return false;
        length_ = get_u32(buffer_);
        if (length_ == 0 || length_ > MAX_FRAME) {
            bad = true;
            return fail(error, "frame length " + std::to_string(length_) + " outside 1.." +
                                   std::to_string(MAX_FRAME));
        }
    }
    // True only until the kind byte is in, so a payload arriving in pieces does not have its kind
    // judged again.
    if (buffer_.size() == KIND_AT) {
        if (!gather(KIND_AT + 1)) return false;
        auto k = static_cast<uint8_t>(buffer_[KIND_AT]);
        if (accepted_.count(k) == 0) {
            bad = true;
            return fail(error, "unknown frame kind " + std::to_string(k));
        }
    }
    // The length counts the kind byte: length 3 means 7 bytes in all, 4 of length, 1 of kind and 2
    // of payload. With length 1 nothing more is needed and the payload is empty.
    if (!gather(LENGTH + size_t{length_})) return false;
    kind = static_cast<uint8_t>(buffer_[KIND_AT]);
    payload = std::string_view(buffer_).substr(KIND_AT + 1);
    return true;
}

// The payload is copied because its view ends with the callback. Frames completed before an error
// stay in out.
bool FrameDecoder::feed(std::string_view bytes, std::vector<Frame>& out, std::string& error) {
    return feed_each(
        bytes,
        [&out](uint8_t kind, std::string_view payload) {
            out.push_back({kind, std::string(payload)});
            return true;
        },
        error);
}

// A 3-byte payload is written with length 4. The size is not checked here: above MAX_FRAME - 1 the
// decoder refuses the frame.
void append_frame(std::string& out, uint8_t k, std::string_view payload) {
    put_u32(out, static_cast<uint32_t>(payload.size() + 1));
    out.push_back(static_cast<char>(k));
    out.append(payload);
}

void put_u32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
}

void put_u16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

// The caller makes sure of four bytes. The unsigned cast keeps a byte from 0x80 up from being
// sign-extended over the higher ones.
uint32_t get_u32(std::string_view bytes) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

uint16_t get_u16(std::string_view bytes) {
    return static_cast<uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) |
                                 static_cast<unsigned char>(bytes[1]));
}

std::string encode_frame(uint8_t k, std::string_view payload) {
    std::string out;
    out.reserve(5 + payload.size());
    append_frame(out, k, payload);
    return out;
}

// Splits at the first NUL, so a user id cannot contain one but a password can. Either part may be
// empty.
std::optional<LoginPayload> parse_login(std::string_view payload) {
    size_t nul = payload.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    return LoginPayload{std::string(payload.substr(0, nul)), std::string(payload.substr(nul + 1))};
}

std::optional<CommandView> view_command(std::string_view payload) {
    if (payload.size() < 4) return std::nullopt;
    return CommandView{get_u32(payload), payload.substr(4), {}};
}

// Request id (4 bytes), command length (2), command, data. With 12 bytes and a command length of
// 4, the command is bytes 6 to 9 and the data the last 2. The size test comes first so that size -
// 6 cannot wrap.
std::optional<CommandView> view_data(std::string_view payload) {
    if (payload.size() < 6) return std::nullopt;
    size_t command_length = get_u16(payload.substr(4));
    if (payload.size() - 6 < command_length) return std::nullopt;
    return CommandView{get_u32(payload), payload.substr(6, command_length),
                       payload.substr(6 + command_length)};
}

std::optional<CommandPayload> parse_command(std::string_view payload) {
    auto v = view_command(payload);
    if (!v) return std::nullopt;
    return CommandPayload{v->request_id, std::string(v->command), {}};
}

std::optional<CommandPayload> parse_data(std::string_view payload) {
    auto v = view_data(payload);
    if (!v) return std::nullopt;
    return CommandPayload{v->request_id, std::string(v->command), std::string(v->data)};
}

std::string login_payload(std::string_view user_id, std::string_view password) {
    std::string out(user_id);
    out.push_back('\0');
    out.append(password);
    return out;
}

std::string command_payload(uint32_t request_id, std::string_view command) {
    std::string out;
    put_u32(out, request_id);
    out.append(command);
    return out;
}

// The length field and the command are cut at the same 65535 bytes, so the data still begins where
// view_data looks for it.
std::string data_payload(uint32_t request_id, std::string_view command, std::string_view data) {
    std::string out;
    put_u32(out, request_id);
    put_u16(out, static_cast<uint16_t>(std::min<size_t>(command.size(), 0xFFFF)));
    out.append(command.substr(0, 0xFFFF));
    out.append(data);
    return out;
}

} // namespace bbs::server
