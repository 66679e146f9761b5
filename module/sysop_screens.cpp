// The sysop's terminal screens: adding puzzles line by line, deleting one by number, clearing
// the high-score table, and the sysop letters of the main menu.
#include "engine/maintenance.h"
#include "engine/module_state.h"
#include "engine/player.h"
#include "engine/puzzle.h"
#include "engine/scores.h"
#include "module/dialogue.h"
#include "module/message_numbers.h"
#include "module/terminal.h"
#include "support/text_routines.h"

#include "bbscore/bbscore.h"

#include <cstring>

namespace {

// Carries the sysop through two chains of prompts, one answer per pass, with the unfinished work
// kept in current_player between passes. Adding goes from category to phrase lines to the save
// question and back to category; deleting goes from number to confirmation and back to number.
// Both chains keep their puzzle in current_player->puzzle, so show_puzzle can print either one.
constexpr int16_t PHRASE_LINES = 4;
constexpr int16_t PHRASE_LINE_LENGTH = 18;
constexpr int16_t PUZZLE_SHOW_WIDTH = 21;

bool holds_sysop_flag() {
    return (current_user->runtime_flags & RF_SYSOP) != 0;
}

void add_puzzles() {
    if (!can_add_puzzle()) {
        show_prompt_again();
        return;
    }
    format_message(MSG_ADD_BEGINS, format_to_text("%ld", puzzle_count));
    go_to_substate(SS_CATEGORY);
}

// D and L need at least one puzzle in the file.
void open_puzzle_screen(int16_t substate) {
    // The seek works on the current data file, which may be another one until this call.
    use_data_file(puzzle_file);
    if (!seek_key(nullptr, 0, KEY_FIRST))
        reject_input(MSG_NO_PUZZLES);
    else
        go_to_substate(substate);
}
void delete_puzzles() {
    open_puzzle_screen(SS_DELETE_NUMBER);
}
void list_puzzles() {
    open_puzzle_screen(SS_LIST_FROM);
}
void reset_scores() {
    go_to_substate(SS_RESET_CONFIRM);
}

struct SysopLetter {
    char letter;
    void (*action)();
};

// Letters are compared exactly, so a lower-case letter matches no row.
constexpr SysopLetter sysop_letters[] = {
    {'A', add_puzzles},
    {'D', delete_puzzles},
    {'L', list_puzzles},
    {'R', reset_scores},
};

// Any other answer leaves the substate as it is, so the same question is asked again.
void answer_yes_no(void (*on_yes)(), void (*on_no)()) {
    switch (next_command_yes_no()) {
    case 'Y': on_yes(); break;
    case 'N': on_no(); break;
    default: reject_input(MSG_YES_OR_NO);
    }
}

void show_main_menu() {
    go_to_substate(main_menu());
}
void show_category() {
    go_to_substate(SS_CATEGORY);
}
void show_delete_number() {
    go_to_substate(SS_DELETE_NUMBER);
}

void save_new_puzzle() {
    save_puzzle(true);
    show_category();
}

// The deletion must come first: showing the number prompt sets puzzle.number to 0.
void delete_shown_puzzle() {
    delete_puzzle(current_player->puzzle.number);
    show_delete_number();
}

// The reset changes only the table in memory; the save writes it to the file.
void clear_high_scores() {
    reset_high_scores();
    save_high_scores();
    format_message(MSG_SCORES_CLEARED);
    show_main_menu();
}

} // namespace

// False means that nothing was done, either for want of the sysop flag or because no row has the
// letter.
bool sysop_menu_choice(char c) {
    if (!holds_sysop_flag()) return false;
    for (const SysopLetter& row : sysop_letters)
        if (row.letter == c) {
            row.action();
            return true;
        }
    return false;
}

// An empty line at the category prompt comes straight here, so new_category still holds the
// previous category and is used again. round_no counts the phrase lines taken; it must be 0 before
// the prompt, which prints round_no + 1.
void begin_entry() {
    current_player->round_no = 0;
    begin_puzzle(0, current_player->new_category);
    format_message(MSG_PHRASE_HELP, PHRASE_LINES, PHRASE_LINE_LENGTH);
    go_to_substate(SS_PHRASE_LINE);
}

// Reached after the last phrase line, or earlier by an empty line once one line is in. A phrase
// already on file goes back to the category prompt unsaved.
void finish_entry() {
    if (phrase_exists())
        go_to_substate(SS_CATEGORY);
    else
        go_to_substate(SS_SAVE_CONFIRM);
}

void show_puzzle() {
    const PuzzleRecord& puzzle = current_player->puzzle;
    format_message(MSG_PUZZLE_HEADING, format_to_text("%ld", puzzle.number),
                   static_cast<const char*>(puzzle.category));
    for (int16_t r = 0; r < PHRASE_LINES; ++r) {
        const char* field = text_field(puzzle.phrase, r);
        if (*field == '\0') continue;
        int16_t length = static_cast<int16_t>(std::strlen(field));
        // Centres the line: 18 characters get (21 - 18) / 2 = 1 space, 5 characters get 8.
        format_text("%s%s\r", spaces(static_cast<int16_t>((PUZZLE_SHOW_WIDTH - length) / 2)),
                    field);
    }
}

void take_category() {
    // Sized like new_category, so one bound fits both copies; a longer text is cut.
    char category[sizeof(PlayerRecord::new_category)];
    bounded_copy(category, rest_of_command(), sizeof category);
    bounded_copy(current_player->new_category, upper_case(category), sizeof category);
    begin_entry();
}

void take_phrase_line() {
    append_phrase_line(current_player->round_no, rest_of_command());
    current_player->round_no += 1;
    // The fourth line raises round_no from 3 to 4 and ends the entry without waiting for an empty
    // line.
    if (current_player->round_no < PHRASE_LINES)
        go_to_substate(SS_PHRASE_LINE);
    else
        finish_entry();
}

void take_save_answer() {
    answer_yes_no(save_new_puzzle, show_category);
}

void take_delete_number() {
    int32_t number = next_command_number();
    // Key 0 looks up by number and fills current_player->puzzle, which the confirmation then
    // deletes from.
    if (!read_puzzle(&number, 0)) {
        reject_input(MSG_NUMBER_UNKNOWN);
        return;
    }
    show_puzzle();
    go_to_substate(SS_DELETE_CONFIRM);
}

void take_delete_answer() {
    answer_yes_no(delete_shown_puzzle, show_delete_number);
}

void take_reset_answer() {
    answer_yes_no(clear_high_scores, show_main_menu);
}
