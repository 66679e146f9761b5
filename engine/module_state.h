// The module-wide state: files, options, the high-score copy, the puzzle count, player areas.
#pragma once
#include "bbscore/datafile.h"
#include "bbscore/memory.h"
#include "bbscore/messages.h"
#include "engine/player.h"
#include "engine/records.h"

#include <cstdint>

// Option entries of TRAVEK.MCV.
constexpr int16_t OPT_PLAY_KEY = 4;
constexpr int16_t OPT_CLIENT_KEY = 5;
constexpr int16_t OPT_WHEEL_SLOTS = 7;
constexpr int16_t OPT_WHEEL_STEP = 8;
constexpr int16_t OPT_SOLVE_BONUS = 9;
constexpr int16_t OPT_VOWEL_COST = 10;
constexpr int16_t OPT_REPEAT_PENALTY = 11;
constexpr int16_t OPT_MISS_PENALTY = 12;
constexpr int16_t OPT_WRONG_SOLVE_PENALTY = 13;
constexpr int16_t OPT_ROUNDS_PER_GAME = 14;

extern const char version_text[]; // "4.01"
extern MessageFile* message_file;
extern int16_t module_number;
extern DataFile* score_file;
extern DataFile* puzzle_file;
extern ScoreTable* score_table; // SCORE_RECORD_SIZE bytes from allocate
extern int32_t puzzle_count;    // records in the puzzle file, numbered 1 .. puzzle_count

extern int16_t wheel_slots;         // 1..32767
extern int16_t wheel_step;          // 1..32767
extern int16_t solve_bonus;         // 0..32767
extern int16_t vowel_cost;          // 0..32767
extern int16_t repeat_penalty;      // 0..32767
extern int16_t miss_penalty;        // 0..32767
extern int16_t wrong_solve_penalty; // 0..32767
extern int16_t rounds_per_game;     // 1..99

extern HostArray* player_areas; // one PlayerRecord per channel

// Every value above back to its state at load, current_player and the random-number generator
// included: nothing points into files or memory of an earlier start. Start-up calls it first.
void reset_engine_state();
