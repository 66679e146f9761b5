// The typed printf-style formatter: the one place where formats are interpreted.
#include "bbscore/format.h"
#include "bbscore/mcv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

namespace {

constexpr int MAX_FIELD = 16384;      // widths and precisions beyond any host buffer are clamped
constexpr size_t MAX_WARNED = 1024;   // distinct formats remembered for warn-once
constexpr size_t QUOTED_FORMAT = 120; // characters of a format quoted in a warning

void stderr_sink(const char* line) {
    std::fprintf(stderr, "%s\n", line);
}

void (*warning_sink)(const char*) = stderr_sink;

std::unordered_set<std::string>& warned_formats() {
    static std::unordered_set<std::string> formats;
    return formats;
}

// Writes into dest, never beyond capacity - 1 characters, so that a NUL always fits.
class Output {
  public:
    Output(char* dest, size_t capacity) : dest_(dest), capacity_(capacity) {}
    void put(char c) {
        // One place is held back for the NUL: a capacity of 10 takes nine characters. With
        // capacity 0 or 1 nothing is stored.
        if (used_ + 1 < capacity_) dest_[used_++] = c;
    }
    // Runs are copied at once: testing the room before each byte cost more than the copy.
    void put(const char* text, size_t n) {
        n = std::min(n, room());
        if (n > 0) std::memmove(dest_ + used_, text, n); // a text may lie in the destination
        used_ += n;
    }
    void repeat(char c, int n) {
        // A negative count must become 0 before the cast, or it would turn into a huge size.
        // Callers rely on this when a text is longer than its field.
        size_t count = std::min(static_cast<size_t>(std::max(n, 0)), room());
        if (count > 0) std::memset(dest_ + used_, c, count);
        used_ += count;
    }
    bool full() const { return used_ + 1 >= capacity_; }
    // Testing full() first keeps the subtraction from wrapping below zero when the capacity is 0.
    size_t room() const { return full() ? 0 : capacity_ - used_ - 1; }
    // The result is the number of characters stored, without the NUL. Unlike snprintf, it does not
    // tell how long the uncut text would have been.
    size_t finish() {
        if (capacity_ > 0) dest_[used_] = '\0';
        return used_;
    }

  private:
    char* dest_;
    size_t capacity_;
    size_t used_ = 0;
};

struct Spec {
    const char* start = nullptr; // the '%'
    const char* end = nullptr;   // just past the conversion character
    bool minus = false, plus = false, space = false, zero = false, alt = false;
    int width = 0;
    int precision = -1; // -1: none
    bool wide = false;  // "l": 32-bit
    char conversion = 0;
};

const char* kind_name(FormatArg::Kind kind) {
    switch (kind) {
    case FormatArg::I16: return "a 16-bit number";
    case FormatArg::I32: return "a 32-bit number";
    case FormatArg::CHAR: return "a character";
    case FormatArg::TEXT: return "a text";
    }
    return "an unknown argument";
}

// Walks the argument list; a missing argument is NULL, never a read past the span.
class Arguments {
  public:
    explicit Arguments(FormatArgs args) : args_(args) {}
    const FormatArg* next() { return index_ < args_.size() ? &args_[index_++] : nullptr; }

  private:
    FormatArgs args_;
    size_t index_ = 0;
};

// Collects the first problem of one formatting run for the warning.
struct Problems {
    std::string first;
    int conversion_number = 0;
    void note(const Spec& spec, const char* what) {
        // Later problems often follow from the first, such as arguments shifted by one, so only
        // the first is kept.
        if (!first.empty()) return;
        first.assign("conversion ");
        first += std::to_string(conversion_number);
        first += " (";
        first.append(spec.start, static_cast<size_t>(spec.end - spec.start));
        first += ") ";
        first += what;
    }
};

int clamp_field(long value) {
    return value > MAX_FIELD ? MAX_FIELD : static_cast<int>(value);
}

// Digits past the limit are consumed but no longer added, so the value cannot overflow: for
// "1638499" it stops at 163849 and is clamped to 16384. Without any digit the result is 0, which
// is what a lone "." as precision means.
int read_digits(const char*& p) {
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value <= MAX_FIELD) value = value * 10 + (*p - '0');
        ++p;
    }
    return clamp_field(value);
}

