// The .MCV parser: turns the text of a message file into numbered entries or one error.
#include "bbscore/mcv.h"
#include "wire/cp437.h"

#include <cstdio>
#include <unordered_map>

namespace {

// Thrown by Parser::fail from any depth of the parse and caught in run, which copies it into
// error_line and error. The methods in between need no error results of their own.
struct Failure {
    int line;
    std::string rule;
};

// Escapes inside braces: the letter after the backslash and the byte it stands for.
struct Escape {
    char letter;
    char byte;
};
// \x is not in the table because it takes two digits; escape handles it after this lookup fails.
// The braces are here because a bare '{' in a text is an error and a bare '}' ends it.
constexpr Escape ESCAPES[] = {{'r', '\r'},   {'n', '\n'},  {'t', '\t'}, {'b', '\b'},
                              {'e', '\x1B'}, {'\\', '\\'}, {'{', '{'},  {'}', '}'}};

// -1 also covers the '\0' that stands for the end of the file, so an escape cut short counts as a
// bad digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string code_point_text(char32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

// A single forward pass: run calls entry until only blanks and comments are left, and entry calls
// number, name and text in file order. All of them share pos_ and line_, so whoever steps over a
// line break must do it through line_break or later errors name the wrong line.
class Parser {
  public:
    explicit Parser(std::string_view bytes) : s_(bytes) {
        // Steps over a UTF-8 byte order mark, which number would otherwise reject as the start of
        // an entry.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    }

    McvResult run() {
        McvResult result;
        try {
            while (skip_blanks_and_comments())
                result.entries.push_back(entry());
        } catch (const Failure& failure) {
            // Entries read before the failure are dropped, so a caller gets the whole file or
            // nothing.
            result.entries.clear();
            result.error_line = failure.line;
            result.error = failure.rule;
        }
        return result;
    }

  private:
    // A view only: the bytes must outlive the parser.
    std::string_view s_;
    size_t pos_ = 0;
    int line_ = 1;
    // Number and name of each entry seen so far, with its line, so that a duplicate can name the
    // first one.
    std::unordered_map<int, int> number_lines_;
    std::unordered_map<std::string, int> name_lines_;

    [[noreturn]] void fail(std::string rule, int line = 0) const {
        throw Failure{line != 0 ? line : line_, std::move(rule)};
    }
    bool at_end() const { return pos_ >= s_.size(); }
    // The '\0' at the end lets the digit and name loops stop without a bounds check. A real NUL
    // byte looks the same, so text asks at_end first.
    char peek() const { return at_end() ? '\0' : s_[pos_]; }

    // Consumes a line break (LF, CR LF or a lone CR) at pos_; false when none is there.
    bool line_break() {
        if (peek() == '\r') {
            ++pos_;
            if (peek() == '\n') ++pos_;
        } else if (peek() == '\n') {
            ++pos_;
        } else {
            return false;
        }
        ++line_;
        return true;
    }

    // Skips blanks, line breaks and comments; false at the end of the file.
    bool skip_blanks_and_comments() {
        while (!at_end()) {
            char c = peek();
            if (line_break()) continue;
            if (c == ' ' || c == '\t') {
                ++pos_;
            } else if (c == '#') {
                while (!at_end() && peek() != '\r' && peek() != '\n')
                    ++pos_;
            } else {
                return true;
            }
        }
        return false;
    }

    // The results of the skips can be ignored: at the end of the file peek gives '\0' and the next
    // check fails. Blanks between the parts are optional, so 12ABC{x} is entry 12 named ABC.
    McvEntry entry() {
        McvEntry e;
        e.line = line_;
        e.number = number();
        skip_blanks_and_comments();
        e.name = name(e.number);
        skip_blanks_and_comments();
        if (peek() != '{')
            fail("expected '{' after entry " + std::to_string(e.number) + " " + e.name);
        e.text = text();
        remember(e);
        return e;
    }

    int16_t number() {
        if (!is_digit(peek())) {
            if (peek() == '}') fail("'}' outside a text");
            fail("expected an entry number");
        }
        long value = 0;
        while (is_digit(peek())) {
            // Stops growing once above the maximum but still consumes the digits: 123456 stays at
            // 12345 and is refused below, and no run of digits can overflow.
            if (value <= MAX_MESSAGE_NUMBER) value = value * 10 + (peek() - '0');
            ++pos_;
        }
        if (value > MAX_MESSAGE_NUMBER)
            fail("entry number above " + std::to_string(MAX_MESSAGE_NUMBER));
        return static_cast<int16_t>(value);
    }

    std::string name(int16_t number) {
        if (!is_name_start(peek()))
            fail("expected a name (capital letters, digits and _) after entry " +
                 std::to_string(number));
        size_t start = pos_;
        while (is_name_char(peek()))
            ++pos_;
        if (pos_ - start > MAX_MESSAGE_NAME)
            fail("name longer than " + std::to_string(MAX_MESSAGE_NAME) + " characters");
        return std::string(s_.substr(start, pos_ - start));
    }

    // Runs after the text was read, when line_ is already at its end, hence the explicit e.line.
    void remember(const McvEntry& e) {
        auto [number_at, new_number] = number_lines_.emplace(e.number, e.line);
        if (!new_number)
            fail("entry " + std::to_string(e.number) + " defined twice (first at line " +
                     std::to_string(number_at->second) + ")",
                 e.line);
        auto [name_at, new_name] = name_lines_.emplace(e.name, e.line);
        if (!new_name)
            fail("name " + e.name + " used twice (first at line " +
                     std::to_string(name_at->second) + ")",
                 e.line);
    }

    // The text between braces, from the '{' at pos_ through its '}'.
    std::string text() {
        int opened = line_;
        ++pos_;
        // One break directly after '{' is dropped, so a text can start on its own line; a break
        // before '}' is kept.
        if (peek() == '\r' || peek() == '\n') line_break();
        std::string out;
        for (;;) {
            if (at_end()) fail("unterminated text: '{' without its '}'", opened);
            // Tested before the next byte is looked at: 16383 bytes followed by '}' pass, 16384
            // fail.
            if (out.size() > MAX_MESSAGE_TEXT)
                fail("text longer than " + std::to_string(MAX_MESSAGE_TEXT) + " bytes", opened);
            char c = peek();
            if (c == '}') {
                ++pos_;
                return out;
            }
            if (c == '{')
                fail("'{' inside the text opened at line " + std::to_string(opened) +
                     " (a '}' missing? write \\{ for the character)");
            if (line_break()) {
                // LF, CR LF and a lone CR all become one '\r' in the stored text.
                out += '\r';
            } else if (c == '\\') {
                out += escape(opened);
            } else if (c == '\0') {
                fail("NUL byte in a text");
            } else {
                out += character();
            }
        }
    }

    char escape(int opened) {
        ++pos_;
        if (at_end()) fail("unterminated text: '{' without its '}'", opened);
        char letter = s_[pos_++];
        for (const Escape& e : ESCAPES)
            if (e.letter == letter) return e.byte;
        if (letter != 'x') {
            // A backslash before a line break ends up here; the raw control code would break up
            // the error message.
            std::string shown = static_cast<unsigned char>(letter) < 0x20 ? "(a control code)"
                                                                          : std::string(1, letter);
            fail("unknown escape \\" + shown);
        }
        int high = hex_value(peek());
        // The second digit is read ahead without moving pos_, and only if the first is valid. For
        // \x1B, high is 1 and low is 11, giving 27.
        int low = high < 0 ? -1 : hex_value(pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0');
        if (high < 0 || low < 0) fail("\\x needs two hexadecimal digits");
        pos_ += 2;
        if (high == 0 && low == 0) fail("\\x00 would end the text");
        return static_cast<char>(high * 16 + low);
    }

    // One code point becomes one byte, so the length limit in text counts CP437 bytes, not UTF-8
    // bytes.
    char character() {
        char32_t cp = 0;
        if (!next_utf8(s_, pos_, cp)) fail("invalid UTF-8");
        int byte = unicode_to_cp437(cp);
        if (byte < 0) fail("character " + code_point_text(cp) + " has no CP437 form");
        return static_cast<char>(byte);
    }
};

} // namespace

McvResult parse_mcv(std::string_view bytes) {
    try {
        return Parser(bytes).run();
    } catch (...) {
        McvResult result;
        // run catches only Failure, so other exceptions, such as a failed allocation, end here.
        // The line must not be 0, or ok() would report success.
        result.error_line = 1;
        result.error = "out of memory";
        return result;
    }
}
