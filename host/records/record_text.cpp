// Writing records as text lines and reading them back.
#include "records/record_text.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace records {
namespace {

constexpr char HEX[] = "0123456789ABCDEF";

// Assembles the bytes lowest first, then narrows to the field's width so that the top bit becomes
// the sign: bytes FE FF with size 2 give 0xFFFE, which is -2. A size other than 1 or 2 is taken as
// four bytes, the most that u can hold.
int64_t read_int(const unsigned char* at, int32_t size) {
    uint32_t u = 0;
    for (int32_t i = 0; i < size; ++i)
        u |= static_cast<uint32_t>(at[i]) << (8 * i);
    if (size == 1) return static_cast<int8_t>(u);
    if (size == 2) return static_cast<int16_t>(u);
    return static_cast<int32_t>(u);
}

// Counterpart of read_int. The cast keeps the low 32 bits, so a negative value is stored in two's
// complement: -2 with size 2 becomes FE FF. The range must be checked beforehand, since higher
// bytes are dropped silently.
void write_int(unsigned char* at, int32_t size, int64_t value) {
    auto u = static_cast<uint32_t>(value);
    for (int32_t i = 0; i < size; ++i)
        at[i] = static_cast<unsigned char>(u >> (8 * i));
}

// Stops at the first zero byte or at size, so a field without a terminator is not read past its
// end, and whatever follows a zero is not written. Tab and newline must be escaped because a raw
// tab separates columns.
void append_text(std::string& line, const unsigned char* at, int32_t size) {
    for (int32_t i = 0; i < size && at[i] != 0; ++i) {
        unsigned char c = at[i];
        if (c == '\\')
            line += "\\\\";
        else if (c == '\t')
            line += "\\t";
        else if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else if (c >= 0x20 && c < 0x7F)
            line += static_cast<char>(c);
        else {
            // Always two digits, so a following character that looks like hex stays separate: byte
            // 01 and then "A" become \x01A.
            line += "\\x";
            line += HEX[c >> 4];
            line += HEX[c & 15];
        }
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool parse_int(std::string_view column, int32_t size, unsigned char* at, std::string& error) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(column.data(), column.data() + column.size(), value);
    // Largest value of a signed integer of size bytes: 127 for size 1, with -128 as the lowest.
    // The shift is done in 64 bits because size 4 needs 1 << 31.
    int64_t high = (int64_t{1} << (8 * size - 1)) - 1;
    // from_chars stops at the first character it can't use, so the end pointer has to be compared
    // too: "12x" parses as 12 but is refused.
    if (ec != std::errc() || end != column.data() + column.size() || column.empty() ||
        value > high || value < -high - 1) {
        error = std::string("\"").append(column) + "\" is not a number in " +
                std::to_string(-high - 1) + ".." + std::to_string(high);
        return false;
    }
    write_int(at, size, value);
    return true;
}

// Decodes into a separate string first, so the length limit counts bytes after unescaping and a
// failure leaves the field untouched. No terminator is written: the caller must have zeroed the
// field.
bool parse_text(std::string_view column, int32_t size, unsigned char* at, std::string& error) {
    std::string bytes;
    for (size_t i = 0; i < column.size(); ++i) {
        char c = column[i];
        if (c != '\\') {
            bytes += c;
            continue;
        }
        // A backslash at the end of the column gets '\0' here, which matches no escape and ends in
        // the error below.
        char next = i + 1 < column.size() ? column[i + 1] : '\0';
        static const char plain[] = {'\\', '\\', 't', '\t', 'n', '\n', 'r', '\r'};
        const char* found = nullptr;
        for (size_t p = 0; p < sizeof plain; p += 2)
            if (plain[p] == next) found = &plain[p + 1];
        if (found != nullptr) {
            bytes += *found;
            ++i;
        } else if (next == 'x' && i + 3 < column.size() && hex_digit(column[i + 2]) >= 0 &&
                   hex_digit(column[i + 3]) >= 0 &&
                   (hex_digit(column[i + 2]) | hex_digit(column[i + 3])) != 0) {
            // \x4A gives 4 * 16 + 10 = 74. Two zero digits don't get here, since a zero byte would
            // cut the text short when it is written out again.
            bytes += static_cast<char>(hex_digit(column[i + 2]) * 16 + hex_digit(column[i + 3]));
            i += 3;
        } else {
            error =
                "bad escape in \"" + std::string(column) + "\" (\\\\ \\t \\n \\r \\xHH, no \\x00)";
            return false;
        }
    }
    // One byte stays free for the terminating zero: a field of size 8 takes at most 7 bytes.
    if (bytes.size() > static_cast<size_t>(size - 1)) {
        error = std::to_string(bytes.size()) + " bytes, at most " + std::to_string(size - 1);
        return false;
    }
    std::memcpy(at, bytes.data(), bytes.size());
    return true;
}

// Needs exactly two digits per byte, in either case, as there is no padding. Bytes before a bad
// digit have already been stored when it fails.
bool parse_bytes(std::string_view column, int32_t size, unsigned char* at, std::string& error) {
    if (column.size() != static_cast<size_t>(size) * 2) {
        error =
            std::to_string(size * 2) + " hex digits expected, not " + std::to_string(column.size());
        return false;
    }
    for (int32_t i = 0; i < size; ++i) {
        int high = hex_digit(column[2 * i]), low = hex_digit(column[2 * i + 1]);
        if (high < 0 || low < 0) {
            error = "not hex digits";
            return false;
        }
        at[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

} // namespace

std::string record_to_line(const Layout& layout, const unsigned char* record) {
    std::string line;
    bool first = true;
    for (const Field& f : layout.fields)
        for (int32_t i = 0; i < f.count; ++i) {
            // The tab goes before every column but the first, so an empty text still holds its
            // place.
            if (!first) line += '\t';
            first = false;
            const unsigned char* at = record + f.offset + i * f.size;
            if (f.kind == FieldKind::text) {
                append_text(line, at, f.size);
            } else if (f.kind == FieldKind::bytes) {
                for (int32_t b = 0; b < f.size; ++b) {
                    line += HEX[at[b] >> 4];
                    line += HEX[at[b] & 15];
                }
            } else {
                line += std::to_string(read_int(at, f.size));
            }
        }
    return line;
}

// On failure the record may be partly filled, so its content counts only when true is returned.
bool line_to_record(const Layout& layout, std::string_view line, unsigned char* record,
                    std::string& error) {
    // Clears bytes that no field covers and supplies the zeros after each text.
    std::memset(record, 0, static_cast<size_t>(layout.definition.record_length));
    std::vector<std::string> names = column_names(layout);
    size_t column = 0, start = 0;
    for (const Field& f : layout.fields)
        for (int32_t i = 0; i < f.count; ++i, ++column) {
            // start equal to the length is a valid empty last column; only past it is the column
            // missing. For "5\t" the second column starts at 2, the length, and is empty; a third
            // would start at 3.
            if (start > line.size()) {
                error = "column " + std::to_string(column + 1) + " (" + names[column] +
                        ") is missing; a record has " + std::to_string(names.size()) + " columns";
                return false;
            }
            size_t end = line.find('\t', start);
            if (end == std::string_view::npos) end = line.size();
            std::string_view text = line.substr(start, end - start);
            start = end + 1;
            unsigned char* at = record + f.offset + i * f.size;
            bool ok = f.kind == FieldKind::text    ? parse_text(text, f.size, at, error)
                      : f.kind == FieldKind::bytes ? parse_bytes(text, f.size, at, error)
                                                   : parse_int(text, f.size, at, error);
            if (!ok) {
                error =
                    "column " + std::to_string(column + 1) + " (" + names[column] + "): " + error;
                return false;
            }
        }
    // Taking the last column moves start to one past the length. A smaller start means that a tab
    // followed the last expected column, even with nothing after it.
    if (start <= line.size()) {
        error = "more than the " + std::to_string(names.size()) + " columns of a record";
        return false;
    }
    return true;
}

} // namespace records
