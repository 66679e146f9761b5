// The terminal's line assembler and editor: telnet data bytes in, lines and echo out, no I/O.
//
// Line ends are CR LF, CR NUL, a lone CR and a lone LF; a CR LF pair split across two feeds is
// still one line end. BS and DEL erase the last character, Ctrl-U the whole line; a character
// beyond the limit rings the bell instead, once for a burst of such keys (until the line is
// edited or ended), so a peer that keeps typing cannot make the echo grow with it. Other control
// bytes and escape sequences (arrow keys and the like) are dropped, except the cursor-position
// report (ESC [ row ; col R), which is reported. For a UTF-8 terminal typed characters are taken to
// CP437; one without a CP437 form becomes '?', but a shown line of nothing else is taken
// back at ENTER (it would read as the help command). Lines hold CP437 bytes, never a control byte.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bbs::server {

struct EditEvent {
    enum Kind {
        line,          // text: the finished line (CP437)
        echo,          // text: bytes to show the user (already in the terminal's character set)
        interrupt,     // Ctrl-C or Ctrl-X
        redisplay,     // Ctrl-R
        cursor_report, // the terminal answered a cursor-position request
    };
    Kind kind;
    std::string text;
    bool operator==(const EditEvent&) const = default;
};

class LineEditor {
  public:
    // limit: the longest line in characters (at least 1).
    void set_limit(size_t limit);
    size_t limit() const { return limit_; }
    // Off for passwords: typed characters are not shown (the line end still is).
    void set_echo(bool on) { echo_ = on; }
    bool echo() const { return echo_; }
    void set_utf8(bool on) { utf8_ = on; }
    // Drops the line typed so far, without any echo.
    void clear_line() {
        line_.clear();
        replaced_at_.clear();
        bell_rung_ = false;
    }
    const std::string& partial_line() const { return line_; }

    void feed(std::string_view bytes, std::vector<EditEvent>& out);

  private:
    enum class State { text, after_cr, escape, csi, ss3, utf8 };
    void take(unsigned char byte, std::vector<EditEvent>& out);
    void take_text(unsigned char byte, std::vector<EditEvent>& out);
    void take_control(unsigned char byte, std::vector<EditEvent>& out);
    void take_csi(unsigned char byte, std::vector<EditEvent>& out);
    void take_utf8(unsigned char byte, std::vector<EditEvent>& out);
    void add_char(unsigned char cp437, std::string_view shown, std::vector<EditEvent>& out);
    void end_line(std::vector<EditEvent>& out);
    void erase_last(std::vector<EditEvent>& out);
    void show(std::string_view bytes, std::vector<EditEvent>& out);

    std::string line_;
    std::vector<size_t> replaced_at_; // where line_ holds a '?' for a character CP437 lacks
    size_t limit_ = 127;
    bool echo_ = true;
    bool utf8_ = false;
    bool bell_rung_ = false; // for the refused keys since the line last changed
    State state_ = State::text;
    std::string sequence_; // CSI parameters, or the UTF-8 bytes of one character so far
    size_t utf8_needed_ = 0;
};

} // namespace bbs::server
