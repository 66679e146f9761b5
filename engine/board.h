// Letters of the board: vowels, the letters called this round, counts and board views.
#pragma once
#include <cstdint>

enum CountMode : int16_t { COUNT_HIDDEN, COUNT_MATCH, COUNT_HIDDEN_VOWELS };

constexpr int16_t MAX_PLACES = 75;

// The 1-based places of a character in the phrase, ascending.
struct LetterPlaces {
    int16_t count;
    int16_t at[MAX_PLACES];
};

// A, E, I, O, U in either case; any other byte is not (Y is not).
bool is_vowel(char c);
// Whether the letter (either case) was called this round; false for a non-letter.
bool letter_used(char c);
// Marks the letter (either case) as called; a non-letter changes nothing.
void mark_letter_used(char c);
// Counts in current_player's phrase: letters not yet called (COUNT_HIDDEN), bytes equal to c
// without case folding (COUNT_MATCH), hidden vowels (COUNT_HIDDEN_VOWELS). c is read only by
// COUNT_MATCH.
int16_t count_letters(CountMode mode, char c);
// True when no hidden consonant remains (also when nothing is hidden).
bool only_vowels_left();
// The places of every byte equal to c (no case folding).
LetterPlaces letter_positions(char c);
// The phrase with every letter replaced by 0x01, separators and other bytes kept. The text
// stays valid until the next call.
const char* hidden_board();
// "A".."Z" with a full stop for each letter already called (26 characters). Valid until the
// next call.
const char* letters_left_text();