// A "*" takes an int16_t; false when the argument is missing or of another kind.
bool read_star(Arguments& args, int& value) {
    const FormatArg* arg = args.next();
    // The argument is used up even when its kind is wrong, and value then keeps the caller's
    // default.
    if (arg == nullptr || arg->kind != FormatArg::I16) return false;
    value = arg->i16;
    return true;
}

// Parses one conversion after its '%'. Returns false when the format ends inside it.
bool parse_spec(const char*& p, Spec& spec, Arguments& args, bool& star_ok) {
    // Flags may come in any order and repeat. A 0 met here is the zero flag, so "05" means zero
    // padding and width 5. Each continue goes on to the next character; the break after the switch
    // ends the loop.
    for (;; ++p) {
        switch (*p) {
        case '-': spec.minus = true; continue;
        case '+': spec.plus = true; continue;
        case ' ': spec.space = true; continue;
        case '0': spec.zero = true; continue;
        case '#': spec.alt = true; continue;
        default: break;
        }
        break;
    }
    if (*p == '*') {
        ++p;
        int width = 0;
        // read_star stands to the left of && so that it runs, and takes its argument, whatever
        // star_ok was before.
        star_ok = read_star(args, width) && star_ok;
        // A negative width asks for left alignment: -8 acts as the minus flag with width 8.
        if (width < 0) spec.minus = true;
        spec.width = clamp_field(width < 0 ? -static_cast<long>(width) : width);
    } else {
        spec.width = read_digits(p);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            ++p;
            int precision = -1;
            star_ok = read_star(args, precision) && star_ok;
            // A negative precision given by argument counts as no precision at all, as in C.
            spec.precision = precision < 0 ? -1 : precision;
        } else {
            spec.precision = read_digits(p);
        }
    }
    // Numbers are 16-bit unless "l" is given, so "h" is accepted and changes nothing. One length
    // letter is taken: in "%lld" the second l becomes the conversion character.
    if (*p == 'l') {
        spec.wide = true;
        ++p;
    } else if (*p == 'h') {
        ++p;
    }
    // Checked before p moves on, so that p stays on the NUL and the caller can still measure the
    // rest of the format.
    if (*p == '\0') return false;
    spec.conversion = *p++;
    return true;
}

void pad_field(Output& out, const Spec& spec, const char* text, size_t length) {
    // The fill is negative when the text is wider than the field; repeat then writes nothing and
    // the text is not cut to the width.
    int fill = spec.width - static_cast<int>(length);
    if (!spec.minus) out.repeat(' ', fill);
    out.put(text, length);
    if (spec.minus) out.repeat(' ', fill);
}

void put_integer(Output& out, const Spec& spec, bool negative, uint32_t magnitude, int base,
                 bool upper) {
    const char* digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Base 8 needs the most room: a 32-bit value has at most 11 octal digits.
    char digits[16];
    int count = 0;
    // Digits are stored lowest first. Zero yields none; its "0" comes from min_digits, so a zero
    // with precision 0 prints no digit.
    for (uint32_t v = magnitude; v != 0; v /= static_cast<uint32_t>(base))
        digits[count++] = digit_set[v % static_cast<uint32_t>(base)];
    int min_digits = spec.precision < 0 ? 1 : spec.precision;
    // The alternate octal form raises the digit count by one to get a leading 0: the value 8 has
    // the digits "10" and comes out as "010". Zero needs no second 0, as a count of 0 asks for one
    // digit only.
    if (base == 8 && spec.alt && (count == 0 || digits[count - 1] != '0'))
        min_digits = count + 1 > min_digits ? count + 1 : min_digits;

    // Two characters are enough: a sign goes with base 10 and "0x" with base 16, never both.
    char prefix[3] = {};
    int prefix_length = 0;
    bool is_signed = spec.conversion == 'd' || spec.conversion == 'i';
    if (negative)
        prefix[prefix_length++] = '-';
    else if (is_signed && spec.plus)
        prefix[prefix_length++] = '+';
    else if (is_signed && spec.space)
        prefix[prefix_length++] = ' ';
    if (base == 16 && spec.alt && magnitude != 0) {
        prefix[prefix_length++] = '0';
        prefix[prefix_length++] = upper ? 'X' : 'x';
    }

    int zeros = min_digits > count ? min_digits - count : 0;
    int body = prefix_length + zeros + count;
    int fill = spec.width > body ? spec.width - body : 0;
    // Zero padding goes between the sign and the digits: -42 with "%06d" has a body of 3 and a
    // fill of 3, which gives "-00042". A minus flag or a precision switches it off, and the field
    // is filled with spaces.
    if (spec.zero && !spec.minus && spec.precision < 0) {
        zeros += fill;
        fill = 0;
    }
    if (!spec.minus) out.repeat(' ', fill);
    out.put(prefix, static_cast<size_t>(prefix_length));
    out.repeat('0', zeros);
    while (count > 0)
        out.put(digits[--count]);
    if (spec.minus) out.repeat(' ', fill);
}

