// The high-score table: clearing, saving, and offering a finished game's score.
#include "engine/scores.h"

#include "engine/error_report.h"
#include "engine/module_state.h"
#include "engine/player.h"
#include "support/text_routines.h"

#include "bbscore/datafile.h"
#include "bbscore/input.h"
#include "bbscore/output.h"
#include "bbscore/text.h"
#include "bbscore/users.h"

#include <cstring>

namespace {

constexpr int16_t MSG_OWN_ENTRY_HIGHER = 27;
constexpr int16_t MSG_ENTERED = 28;
constexpr int16_t MSG_NOT_ENTERED = 29;
constexpr char EMPTY_NAME_CHAR = '.';

// The name of an entry as a text, whatever its 30th byte holds.
bool holds_name(int16_t entry, const char* user_id) {
    char name[SCORE_NAME_SIZE];
    std::memcpy(name, score_table->names[entry], SCORE_NAME_SIZE - 1);
    name[SCORE_NAME_SIZE - 1] = '\0';
    return same_text(name, user_id);
}

int16_t own_entry(const char* user_id) {
    for (int16_t i = 0; i < SCORE_ENTRIES; ++i)
        if (holds_name(i, user_id)) return i;
    return -1;
}

void copy_entry(int16_t to, int16_t from) {
    std::memcpy(score_table->names[to], score_table->names[from], SCORE_NAME_SIZE);
    score_table->scores[to] = score_table->scores[from];
}

// Entries after it move up one place; the last place becomes empty.
void remove_entry(int16_t entry) {
    for (int16_t i = entry; i < SCORE_ENTRIES - 1; ++i)
        copy_entry(i, static_cast<int16_t>(i + 1));
    clear_score_entry(SCORE_ENTRIES - 1);
}

// Entries from it move down one place (the last drops out); it takes the user and the score.
void insert_entry(int16_t entry, const char* user_id, int32_t score) {
    for (int16_t i = SCORE_ENTRIES - 1; i > entry; --i)
        copy_entry(i, static_cast<int16_t>(i - 1));
    std::memset(score_table->names[entry], 0, SCORE_NAME_SIZE);
    bounded_copy(score_table->names[entry], user_id, SCORE_NAME_SIZE);
    score_table->scores[entry] = score;
}

int16_t first_place_below(int32_t score) {
    for (int16_t i = 0; i < SCORE_ENTRIES; ++i)
        if (score > score_table->scores[i]) return i;
    return -1;
}

} // namespace

void clear_score_entry(int16_t entry) {
    if (entry < 0 || entry >= SCORE_ENTRIES) return;
    std::memset(score_table->names[entry], EMPTY_NAME_CHAR, SCORE_NAME_SIZE - 1);
    score_table->scores[entry] = 0;
}

void reset_high_scores() {
    for (int16_t i = 0; i < SCORE_ENTRIES; ++i)
        clear_score_entry(i);
}

// Start-up made sure the record exists; without it nothing is written over another position.
void save_high_scores() {
    use_data_file(score_file);
    if (!read_for_update(nullptr, nullptr, 0, GET_FIRST, 0) || !update_record(score_table))
        report_error("the high-score list could not be saved");
}

bool enter_high_score() {
    const int32_t score = current_player->game_score;
    const char* user_id = current_account->user_id;
    if (score <= 0) {
        format_message(MSG_NOT_ENTERED);
        return false;
    }
    const int16_t own = own_entry(user_id);
    if (own >= 0) {
        if (score < score_table->scores[own]) {
            format_message(MSG_OWN_ENTRY_HIGHER, format_to_text("%ld", score_table->scores[own]));
            return false;
        }
        remove_entry(own);
    }
    const int16_t place = first_place_below(score);
    if (place < 0) {
        format_message(MSG_NOT_ENTERED);
        return false;
    }
    insert_entry(place, user_id, score);
    save_high_scores();
    format_message(MSG_ENTERED);
    return true;
}
