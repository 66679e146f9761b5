// Fuzz target: the module's terminal input handler, with random lines in random substates,
// through the in-process test host.
//
// Input: a settings byte (sysop or player, ANSI, whether a substate is forced, and in its upper
// five bits a start point: 0 for none), a substate choice, the line that enters the module,
// then lines separated by LF. A line that starts with Ctrl-R is a redisplay, with Ctrl-C a
// redisplay with stop; "\x1b" alone takes the user out with the leaving flag; "\x17" alone is
// the user reading on without typing, so that a paged display (the listing, the document)
// runs to its end. Otherwise the user reads one round of output after each line, as one who
// types while a display pages, and hangs up with whatever is still queued. Each input is one
// user who enters the module, is put into the start point's state if it names one, types the
// lines and hangs up; beyond the sanitizers it checks that the hang-up frees the channel.
//
// The start points are the states after each line of two sessions (a game with its moves, a
// sysop adding, listing and deleting), recorded once per process; with them a few lines reach
// the depth that took a long input, so an input has at most MAX_LINES lines.
#include "bbscore/users.h"
#include "fuzz_host.h"
#include "fuzz_input.h"
#include "module/dialogue.h"
#include "start_points.h"

#include <cstdlib>
#include <string_view>

namespace {

constexpr int MAX_LINES = 4;

// Every substate of the dialogue, and a few that are none (a damaged record).
constexpr int16_t SUBSTATES[] = {
    SS_ENTRY,
    SS_LONG_MENU,
    SS_MENU,
    SS_LONG_SYSOP_MENU,
    SS_SYSOP_MENU,
    SS_RESET_CONFIRM,
    SS_CATEGORY,
    SS_PHRASE_LINE,
    SS_SAVE_CONFIRM,
    SS_DELETE_NUMBER,
    SS_DELETE_CONFIRM,
    SS_LIST_FROM,
    SS_CONSONANT,
    SS_LONG_PLAY_MENU,
    SS_PLAY_MENU,
    SS_SOLVE,
    SS_VOWEL,
    SS_QUIT_CONFIRM,
    SS_DOCUMENT,
    SS_LISTING,
    1,
    -1,
    999,
};

bool type_line(bbs::test::TestHost& host, int16_t ch, std::string_view line) {
    if (!line.empty() && line[0] == '\x12') return host.redisplay(ch, false);
    if (!line.empty() && line[0] == '\x03') return host.redisplay(ch, true);
    if (line == "\x1b") {
        host.leave(ch);
        return false;
    }
    return host.line(ch, line);
}

// The recorded sessions, in the input format (start point 0): a player's game (spins, letters,
// a wrong and an empty solution, a new game, quitting); a sysop adding a puzzle, listing,
// answering no to a delete and a reset, and stopping the document.
constexpr std::string_view SESSIONS[] = {
    std::string_view("\0\0\n\nP\nG\nT\nV\nA\nR\nS WRONG ONE\nS\n\nG\nN\nX\nY\nT\nX\n"),
    std::string_view("\1\0\n\nA SPORTS\n\nHOLE IN ONE\n\nY\nx\nL\n\nD 1 N\nx\nR\nN\nI\n\3\n\n"),
};

bbs::fuzz::StartPoints start_points;

// One input; with record set, no line limit and the channel's state kept after every line.
void run(const uint8_t* data, size_t size, bool record) {
    bbs::fuzz::FuzzHost& fuzz = bbs::fuzz::FuzzHost::instance();
    bbs::test::TestHost& host = fuzz.host();
    bbs::fuzz::FuzzInput input(data, size);
    uint8_t settings = input.byte();
    uint8_t choice = input.byte();
    const bbs::fuzz::StartPoint* point = start_points.pick(settings >> 3);

    bool sysop = point != nullptr ? point->sysop : (settings & 1) != 0;
    bbs::Account account =
        sysop ? bbs::test::TestHost::sysop("SYSOP") : bbs::test::TestHost::player("ANN");
    account.ansi = (settings & 2) != 0;
    int16_t ch = host.open_terminal(account);
    if (ch < 0) std::abort();
    bool inside = host.enter(ch, input.until('\n'));
    if (inside && point != nullptr) bbs::fuzz::StartPoints::apply(ch, *point);
    if (inside && (settings & 4) != 0) {
        user_table[ch].substate = SUBSTATES[choice % std::size(SUBSTATES)];
    }
    for (int n = 0; inside && (record || n < MAX_LINES) && !input.empty(); ++n) {
        std::string_view line = input.until('\n');
        if (!record && line == "\x17") { // the user reads on: the display pages to its end
            host.output(ch);
            continue;
        }
        inside = type_line(host, ch, line);
        if (record)
            host.output(ch);
        else
            host.drain_once(ch); // one round: a paged display shows one page per line
        if (record && inside) start_points.record(ch, sysop, {SS_DOCUMENT, SS_LISTING});
    }
    fuzz.hang_up(ch);
}

} // namespace

MODULE_FUZZ_TARGET(SESSIONS, run)
