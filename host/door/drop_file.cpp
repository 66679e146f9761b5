// Reading the boards' drop files (see drop_file.h).
#include "door/drop_file.h"

#include <charconv>
#include <vector>

namespace bbs::door {
namespace {

// Turns the text of a drop file into a DropInfo, or into a message that says what is wrong with
// it. parse_drop_file has Lines split and trim the text, then hands it to the reader for the kind.
// Each reader first checks the line count, then reads its fields, and fills the info only when all
// of them passed. Lines keeps just the first problem, in the caller's error string, so a reader
// may try several fields in a row and test ok() once before it dereferences the results.
std::string lower(std::string_view text) {
    std::string out(text);
    // Only A to Z change, whatever the locale; bytes above 0x7F stay as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // The '\r' of a CR LF goes here. One inside a line stays, and name() refuses it.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

class Lines {
  public:
    Lines(std::string_view text, std::string& error) : error_(error) {
        if (text.size() > MAX_DROP_FILE) {
            fail("the file is over-long");
            return;
        }
        // Blank lines at the end must not count as lines, or a DORINFO1.DEF of 13 lines followed
        // by empty ones would fail its upper limit. An empty last field is dropped with them.
        while (!text.empty() && (text.back() == '\x1a' || text.back() == '\n' ||
                                 text.back() == '\r' || text.back() == ' '))
            text.remove_suffix(1);
        while (!text.empty()) {
            size_t end = text.find('\n');
            std::string_view line = text.substr(0, end);
            // Measured before trimming, so the extra one leaves room for the '\r': 255 characters
            // and a '\r' make 256 and pass.
            if (line.size() > MAX_DROP_LINE + 1) {
                fail("line " + std::to_string(lines_.size() + 1) + " is over-long");
                return;
            }
            lines_.emplace_back(trim(line));
            // The last line may lack a line end. Without this break, npos + 1 would wrap to 0,
            // nothing would be removed and the loop would not end.
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
    }
    bool ok() const { return ok_; }
    size_t count() const { return lines_.size(); }
    bool at_least(size_t n, const char* what) {
        if (!ok_) return false;
        if (lines_.size() < n)
            return fail("the file is truncated: " + std::to_string(lines_.size()) + " lines, " +
                        what + " needs " + std::to_string(n));
        return true;
    }
    // Line n (from 1); "" past the end.
    std::string_view text(size_t n) const {
        return n >= 1 && n <= lines_.size() ? std::string_view(lines_[n - 1]) : std::string_view();
    }
    // A whole number on line n, within its range; the digits may be followed by rest_ok text
    // when it is allowed ("38400 BAUD,N,8,1").
    std::optional<long> number(size_t n, const char* what, long min, long max,
                               bool rest_ok = false) {
        std::string_view line = text(n);
        long value = 0;
        // from_chars takes no leading blank or plus sign, and an empty line or a value too large
        // for a long comes back as an error. "38400 BAUD,N,8,1" gives 38400 with end at the blank,
        // which passes only with rest_ok; "38400BAUD" is refused either way.
        auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
        bool whole = end == line.data() + line.size();
        // Reading *end is in bounds because !whole means that it stands before the end of the
        // line.
        if (ec == std::errc() && !whole && rest_ok && (*end == ' ' || *end == ',')) whole = true;
        if (ec != std::errc() || !whole || value < min || value > max) {
            fail("line " + std::to_string(n) + " (" + what + ") is not a number in " +
                 std::to_string(min) + ".." + std::to_string(max) + ": \"" + printable(line) +
                 "\"");
            return std::nullopt;
        }
        return value;
    }
    // The value is passed apart from its line number because it may be joined from two lines; n
    // only serves the message.
    bool name(size_t n, std::string_view value, const char* what) {
        for (char c : value)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return fail("line " + std::to_string(n) + " (" + what +
                            ") holds a control character");
        if (value.empty()) return fail("line " + std::to_string(n) + " (" + what + ") is empty");
        return true;
    }
    bool fail(std::string why) {
        // Later problems are dropped so that the message names the first one. The result is false
        // in every case, which lets the bool checks return fail(...) directly.
        if (ok_) error_ = std::move(why);
        ok_ = false;
        return false;
    }

  private:
    static std::string printable(std::string_view text) {
        std::string out;
        // Keeps the quoted text short and free of control characters, since it ends up in an error
        // message.
        for (char c : text.substr(0, 40))
            out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
        return out;
    }
    // Filled in the constructor and not changed after it, so the views text() gives out hold as
    // long as this object does.
    std::vector<std::string> lines_;
    std::string& error_;
    bool ok_ = true;
};

// 44640 minutes, which is 31 days.
constexpr long MAX_MINUTES = 1440 * 31;

// 1 comm type, 2 handle, 3 baud, 4 board software, 5 record, 6 real name, 7 alias, 8 security,
// 9 minutes left, 10 emulation (0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 max graphics), 11 node.
std::optional<DropInfo> door32(Lines& lines) {
    DropInfo info;
    info.kind = DropKind::door32;
    if (!lines.at_least(11, "DOOR32.SYS")) return std::nullopt;
    auto comm = lines.number(1, "comm type", 0, 2);
    // The upper bound fits an int, so the cast below keeps the value.
    auto handle = lines.number(2, "comm or socket handle", 0, 1 << 30);
    auto baud = lines.number(3, "baud rate", 0, 100000000);
    auto minutes = lines.number(9, "time left", 0, MAX_MINUTES);
    auto emulation = lines.number(10, "emulation", 0, 9);
    auto node = lines.number(11, "node", 0, 65535);
    std::string_view alias = lines.text(7).empty() ? lines.text(6) : lines.text(7);
    // ok() comes first: past this line every optional above holds a value.
    if (!lines.ok() || !lines.name(7, alias, "alias")) return std::nullopt;
    info.comm_type = static_cast<int>(*comm);
    info.handle = static_cast<int>(*handle);
    info.baud = *baud;
    info.minutes = *minutes;
    info.ansi = *emulation >= 1;
    info.node = static_cast<int>(*node);
    // Copied into the info's own string, because the view points into lines and the info outlives
    // it.
    info.alias = alias;
    return info;
}

// DOOR.SYS: 1 port (COM0: local), 2 baud, 4 node, 10 name, 19 minutes left, 20 graphics (GR,
// NG, 7E), 21 page length, 36 alias (in the 52-line form).
std::optional<DropInfo> door_sys(Lines& lines) {
    DropInfo info;
    info.kind = DropKind::door_sys;
    if (!lines.at_least(21, "DOOR.SYS")) return std::nullopt;
    auto baud = lines.number(2, "baud rate", 0, 100000000);
    auto node = lines.number(4, "node", 0, 65535);
    auto minutes = lines.number(19, "minutes left", 0, MAX_MINUTES);
    auto rows = lines.number(21, "page length", 0, 255);
    std::string graphics = lower(lines.text(20));
    if (lines.ok() && graphics != "gr" && graphics != "ng" && graphics != "7e")
        lines.fail("line 20 (graphics) is not GR, NG or 7E");
    size_t alias_line = lines.count() >= 36 && !lines.text(36).empty() ? 36 : 10;
    std::string_view alias = lines.text(alias_line);
    if (!lines.ok() || !lines.name(alias_line, alias, "user name")) return std::nullopt;
    info.baud = *baud;
    info.node = static_cast<int>(*node);
    info.minutes = *minutes;
    info.rows = static_cast<int>(*rows);
    // "ng" and "7e" are valid but leave ANSI off.
    info.ansi = graphics == "gr";
    info.alias = alias;
    return info;
}

// DORINFO1.DEF: 1 board, 2-3 sysop, 4 port (COM0 local), 5 baud ("38400 BAUD,N,8,1" or the
// number alone), 6 networked, 7-8 caller's first and last name, 9 location, 10 graphics (0
// ASCII, 1 ANSI, 2 Avatar, 3 both), 11 security, 12 minutes left, 13 (not always) fossil.
std::optional<DropInfo> dorinfo(Lines& lines) {
    DropInfo info;
    info.kind = DropKind::dorinfo;
    if (!lines.at_least(12, "DORINFO1.DEF")) return std::nullopt;
    // With at_least(12) above, this leaves exactly 12 or 13 lines.
    if (lines.count() > 13) {
        lines.fail("the file has " + std::to_string(lines.count()) +
                   " lines; DORINFO1.DEF has 12 or 13");
        return std::nullopt;
    }
    auto baud = lines.number(5, "baud rate", 0, 100000000, true);
    auto graphics = lines.number(10, "graphics", 0, 9);
    auto minutes = lines.number(12, "minutes left", 0, MAX_MINUTES);
    std::string alias(lines.text(7));
    // The blank is added only with a last name: "ANN" and "LEE" give "ANN LEE", while "ANN" alone
    // stays "ANN".
    if (std::string_view last = lines.text(8); !last.empty()) {
        alias += ' ';
        alias.append(last);
    }
    if (!lines.ok() || !lines.name(7, alias, "user name")) return std::nullopt;
    info.baud = *baud;
    info.ansi = *graphics >= 1;
    info.minutes = *minutes;
    info.alias = alias;
    return info;
}

} // namespace

std::optional<DropKind> drop_kind(const std::filesystem::path& file) {
    std::string name = lower(file.filename().string());
    if (name == "door32.sys") return DropKind::door32;
    if (name == "door.sys") return DropKind::door_sys;
    // 7 letters, one digit or letter and 4 for ".def" make 12, so dorinfo3.def matches and
    // dorinfo10.def does not. The length is tested first, which keeps name[7] in range.
    if (name.size() == 12 && name.starts_with("dorinfo") && name.ends_with(".def") &&
        ((name[7] >= '0' && name[7] <= '9') || (name[7] >= 'a' && name[7] <= 'z')))
        return DropKind::dorinfo;
    return std::nullopt;
}

std::optional<DropInfo> parse_drop_file(DropKind kind, std::string_view text, std::string& error) {
    Lines lines(text, error);
    // An over-long file or line has already set error, so no reader starts on a partial list.
    if (!lines.ok()) return std::nullopt;
    switch (kind) {
    case DropKind::door32: return door32(lines);
    case DropKind::door_sys: return door_sys(lines);
    case DropKind::dorinfo: return dorinfo(lines);
    }
    return std::nullopt;
}

} // namespace bbs::door
