// Showing a substate's prompt with its side effects, the hidden default answer, and the
// standard refusal of a terminal answer.
#include "engine/board.h"
#include "engine/module_state.h"
#include "engine/player.h"
#include "module/dialogue.h"
#include "module/message_numbers.h"
#include "module/terminal.h"
#include "support/output.h"
#include "support/text_routines.h"

#include "bbscore/bbscore.h"

namespace {

constexpr int16_t CATEGORY_INPUT_LIMIT = 20;
constexpr int16_t PHRASE_LINE_INPUT_LIMIT = 18;

bool is_sysop() {
    return (current_user->runtime_flags & RF_SYSOP) != 0;
}

int16_t input_limit_for(int16_t n) {
    switch (n) {
    case SS_CATEGORY: return CATEGORY_INPUT_LIMIT;
    case SS_PHRASE_LINE: return PHRASE_LINE_INPUT_LIMIT;
    default: return DEFAULT_INPUT_LIMIT;
    }
}

// Each shows the prompt of n and may replace n by the substate it stands for.
using PromptAction = int16_t (*)(int16_t n);

int16_t show_menu(int16_t n) {
    format_message(n);
    current_player->flags &= static_cast<uint16_t>(~PF_IN_GAME);
    return main_menu();
}

int16_t show_long_menu(int16_t n) {
    format_message(MSG_TITLE, version_text);
    return show_menu(n);
}

int16_t show_category(int16_t n) {
    format_message(n, static_cast<const char*>(current_player->new_category));
    return n;
}

int16_t show_phrase_line(int16_t n) {
    format_message(n, static_cast<int16_t>(current_player->round_no + 1));
    return n;
}

int16_t show_save_confirm(int16_t n) {
    show_puzzle();
    format_message(n);
    return n;
}

int16_t show_delete_number(int16_t n) {
    format_message(n, format_to_text("%ld", puzzle_count));
    current_player->puzzle.number = 0;
    return n;
}

// Showing the prompt again from itself (a redisplay, "?") keeps where the listing returns to;
// otherwise a listing would come back to this prompt, or to the listing itself, for good.
int16_t show_list_from(int16_t n) {
    if (current_user->substate != SS_LIST_FROM && current_user->substate != SS_LISTING)
        current_player->return_substate = current_user->substate;
    format_message(n);
    return n;
}

int16_t show_consonant(int16_t n) {
    format_message(n, format_to_text("%ld", current_player->spin_value));
    return n;
}

int16_t show_play_menu(int16_t n) {
    if (only_vowels_left()) format_message(MSG_ONLY_VOWELS);
    format_message(n);
    return SS_PLAY_MENU;
}

int16_t show_vowel(int16_t n) {
    format_message(n, vowel_cost);
    return n;
}

struct PromptRow {
    int16_t prompt;
    PromptAction show;
};

// Prompts with arguments or side effects; every other prompt is its message alone.
constexpr PromptRow prompt_table[] = {
    {SS_LONG_MENU, show_long_menu},
    {SS_MENU, show_menu},
    {SS_LONG_SYSOP_MENU, show_long_menu},
    {SS_SYSOP_MENU, show_menu},
    {SS_CATEGORY, show_category},
    {SS_PHRASE_LINE, show_phrase_line},
    {SS_SAVE_CONFIRM, show_save_confirm},
    {SS_DELETE_NUMBER, show_delete_number},
    {SS_LIST_FROM, show_list_from},
    {SS_CONSONANT, show_consonant},
    {SS_LONG_PLAY_MENU, show_play_menu},
    {SS_PLAY_MENU, show_play_menu},
    {SS_VOWEL, show_vowel},
};

int16_t show_prompt(int16_t n) {
    for (const PromptRow& row : prompt_table)
        if (row.prompt == n) return row.show(n);
    format_message(n);
    return n;
}

bool ends_without_default(char c) {
    switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '\v':
    case '\f':
    case ':':
    case '\b': return true;
    default: return false;
    }
}

// Takes a prompt's last character off the output as the answer to an empty line.
void take_default_answer(char* prompt_start) {
    if (output_end <= prompt_start) return;
    char last = output_end[-1];
    if (ends_without_default(last)) return;
    current_player->pending_char = last;
    *--output_end = '\0';
}

} // namespace

int16_t main_menu() {
    return is_sysop() ? SS_SYSOP_MENU : SS_MENU;
}

void go_to_substate(int16_t n) {
    if (current_user->runtime_flags & RF_CLIENT) return;
    char* prompt_start = output_end;
    set_input_limit(current_channel, input_limit_for(n));
    n = show_prompt(n);
    current_user->substate = n;
    current_player->pending_char = 0;
    take_default_answer(prompt_start);
}

void show_prompt_again() {
    rest_of_command();
    go_to_substate(current_user->substate);
}

void reject_input_args(int16_t n, FormatArgs args) {
    format_message_list(n, args);
    show_prompt_again();
}
