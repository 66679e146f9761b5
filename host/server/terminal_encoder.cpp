// What a terminal receives of the host's CP437 output (see terminal_encoder.h).
#include "server/terminal_encoder.h"

#include "wire/cp437.h"

namespace bbs::server {

void TerminalEncoder::encode(std::string_view cp437, std::string& out) {
    for (char c : cp437) {
        bool was_cr = after_cr_;
        after_cr_ = false;
        if (c == '\n' && was_cr) continue; // its CR already carried it
        if (c == '\r') {
            out += "\r\n";
            after_cr_ = true;
        } else if (utf8_ && static_cast<unsigned char>(c) >= 0x80) {
            append_cp437_as_utf8(out, std::string_view(&c, 1));
        } else {
            out.push_back(c);
        }
    }
}

} // namespace bbs::server
