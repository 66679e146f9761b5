// The terminal game screens: the main menu's letters, the high-score table, the play menu and
// the answers to a spin, a consonant, a vowel and a solution.
#include "engine/board.h"
#include "engine/module_state.h"
#include "engine/player.h"
#include "engine/scores.h"
#include "engine/wheel.h"
#include "module/dialogue.h"
#include "module/message_numbers.h"
#include "module/terminal.h"
#include "support/text_routines.h"

#include "bbscore/bbscore.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// 10 to 15 ticks at this pace take about a second.
constexpr int16_t TICK_PAUSE_MS = 80;

struct MenuLetter {
    char letter;
    void (*action)();
};

// Runs the row of c; without one, the letter is refused (87 alone on the line, 88 with more).
template <size_t N> bool run_letter(const MenuLetter (&table)[N], char c) {
    for (const MenuLetter& row : table)
        if (row.letter == c) {
            row.action();
            return true;
        }
    return false;
}

void refuse_letter(char c) {
    reject_input(commands_done() ? MSG_NOT_A_CHOICE : MSG_NOT_A_CHOICE_MORE, c);
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void show_main_menu() {
    go_to_substate(main_menu());
}
void show_play_menu() {
    go_to_substate(SS_PLAY_MENU);
}

void high_score_screen() {
    format_message(MSG_SCORES_INTRO);
    show_high_scores();
    show_main_menu();
    rest_of_command();
}

// A game whose first round could not be drawn has ended already (the engine said why).
void play_game() {
    if (!can_start_game()) {
        show_prompt_again();
        return;
    }
    if (new_game() == ROUND_STARTED) {
        show_board();
        show_play_menu();
    } else {
        show_main_menu();
    }
    rest_of_command();
}

constexpr MenuLetter main_menu_letters[] = {
    {'I', start_document},
    {'T', high_score_screen},
    {'P', play_game},
};

void redraw_board() {
    show_board();
    show_play_menu();
}

void ask_solution() {
    go_to_substate(SS_SOLVE);
}

void ask_vowel() {
    if (count_letters(COUNT_HIDDEN_VOWELS, 0) == 0)
        reject_input(MSG_NO_VOWEL_LEFT);
    else if (vowel_cost > current_player->round_score)
        reject_input(MSG_VOWEL_TOO_DEAR, vowel_cost,
                     format_to_text("%ld", current_player->round_score));
    else
        go_to_substate(SS_VOWEL);
}

constexpr MenuLetter play_menu_letters[] = {
    {'G', terminal_spin},
    {'R', redraw_board},
    {'S', ask_solution},
    {'V', ask_vowel},
};

// One value of the turning wheel, at least four digits, then one backspace per digit: the next
// value overwrites it, also on a wheel whose values reach five digits or more.
void show_tick(int32_t value) {
    const char* digits = format_to_text("%04ld", value);
    format_text("%s%.*s", digits, static_cast<int16_t>(std::strlen(digits)),
                "\b\b\b\b\b\b\b\b\b\b\b");
}

// The places times the wheel value, held at the largest score rather than wrapped.
int32_t consonant_points(int16_t places) {
    int64_t points = static_cast<int64_t>(places) * current_player->spin_value;
    return points > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                        : static_cast<int32_t>(points);
}

void tell_places(int16_t places, char c) {
    if (places > 1)
        format_message(MSG_LETTER_MANY, places, c);
    else
        format_message(MSG_LETTER_ONCE, c);
}

// A letter called again: the charge, and the same prompt with the same wheel value.
void letter_called_again(char c, int16_t prompt) {
    format_message(MSG_LETTER_CALLED, c);
    charge_with_message(repeat_penalty);
    go_to_substate(prompt);
}

void show_score_row(int16_t place) {
    char name[SCORE_NAME_SIZE];
    std::memcpy(name, score_table->names[place - 1], sizeof name - 1);
    name[sizeof name - 1] = '\0';
    format_message(place == 1 ? MSG_SCORE_FIRST : MSG_SCORE_ROW, place,
                   static_cast<const char*>(name),
                   format_to_text("%ld", score_table->scores[place - 1]));
}

} // namespace

void main_menu_choice() {
    char c = next_command_char();
    if (run_letter(main_menu_letters, c) || sysop_menu_choice(c)) return;
    refuse_letter(c);
}

void show_high_scores() {
    format_message(MSG_SCORES_HEADING);
    for (int16_t place = 1; place <= SCORE_PLACES; ++place)
        show_score_row(place);
}

void play_menu_choice() {
    char c = next_command_char();
    if (!run_letter(play_menu_letters, c)) refuse_letter(c);
}

void terminal_spin() {
    format_message(MSG_WHEEL_TURNS);
    TerminalSpin spin = terminal_spin_draws();
    for (int16_t i = 0; i < spin.tick_count; ++i) {
        show_tick(spin.ticks[i]);
        // Each value stays in sight a moment, or the terminal shows only the last.
        send_output(current_channel);
        pause_output(current_channel, TICK_PAUSE_MS);
    }
    if (spin.bankrupt) {
        format_message(MSG_BANKRUPT);
        format_message(MSG_WHEEL_TURNS);
    }
    format_text("%04ld\r", spin.value);
    if (spin.bankrupt) send_output(current_channel);
    go_to_substate(SS_CONSONANT);
}

void terminal_consonant() {
    char c = next_command_char();
    if (more_commands() || !is_letter(c) || is_vowel(c)) {
        reject_input(MSG_NOT_A_CONSONANT);
        return;
    }
    if (letter_used(c)) {
        letter_called_again(c, SS_CONSONANT);
    } else {
        mark_letter_used(c);
        int16_t places = count_letters(COUNT_MATCH, c);
        if (places >= 1) {
            tell_places(places, c);
            int32_t points = consonant_points(places);
            format_message(MSG_POINTS_WON, format_to_text("%ld", points));
            add_points(true, points);
            show_board();
        } else {
            format_message(MSG_LETTER_MISSING, c);
            charge_with_message(miss_penalty);
        }
        show_play_menu();
    }
    rest_of_command();
}

void terminal_vowel() {
    char c = next_command_char();
    if (more_commands() || !is_vowel(c)) {
        reject_input(MSG_NOT_A_VOWEL);
        return;
    }
    if (letter_used(c)) {
        letter_called_again(c, SS_VOWEL);
    } else {
        mark_letter_used(c);
        add_points(true, -static_cast<int32_t>(vowel_cost));
        int16_t places = count_letters(COUNT_MATCH, c);
        if (places >= 1) {
            tell_places(places, c);
            format_text(".\r");
            show_board();
        } else {
            format_message(MSG_LETTER_MISSING, c);
        }
        show_play_menu();
    }
    rest_of_command();
}

// A round that could not be drawn ends the game without a place in the table, like a game
// given up.
void terminal_solve() {
    solve_puzzle(rest_of_command());
    switch (new_round()) {
    case ROUND_STARTED:
        show_board();
        show_play_menu();
        return;
    case GAME_OVER:
        if (enter_high_score()) show_high_scores();
        break;
    case ROUND_REFUSED: break;
    }
    show_main_menu();
}

void charge_with_message(int16_t amount) {
    if (charge_points(amount)) format_message(MSG_CHARGE, amount);
}
