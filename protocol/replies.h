// The replies of the desktop client's commands: each builds exactly one reply for the player of
// the packet under way (current_player), after begin_reply.
#pragma once
#include <cstdint>

// Bits of the keys reply.
constexpr uint16_t KEYS_SYSOP = 0x0001;  // the user holds the sysop flag
constexpr uint16_t KEYS_PLAY = 0x0002;   // the user holds the play key (option 4)
constexpr uint16_t KEYS_CLIENT = 0x0004; // the user holds client_key (option 5)

// Rebuilt from 0 by keys_reply; the 2-byte binary reply points at it.
extern uint16_t keys_word;

// Binary, 2 bytes: keys_word, little-endian.
void keys_reply();
// Sealed: round, wheel values, wheel step, vowel price, category, each followed by TAB, then
// the masked phrase (each letter as REPLY_MARK, TAB line separators kept).
void state_reply();
// The letter call for c (the caller has checked the guess rule). Sealed: points, round score,
// game score, places found, hidden letters, hidden vowels, each followed by TAB, then each
// place as two digits. A vowel dearer than the round score is a plain text (message 83) and
// changes nothing.
void guess_reply(char c);
// Binary, assembled in client_buffer: ten 32-bit scores (0 from the first non-positive one on),
// then name and TAB of each stored score, without terminator.
void high_scores_reply();
// Judges the solution (text in client_buffer) and assembles the game score, TAB and the solve
// messages in client_buffer.
void answer_reply(const char* solution);
// A page of the puzzle list in phrase order, starting after start (NULL: the first page, led
// by the puzzle count and TAB). At most 50 entries; stops once the text reaches 8,192 bytes.
// Sealed, or a plain text (empty for a later page) when no entry follows start.
void list_reply(const char* start);
// Builds a puzzle from the five TAB-separated fields in client_buffer (category, four lines)
// and saves it: as a new puzzle when is_new, else over the player's selected puzzle. A marked
// text on success, a plain text (the refusal's message) otherwise.
void save_from_client(bool is_new);
