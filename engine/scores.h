// The list of the ten best game scores, in memory (score_table) and in TRAVEK.DAT.
#pragma once
#include <cstdint>

// Place entry (0..9) becomes empty: 29 full stops and score 0; its 30th byte is kept.
void clear_score_entry(int16_t entry);
// Every place empty; the reserved bytes are kept.
void reset_high_scores();
// Writes score_table over the file's one record.
void save_high_scores();
// Offers current_player's game_score for the current user's ID and prints 27, 28 or 29; true
// when it was entered (and saved).
bool enter_high_score();
