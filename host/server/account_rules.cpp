// What makes a user ID, a password and a key name acceptable (see account_rules.h).
#include "server/account_rules.h"

namespace bbs::server {
namespace {

// Each check looks at a piece of text and returns an empty string when it is acceptable, else the
// first reason found, so the order of the tests decides which message a user sees. The board
// checks reuse the key name and user ID checks and add their own length limits. Characters are
// compared by ASCII range, so the locale has no say and bytes from 0x80 up never count as letters.
bool ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

std::string user_id_problem(std::string_view id) {
    if (id.empty()) return "a user ID needs at least one character";
    if (id.size() > MAX_USER_ID) return "a user ID has at most 29 characters";
    if (id.front() == ' ' || id.back() == ' ')
        return "a user ID neither starts nor ends with a space";
    for (size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        // i - 1 cannot run below 0: a leading space was turned away above, so a space here has i
        // >= 1.
        if (c == ' ' && id[i - 1] == ' ') return "a user ID has no double spaces";
        if (!ascii_alnum(c) && c != ' ' && c != '-' && c != '_' && c != '.')
            return "a user ID holds letters, digits, spaces, '-', '_' and '.' only";
    }
    return {};
}

std::string password_problem(std::string_view password) {
    if (password.size() < MIN_PASSWORD) return "a password needs at least 6 characters";
    if (password.size() > MAX_PASSWORD) return "a password has at most 64 characters";
    // Without the cast, a CP437 byte such as 0x82 would be negative where char is signed and be
    // refused as a control code.
    for (char c : password)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "a password holds no control characters";
    return {};
}

std::string key_name_problem(std::string_view name) {
    if (name.empty() || name.size() > MAX_KEY_NAME) return "a key name has 1 to 20 characters";
    for (char c : name)
        if (!ascii_alnum(c) && c != '_' && c != '-')
            return "a key name holds letters, digits, '_' and '-' only";
    return {};
}

std::string board_name_problem(std::string_view name) {
    if (name.empty() || name.size() > MAX_BOARD_NAME)
        return "a board's name has 1 to 12 characters";
    // The length has already passed the tighter limit, so only a wrong character can fail here.
    if (!key_name_problem(name).empty())
        return "a board's name holds letters, digits, '_' and '-' only";
    return {};
}

std::string board_user_problem(std::string_view name, std::string_view board) {
    if (std::string problem = user_id_problem(name); !problem.empty()) return problem;
    // The 1 is the '@': a board name of 12 leaves 29 - 1 - 12 = 16 characters for the name.
    if (name.size() + 1 + board.size() > MAX_USER_ID)
        return "the name and the board's together have more than 29 characters";
    return {};
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

} // namespace bbs::server
