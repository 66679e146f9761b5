// Finds out a terminal's ANSI, character set and window size from its answers: bytes in, verdict
// out, no socket, time only from the clock it is given.
//
// One burst asks for everything: the cursor's position after a move to 255;255 (the window's
// size, as the terminal clamps the move), before and after a two-byte UTF-8 character (one
// column on a UTF-8 terminal, two on an 8-bit one), and the device attributes. The answers are
// taken out of what the terminal sends; anything else is the user typing, handed back in order
// and ending the wait, so that answers coming after it go to the line editor, which drops them.
#pragma once
#include "server/terminal_types.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bbs::server {

// What was found out; an unknown stays nullopt (or 0 for the size).
struct TerminalVerdict {
    std::optional<bool> ansi;
    std::optional<bool> utf8;
    int columns = 0, rows = 0;
    bool answered = false;   // any answer at all
    bool zero_based = false; // the terminal counts rows and columns from 0
    std::chrono::milliseconds took{0};
};

class TerminalDetector {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using Clock = std::function<time_point()>;
    // The longest wait for a terminal that never answers, and the wait for further answers
    // once one has come (a terminal that answers the position but not the attributes).
    static constexpr std::chrono::milliseconds MAX_WAIT{1500};
    static constexpr std::chrono::milliseconds SETTLE{100};
    // A window side beyond this is not believed (NAWS or answer).
    static constexpr int MAX_SIDE = 999;

    explicit TerminalDetector(Clock clock, std::chrono::milliseconds wait = MAX_WAIT);

    // The burst to send, once: the clock starts.
    std::string start();
    // What the terminal sent: the typed bytes in it come back (all of them once done).
    std::string feed(std::string_view bytes);
    // Ends the wait once its time has come; the bytes of a sequence left unfinished come back,
    // as typed.
    std::string tick();
    bool done() const { return done_; }
    std::optional<time_point> deadline() const;

    // The answers with what the transport learnt (TERMINAL-TYPE, NAWS; 0 when unknown).
    TerminalVerdict verdict(std::string_view terminal_type, int columns, int rows) const;

    // Overwrites what the burst left on a screen that does not know ANSI.
    static constexpr std::string_view SILENT_ERASE = "\r                                    \r";

  private:
    struct Report {
        int row, column;
    };
    std::string take(unsigned char byte);
    void answered();
    void finish();

    Clock clock_;
    std::chrono::milliseconds wait_;
    time_point started_{};
    time_point last_answer_{};
    time_point finished_{};
    bool running_ = false;
    bool done_ = false;
    std::string sequence_; // an escape sequence so far
    std::vector<Report> reports_;
    std::string attributes_; // the device attributes' parameters, with their lead-in
    bool have_attributes_ = false;
};

} // namespace bbs::server
