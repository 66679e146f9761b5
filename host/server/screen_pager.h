// Holds a terminal user's output once a screenful has arrived since their last key.
//
// It counts the rows the host's CP437 output takes on a window of the given size (line ends,
// lines wrapped at the right margin, backspaces and tabs; escape sequences take no room, and
// an erase of the screen starts a fresh one) and says where output must stop so that the
// first row since the key is still on the screen. What follows that point waits for the user:
// the transport shows a "more" prompt and takes nothing more of the channel's queue, so the
// module's status events wait as they do for a slow peer.
#pragma once
#include <cstddef>
#include <string_view>

namespace bbs::server {

class ScreenPager {
  public:
    static constexpr int DEFAULT_ROWS = 24, DEFAULT_COLUMNS = 80;

    // Outside 1 to 999 (unknown) means the default; a window too small to page in is not paged.
    void set_window(int columns, int rows);
    // The account's setting: off, nothing is ever held.
    void set_on(bool on) { on_ = on; }
    bool on() const { return on_; }

    // A key typed: a fresh screenful starts, and a non-stop display ends.
    void key();
    // The user asked for the rest of this display at once: nothing is held until the next key.
    void non_stop() { non_stop_ = true; }

    // How many of the bytes fit on the screen now; fewer than all means the screen is full and
    // the rest waits for the user.
    size_t fit(std::string_view cp437);

  private:
    enum class Escape { none, escape, csi };
    void new_row();

    bool on_ = true;
    bool non_stop_ = false;
    int columns_ = DEFAULT_COLUMNS, rows_ = DEFAULT_ROWS;
    int rows_used_ = 0; // rows scrolled by since the key
    int column_ = 0;    // printed on the current row
    bool after_cr_ = false;
    Escape escape_ = Escape::none;
    int csi_length_ = 0;        // parameter bytes of the CSI so far
    bool erase_screen_ = false; // and they are "2": with J, the whole screen is erased
};

} // namespace bbs::server
