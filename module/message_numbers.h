// Numbers of the message-file entries that the terminal dialogue prints itself.
#pragma once
#include <cstdint>

// Entry numbers passed to format_message and reject_input, which must match the message file's
// order. Prompts share this numbering: a substate in dialogue.h is also its prompt's entry number,
// so 66, skipped here, is SS_CONSONANT.
constexpr int16_t MSG_ENTRY = 0;
constexpr int16_t MSG_TITLE = 16;
constexpr int16_t MSG_GOODBYE = 21;
constexpr int16_t MSG_SCORES_INTRO = 22;
constexpr int16_t MSG_SCORES_HEADING = 23;
// Used for place 1 only, with the same arguments as MSG_SCORE_ROW: place, name and the score as
// text.
constexpr int16_t MSG_SCORE_FIRST = 24;
constexpr int16_t MSG_SCORE_ROW = 25;
constexpr int16_t MSG_SCORES_CLEARED = 31;
constexpr int16_t MSG_YES_OR_NO = 32;
constexpr int16_t MSG_ADD_BEGINS = 34;
constexpr int16_t MSG_PHRASE_HELP = 36;
constexpr int16_t MSG_PUZZLE_HEADING = 38;
constexpr int16_t MSG_NO_PUZZLES = 43;
constexpr int16_t MSG_NUMBER_UNKNOWN = 46;
constexpr int16_t MSG_LIST_HEADING = 52;
constexpr int16_t MSG_LIST_ROW = 53;
constexpr int16_t MSG_BOARD_HEAD_BOXED = 54;
constexpr int16_t MSG_BOARD_HEAD_PLAIN = 55;
constexpr int16_t MSG_BOARD_FOOT_BOXED = 56;
constexpr int16_t MSG_BOARD_FOOT_PLAIN = 57;
constexpr int16_t MSG_TILE_PLAIN_SHOWN = 58;
constexpr int16_t MSG_TILE_PLAIN_HIDDEN = 59;
constexpr int16_t MSG_TILE_TOP = 60;
constexpr int16_t MSG_TILE_HIDDEN = 61;
// Takes the letter as its argument, unlike the hidden tile, so board tiles are cached per
// character.
constexpr int16_t MSG_TILE_SHOWN = 62;
constexpr int16_t MSG_TILE_BOTTOM = 63;
constexpr int16_t MSG_WHEEL_TURNS = 64;
constexpr int16_t MSG_BANKRUPT = 65;
constexpr int16_t MSG_NOT_A_CONSONANT = 67;
constexpr int16_t MSG_NOT_A_VOWEL = 68;
constexpr int16_t MSG_CHARGE = 69;
constexpr int16_t MSG_LETTER_MISSING = 70;
constexpr int16_t MSG_LETTER_CALLED = 71;
// Takes only the letter, while MSG_LETTER_MANY takes the count first; points or a full stop are
// printed straight after either.
constexpr int16_t MSG_LETTER_ONCE = 72;
constexpr int16_t MSG_LETTER_MANY = 73;
constexpr int16_t MSG_POINTS_WON = 74;
constexpr int16_t MSG_ONLY_VOWELS = 75;
constexpr int16_t MSG_NO_VOWEL_LEFT = 82;
constexpr int16_t MSG_VOWEL_TOO_DEAR = 83;
constexpr int16_t MSG_NO_DOCUMENT = 86;
constexpr int16_t MSG_NOT_A_CHOICE = 87;
// Chosen while more input follows the refused letter.
constexpr int16_t MSG_NOT_A_CHOICE_MORE = 88;
