// Removes ANSI control sequences from output meant for a terminal that does not show them.
//
// A streaming filter: a sequence may be split across any number of calls. It takes CSI
// (ESC [ ... final), ESC with intermediates and a final byte (ESC ( B, ESC 7), and the string
// forms OSC, DCS, SOS, PM and APC up to BEL or ST. Other control bytes pass, as a terminal
// would act on them inside a sequence too; CAN and SUB abandon a sequence as they do there.
// A sequence longer than its bound is abandoned and what follows is text again, so a broken
// one cannot swallow the rest of a session. It works on the host's CP437 bytes, before their
// terminal form: there 0x80..0x9F are characters, not C1 controls.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace bbs::server {

class EscapeFilter {
  public:
    static constexpr size_t MAX_CONTROL = 64;  // CSI and ESC forms, in bytes after the ESC
    static constexpr size_t MAX_STRING = 1024; // OSC, DCS and the like

    // Off: bytes pass unchanged. A change starts afresh, outside any sequence.
    void set_on(bool on);
    bool on() const { return on_; }
    // Appends to out what remains of the bytes.
    void filter(std::string_view in, std::string& out);

  private:
    enum class State { text, escape, intermediate, csi, string, string_escape };
    void take(unsigned char byte, std::string& out);
    void take_escape(unsigned char byte, std::string& out);

    bool on_ = false;
    State state_ = State::text;
    size_t length_ = 0; // bytes of the current sequence so far
};

} // namespace bbs::server
