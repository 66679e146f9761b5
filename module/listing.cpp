// The sysop's paged listing of the puzzle file in phrase order, one batch per drained queue.
#include "engine/module_state.h"
#include "engine/player.h"
#include "engine/puzzle.h"
#include "module/dialogue.h"
#include "module/message_numbers.h"
#include "module/terminal.h"
#include "support/document.h"
#include "support/text_routines.h"

#include "bbscore/bbscore.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

constexpr int16_t KEY_PHRASE = 1;
// The module cannot see the caller's window, so a row is held to the width every board and
// prompt of the game keeps to; a phrase cut to fit ends in the marker.
constexpr int32_t SCREEN_WIDTH = 80;
constexpr char CUT_MARKER[] = "...";
constexpr int32_t MARKER_LENGTH = sizeof CUT_MARKER - 1;

// The columns of the widest line of the text: control bytes and ANSI sequences take none.
int32_t widest_line(const char* text, const char* end) {
    int32_t widest = 0, width = 0;
    bool in_sequence = false;
    for (const char* p = text; p < end; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (in_sequence) {
            in_sequence = byte < 0x40 || byte > 0x7E;
        } else if (byte == 0x1B && p + 1 < end && p[1] == '[') {
            in_sequence = true;
            ++p;
        } else if (byte == '\r' || byte == '\n') {
            width = 0;
        } else if (byte >= 0x20 && byte != 0x7F) {
            widest = std::max(widest, ++width);
        }
    }
    return widest;
}

// Positions on the first puzzle whose phrase is the typed text or after it, else on the first
// puzzle of all; false when the file has none.
bool position_listing() {
    if (more_commands()) {
        char start[sizeof(PuzzleRecord::phrase)];
        bounded_copy(start, rest_of_command(), sizeof start);
        upper_case_text(start);
        if (read_by_key(nullptr, start, KEY_PHRASE, GET_GREATER_OR_EQUAL, 0)) return true;
    }
    return read_by_key(nullptr, nullptr, KEY_PHRASE, GET_FIRST, 0);
}

// A record damaged outside the module may lack its terminators or carry control bytes; the row
// must not run past them, nor send them to the terminal.
void terminate_texts(PuzzleRecord& puzzle) {
    printable_text(puzzle.phrase, sizeof puzzle.phrase);
    printable_text(puzzle.category, sizeof puzzle.category);
}

void format_row(const PuzzleRecord& puzzle, const char* phrase) {
    // The number as "%ld" writes it, without a format for every row of a batch.
    char number[12];
    *std::to_chars(number, number + sizeof number - 1, puzzle.number).ptr = '\0';
    format_message(MSG_LIST_ROW, static_cast<const char*>(number),
                   static_cast<const char*>(puzzle.category), phrase);
}

// Formats one listing row, its phrase cut when the row would pass the screen's width; answers
// the bytes it added.
int32_t list_current_puzzle() {
    const PuzzleRecord& puzzle = current_player->puzzle;
    char* before = output_end;
    format_row(puzzle, puzzle.phrase);
    // A line is never wider than its bytes, so most rows need no measuring.
    int32_t over =
        output_end - before > SCREEN_WIDTH ? widest_line(before, output_end) - SCREEN_WIDTH : 0;
    if (over > 0) {
        char phrase[sizeof puzzle.phrase];
        bounded_copy(phrase, puzzle.phrase, sizeof phrase);
        auto length = static_cast<int32_t>(std::strlen(phrase));
        int32_t keep = std::max(0, length - over - MARKER_LENGTH);
        if (keep < length) {
            phrase[keep] = '\0';
            while (keep > 0 && phrase[keep - 1] == ' ') // the marker follows a word, not a gap
                phrase[--keep] = '\0';
            bounded_copy(phrase + keep, CUT_MARKER, sizeof phrase - static_cast<size_t>(keep));
            output_end = before;
            *output_end = '\0';
            format_row(puzzle, phrase);
        }
    }
    return static_cast<int32_t>(output_end - before);
}

} // namespace

void start_listing() {
    use_data_file(puzzle_file);
    current_player->list_position = position_listing() ? record_position : 0;
    current_user->substate = SS_LISTING;
    request_status(current_channel, STATUS_CONTINUE);
    format_message(MSG_LIST_HEADING, format_to_text("%ld", puzzle_count));
}

int listing_step() {
    int32_t room = output_room(current_channel);
    const int32_t half = output_capacity / 2;
    if (room > half) {
        clear_output();
        use_data_file(puzzle_file);
        do {
            if (!try_read_at_position(&current_player->puzzle, current_player->list_position,
                                      KEY_PHRASE))
                return 0;
            terminate_texts(current_player->puzzle);
            room -= list_current_puzzle();
            if (!step_key(KEY_NEXT)) return 0;
            current_player->list_position = record_position;
        } while (room > half);
        send_output(current_channel);
    }
    request_status(current_channel, STATUS_CONTINUE);
    return 1;
}

void end_listing() {
    current_player->list_position = 0;
    go_to_substate(current_player->return_substate);
}
