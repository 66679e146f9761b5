// Removes ANSI control sequences from a terminal's output (see escape_filter.h).
#include "server/escape_filter.h"

namespace bbs::server {
namespace {

constexpr unsigned char BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B, DEL = 0x7F;

bool starts_string(unsigned char byte) {
    return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

} // namespace

void EscapeFilter::set_on(bool on) {
    if (on == on_) return;
    on_ = on;
    state_ = State::text;
    length_ = 0;
}

void EscapeFilter::filter(std::string_view in, std::string& out) {
    if (!on_) {
        out.append(in);
        return;
    }
    for (char c : in)
        take(static_cast<unsigned char>(c), out);
}

void EscapeFilter::take(unsigned char byte, std::string& out) {
    if (state_ == State::text) {
        if (byte == ESC) {
            state_ = State::escape;
            length_ = 0;
        } else {
            out.push_back(static_cast<char>(byte));
        }
        return;
    }
    if (state_ == State::string || state_ == State::string_escape) {
        bool after_escape = state_ == State::string_escape;
        state_ = State::string;
        if (byte == BEL || byte == CAN || byte == SUB || (after_escape && byte == '\\')) {
            state_ = State::text; // the string's terminator, or its abandonment
        } else if (after_escape) {
            state_ = State::escape; // a new sequence ends the string
            length_ = 0;
            take_escape(byte, out);
        } else if (byte == ESC) {
            state_ = State::string_escape;
        } else if (++length_ > MAX_STRING) {
            state_ = State::text;
        }
        return;
    }
    // Inside ESC, its intermediates or CSI.
    if (byte == CAN || byte == SUB) {
        state_ = State::text;
        return;
    }
    if (byte == ESC) { // a new sequence in place of the unfinished one
        state_ = State::escape;
        length_ = 0;
        return;
    }
    if (byte < 0x20) {
        out.push_back(static_cast<char>(byte));
        return;
    }
    if (byte == DEL) return; // ignored inside a sequence
    if (++length_ > MAX_CONTROL) {
        state_ = State::text;
        out.push_back(static_cast<char>(byte));
        return;
    }
    switch (state_) {
    case State::escape: take_escape(byte, out); return;
    case State::intermediate:
    case State::csi: {
        // CSI's parameters run up to its final byte; after an intermediate any byte from 0x30 ends.
        unsigned char first_final = state_ == State::csi ? 0x40 : 0x30;
        if (byte >= first_final && byte <= 0x7E) {
            state_ = State::text;
        } else if (byte > 0x7E) {
            state_ = State::text; // no sequence after all: the character stands
            out.push_back(static_cast<char>(byte));
        }
        return;
    }
    default: return;
    }
}

void EscapeFilter::take_escape(unsigned char byte, std::string& out) {
    if (byte == ESC) {
        state_ = State::escape; // the first ESC stood alone
    } else if (byte == '[') {
        state_ = State::csi;
    } else if (starts_string(byte)) {
        state_ = State::string;
    } else if (byte >= 0x20 && byte <= 0x2F) {
        state_ = State::intermediate;
    } else if (byte >= 0x30 && byte <= 0x7E) {
        state_ = State::text; // ESC and one byte: ESC 7, ESC c, ESC M
    } else {
        state_ = State::text; // a lone ESC is dropped, the character after it is not
        out.push_back(static_cast<char>(byte));
    }
}

} // namespace bbs::server
