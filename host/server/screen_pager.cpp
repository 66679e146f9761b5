// Holds a terminal user's output once a screenful has arrived since their last key (see
// screen_pager.h).
#include "server/screen_pager.h"

#include <algorithm>
#include <utility>

namespace bbs::server {
namespace {

constexpr unsigned char ESC = 0x1b;
constexpr int MIN_ROWS = 3; // room for a row of text, the prompt and the row typed on
constexpr int TAB = 8;
constexpr int MAX_SIDE = 999;

} // namespace

void ScreenPager::set_window(int columns, int rows) {
    // As the detection has it: a NAWS of 0 or 65535 says nothing of the window.
    auto known = [](int n) { return n >= 1 && n <= MAX_SIDE; };
    columns_ = known(columns) ? columns : DEFAULT_COLUMNS;
    rows_ = known(rows) ? rows : DEFAULT_ROWS;
}

void ScreenPager::key() {
    non_stop_ = false;
    rows_used_ = 0;
    column_ = 0;
}

void ScreenPager::new_row() {
    ++rows_used_;
    column_ = 0;
}

size_t ScreenPager::fit(std::string_view cp437) {
    if (!on_ || non_stop_ || rows_ < MIN_ROWS) return cp437.size();
    // The bottom row is the prompt's: the screen is full once the rows above it are taken.
    auto full = [this] { return rows_used_ >= rows_ - 1; };
    for (size_t i = 0; i < cp437.size(); ++i) {
        auto c = static_cast<unsigned char>(cp437[i]);
        bool was_cr = std::exchange(after_cr_, false);
        if (escape_ == Escape::escape) {
            escape_ = c == '['                 ? Escape::csi
                      : c >= 0x20 && c <= 0x2f ? Escape::escape
                                               : Escape::none;
            csi_length_ = 0;
            continue;
        }
        if (escape_ == Escape::csi) {
            if (c >= 0x40 && c <= 0x7e) {
                if (c == 'J' && csi_length_ == 1 && erase_screen_) rows_used_ = 0;
                escape_ = Escape::none;
            } else if (c >= 0x20 && c <= 0x3f) {
                erase_screen_ = csi_length_++ == 0 && c == '2'; // CSI 2 J, the whole screen
            } else {
                escape_ = Escape::none;
            }
            continue;
        }
        switch (c) {
        case ESC: escape_ = Escape::escape; break;
        case '\n':
            if (was_cr) break; // the CR's row already
            [[fallthrough]];
        case '\r':
            if (full()) return i;
            new_row();
            after_cr_ = c == '\r';
            break;
        case '\b': column_ = std::max(0, column_ - 1); break;
        case '\t':
            if (full() && column_ == 0) return i;
            column_ = std::min(columns_, (column_ / TAB + 1) * TAB);
            break;
        default:
            if (c < 0x20 || c == 0x7f) break; // a bell and the like take no room
            if (full()) return i;
            if (column_ >= columns_) {
                new_row();
                if (full()) return i;
            }
            ++column_;
        }
    }
    return cp437.size();
}

} // namespace bbs::server
