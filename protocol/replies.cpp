// The reply of each desktop-client command, byte for byte.
#include "protocol/replies.h"

#include "bbscore/client_app.h"
#include "bbscore/datafile.h"
#include "bbscore/messages.h"
#include "bbscore/output.h"
#include "bbscore/text.h"
#include "bbscore/users.h"
#include "engine/board.h"
#include "engine/maintenance.h"
#include "engine/module_state.h"
#include "engine/player.h"
#include "engine/puzzle.h"
#include "engine/scores.h"
#include "engine/wheel.h"
#include "protocol/binding.h"
#include "support/output.h"
#include "support/text_routines.h"

#include <bit>
#include <cstring>
#include <limits>

// Binary replies point straight into module and player memory.
static_assert(std::endian::native == std::endian::little);

// File scope keeps the word alive after keys_reply returns, because reply_data is left pointing at
// it.
uint16_t keys_word = 0;

namespace {

constexpr int16_t MSG_VOWEL_TOO_DEAR = 83;

constexpr int LIST_PAGE_ENTRIES = 50;
// Tested after an entry is added, so a page can run past this: at 8,191 bytes one more entry of up
// to 97 (20 + 75 and two TABs) still goes in.
constexpr int32_t LIST_PAGE_BYTES = 8192;
constexpr int SCORE_BYTES = 40;

int32_t output_length() {
    return static_cast<int32_t>(output_end - output_buffer);
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Places × wheel value, held within 32 bits for any option values.
int32_t consonant_points(int16_t found, int32_t spin_value) {
    // Three places at 1,000,000,000 make 3,000,000,000, which needs 64 bits; the result is then
    // cut to 2,147,483,647.
    const int64_t points = static_cast<int64_t>(found) * spin_value;
    return points > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                        : static_cast<int32_t>(points);
}

} // namespace

void keys_reply() {
    keys_word = 0;
    if (current_user->runtime_flags & RF_SYSOP) keys_word |= KEYS_SYSOP;
    if (has_option_key(OPT_PLAY_KEY)) keys_word |= KEYS_PLAY;
    if (has_key(client_key)) keys_word |= KEYS_CLIENT;
    reply_data = &keys_word;
    // The length is given because the word can contain a zero byte: KEYS_SYSOP alone goes out as
    // 01 00.
    reply_length = sizeof keys_word;
}

void state_reply() {
    const PlayerRecord& p = *current_player;
    format_text("%d\t%d\t%d\t%d\t%.20s\t%s", p.round_no, wheel_slots, wheel_step, vowel_cost,
                p.puzzle.category, hidden_board());
    // Sealing comes last: it puts REPLY_MARK over the first output byte and copies the text to
    // client_buffer, so text formatted later would miss the reply.
    seal_reply();
}

void guess_reply(char c) {
    PlayerRecord& p = *current_player;
    int32_t points = 0;
    LetterPlaces places{};
    // A non-letter or a used letter skips all scoring but still gets a sealed reply, with 0 points
    // and 0 places.
    if (is_letter(c) && !letter_used(c)) {
        const bool vowel = is_vowel(c);
        // Tested before anything is charged or marked; the early return also skips seal_reply,
        // which keeps this reply plain.
        if (vowel && vowel_cost > p.round_score) {
            format_message(MSG_VOWEL_TOO_DEAR, vowel_cost, format_to_text("%ld", p.round_score));
            return;
        }
        if (vowel) charge_points(vowel_cost);
        mark_letter_used(c);
        places = letter_positions(c);
        if (!vowel && places.count > 0) {
            // Three places at a spin value of 500 give 1500; for a vowel or a miss, points stays
            // 0.
            points = consonant_points(places.count, p.spin_value);
            add_points(true, points);
        } else if (!vowel) {
            charge_points(miss_penalty);
        }
    }
    format_text("%ld\t%ld\t%ld\t%d\t%d\t%d\t", points, p.round_score, p.game_score, places.count,
                count_letters(COUNT_HIDDEN, 0), count_letters(COUNT_HIDDEN_VOWELS, 0));
    for (int16_t i = 0; i < places.count; ++i)
        format_text("%02d", places.at[i]);
    seal_reply();
}

void high_scores_reply() {
    std::memset(client_buffer, 0, SCORE_BYTES + 1);
    char* names = client_buffer + SCORE_BYTES;
    for (int i = 0; i < SCORE_ENTRIES; ++i) {
        const int32_t score = score_table->scores[i];
        // Ending scores and names at the same entry keeps them paired; the memset has already
        // zeroed the scores that remain.
        if (score <= 0) break;
        std::memcpy(client_buffer + 4 * i, &score, sizeof score);
        const size_t n = strnlen(score_table->names[i], SCORE_NAME_SIZE - 1);
        std::memcpy(names, score_table->names[i], n);
        names += n;
        *names++ = '\t';
    }
    *names = '\0';
    reply_data = client_buffer;
    // Names ANN and BO give 40 + 4 + 3 = 47 bytes; an empty table gives 40.
    reply_length = static_cast<int16_t>(names - client_buffer);
}

void answer_reply(const char* solution) {
    solve_puzzle(solution); // prints its messages; solution may live in client_buffer
    tidy_answer_text(output_buffer);
    // This may overwrite solution, so the judging had to come first.
    const size_t head = format_into(client_buffer, CLIENT_BUFFER_SIZE, "%ld\t",
                                    FormatPack<int32_t>(current_player->game_score).span());
    bounded_copy(client_buffer + head, output_buffer, CLIENT_BUFFER_SIZE - head);
    reply_data = client_buffer;
}

void list_reply(const char* start) {
    if (start == nullptr) {
        format_text("%ld\t", puzzle_count);
        start = "";
    }
    use_data_file(puzzle_file);
    if (!seek_key(start, 1, KEY_GREATER)) return;
    // Records are read into the player's own puzzle, which therefore holds the last entry listed
    // afterwards.
    PuzzleRecord& puzzle = current_player->puzzle;
    OutputPiece page; // the entries formatted into the output at once, not one by one
    int entries = 0;
    do {
        read_at_position(&puzzle, record_position, 1, 0);
        // Bounded by the fields: a record of a damaged file may lack its NULs.
        page.put(puzzle.category, strnlen(puzzle.category, 20));
        page.put("\t", 1);
        page.put(puzzle.phrase, strnlen(puzzle.phrase, 75));
        page.put("\t", 1);
        ++entries;
    } while (entries < LIST_PAGE_ENTRIES &&
             output_length() + static_cast<int32_t>(page.length()) < LIST_PAGE_BYTES &&
             step_key(KEY_NEXT));
    // The entries must reach output_buffer before seal_reply copies it.
    page.finish();
    seal_reply();
}

void save_from_client(bool is_new) {
    begin_puzzle(is_new ? 0 : current_player->puzzle.number, text_field(client_buffer, 0));
    for (int16_t i = 0; i < 4; ++i) {
        // Field 0 is the category, so line i comes from field i + 1; an empty field is skipped
        // without renumbering later lines.
        const char* line = text_field(client_buffer, static_cast<int16_t>(i + 1));
        if (*line != '\0') append_phrase_line(i, line);
    }
    if (phrase_exists()) return;
    // Marks the text in place and, unlike seal_reply, leaves reply_data unchanged.
    if (save_puzzle(is_new)) output_buffer[0] = REPLY_MARK;
}
