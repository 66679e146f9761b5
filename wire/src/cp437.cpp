// The CP437 table and the conversions between CP437 bytes, Unicode and UTF-8.
#include "wire/cp437.h"

#include <cstdint>

namespace {

// Code points of the bytes 0x80 to 0xFF.
constexpr char16_t HIGH_HALF[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // F8
};

// Three bytes are the longest form needed, since the code points come from ASCII or a table of
// 16-bit values. For example 0xC7 becomes C3 87, and 0x2591 becomes E2 96 91.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

char32_t cp437_to_unicode(unsigned char byte) {
    return byte < 0x80 ? char32_t{byte} : char32_t{HIGH_HALF[byte - 0x80]};
}

// Searches the table by value and turns the index back into a byte: 0xE9 stands at index 2 and
// gives 0x82. The result is an int so that -1 stays distinct from the byte 0xFF.
int unicode_to_cp437(char32_t code_point) {
    if (code_point < 0x80) return static_cast<int>(code_point);
    for (int i = 0; i < 128; ++i)
        if (HIGH_HALF[i] == code_point) return 0x80 + i;
    return -1;
}

void append_cp437_as_utf8(std::string& out, std::string_view cp437) {
    for (char c : cp437)
        append_utf8(out, cp437_to_unicode(static_cast<unsigned char>(c)));
}

std::string cp437_to_utf8(std::string_view cp437) {
    std::string out;
    // A lower bound: bytes from 0x80 up grow to two or three, and the string then extends itself.
    out.reserve(cp437.size());
    append_cp437_as_utf8(out, cp437);
    return out;
}

std::string utf8_to_cp437(std::string_view utf8, char replacement) {
    std::string out;
    // Enough for any input, as each step consumes at least one byte and adds exactly one.
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t cp = 0;
        if (!next_utf8(utf8, pos, cp)) {
            // next_utf8 left pos where it was, so the step is made here or the loop would not end.
            // A cut-off E2 82 gives two replacements, while the complete E2 82 AC, a character the
            // set lacks, gives one.
            ++pos; // one malformed byte, one replacement
            out += replacement;
            continue;
        }
        int byte = unicode_to_cp437(cp);
        out += byte < 0 ? replacement : static_cast<char>(byte);
    }
    return out;
}

bool next_utf8(std::string_view text, size_t& pos, char32_t& code_point) {
    if (pos >= text.size()) return false;
    auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        code_point = lead;
        ++pos;
        return true;
    }
    // The lead byte tells how many continuation bytes follow; 0x80 to 0xBF gives 0, a stray
    // continuation.
    size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (extra == 0 || lead > 0xF4 || extra >= text.size() - pos) return false;
    // Keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for one, two or three further bytes.
    // E2 82 AC starts with 2, goes to 0x82 and ends as 0x20AC.
    char32_t cp = lead & (0x3F >> extra);
    for (size_t i = 1; i <= extra; ++i) {
        auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr char32_t SMALLEST[4] = {0, 0x80, 0x800, 0x10000};
    // SMALLEST holds the least value that needs each length, so C1 81, which would decode to 0x41,
    // is refused as overlong.
    if (cp < SMALLEST[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // The outputs are written only after the last check, which keeps pos unchanged on failure.
    code_point = cp;
    pos += extra + 1;
    return true;
}
