// The terminal dialogue's shared entry points: substates, prompts and the standard refusal.
//
// The engine only prints why it refuses and answers false; the dialogue then drops the rest of
// the line and shows the prompt again (show_prompt_again). For a user of the desktop client
// go_to_substate shows nothing, so a refusal's message stays in the output buffer and becomes
// the plain text reply.
#pragma once
#include "bbscore/format.h"
#include <cstdint>

constexpr int16_t SS_ENTRY = 0;
constexpr int16_t SS_LONG_MENU = 17; // prompt only: title line and long menu, then SS_MENU
constexpr int16_t SS_MENU = 18;
constexpr int16_t SS_LONG_SYSOP_MENU = 19; // prompt only: then SS_SYSOP_MENU
constexpr int16_t SS_SYSOP_MENU = 20;
constexpr int16_t SS_RESET_CONFIRM = 30;
constexpr int16_t SS_CATEGORY = 35;
constexpr int16_t SS_PHRASE_LINE = 37;
constexpr int16_t SS_SAVE_CONFIRM = 39;
constexpr int16_t SS_DELETE_NUMBER = 45;
constexpr int16_t SS_DELETE_CONFIRM = 48;
constexpr int16_t SS_LIST_FROM = 51;
constexpr int16_t SS_CONSONANT = 66;
constexpr int16_t SS_LONG_PLAY_MENU = 76; // prompt only: then SS_PLAY_MENU
constexpr int16_t SS_PLAY_MENU = 77;
constexpr int16_t SS_SOLVE = 78;
constexpr int16_t SS_VOWEL = 84;
constexpr int16_t SS_QUIT_CONFIRM = 85;
constexpr int16_t SS_DOCUMENT = 94;
constexpr int16_t SS_LISTING = 95;

// Shows the prompt of substate n and makes n (or its replacement) the user's substate.
void go_to_substate(int16_t n);
// SS_SYSOP_MENU for a sysop, SS_MENU for everyone else.
int16_t main_menu();

// Drops the rest of the input line and shows the current substate's prompt again.
void show_prompt_again();
// Prints message n, then show_prompt_again.
void reject_input_args(int16_t n, FormatArgs args);
template <class... A> void reject_input(int16_t n, A... args) {
    reject_input_args(n, FormatPack<A...>(args...).span());
}
