// What a terminal's type name (telnet's TERMINAL-TYPE, SSH's pty request, RLogin's hello) says
// of its ANSI colours and character set: one table for every way in.
#pragma once
#include <optional>
#include <string_view>

namespace bbs::server {

// nullopt: the name does not tell.
struct TerminalGuess {
    std::optional<bool> ansi, utf8;
};
TerminalGuess guess_terminal(std::string_view type);

inline std::optional<bool> utf8_of_terminal_type(std::string_view type) {
    return guess_terminal(type).utf8;
}

} // namespace bbs::server