// The value conversions: what each takes and, for numbers, how it is written.
struct Conversion {
    char letter;
    enum Family { SIGNED, UNSIGNED, CHARACTER, TEXT } family;
    uint32_t base;
    bool upper;
};
// A new letter of an existing family needs just a row here. Base 0 marks the families that are not
// written as numbers.
constexpr Conversion CONVERSIONS[] = {
    {'d', Conversion::SIGNED, 10, false},   {'i', Conversion::SIGNED, 10, false},
    {'u', Conversion::UNSIGNED, 10, false}, {'x', Conversion::UNSIGNED, 16, false},
    {'X', Conversion::UNSIGNED, 16, true},  {'o', Conversion::UNSIGNED, 8, false},
    {'c', Conversion::CHARACTER, 0, false}, {'s', Conversion::TEXT, 0, false},
};

const Conversion* find_conversion(char letter) {
    for (const Conversion& c : CONVERSIONS)
        if (c.letter == letter) return &c;
    return nullptr;
}

FormatArg::Kind wanted_kind(const Conversion& c, const Spec& spec) {
    switch (c.family) {
    case Conversion::CHARACTER: return FormatArg::CHAR;
    case Conversion::TEXT: return FormatArg::TEXT;
    // The "l" matters for numbers alone; "%ls" and "%lc" still take a text and a character.
    default: return spec.wide ? FormatArg::I32 : FormatArg::I16;
    }
}

void put_text(Output& out, const Spec& spec, const char* text) {
    if (text == nullptr) text = "";
    // With a precision, strnlen reads no further than that many bytes, so the text needs no NUL
    // within them.
    size_t length =
        spec.precision < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(spec.precision));
    pad_field(out, spec, text, length);
}

void put_number(Output& out, const Spec& spec, const Conversion& c, const FormatArg& arg) {
    int32_t value = spec.wide ? arg.i32 : arg.i16;
    // A 16-bit value passes through uint16_t so that its sign is not extended: -1 printed with
    // "%x" gives ffff, not ffffffff.
    uint32_t bits = spec.wide ? static_cast<uint32_t>(value) : static_cast<uint16_t>(arg.i16);
    bool negative = c.family == Conversion::SIGNED && value < 0;
    // Subtracting in unsigned arithmetic also works for the lowest value, -2147483648, whose
    // negation does not fit an int32_t.
    uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : bits;
    put_integer(out, spec, negative, magnitude, static_cast<int>(c.base), c.upper);
}

// Formats one value conversion; false (noted) when its argument is missing or of another kind.
bool put_value(Output& out, const Spec& spec, const Conversion& c, const FormatArg* arg,
               Problems& problems) {
    // Both refusals come before any output, so the caller can put a "?" in the field instead.
    if (arg == nullptr) {
        problems.note(spec, "has no argument");
        return false;
    }
    FormatArg::Kind wanted = wanted_kind(c, spec);
    if (arg->kind != wanted) {
        std::string what =
            std::string("needs ") + kind_name(wanted) + " but has " + kind_name(arg->kind);
        problems.note(spec, what.c_str());
        return false;
    }
    switch (c.family) {
    case Conversion::CHARACTER: pad_field(out, spec, &arg->c, 1); break;
    case Conversion::TEXT: put_text(out, spec, arg->s); break;
    default: put_number(out, spec, c, *arg); break;
    }
    return true;
}

