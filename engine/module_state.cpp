// The module-wide state, set up by start-up and kept for the whole run.
#include "engine/module_state.h"

#include "engine/rng.h"

// Defines the globals shared across the module, each with a neutral starting value that the reset
// function below assigns again, so a change to one here must be repeated there.
const char version_text[] = "4.01";
MessageFile* message_file = nullptr;
int16_t module_number = 0;
DataFile* score_file = nullptr;
DataFile* puzzle_file = nullptr;
ScoreTable* score_table = nullptr;
int32_t puzzle_count = 0;

// Starting at 1 keeps the range of random_int(1, wheel_slots) from being upside down.
int16_t wheel_slots = 1;
int16_t wheel_step = 1;
int16_t solve_bonus = 0;
int16_t vowel_cost = 0;
int16_t repeat_penalty = 0;
int16_t miss_penalty = 0;
int16_t wrong_solve_penalty = 0;
int16_t rounds_per_game = 1;

HostArray* player_areas = nullptr;

void reset_engine_state() {
    // Pointers are only dropped; nothing is closed or freed here.
    message_file = nullptr;
    module_number = 0;
    score_file = nullptr;
    puzzle_file = nullptr;
    score_table = nullptr;
    puzzle_count = 0;
    wheel_slots = 1;
    wheel_step = 1;
    solve_bonus = 0;
    vowel_cost = 0;
    repeat_penalty = 0;
    miss_penalty = 0;
    wrong_solve_penalty = 0;
    rounds_per_game = 1;
    player_areas = nullptr;
    current_player = nullptr;
    rng_reset();
}
