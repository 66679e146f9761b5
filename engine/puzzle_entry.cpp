// Building a puzzle in the current player's record, the duplicate test and saving it.
#include "engine/error_report.h"
#include "engine/maintenance.h"
#include "engine/module_state.h"
#include "engine/player.h"
#include "engine/puzzle.h"
#include "support/text_routines.h"

#include "bbscore/datafile.h"
#include "bbscore/output.h"
#include "bbscore/text.h"

#include <cstring>
#include <limits>

namespace {

constexpr int16_t MSG_NO_FURTHER_NUMBER = 33;
constexpr int16_t MSG_PHRASE_EXISTS = 40;
constexpr int16_t MSG_PUZZLE_ADDED = 41;
constexpr int16_t MSG_PUZZLE_CHANGED = 42;
constexpr int16_t MSG_NO_SUCH_PUZZLE = 50;
constexpr const char* DEFAULT_CATEGORY = "PHRASE";

// One board line as it will be stored: squeezed, in capitals, at most MAX_LINE_CHARS long and
// without a blank at either end. Squeezing here, before the line's break is recorded, keeps
// the recorded offsets true when the whole phrase is squeezed on saving.
void clean_line(const char* text, char (&line)[MAX_LINE_CHARS + 1]) {
    char work[PHRASE_SIZE * 4];
    bounded_copy(work, text != nullptr ? text : "", sizeof work);
    squeeze_blanks(work);
    bounded_copy(line, work, sizeof line);
    squeeze_blanks(line);
    upper_case(line);
}

bool no_further_number() {
    return puzzle_count >= std::numeric_limits<int32_t>::max();
}

bool insert_new_puzzle(PuzzleRecord& puzzle) {
    if (no_further_number()) {
        format_message(MSG_NO_FURTHER_NUMBER, format_to_text("%ld", puzzle_count));
        return false;
    }
    ++puzzle_count;
    puzzle.number = puzzle_count;
    if (insert_record(&puzzle)) return true;
    --puzzle_count;
    puzzle.number = 0;
    report_error("the new puzzle could not be saved");
    return false;
}

// A selection whose number no longer has a record is refused, so that it never writes over
// another puzzle.
bool update_puzzle(PuzzleRecord& puzzle) {
    const int32_t number = puzzle.number;
    if (number <= 0 || !read_for_update(nullptr, &number, 0, GET_EQUAL, 0)) {
        format_message(MSG_NO_SUCH_PUZZLE);
        return false;
    }
    if (update_record(&puzzle)) return true;
    report_error("the puzzle could not be changed");
    return false;
}

} // namespace

bool can_add_puzzle() {
    if (no_further_number()) {
        format_message(MSG_NO_FURTHER_NUMBER, format_to_text("%ld", puzzle_count));
        return false;
    }
    char* category = current_player->new_category;
    if (category[0] == '\0') bounded_copy(category, DEFAULT_CATEGORY, CATEGORY_SIZE);
    return true;
}

void begin_puzzle(int32_t number, const char* category) {
    PuzzleRecord& puzzle = current_player->puzzle;
    std::memset(&puzzle, 0, sizeof puzzle);
    puzzle.number = number != 0 || no_further_number() ? number : puzzle_count + 1;
    bounded_copy(puzzle.category, category != nullptr ? category : "", CATEGORY_SIZE);
    upper_case_text(puzzle.category);
}

// A line that is empty once squeezed adds nothing; the first line stored needs no separator,
// whatever its index, so no phrase starts with a blank.
void append_phrase_line(int16_t index, const char* text) {
    if (index < 0 || index >= MAX_PHRASE_LINES) return;
    char line[MAX_LINE_CHARS + 1];
    clean_line(text, line);
    if (line[0] == '\0') return;
    PuzzleRecord& puzzle = current_player->puzzle;
    size_t length = strnlen(puzzle.phrase, PHRASE_SIZE - 1);
    const size_t line_length = std::strlen(line);
    if (length > 0) {
        if (length + 1 + line_length > PHRASE_SIZE - 1u) return;
        if (index > 0) puzzle.line_breaks[index - 1] = static_cast<int16_t>(length);
        puzzle.phrase[length++] = ' ';
    }
    std::memcpy(puzzle.phrase + length, line, line_length);
    puzzle.phrase[length + line_length] = '\0';
}

bool puzzle_text_allowed(const char* text, char separator) {
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (*p == separator) continue;
        if (byte < 0x20 || byte == 0x7F || byte == 0xFF) return false;
    }
    return true;
}

bool phrase_line_counts(const char* text) {
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p)
        if (*p != ' ') return true;
    return false;
}

bool phrase_exists() {
    use_data_file(puzzle_file);
    if (!seek_key(current_player->puzzle.phrase, 1, KEY_EQUAL)) return false;
    format_message(MSG_PHRASE_EXISTS);
    return true;
}

bool save_puzzle(bool is_new) {
    use_data_file(puzzle_file);
    PuzzleRecord& puzzle = current_player->puzzle;
    set_line_breaks(puzzle, ' ');
    squeeze_blanks(puzzle.phrase);
    if (!(is_new ? insert_new_puzzle(puzzle) : update_puzzle(puzzle))) return false;
    format_message(is_new ? MSG_PUZZLE_ADDED : MSG_PUZZLE_CHANGED);
    return true;
}
