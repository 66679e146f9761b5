// Frame building and decoding for the client link; every length is checked before it is used.
#include "hostclient/frame.h"

namespace frames {

// Reads big-endian: bytes 00 00 01 02 give 258. The unsigned view stops a byte of 0x80 or more
// from being sign-extended into the higher bits. The caller must have four bytes ready.
uint32_t readUint32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

void appendUint32(QByteArray& out, uint32_t value) {
    out.append(char((value >> 24) & 0xFF));
    out.append(char((value >> 16) & 0xFF));
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

// The length on the wire counts the kind byte but not itself, so a 10-byte payload is announced as
// 11 and takes HEADER_SIZE + 11 bytes. The limit is tested before the length is narrowed to 32
// bits.
QByteArray encodeFrame(Kind kind, const QByteArray& payload) {
    const qsizetype length = payload.size() + 1;
    if (length > qsizetype(MAX_FRAME_LENGTH)) return {};
    QByteArray out;
    out.reserve(HEADER_SIZE + length);
    appendUint32(out, uint32_t(length));
    out.append(char(kind));
    out.append(payload);
    return out;
}

QByteArray loginFrame(const QByteArray& user, const QByteArray& password) {
    QByteArray payload = user;
    payload.append('\0');
    payload.append(password);
    return encodeFrame(Kind::Login, payload);
}

QByteArray regappFrame(const QByteArray& name) {
    return encodeFrame(Kind::RegApp, name);
}

QByteArray commandFrame(uint32_t id, const QByteArray& command) {
    QByteArray payload;
    appendUint32(payload, id);
    payload.append(command);
    return encodeFrame(Kind::Command, payload);
}

// The two-byte command length tells where the command ends and the data begins. A 300-byte command
// is announced as 01 2C.
QByteArray dataFrame(uint32_t id, const QByteArray& command, const QByteArray& data) {
    if (command.size() > 0xFFFF) return {};
    QByteArray payload;
    appendUint32(payload, id);
    payload.append(char((command.size() >> 8) & 0xFF));
    payload.append(char(command.size() & 0xFF));
    payload.append(command);
    payload.append(data);
    return encodeFrame(Kind::Data, payload);
}

bool knownHostKind(Kind kind) {
    return wire::is_host_kind(uint8_t(kind));
}

// A refusal is the bare request id, hence the exact size. Kinds that only the client sends fall to
// the default and are rejected.
bool validHostFrame(Kind kind, qsizetype payloadSize) {
    switch (kind) {
    case Kind::LoginOk:
    case Kind::ReplyText:
    case Kind::ReplyBinary: return payloadSize >= REQUEST_ID_SIZE;
    case Kind::Refused: return payloadSize == REQUEST_ID_SIZE;
    case Kind::LoginFailed:
    case Kind::RegAppOk:
    case Kind::RegAppFailed:
    case Kind::Event:
    case Kind::Error: return true;
    default: return false;
    }
}

void FrameDecoder::feed(const QByteArray& bytes) {
    if (!failed_) buffer_.append(bytes);
}

// The length is judged before the body is waited for, so an oversized claim fails at once instead
// of filling the buffer. Use out only after Good.
FrameDecoder::Status FrameDecoder::next(Frame& out) {
    if (failed_) return Status::Bad;
    if (buffer_.size() < HEADER_SIZE) return Status::NeedMore;
    const uint32_t length = readUint32(buffer_.constData());
    if (length == 0 || length > MAX_FRAME_LENGTH) {
        failed_ = true;
        buffer_.clear();
        return Status::Bad;
    }
    // An unknown kind fails as soon as its byte is here, before the body is waited for.
    if (buffer_.size() > HEADER_SIZE && !knownHostKind(Kind(uint8_t(buffer_[HEADER_SIZE])))) {
        failed_ = true;
        buffer_.clear();
        return Status::Bad;
    }
    if (buffer_.size() < HEADER_SIZE + qsizetype(length)) return Status::NeedMore;
    out.kind = Kind(uint8_t(buffer_[HEADER_SIZE]));
    // The length includes the kind byte already taken, so the payload is one byte shorter; length
    // 1 gives an empty payload.
    out.payload = buffer_.mid(HEADER_SIZE + 1, qsizetype(length) - 1);
    buffer_.remove(0, HEADER_SIZE + qsizetype(length));
    if (!validHostFrame(out.kind, out.payload.size())) {
        failed_ = true;
        buffer_.clear();
        return Status::Bad;
    }
    return Status::Good;
}

} // namespace frames
