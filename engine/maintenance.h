// The sysop's puzzle maintenance: building a puzzle, the duplicate test, saving, deleting.
#pragma once
#include <cstdint>

// True when a further puzzle number exists (and new_category is "PHRASE" if it was empty);
// otherwise false after message 33.
bool can_add_puzzle();
// Zero-fills current_player->puzzle with the number (0: puzzle_count + 1, or 0 when there is no
// further number) and the category in capitals, at most 20 characters.
void begin_puzzle(int32_t number, const char* category);
// Adds line index (0..3): its first 18 characters in capitals, after one joining space whose
// offset goes to line_breaks[index - 1] when index > 0. Blanks are squeezed first, so the offsets
// stay true. A line that is empty once squeezed, or would not fit, is left out; the first line
// stored takes no separator, whatever its index.
void append_phrase_line(int16_t index, const char* text);
// Whether a text may become part of a puzzle: no control byte (below 0x20, DEL) and no 0xFF,
// none of which a terminal user can type; separator (TAB, say) is allowed between fields.
bool puzzle_text_allowed(const char* text, char separator = '\0');
// Whether a line holds something that append_phrase_line would store (not only blanks).
bool phrase_line_counts(const char* text);
// True (after message 40) when a puzzle with this phrase exists.
bool phrase_exists();
// Saves current_player->puzzle as a new puzzle (41) or over the record of its number (42).
// A changed puzzle whose number no longer has a record is refused with message 50: false.
bool save_puzzle(bool is_new);
// True (after message 47) when another user of the module holds this puzzle number.
bool puzzle_in_use(int32_t number);
// Deletes the puzzle and gives its number to the last puzzle, in one transaction (49); a
// sysop's selection of the last puzzle follows it to its new number. False when it is in use
// (47) or has no record (50).
bool delete_puzzle(int32_t number);
