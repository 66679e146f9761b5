// Reading puzzles into the current player's record and drawing the puzzle of a round.
#pragma once
#include "engine/records.h"

#include <cstdint>

// Message printed when no free puzzle could be drawn (a damaged puzzle file).
constexpr int16_t MSG_PUZZLE_FILE_DAMAGED = 90;

// Stores c at every offset p > 0 of the puzzle's line_breaks (inside the phrase).
void set_line_breaks(PuzzleRecord& puzzle, char c);
// Reads the record whose key key_number equals key (0: an int32_t number; 1: a phrase text)
// into current_player->puzzle, with TABs as separators. False, and nothing printed, when there
// is none.
bool read_puzzle(const void* key, int16_t key_number);
// Whether number is among the first rounds_per_game entries of current_player->played.
bool puzzle_played(int32_t number);
// Draws a puzzle not yet played in this game for round round_no, records it in played and
// empties used_letters. Gives up after a bounded number of draws (a file with gaps in its
// numbering): then prints MSG_PUZZLE_FILE_DAMAGED and returns false.
bool pick_puzzle();
