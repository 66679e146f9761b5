// Description files: the key = value parser (module_title, which reads one, is in messages.cpp).
#include "bbscore/mdf.h"
#include "wire/cp437.h"

namespace {

// The messages in parse_line spell out 32 and 255, so they must change together with these limits.
constexpr size_t MAX_KEY = 32;
constexpr size_t MAX_VALUE = 255;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    // A carriage return is dropped at the end only, which makes CRLF lines read like LF lines.
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The UTF-8 value as CP437; "" with a reason in error when it cannot be converted.
std::string to_cp437(std::string_view value, std::string& error) {
    std::string out;
    // The loop has no step of its own: next_utf8 moves pos past each character it decodes.
    for (size_t pos = 0; pos < value.size();) {
        char32_t cp = 0;
        if (!next_utf8(value, pos, cp)) {
            error = "invalid UTF-8";
            return "";
        }
        int byte = unicode_to_cp437(cp);
        if (byte < 0x20 || byte == 0x7F) {
            error = byte < 0 ? "a character of the value has no CP437 form"
                             : "a control code in the value";
            return "";
        }
        out += static_cast<char>(byte);
    }
    return out;
}

// One line: blank, a comment, or key = value. Returns the rule broken, "" when fine.
std::string parse_line(std::string_view line, MdfResult& result) {
    line = trimmed(line);
    // A # starts a comment only as the first character of the trimmed line; after a value it
    // belongs to the value.
    if (line.empty() || line.front() == '#') return "";
    // The first equals sign splits the line, so "a = b=c" gives key a the value "b=c". The value
    // may be empty.
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return "expected key = value";
    std::string_view key = trimmed(line.substr(0, equals));
    std::string_view value = trimmed(line.substr(equals + 1));
    if (key.empty() || key.size() > MAX_KEY) return "a key is 1 to 32 letters, digits or _";
    for (char c : key)
        if (!is_key_char(c)) return "a key is 1 to 32 letters, digits or _";
    // Measured in UTF-8 bytes before conversion, so an accented letter of two bytes counts twice
    // although it becomes one CP437 byte.
    if (value.size() > MAX_VALUE) return "value longer than 255 bytes";
    // The comparison is exact, so keys that differ in case are two keys.
    if (result.find(key) != nullptr) return "key " + std::string(key) + " given twice";
    std::string error;
    std::string converted = to_cp437(value, error);
    // An empty value converts to "" as well, so error and not the result tells whether the
    // conversion failed.
    if (!error.empty()) return error;
    result.values.emplace_back(std::string(key), std::move(converted));
    return "";
}

} // namespace

const std::string* MdfResult::find(std::string_view key) const {
    // The pointer returned leads into values and must not be kept once the result is changed or
    // gone.
    for (const auto& [k, v] : values)
        if (k == key) return &v;
    return nullptr;
}

MdfResult parse_mdf(std::string_view bytes) {
    MdfResult result;
    try {
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
        int line = 1;
        while (!bytes.empty()) {
            size_t end = bytes.find('\n');
            std::string_view text = bytes.substr(0, end);
            std::string rule = parse_line(text, result);
            if (!rule.empty()) {
                // One bad line discards the whole file: a caller gets every pair or none, with the
                // first broken rule and its line.
                result.values.clear();
                result.error_line = line;
                result.error = std::move(rule);
                return result;
            }
            // A last line without a newline has been parsed by now; find gave npos, and substr
            // took all that was left.
            if (end == std::string_view::npos) break;
            bytes.remove_prefix(end + 1);
            ++line;
        }
    } catch (...) {
        result.values.clear();
        result.error_line = 1;
        result.error = "out of memory";
    }
    return result;
}
