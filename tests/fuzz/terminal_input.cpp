// Fuzz target: the module's terminal input handler, with random lines in random substates,
// through the in-process test host.
//
// Input: a settings byte (sysop or player, ANSI, and whether a substate is forced), a substate
// choice, then lines separated by LF. A line that starts with Ctrl-R is a redisplay, with
// Ctrl-C a redisplay with stop; "\x1b" alone takes the user out with the leaving flag. Each
// input is one user who enters the module, types the lines and hangs up; beyond the
// sanitizers it checks that the hang-up frees the channel.
#include "bbscore/users.h"
#include "fuzz_host.h"
#include "fuzz_input.h"
#include "module/dialogue.h"

#include <cstdlib>

namespace {

constexpr int MAX_LINES = 48;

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bbs::fuzz::FuzzHost& fuzz = bbs::fuzz::FuzzHost::instance();
    bbs::test::TestHost& host = fuzz.host();
    bbs::fuzz::FuzzInput input(data, size);
    uint8_t settings = input.byte();
    uint8_t choice = input.byte();

    bbs::Account account = (settings & 1) != 0 ? bbs::test::TestHost::sysop("SYSOP")
                                               : bbs::test::TestHost::player("ANN");
    account.ansi = (settings & 2) != 0;
    int16_t ch = host.open_terminal(account);
    if (ch < 0) std::abort();
    bool inside = host.enter(ch, input.until('\n'));
    if (inside && (settings & 4) != 0) {
        user_table[ch].substate = SUBSTATES[choice % std::size(SUBSTATES)];
    }
    for (int n = 0; inside && n < MAX_LINES && !input.empty(); ++n) {
        inside = type_line(host, ch, input.until('\n'));
        host.output(ch);
    }
    host.output(ch);
    host.hang_up(ch);
    if (host.runtime().channel_open(ch) || host.runtime().active_channels() != 0) std::abort();
    fuzz.after_input();
    return 0;
}
