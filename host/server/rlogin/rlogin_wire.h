// The RLogin wire without a socket: the caller's opening hello, the window-size control
// sequence inside the typed bytes, and what a terminal type says of ANSI and the character set.
#pragma once
#include "server/terminal_types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace bbs::server::rlogin {

// NUL, client-user-name NUL, server-user-name NUL, terminal-type/speed NUL.
struct Hello {
    std::string client_user; // the board's secret (or its name, or the caller's local login)
    std::string server_user; // who calls
    std::string terminal;    // the terminal type, the speed cut off
    std::string speed;       // "" when none was given
};

// Bytes in, a hello (and the bytes typed after it) out. Each field is bounded, so a peer that
// never sends its NULs is refused once it has sent more than a hello can hold.
class HelloParser {
  public:
    static constexpr size_t MAX_FIELD = 256;
    static constexpr size_t MAX_HELLO = 4 + 3 * MAX_FIELD;

    enum class State { need_more, done, bad };
    // Takes bytes until the hello is whole; once done, rest() holds what followed it.
    State feed(std::string_view bytes);
    State state() const { return state_; }
    const Hello& hello() const { return hello_; }
    const std::string& rest() const { return rest_; }
    const std::string& problem() const { return problem_; } // why bad

  private:
    State fail(std::string why);
    State state_ = State::need_more;
    int field_ = -1; // -1: the leading NUL is awaited; 0..2: the field being read
    std::string current_;
    Hello hello_;
    std::string rest_;
    std::string problem_;
};

// The window-change control sequence (FF FF 's' 's', then rows, columns, x and y pixels, each
// 16 bits big-endian) taken out of the typed bytes, also when split across reads.
class WindowScanner {
  public:
    struct Window {
        int columns = 0, rows = 0;
    };
    static constexpr size_t SEQUENCE = 12;
    // The typed bytes with every complete sequence removed; take_window() gives the last
    // window seen. What may be the start of a sequence at the end is held for the next call.
    std::string feed(std::string_view bytes);
    std::optional<Window> take_window() { return std::exchange(window_, std::nullopt); }

  private:
    std::string held_;
    std::optional<Window> window_;
};

using server::guess_terminal; // the hello's terminal type, read as every way in reads it
using server::TerminalGuess;

// The secret compared in time that does not depend on where the texts differ.
bool same_secret(std::string_view given, std::string_view expected);

} // namespace bbs::server::rlogin
