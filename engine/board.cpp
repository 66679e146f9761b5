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

// The letters called this round, bit k for the k-th letter of the alphabet.
uint32_t used_mask() {
    const uint8_t* used = current_player->used_letters;
    return uint32_t{used[0]} | uint32_t{used[1]} << 8 | uint32_t{used[2]} << 16 |
           uint32_t{used[3]} << 24;
}

constexpr uint32_t VOWEL_MASK =
    1u << 0 | 1u << ('E' - 'A') | 1u << ('I' - 'A') | 1u << ('O' - 'A') | 1u << ('U' - 'A');

// 0..25 for A..Z in either case; 26 or more for any other byte. Branch-free for the scans.
unsigned letter_slot(char c) {
    return (static_cast<unsigned char>(c) | 0x20u) - unsigned{'a'};
}

// The letters (bits as in used_mask) of the phrase's bytes that are hidden and in wanted.
int16_t count_hidden(uint32_t wanted) {
    const uint32_t hidden = ~used_mask() & wanted;
    const char* text = phrase();
    int16_t count = 0;
    for (size_t i = 0, n = phrase_length(); i < n; ++i) {
        const unsigned k = letter_slot(text[i]);
        count += static_cast<int16_t>(k < 26 && (hidden >> k & 1u) != 0);
    }
    return count;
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
    if (mode == COUNT_HIDDEN) return count_hidden(~0u);
    if (mode == COUNT_HIDDEN_VOWELS) return count_hidden(VOWEL_MASK);
    if (mode != COUNT_MATCH) return 0;
    int16_t count = 0;
    const char* text = phrase();
    for (size_t i = 0, n = phrase_length(); i < n; ++i)
        count += static_cast<int16_t>(text[i] == c);
    return count;
}

// Every hidden letter a vowel: one pass that stops at the first hidden consonant.
bool only_vowels_left() {
    const uint32_t hidden_consonants = ~used_mask() & ~VOWEL_MASK;
    const char* text = phrase();
    for (size_t i = 0, n = phrase_length(); i < n; ++i) {
        const unsigned k = letter_slot(text[i]);
        if (k < 26 && (hidden_consonants >> k & 1u) != 0) return false;
    }
    return true;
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
