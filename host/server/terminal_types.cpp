// What a terminal's type name says of its ANSI colours and character set (see terminal_types.h).
#include "server/terminal_types.h"

#include <algorithm>
#include <cctype>

namespace bbs::server {
namespace {

struct KnownType {
    std::string_view name; // lower case
    bool prefix;           // names that start so count too ("xterm-256color")
    TerminalGuess guess;
};

constexpr TerminalGuess PC{true, false};    // the emulations boards name: ANSI in CP437
constexpr TerminalGuess PLAIN{false, {}};   // no colours; the name says nothing of the set
constexpr TerminalGuess MODERN{true, true}; // today's systems' terminals: ANSI in UTF-8

// First match wins, so vt52 comes before the other vt names.
constexpr KnownType KNOWN[] = {
    {"ansi", false, PC},       {"ansi-bbs", false, PC}, {"pcansi", false, PC},
    {"scoansi", false, PC},    {"syncterm", false, PC}, {"cp437", false, PC},
    {"cons25", false, PC},     {"avatar", false, PC},   {"dumb", false, PLAIN},
    {"ascii", false, PLAIN},   {"tty", false, PLAIN},   {"vt52", true, PLAIN},
    {"linux", false, MODERN},  {"xterm", true, MODERN}, {"screen", true, MODERN},
    {"tmux", true, MODERN},    {"rxvt", true, MODERN},  {"putty", true, MODERN},
    {"konsole", true, MODERN}, {"gnome", true, MODERN}, {"alacritty", true, MODERN},
    {"kitty", true, MODERN},   {"vt", true, MODERN},
};

bool same_no_case(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(lower.begin(), lower.end(), text.begin(), [](char l, char t) {
               return std::tolower(static_cast<unsigned char>(t)) == l;
           });
}

} // namespace

TerminalGuess guess_terminal(std::string_view type) {
    for (const KnownType& known : KNOWN) {
        std::string_view head = known.prefix ? type.substr(0, known.name.size()) : type;
        if (same_no_case(head, known.name)) return known.guess;
    }
    return {};
}

} // namespace bbs::server
