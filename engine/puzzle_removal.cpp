// Deleting a puzzle without leaving a gap in the numbering, and the test that nobody holds it.
#include "engine/error_report.h"
#include "engine/maintenance.h"
#include "engine/module_state.h"
#include "engine/player.h"

#include "bbscore/datafile.h"
#include "bbscore/output.h"
#include "bbscore/users.h"

#include <cstring>

namespace {

constexpr int16_t MSG_IN_USE = 47;
constexpr int16_t MSG_DELETED = 49;
constexpr int16_t MSG_NO_SUCH_PUZZLE = 50;

// An active user inside this module, on a terminal or through the desktop client.
bool in_module(int16_t channel) {
    const UserRecord& user = user_table[channel];
    return user.user_class == USER_ACTIVE &&
           ((user.runtime_flags & RF_CLIENT) != 0 || user.module_state == module_number);
}

// The last puzzle takes the number set free; nothing moves when the last one was deleted.
// Answers whether the file is sound; *moved tells whether a record was renumbered.
bool renumber_last(int32_t free_number, bool* moved) {
    const int32_t last = puzzle_count;
    *moved = false;
    if (last == free_number || !read_by_key(nullptr, &last, 0, GET_EQUAL, 0)) return true;
    std::memcpy(record_buffer, &free_number, sizeof free_number);
    *moved = update_record(record_buffer);
    return *moved;
}

// A sysop's selection of the moved puzzle follows it to its new number, so that a later change
// writes the puzzle that was selected and not whatever takes the old number next. Boards of
// games under way keep their numbers: those games may meet the puzzle again under the new one.
void follow_moved_puzzle(int32_t from, int32_t to) {
    for (int16_t channel = 0; channel < channel_count; ++channel) {
        if (!in_module(channel)) continue;
        PlayerRecord* holder = player_of(channel);
        if (holder != nullptr && holder->puzzle.number == from && (holder->flags & PF_IN_GAME) == 0)
            holder->puzzle.number = to;
    }
}

} // namespace

bool puzzle_in_use(int32_t number) {
    if (number == 0) return false;
    for (int16_t channel = 0; channel < channel_count; ++channel) {
        if (channel == current_channel || !in_module(channel)) continue;
        const PlayerRecord* other = player_of(channel);
        if (other != nullptr && other->puzzle.number == number) {
            format_message(MSG_IN_USE);
            return true;
        }
    }
    return false;
}

bool delete_puzzle(int32_t number) {
    if (puzzle_in_use(number)) return false;
    use_data_file(puzzle_file);
    if (!read_by_key(nullptr, &number, 0, GET_EQUAL, 0)) {
        format_message(MSG_NO_SUCH_PUZZLE);
        return false;
    }
    begin_file_transaction();
    const bool deleted = delete_record();
    bool moved = false;
    const bool renumbered = deleted && renumber_last(number, &moved);
    end_file_transaction();
    if (!deleted) {
        report_error("the puzzle could not be deleted");
        return false;
    }
    if (!renumbered) report_error("the last puzzle could not take the number set free");
    if (moved) follow_moved_puzzle(puzzle_count, number);
    --puzzle_count;
    format_message(MSG_DELETED);
    return true;
}
