// What a terminal receives of the host's CP437 output: line ends made whole, UTF-8 when wanted.
//
// A CR that is not followed by LF becomes CR LF, also when the LF would only arrive with the
// next piece of output; for a UTF-8 terminal bytes from 0x80 up become their UTF-8 form. Telnet
// escaping (IAC doubling) is left to the telnet layer.
#pragma once
#include <string>
#include <string_view>

namespace bbs::server {

class TerminalEncoder {
  public:
    void set_utf8(bool on) { utf8_ = on; }
    bool utf8() const { return utf8_; }
    // Appends the terminal form of the CP437 bytes to out.
    void encode(std::string_view cp437, std::string& out);

  private:
    bool utf8_ = false;
    bool after_cr_ = false; // the last byte was a CR, already sent as CR LF
};

} // namespace bbs::server
