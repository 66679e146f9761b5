// The client link's frames: building the frames the client sends and decoding what the host sends.
#pragma once
#include "wire/link_frames.h"

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace frames {

// Everything after the 4-byte length: the kind byte and the payload.
constexpr uint32_t MAX_FRAME_LENGTH = wire::MAX_FRAME;
constexpr int HEADER_SIZE = int(wire::LENGTH_BYTES);
constexpr int REQUEST_ID_SIZE = 4;

// The shared kinds, typed for the client's own code.
enum class Kind : uint8_t {
    Login = wire::kind::LOGIN,
    RegApp = wire::kind::REGAPP,
    UnrApp = wire::kind::UNRAPP,
    Command = wire::kind::COMMAND,
    Data = wire::kind::DATA,
    Bye = wire::kind::BYE,
    LoginOk = wire::kind::LOGIN_OK,
    LoginFailed = wire::kind::LOGIN_FAILED,
    RegAppOk = wire::kind::REGAPP_OK,
    RegAppFailed = wire::kind::REGAPP_FAILED,
    ReplyText = wire::kind::REPLY_TEXT,
    ReplyBinary = wire::kind::REPLY_BINARY,
    Refused = wire::kind::REFUSED,
    Event = wire::kind::EVENT,
    Error = wire::kind::ERROR,
};

struct Frame {
    Kind kind{};
    QByteArray payload;
};

// A whole frame for the wire; empty when the payload does not fit one frame.
QByteArray encodeFrame(Kind kind, const QByteArray& payload);

QByteArray loginFrame(const QByteArray& user, const QByteArray& password);
QByteArray regappFrame(const QByteArray& name);
QByteArray commandFrame(uint32_t id, const QByteArray& command);
// Empty when the command is longer than 65,535 bytes or the whole does not fit one frame.
QByteArray dataFrame(uint32_t id, const QByteArray& command, const QByteArray& data);

uint32_t readUint32(const char* bytes);
void appendUint32(QByteArray& out, uint32_t value);

// Host-to-client frame decoder that does no I/O. Bytes go in with feed(); next() hands out one
// complete frame at a time. A bad length, an unknown kind or a payload too short for its kind
// makes the decoder fail for good: the connection must be closed.
class FrameDecoder {
  public:
    enum class Status { Good, NeedMore, Bad };

    void feed(const QByteArray& bytes);
    Status next(Frame& out);
    bool failed() const { return failed_; }
    // Bytes held for a frame not yet complete; never more than one frame's header and body.
    qsizetype buffered() const { return buffer_.size(); }

  private:
    QByteArray buffer_;
    bool failed_ = false;
};

bool knownHostKind(Kind kind);
// Whether a host frame of this kind may carry this payload.
bool validHostFrame(Kind kind, qsizetype payloadSize);

} // namespace frames
