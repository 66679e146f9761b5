// Code page 437 and Unicode: the byte set of module texts, and the characters that terminals
// and the desktop client show.
//
// Bytes below 0x80 are ASCII and stay themselves, control codes included (CR, ESC, the reply
// marker 0x01...), so that conversion never changes what a text does on a terminal. Bytes from
// 0x80 to 0xFF are the accented letters, frame and block characters and symbols of the set.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The Unicode code point that a CP437 byte shows.
char32_t cp437_to_unicode(unsigned char byte);
// The CP437 byte of a code point, or -1 when the set has none. ASCII (below 0x80) maps to
// itself; the pictures CP437 draws for control codes are not taken back (they would act as
// controls), so U+263A and the like have no form here.
int unicode_to_cp437(char32_t code_point);

// Appends the UTF-8 form of CP437 text to out.
void append_cp437_as_utf8(std::string& out, std::string_view cp437);
std::string cp437_to_utf8(std::string_view cp437);

// CP437 bytes of UTF-8 text (what a UTF-8 terminal typed): a character the set lacks, or a
// malformed byte, becomes replacement; control codes below 0x80 stay themselves.
std::string utf8_to_cp437(std::string_view utf8, char replacement = '?');

// Decodes the UTF-8 character at text[pos] and moves pos past it. False (pos unchanged) for a
// malformed sequence: truncated, overlong, a surrogate, above U+10FFFF or a stray continuation.
bool next_utf8(std::string_view text, size_t& pos, char32_t& code_point);
