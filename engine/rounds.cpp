// Games and rounds: who may start, the start of a game and of each round, judging a solution.
#include "engine/board.h"
#include "engine/module_state.h"
#include "engine/player.h"
#include "engine/puzzle.h"
#include "engine/wheel.h"
#include "support/text_routines.h"

#include "bbscore/input.h"
#include "bbscore/messages.h"
#include "bbscore/output.h"

#include <cstring>

namespace {

constexpr int16_t MSG_GAME_OVER = 26;
constexpr int16_t MSG_TOO_FEW_PUZZLES = 44;
constexpr int16_t MSG_PENALTY = 69;
constexpr int16_t MSG_WRONG_SOLUTION = 79;
constexpr int16_t MSG_RIGHT_NO_BONUS = 80;
constexpr int16_t MSG_RIGHT_WITH_BONUS = 81;
constexpr int16_t MSG_NO_PLAY_KEY = 89;

bool right_solution() {
    // The bonus is paid per hidden letter: solve_bonus 50 with a count of 4 gives 200. A count of
    // 0 gives no bonus and selects the other message.
    const int32_t bonus = solve_bonus * static_cast<int32_t>(count_letters(COUNT_HIDDEN, 0));
    add_points(false, bonus);
    format_message(bonus > 0 ? MSG_RIGHT_WITH_BONUS : MSG_RIGHT_NO_BONUS,
                   format_to_text("%ld", bonus));
    return true;
}

// The game loses what this round brought and the penalty; the round keeps its score.
bool wrong_solution() {
    PlayerRecord& p = *current_player;
    format_message(MSG_WRONG_SOLUTION, p.puzzle.phrase);
    // Two separate charges, each held at 0 by add_points: game 500, round 200 and penalty 400 go
    // to 300, then to 0.
    add_points(false, -p.round_score);
    format_message(MSG_PENALTY, wrong_solve_penalty);
    add_points(false, -static_cast<int32_t>(wrong_solve_penalty));
    return false;
}

} // namespace

bool can_start_game() {
    if (!has_option_key(OPT_PLAY_KEY)) {
        format_message(MSG_NO_PLAY_KEY);
        return false;
    }
    // With 5 rounds at least 10 puzzles are needed, so half the numbers or more stay free and the
    // random draws in pick_puzzle soon hit one.
    if (2 * static_cast<int32_t>(rounds_per_game) > puzzle_count) {
        format_message(MSG_TOO_FEW_PUZZLES);
        return false;
    }
    return true;
}

RoundResult new_game() {
    PlayerRecord& p = *current_player;
    // new_round counts up before it uses the number, so the first round becomes 1.
    p.round_no = 0;
    // Draws start at 1, so a zeroed entry never matches a puzzle.
    std::memset(p.played, 0, sizeof p.played);
    p.game_score = 0;
    return new_round();
}

RoundResult new_round() {
    PlayerRecord& p = *current_player;
    ++p.round_no;
    if (p.round_no > rounds_per_game) {
        format_message(MSG_GAME_OVER, format_to_text("%ld", p.game_score));
        return GAME_OVER;
    }
    // Set before the draw and taken back below if no puzzle is found.
    p.flags |= PF_IN_GAME;
    p.round_score = 0;
    if (pick_puzzle()) return ROUND_STARTED;
    p.flags &= static_cast<uint16_t>(~PF_IN_GAME);
    return ROUND_REFUSED;
}

bool solve_puzzle(const char* text) {
    PlayerRecord& p = *current_player;
    p.flags |= PF_ROUND_OVER;
    // The separators are TABs during play; they must be spaces again before the comparison, and
    // before wrong_solution prints the phrase.
    set_line_breaks(p.puzzle, ' ');
    return same_text(text, p.puzzle.phrase) ? right_solution() : wrong_solution();
}
