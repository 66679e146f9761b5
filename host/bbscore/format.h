// The typed printf-style formatter: the one place in the system where formats are interpreted.
//
// Arguments are typed: 16-bit integers (int16_t), 32-bit integers (int32_t), characters (char)
// and texts (const char*). Each conversion is checked against its argument: integer
// conversions without a length take int16_t, with "l" they take int32_t, "%c" takes char,
// "%s" takes a text. A conversion whose argument is missing or of another kind prints "?" and
// logs one warning; it never reads a wrong argument. Flags "-+ #0", widths and precisions
// (numbers or "*", which takes an int16_t) and "%%" are understood.
#pragma once
#include "api.h"
#include <cstddef>
#include <cstdint>
#include <span>

struct FormatArg {
    enum Kind : uint8_t { I16, I32, CHAR, TEXT } kind;
    union {
        int16_t i16;
        int32_t i32;
        char c;
        const char* s;
    };
    FormatArg(int16_t v) : kind(I16), i16(v) {}
    FormatArg(int32_t v) : kind(I32), i32(v) {}
    FormatArg(char v) : kind(CHAR), c(v) {}
    FormatArg(const char* v) : kind(TEXT), s(v) {}
    FormatArg(char* v) : kind(TEXT), s(v) {}
};

using FormatArgs = std::span<const FormatArg>;

// Formats into dest (capacity bytes, the NUL included; capacity 0 writes nothing). The result
// is cut to fit and always NUL-terminated. Returns the number of characters written.
BBS_API size_t format_into(char* dest, size_t capacity, const char* format, FormatArgs args);
// format_into whose warning names where the format came from (origin NULL: nothing).
BBS_API size_t format_into_from(char* dest, size_t capacity, const char* format, FormatArgs args,
                                const char* origin);

// Where the formatter's warnings go (one line each, without a line end). NULL restores the
// default, which writes the line to stderr. Each distinct format is warned about once.
BBS_API void set_format_warning_sink(void (*sink)(const char* line));
// Forgets which formats were warned about (for a host reset and for tests).
BBS_API void reset_format_warnings();

// Packs typed arguments for a call of an argument-list routine.
template <class... A> struct FormatPack {
    FormatArg items[sizeof...(A) == 0 ? 1 : sizeof...(A)];
    explicit FormatPack(A... a) : items{FormatArg(a)...} {}
    FormatArgs span() const { return FormatArgs(items, sizeof...(A)); }
};
template <> struct FormatPack<> {
    FormatArgs span() const { return {}; }
};