std::string quoted(const char* format) {
    std::string text = "\"";
    size_t i = 0;
    for (; format[i] != '\0' && i < QUOTED_FORMAT; ++i) {
        // The unsigned cast keeps bytes above 0x7F from turning negative, so they are escaped as
        // two hex digits. Quotes and backslashes are escaped too, which keeps the quoted text
        // unambiguous and on one line.
        unsigned char c = static_cast<unsigned char>(format[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            text += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    if (format[i] != '\0') text += "...";
    return text + "\"";
}

void warn_once(const char* format, const char* origin, const std::string& problem) {
    try {
        auto& warned = warned_formats();
        // The set holds the text and not the pointer, so equal formats at different addresses are
        // reported once.
        if (warned.count(format) != 0) return;
        if (warned.size() >= MAX_WARNED) {
            if (warned.size() == MAX_WARNED) {
                // The extra entry moves the size past MAX_WARNED, so the notice goes out once and
                // later calls return silently.
                warned.insert("");
                warning_sink("format warning: too many faulty formats; no more are reported");
            }
            return;
        }
        warned.insert(format);
        char found[MESSAGE_ORIGIN_SIZE];
        // Without an origin from the caller it is looked up by the format's text. It may still be
        // null, and the warning then goes out without one.
        if (origin == nullptr) origin = message_origin_of_text(format, found, sizeof found);
        std::string line = "format warning: ";
        if (origin != nullptr) line += std::string(origin) + ": ";
        line += quoted(format) + ": " + problem;
        warning_sink(line.c_str());
    } catch (...) {
        // A warning that cannot be built is dropped; the formatted text is right regardless.
    }
}

// Formats the whole format into out, noting every conversion that does not fit its argument.
void format_all(Output& out, const char* format, Arguments& arguments, Problems& problems) {
    const char* p = format;
    // Work stops once the output is full, so conversions beyond the cut are neither formatted nor
    // checked.
    while (*p != '\0' && !out.full()) {
        if (*p != '%') {
            // The text between conversions goes in one copy, not a byte at a time.
            size_t run = std::strcspn(p, "%");
            out.put(p, run);
            p += run;
            continue;
        }
        Spec spec;
        spec.start = p++;
        // Counts each percent sign that starts a conversion, "%%" included: in "%% %d" the number
        // is conversion 2.
        ++problems.conversion_number;
        bool star_ok = true;
        bool finished = parse_spec(p, spec, arguments, star_ok);
        spec.end = p;
        if (!finished) {
            problems.note(spec, "is not finished at the end of the format");
            // The unfinished piece is copied as it stands, so "50%" still prints as "50%".
            out.put(spec.start, std::strlen(spec.start));
            break;
        }
        if (spec.conversion == '%') {
            out.put('%');
            continue;
        }
        const Conversion* conversion = find_conversion(spec.conversion);
        if (conversion == nullptr) {
            // No argument is taken for an unknown letter, as its kind cannot be told; the next
            // conversion gets it.
            problems.note(spec, "is not a known conversion");
            pad_field(out, spec, "?", 1);
            continue;
        }
        // Taken even when the "*" was wrong, so that the conversions after this one keep their own
        // arguments.
        const FormatArg* arg = arguments.next();
        if (!star_ok) {
            problems.note(spec, "needs a 16-bit number for its \"*\"");
            pad_field(out, spec, "?", 1);
        } else if (!put_value(out, spec, *conversion, arg, problems)) {
            pad_field(out, spec, "?", 1);
        }
    }
}

} // namespace

void set_format_warning_sink(void (*sink)(const char* line)) {
    warning_sink = sink != nullptr ? sink : stderr_sink;
}

void reset_format_warnings() {
    // Formats reported before can warn again, and so can the notice about too many of them.
    warned_formats().clear();
}

size_t format_into_from(char* dest, size_t capacity, const char* format, FormatArgs args,
                        const char* origin) {
    Output out(dest, capacity);
    // A null format gives an empty text, still ended by a NUL when the capacity is at least 1.
    if (format == nullptr) return out.finish();
    Arguments arguments(args);
    Problems problems;
    try {
        format_all(out, format, arguments, problems);
    } catch (...) {
        // Only a warning's text can fail to be built; the output so far stands, cut here.
    }
    if (!problems.first.empty()) warn_once(format, origin, problems.first);
    return out.finish();
}

size_t format_into(char* dest, size_t capacity, const char* format, FormatArgs args) {
    // The null origin makes warn_once look it up, and only if there is a problem to report.
    return format_into_from(dest, capacity, format, args, nullptr);
}
