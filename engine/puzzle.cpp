// Reading a puzzle into the current player's record and the draw of each round's puzzle.
#include "engine/puzzle.h"

#include "engine/module_state.h"
#include "engine/player.h"
#include "engine/rng.h"
#include "support/text_routines.h"

#include "bbscore/datafile.h"
#include "bbscore/output.h"

#include <algorithm>
#include <cstring>

namespace {

// Draws allowed before a round is refused: far more than a dense file ever needs (at least half
// the numbers are free), yet a file with gaps can no longer keep the draw going for ever.
int64_t draw_limit() {
    return std::max<int64_t>(1000, 64 * static_cast<int64_t>(puzzle_count));
}

// A record from the file keeps its texts inside their fields whatever its bytes were, and none
// of its bytes reaches a terminal as a command (the separators become TABs only after this).
void terminate_texts(PuzzleRecord& puzzle) {
    printable_text(puzzle.phrase, PHRASE_SIZE);
    printable_text(puzzle.category, CATEGORY_SIZE);
}

int16_t rounds_consulted() {
    return std::clamp<int16_t>(rounds_per_game, 0, MAX_ROUNDS);
}

} // namespace

void set_line_breaks(PuzzleRecord& puzzle, char c) {
    for (int i = 0; i < MAX_PHRASE_LINES; ++i) {
        const int16_t at = puzzle.line_breaks[i];
        if (at > 0 && at < PHRASE_SIZE - 1) puzzle.phrase[at] = c;
    }
}

bool read_puzzle(const void* key, int16_t key_number) {
    use_data_file(puzzle_file);
    PuzzleRecord& puzzle = current_player->puzzle;
    if (!read_by_key(&puzzle, key, key_number, GET_EQUAL, 0)) return false;
    terminate_texts(puzzle);
    set_line_breaks(puzzle, '\t');
    return true;
}

bool puzzle_played(int32_t number) {
    const int32_t* played = current_player->played;
    return std::find(played, played + rounds_consulted(), number) != played + rounds_consulted();
}

bool pick_puzzle() {
    PlayerRecord& p = *current_player;
    if (puzzle_count >= 1 && p.round_no >= 1 && p.round_no <= MAX_ROUNDS) {
        for (int64_t tries = draw_limit(); tries > 0; --tries) {
            const int32_t n = random_between(1, puzzle_count);
            if (puzzle_played(n) || !read_puzzle(&n, 0)) continue;
            p.played[p.round_no - 1] = n;
            std::memset(p.used_letters, 0, sizeof p.used_letters);
            return true;
        }
    }
    format_message(MSG_PUZZLE_FILE_DAMAGED);
    return false;
}
