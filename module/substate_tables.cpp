// The four tables of the terminal command loop: what an empty line, "?", "x" and any other
// command do in each substate.
#include "engine/player.h"
#include "module/dialogue.h"
#include "module/message_numbers.h"
#include "module/terminal.h"

#include "bbscore/bbscore.h"

namespace {

// One row: the substate and the action for it. A table is searched in order; the tables with a
// fallback run it for a substate without a row.
struct Row {
    int16_t substate;
    void (*action)();
};

template <size_t N> bool run_row(const Row (&table)[N]) {
    for (const Row& row : table)
        if (row.substate == current_user->substate) {
            row.action();
            return true;
        }
    return false;
}

void show_again() {
    go_to_substate(current_user->substate);
}
void show_main_menu() {
    go_to_substate(main_menu());
}
void show_long_main_menu() {
    go_to_substate(main_menu() == SS_SYSOP_MENU ? SS_LONG_SYSOP_MENU : SS_LONG_MENU);
}
void show_play_menu() {
    go_to_substate(SS_PLAY_MENU);
}
void show_board_again() {
    show_board();
    show_again();
}

// The prompt's hidden default answer stands in for the empty line and is taken by the next
// pass as if typed.
void use_default_answer() {
    char answer = current_player->pending_char;
    if (answer == 0) {
        show_again();
        return;
    }
    set_input_line(&answer, 1);
    begin_commands();
}

void phrase_line_empty() {
    if (current_player->round_no <= 0)
        show_main_menu();
    else
        finish_entry();
}

constexpr Row empty_line_table[] = {
    {SS_CATEGORY, begin_entry}, {SS_PHRASE_LINE, phrase_line_empty}, {SS_LIST_FROM, start_listing},
    {SS_SOLVE, show_play_menu}, {SS_VOWEL, show_play_menu},
};

void long_play_menu() {
    go_to_substate(SS_LONG_PLAY_MENU);
}
void list_then_delete() {
    go_to_substate(SS_LIST_FROM);
}

constexpr Row help_table[] = {
    {SS_MENU, show_long_main_menu},       {SS_SYSOP_MENU, show_long_main_menu},
    {SS_DELETE_NUMBER, list_then_delete}, {SS_PLAY_MENU, long_play_menu},
    {SS_CONSONANT, show_board_again},     {SS_SOLVE, show_board_again},
    {SS_VOWEL, show_board_again},
};

void leave_module() {
    format_message(MSG_GOODBYE);
    current_player->flags |= PF_LEAVING;
}
void confirm_quit() {
    go_to_substate(SS_QUIT_CONFIRM);
}

constexpr Row exit_table[] = {
    {SS_MENU, leave_module},      {SS_SYSOP_MENU, leave_module}, {SS_CONSONANT, terminal_consonant},
    {SS_PLAY_MENU, confirm_quit}, {SS_SOLVE, show_play_menu},    {SS_VOWEL, show_play_menu},
};

void entry_menu() {
    next_command_char();
    show_long_main_menu();
}

void take_quit_answer() {
    switch (next_command_yes_no()) {
    case 'Y': show_main_menu(); break;
    case 'N': show_play_menu(); break;
    default: reject_input(MSG_YES_OR_NO);
    }
}

constexpr Row command_table[] = {
    {SS_ENTRY, entry_menu},
    {SS_MENU, main_menu_choice},
    {SS_SYSOP_MENU, main_menu_choice},
    {SS_RESET_CONFIRM, take_reset_answer},
    {SS_CATEGORY, take_category},
    {SS_PHRASE_LINE, take_phrase_line},
    {SS_SAVE_CONFIRM, take_save_answer},
    {SS_DELETE_NUMBER, take_delete_number},
    {SS_DELETE_CONFIRM, take_delete_answer},
    {SS_LIST_FROM, start_listing},
    {SS_CONSONANT, terminal_consonant},
    {SS_PLAY_MENU, play_menu_choice},
    {SS_SOLVE, terminal_solve},
    {SS_VOWEL, terminal_vowel},
    {SS_QUIT_CONFIRM, take_quit_answer},
};

} // namespace

void on_empty_line() {
    if (!run_row(empty_line_table)) use_default_answer();
}

void on_help() {
    if (!run_row(help_table)) show_again();
    rest_of_command();
}

void on_exit() {
    if (!run_row(exit_table)) show_main_menu();
    rest_of_command();
}

bool on_command() {
    return run_row(command_table);
}
