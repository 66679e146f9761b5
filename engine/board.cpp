// The letter primitives of the board and the views built from them.
#include "engine/board.h"

#include "engine/player.h"

#include <cstring>

namespace {

// 0..25 for A..Z in either case, -1 for any other byte.
int letter_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    return -1;
}

const char* phrase() {
    return current_player->puzzle.phrase;
}

size_t phrase_length() {
    return strnlen(phrase(), PHRASE_SIZE - 1);
}

bool is_hidden(char c) {
    return letter_index(c) >= 0 && !letter_used(c);
}

} // namespace

bool is_vowel(char c) {
    switch (c) {
    case 'A':
    case 'E':
    case 'I':
    case 'O':
    case 'U':
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u': return true;
    default: return false;
    }
}

bool letter_used(char c) {
    const int k = letter_index(c);
    return k >= 0 && (current_player->used_letters[k / 8] & (1u << (k % 8))) != 0;
}

void mark_letter_used(char c) {
    const int k = letter_index(c);
    if (k >= 0) current_player->used_letters[k / 8] |= static_cast<uint8_t>(1u << (k % 8));
}

int16_t count_letters(CountMode mode, char c) {
    int16_t count = 0;
    const char* text = phrase();
    for (size_t i = 0, n = phrase_length(); i < n; ++i) {
        const char at = text[i];
        switch (mode) {
        case COUNT_HIDDEN: count += is_hidden(at); break;
        case COUNT_MATCH: count += at == c; break;
        case COUNT_HIDDEN_VOWELS: count += is_hidden(at) && is_vowel(at); break;
        }
    }
    return count;
}

bool only_vowels_left() {
    return count_letters(COUNT_HIDDEN, 0) == count_letters(COUNT_HIDDEN_VOWELS, 0);
}

LetterPlaces letter_positions(char c) {
    LetterPlaces places{};
    const char* text = phrase();
    for (size_t i = 0, n = phrase_length(); i < n; ++i)
        if (text[i] == c) places.at[places.count++] = static_cast<int16_t>(i + 1);
    return places;
}

const char* hidden_board() {
    static char board[PHRASE_SIZE];
    const size_t n = phrase_length();
    for (size_t i = 0; i < n; ++i)
        board[i] = letter_index(phrase()[i]) >= 0 ? '\x01' : phrase()[i];
    board[n] = '\0';
    return board;
}

const char* letters_left_text() {
    static char letters[27];
    for (int k = 0; k < 26; ++k) {
        const char letter = static_cast<char>('A' + k);
        letters[k] = letter_used(letter) ? '.' : letter;
    }
    letters[26] = '\0';
    return letters;
}
