// The "sau:" command tables and their handlers: which command is accepted in which player state,
// and which reply it builds.
#include "protocol/commands.h"

#include "bbscore/datafile.h"
#include "bbscore/input.h"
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
#include "protocol/replies.h"

#include <cstring>

namespace {

constexpr int16_t MSG_SCORES_CLEARED = 31;
constexpr int16_t MSG_NO_PUZZLES = 43;

enum class Match : uint8_t { whole, prefix };

// The player state a command needs. Sysop commands also need the host's sysop flag.
enum class Need : uint8_t { any, idle_sysop, round_over, round_under_way };

// A handler gets the command text (command packets) or the data text in client_buffer (data
// packets). It returns 1 when it built a reply, 0 when the packet is to be refused.
struct Command {
    const char* name;
    Match match;
    Need need;
    int16_t (*run)(const char* text);
};

bool in_game() {
    return (current_player->flags & PF_IN_GAME) != 0;
}
bool round_over() {
    return (current_player->flags & PF_ROUND_OVER) != 0;
}
bool is_sysop() {
    return (current_user->runtime_flags & RF_SYSOP) != 0;
}

bool state_allows(Need need) {
    switch (need) {
    case Need::any: return true;
    case Need::idle_sysop: return !in_game() && is_sysop();
    case Need::round_over: return in_game() && round_over();
    case Need::round_under_way: return in_game() && !round_over();
    }
    return false;
}

// Every name begins with it: a text without it matches none, and the rest of a text is compared
// with the rest of each name, first by its first letter, so that a command costs one full
// comparison instead of one for every name before its own.
constexpr char NAME_PREFIX[] = "sau:";
constexpr size_t NAME_PREFIX_SIZE = sizeof NAME_PREFIX - 1;

constexpr char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool name_matches(const Command& command, const char* rest) {
    const char* name = command.name + NAME_PREFIX_SIZE;
    if (upper(*rest) != upper(*name)) return false;
    return command.match == Match::prefix ? starts_with(rest, name) : same_text(rest, name);
}

// Runs the first command of the table that matches the text in the player's state.
template <size_t N>
int16_t run_table(const Command (&table)[N], const char* text, const char* argument) {
    if (!starts_with(text, NAME_PREFIX)) return 0;
    const char* rest = text + NAME_PREFIX_SIZE;
    for (const Command& command : table) {
        if (name_matches(command, rest) && state_allows(command.need)) return command.run(argument);
    }
    return 0;
}

// --- command packets -----------------------------------------------------------------------

int16_t keys(const char*) {
    keys_reply();
    return 1;
}

// A refused start, like a round that could not be drawn, has printed why: that is the reply.
int16_t start_game(const char*) {
    if (can_start_game() && new_game() == ROUND_STARTED) state_reply();
    return 1;
}

int16_t high_scores(const char*) {
    high_scores_reply();
    return 1;
}

int16_t begin_list(const char*) {
    use_data_file(puzzle_file);
    if (seek_key(nullptr, 1, KEY_FIRST)) {
        list_reply(nullptr);
    } else {
        format_message(MSG_NO_PUZZLES);
    }
    return 1;
}

int16_t reset_scores(const char*) {
    reset_high_scores();
    save_high_scores();
    format_message(MSG_SCORES_CLEARED);
    return 1;
}

int16_t cancel_edit(const char*) {
    current_player->puzzle.number = 0;
    return 1;
}

int16_t next_round(const char*) {
    current_player->flags &= static_cast<uint16_t>(~PF_ROUND_OVER);
    switch (new_round()) {
    case ROUND_STARTED: state_reply(); break;
    case GAME_OVER:
        enter_high_score();
        clear_player();
        break;
    case ROUND_REFUSED: break; // its message is the reply
    }
    return 1;
}

// A vowel may be bought with no spin pending; anything else needs a pending spin.
int16_t guess(const char* text) {
    const char letter = text[std::strlen(text) - 1];
    const int32_t spin = current_player->spin_value;
    const bool vowel = is_vowel(letter);
    if (!((spin == 0 && vowel) || (spin > 0 && !vowel))) return 0;
    guess_reply(letter);
    current_player->spin_value = 0;
    return 1;
}

int16_t spin(const char*) {
    if (current_player->spin_value != 0 || only_vowels_left()) return 0;
    spin_wheel();
    reply_data = &current_player->spin_value;
    reply_length = sizeof current_player->spin_value;
    return 1;
}

int16_t quit(const char*) {
    clear_player();
    return 1;
}

// In this order: the first match decides.
constexpr Command command_table[] = {
    {"sau:keys", Match::whole, Need::any, keys},
    {"sau:new game", Match::whole, Need::any, start_game},
    {"sau:high scores", Match::whole, Need::any, high_scores},
    {"sau:beglist", Match::whole, Need::idle_sysop, begin_list},
    {"sau:reset", Match::whole, Need::idle_sysop, reset_scores},
    {"sau:cancel edit", Match::whole, Need::idle_sysop, cancel_edit},
    {"sau:new round", Match::whole, Need::round_over, next_round},
    {"sau:guess", Match::prefix, Need::round_under_way, guess},
    {"sau:spin", Match::whole, Need::round_under_way, spin},
    {"sau:quit", Match::whole, Need::round_under_way, quit},
};

// --- data packets --------------------------------------------------------------------------

// Judged once per round: a round that is over has had its solution.
int16_t answer(const char* solution) {
    if (current_player->spin_value != 0) return 0;
    answer_reply(solution);
    return 1;
}

int16_t next_list(const char* start) {
    list_reply(start);
    return 1;
}

int16_t edit(const char* phrase) {
    if (!read_puzzle(phrase, 1)) return 0;
    if (puzzle_in_use(current_player->puzzle.number)) return 1;
    format_text("%.75s",
                current_player->puzzle.phrase); // bounded: a damaged record may lack its NUL
    seal_reply();
    return 1;
}

int16_t remove_puzzle(const char* phrase) {
    if (!read_puzzle(phrase, 1)) return 0;
    if (delete_puzzle(current_player->puzzle.number)) output_buffer[0] = REPLY_MARK;
    return 1;
}

// The terminal can type neither a control byte nor a puzzle without a phrase: the link takes the
// same texts, and refuses the others before anything changes.
bool puzzle_block_allowed(const char* block) {
    if (!puzzle_text_allowed(block, '\t')) return false;
    for (int16_t line = 1; line <= MAX_PHRASE_LINES; ++line)
        if (phrase_line_counts(text_field(block, line))) return true;
    return false;
}

int16_t add(const char* block) {
    if (!puzzle_block_allowed(block)) return 0;
    if (can_add_puzzle()) save_from_client(true);
    return 1;
}

int16_t update(const char* block) {
    if (!puzzle_block_allowed(block)) return 0;
    save_from_client(false);
    return 1;
}

constexpr Command data_command_table[] = {
    {"sau:answer", Match::whole, Need::round_under_way, answer},
    {"sau:nxtlist", Match::whole, Need::idle_sysop, next_list},
    {"sau:edit", Match::whole, Need::idle_sysop, edit},
    {"sau:delete", Match::whole, Need::idle_sysop, remove_puzzle},
    {"sau:add", Match::whole, Need::idle_sysop, add},
    {"sau:update", Match::whole, Need::idle_sysop, update},
};

template <size_t N> constexpr bool all_prefixed(const Command (&table)[N]) {
    for (const Command& command : table)
        for (size_t i = 0; i < NAME_PREFIX_SIZE; ++i)
            if (command.name[i] != NAME_PREFIX[i]) return false;
    return true;
}
static_assert(all_prefixed(command_table) && all_prefixed(data_command_table));

} // namespace

int16_t dispatch_command(const char* text) {
    if (!client_access_check(client_key)) return 0;
    begin_reply();
    return run_table(command_table, text, text);
}

int16_t dispatch_data_command(ClientPacket* packet, int16_t length, const char* data) {
    if (!client_access_check(client_key)) return 0;
    begin_reply();
    const char* text = packet_text(packet);
    copy_data_block(data, length);
    return run_table(data_command_table, text, client_buffer);
}
