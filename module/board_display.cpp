// The puzzle board on a terminal: framed tiles for ANSI terminals, bracketed letters otherwise.
#include "engine/board.h"
#include "engine/player.h"
#include "module/message_numbers.h"
#include "module/terminal.h"
#include "support/output.h"
#include "support/text_routines.h"

#include "bbscore/bbscore.h"

#include <cstring>
#include <string>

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

// A tile's text as its message formatted it, kept in the board's store so that the next tile of
// the same kind is copied instead of formatted again.
struct Tile {
    int32_t offset = -1; // -1: not formatted yet
    int32_t length = 0;
};

struct BoardTiles {
    Tile top, bottom, hidden;
    Tile shown[256]; // by letter
    std::string store;
    OutputPiece piece; // every line's in turn
};

// One line of the board, formatted into the output at once (OutputPiece): formatting each tile
// on its own (up to 150 a board) was most of what a board cost. A tile is formatted within what
// is left of the room, so the output is cut, and a faulty message warned of, as when every tile
// went to the output itself.
class BoardLine {
  public:
    explicit BoardLine(BoardTiles& tiles) : tiles_(tiles), piece_(tiles.piece) { piece_.restart(); }
    void put(const char* text) { piece_.put(text); }
    template <class... A> void tile(Tile& tile, int16_t message, A... args) {
        if (tile.offset >= 0) {
            piece_.put(tiles_.store.data() + tile.offset, static_cast<size_t>(tile.length));
            return;
        }
        size_t start = piece_.length();
        size_t n = piece_.format(message_text(message), FormatPack<A...>(args...).span());
        tile.offset = static_cast<int32_t>(tiles_.store.size());
        tile.length = static_cast<int32_t>(n);
        tiles_.store.append(piece_.text() + start, n);
    }
    // The line ends with a CR and goes to the output.
    void finish() {
        piece_.put("\r");
        piece_.finish();
    }

  private:
    BoardTiles& tiles_;
    OutputPiece& piece_;
};

// A frame line: every character but a space gets the frame tile.
void frame_line(const char* indent, const char* row, int16_t message, Tile& tile,
                BoardTiles& tiles) {
    BoardLine line(tiles);
    line.put(indent);
    for (const char* p = row; *p; ++p)
        if (*p == ' ')
            line.put(BLANK_TILE);
        else
            line.tile(tile, message);
    line.finish();
}

// The letter line: called letters and every non-letter are shown, other letters hidden.
void letter_line(const char* indent, const char* row, const BoardStyle& style, BoardTiles& tiles) {
    BoardLine line(tiles);
    line.put(indent);
    for (const char* p = row; *p; ++p) {
        char c = *p;
        if (c == ' ')
            line.put(BLANK_TILE);
        else if (is_letter(c) && !letter_used(c))
            line.tile(tiles.hidden, style.hidden);
        else
            line.tile(tiles.shown[static_cast<unsigned char>(c)], style.shown, c);
    }
    line.finish();
}

void board_row(const char* row, const BoardStyle& style, BoardTiles& tiles) {
    int16_t length = static_cast<int16_t>(std::strlen(row));
    // The indent lives in the formatting ring; keep a copy while the row's texts are formatted.
    char indent[SCREEN_WIDTH / 2 + 1];
    bounded_copy(indent, spaces(static_cast<int16_t>((SCREEN_WIDTH - TILE_WIDTH * length) / 2)),
                 sizeof indent);
    if (style.top == NO_LINE)
        format_text("\r");
    else
        frame_line(indent, row, style.top, tiles.top, tiles);
    letter_line(indent, row, style, tiles);
    if (style.bottom != NO_LINE) frame_line(indent, row, style.bottom, tiles.bottom, tiles);
}

} // namespace

void show_board() {
    const BoardStyle& style =
        (current_account->account_flags & ACC_GRAPHICS) ? boxed_style : plain_style;
    const PlayerRecord& player = *current_player;
    format_message(style.head, player.round_no);
    BoardTiles tiles;
    for (int16_t r = 0; r < BOARD_ROWS; ++r) {
        char row[sizeof player.puzzle.phrase];
        bounded_copy(row, text_field(player.puzzle.phrase, r), sizeof row);
        if (row[0] == '\0') break;
        board_row(row, style, tiles);
    }
    format_message(style.foot, static_cast<const char*>(player.puzzle.category),
                   format_to_text("%ld", player.round_score),
                   format_to_text("%ld", player.game_score), letters_left_text());
}
