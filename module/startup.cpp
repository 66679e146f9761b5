// The module's start-up entry, its record of host handlers, and its shutdown.
#include "engine/module_state.h"
#include "engine/player.h"
#include "engine/rng.h"
#include "engine/scores.h"
#include "module/terminal.h"
#include "protocol/binding.h"
#include "support/text_routines.h"

#include "bbscore/bbscore.h"

#include <cstring>
#include <exception>

namespace {

constexpr const char* BASE_NAME = "TRAVEK";
constexpr const char* DESCRIPTION_FILE = "TRAVEK.MDF";
constexpr const char* SCORE_FILE = "TRAVEK.DAT";
constexpr const char* PUZZLE_FILE = "TRAVEKPZ.DAT";

ModuleRecord module_record = {
    "",      nullptr,        input_handler, status_handler, nullptr,
    nullptr, hangup_handler, nullptr,       nullptr,        shutdown_handler,
};

bool open_message_file() {
    clear_output();
    message_file = open_messages(format_to_text("%s.MCV", BASE_NAME));
    rng_next(-1);
    return message_file != nullptr;
}

void read_options() {
    wheel_slots = numeric_option(OPT_WHEEL_SLOTS, 1, 32767);
    wheel_step = numeric_option(OPT_WHEEL_STEP, 1, 32767);
    solve_bonus = numeric_option(OPT_SOLVE_BONUS, 0, 32767);
    vowel_cost = numeric_option(OPT_VOWEL_COST, 0, 32767);
    repeat_penalty = numeric_option(OPT_REPEAT_PENALTY, 0, 32767);
    miss_penalty = numeric_option(OPT_MISS_PENALTY, 0, 32767);
    wrong_solve_penalty = numeric_option(OPT_WRONG_SOLVE_PENALTY, 0, 32767);
    rounds_per_game = numeric_option(OPT_ROUNDS_PER_GAME, 1, 99);
}

// A file without its record gets a fresh table, so that it holds exactly one from now on.
bool open_score_file() {
    score_file = open_data_file(SCORE_FILE, sizeof(ScoreTable));
    if (!score_file) return false;
    score_table = static_cast<ScoreTable*>(allocate(sizeof(ScoreTable)));
    if (!score_table) return false;
    if (!read_by_key(score_table, nullptr, 0, GET_FIRST, 0)) {
        std::memset(score_table, 0, sizeof(ScoreTable));
        reset_high_scores();
        insert_record(score_table);
    }
    // The names are shown to every terminal that asks for the table.
    for (char* name : score_table->names)
        printable_text(name, SCORE_NAME_SIZE);
    return true;
}

bool open_puzzle_file() {
    puzzle_count = 0;
    puzzle_file = open_data_file(PUZZLE_FILE, sizeof(PuzzleRecord));
    if (!puzzle_file) return false;
    for (bool found = seek_key(nullptr, 0, KEY_FIRST); found; found = step_key(KEY_NEXT)) {
        read_at_position(nullptr, record_position, 0, 0);
        ++puzzle_count;
    }
    return true;
}

// Every module-wide value is reset first: a host may reset and start the module again in the
// same process (tests do), and nothing an earlier start obtained outlives that reset. When a
// file or a block could not be had, the host has recorded why and will not start; the remaining
// steps would only work on what is missing.
void start_module() {
    reset_engine_state();
    reset_format_pool();
    reset_client_binding();
    if (!open_message_file()) return;
    bounded_copy(module_record.display_name, module_title(DESCRIPTION_FILE), MODULE_NAME_SIZE);
    module_number = register_module(&module_record);
    read_options();
    if (!open_score_file() || !open_puzzle_file()) return;
    player_areas = allocate_array(channel_count, sizeof(PlayerRecord));
    if (!player_areas) return;
    register_client_protocol();
}

} // namespace

// Nothing may escape into the host; a failure that does not come back as a value is recorded
// as a start-up fault, so that the host does not start with a half-started module.
BBS_MODULE_EXPORT void _INIT__ZINNOW() {
    try {
        start_module();
    } catch (const std::exception& failure) {
        record_startup_fault(format_to_text("TRAVEK start-up: %s", failure.what()));
    } catch (...) {
        record_startup_fault("TRAVEK start-up: an unknown failure");
    }
}

// Files that never opened (a failed start-up) are skipped.
void shutdown_handler() {
    if (message_file) close_messages(message_file);
    if (score_file) close_data_file(score_file);
    if (puzzle_file) close_data_file(puzzle_file);
}
