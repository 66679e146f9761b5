// The puzzle board on a terminal: framed tiles for ANSI terminals, bracketed letters otherwise.
#include "engine/board.h"
#include "engine/player.h"
#include "module/message_numbers.h"
#include "module/terminal.h"
#include "support/text_routines.h"

#include "bbscore/bbscore.h"

#include <cstring>

namespace {

constexpr int16_t BOARD_ROWS = 4;
constexpr int16_t SCREEN_WIDTH = 80;
constexpr int16_t TILE_WIDTH = 4;
constexpr const char* BLANK_TILE = "    ";
constexpr int16_t NO_LINE = -1;

// The messages that draw one style. A boxed row is three lines (top, letters, bottom); a plain
// row is an empty line and the letters.
struct BoardStyle {
    int16_t head, foot;
    int16_t hidden, shown;
    int16_t top, bottom; // NO_LINE: the style has no such line
};

constexpr BoardStyle boxed_style = {MSG_BOARD_HEAD_BOXED, MSG_BOARD_FOOT_BOXED, MSG_TILE_HIDDEN,
                                    MSG_TILE_SHOWN,       MSG_TILE_TOP,         MSG_TILE_BOTTOM};
constexpr BoardStyle plain_style = {MSG_BOARD_HEAD_PLAIN,
                                    MSG_BOARD_FOOT_PLAIN,
                                    MSG_TILE_PLAIN_HIDDEN,
                                    MSG_TILE_PLAIN_SHOWN,
                                    NO_LINE,
                                    NO_LINE};

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A frame line: every character but a space gets the frame tile.
void frame_line(const char* indent, const char* row, int16_t tile) {
    format_text("%s", indent);
    for (const char* p = row; *p; ++p)
        if (*p == ' ')
            format_text("%s", BLANK_TILE);
        else
            format_message(tile);
    format_text("\r");
}

// The letter line: called letters and every non-letter are shown, other letters hidden.
void letter_line(const char* indent, const char* row, const BoardStyle& style) {
    format_text("%s", indent);
    for (const char* p = row; *p; ++p)
        if (*p == ' ')
            format_text("%s", BLANK_TILE);
        else if (is_letter(*p) && !letter_used(*p))
            format_message(style.hidden);
        else
            format_message(style.shown, *p);
    format_text("\r");
}

void board_row(const char* row, const BoardStyle& style) {
    int16_t length = static_cast<int16_t>(std::strlen(row));
    // The indent lives in the formatting ring; keep a copy while the row's texts are formatted.
    char indent[SCREEN_WIDTH / 2 + 1];
    bounded_copy(indent, spaces(static_cast<int16_t>((SCREEN_WIDTH - TILE_WIDTH * length) / 2)),
                 sizeof indent);
    if (style.top == NO_LINE)
        format_text("\r");
    else
        frame_line(indent, row, style.top);
    letter_line(indent, row, style);
    if (style.bottom != NO_LINE) frame_line(indent, row, style.bottom);
}

} // namespace

void show_board() {
    const BoardStyle& style =
        (current_account->account_flags & ACC_GRAPHICS) ? boxed_style : plain_style;
    const PlayerRecord& player = *current_player;
    format_message(style.head, player.round_no);
    for (int16_t r = 0; r < BOARD_ROWS; ++r) {
        char row[sizeof player.puzzle.phrase];
        bounded_copy(row, text_field(player.puzzle.phrase, r), sizeof row);
        if (row[0] == '\0') break;
        board_row(row, style);
    }
    format_message(style.foot, static_cast<const char*>(player.puzzle.category),
                   format_to_text("%ld", player.round_score),
                   format_to_text("%ld", player.game_score), letters_left_text());
}
