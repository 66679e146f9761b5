// The rules of play: points, the wheel, starting games and rounds, judging a solution.
#pragma once
#include <cstdint>

enum RoundResult : int16_t {
    ROUND_STARTED, // a puzzle is on the board
    GAME_OVER,     // the last round has been played
    ROUND_REFUSED, // no puzzle could be drawn (a damaged puzzle file); the game has ended
};

constexpr int16_t MAX_TICKS = 15;

// What a terminal spin drew, in the order the screen shows it.
struct TerminalSpin {
    int16_t tick_count;       // 10..15
    int32_t ticks[MAX_TICKS]; // wheel values shown while the wheel turns
    bool bankrupt;            // the round score was lost
    int32_t value;            // the new spin_value
};

// Adds delta to game_score and, when to_round, to round_score; neither goes below 0, and a
// charge against the round never takes more from the game than the round held.
void add_points(bool to_round, int32_t delta);
// Charges amount against the round when amount > 0 and the round holds points; true if it did.
bool charge_points(int32_t amount);
// The desktop client's spin: bankrupt (round score lost, spin_value 0) or a new spin_value.
void spin_wheel();
// The terminal's spin: the ticks, the bankrupt test and always a new spin_value.
TerminalSpin terminal_spin_draws();
// True when the current user may start a game; otherwise false after message 89 or 44.
bool can_start_game();
// Starts a game and its first round; the result of that round.
RoundResult new_game();
// Next round. GAME_OVER after the last one (message 26); ROUND_REFUSED when no puzzle could be
// drawn (PF_IN_GAME cleared).
RoundResult new_round();
// Judges the solution, scores it and prints its messages (79/69, or 80/81); true when right.
bool solve_puzzle(const char* text);
