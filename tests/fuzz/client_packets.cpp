// Fuzz target: the module's two client packet dispatchers, with random commands and data
// blocks, through the in-process test host.
//
// Input: a settings byte (sysop or player, registered or not, and in its upper six bits a start
// point: 0 for none), then packets: a kind byte (command or data; its upper bits pick one of
// the known command words or none), the command text up to LF and, for a data packet, the
// block up to the next LF. Each input is one client that signs on, is put into the start
// point's state if it names one, sends the packets and hangs up; beyond the sanitizers it
// checks that every packet gets one well-formed answer and that the hang-up frees the channel.
//
// The start points are the states after each packet of two sessions (a game, a sysop's list and
// edits), recorded once per process; with them a few packets reach the depth that took a long
// input, so an input has at most MAX_PACKETS packets.
#include "fuzz_host.h"
#include "fuzz_input.h"
#include "start_points.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr int MAX_PACKETS = 5;

// The command words, so that the fuzzer reaches the dispatchers' states quickly; what it
// appends is up to the input.
constexpr const char* WORDS[] = {
    "",          "sau:keys",        "sau:new game",  "sau:high scores", "sau:beglist",
    "sau:reset", "sau:cancel edit", "sau:new round", "sau:guess ",      "sau:spin",
    "sau:quit",  "sau:answer",      "sau:nxtlist",   "sau:edit",        "sau:delete",
    "sau:add",   "sau:update",
};

void check(const bbs::ClientAnswer& answer) {
    switch (answer.kind) {
    case bbs::ClientAnswer::refused:
        if (!answer.bytes.empty()) std::abort();
        break;
    case bbs::ClientAnswer::text:
        if (answer.bytes.find('\0') != std::string::npos || answer.bytes.size() > 65000)
            std::abort();
        break;
    case bbs::ClientAnswer::binary:
        if (answer.bytes.size() > 65536) std::abort();
        break;
    default: std::abort();
    }
}

// The recorded sessions, in the input format (start point 0): a registered player's game (keys,
// a new game, a spin, two guesses, a wrong answer, a new round, quitting, the high scores); a
// registered sysop's puzzle list, an add, an edit and an update, a cancelled edit, a delete
// and a reset.
constexpr std::string_view SESSIONS[] = {
    std::string_view("\0\2\n\4\n\22\n\20T\n\20A\n\27\nWRONG\n\16\n\24\n\6\n"),
    std::string_view("\1\10\n\31\nA\tB\n\37\nSPORTS\tHOLE IN ONE\t\t\t\n\33\nHOLE IN ONE\n!\n"
                     "SPORTS\tHOLE IN TWO\t\t\t\n\f\n\35\nHOLE IN TWO\n\n\n"),
};

bbs::fuzz::StartPoints start_points;

// One input; with record set, no packet limit and the channel's state kept after every packet.
void run(const uint8_t* data, size_t size, bool record) {
    bbs::fuzz::FuzzHost& fuzz = bbs::fuzz::FuzzHost::instance();
    bbs::test::TestHost& host = fuzz.host();
    bbs::fuzz::FuzzInput input(data, size);
    uint8_t settings = input.byte();
    const bbs::fuzz::StartPoint* point = start_points.pick(settings >> 2);

    bool sysop = point != nullptr ? point->sysop : (settings & 1) != 0;
    bbs::Account account =
        sysop ? bbs::test::TestHost::sysop("SYSOP") : bbs::test::TestHost::player("ANN");
    int16_t ch = host.open_client(account);
    if (ch < 0) std::abort();
    if ((settings & 2) == 0) host.client_register(ch);
    if (point != nullptr) bbs::fuzz::StartPoints::apply(ch, *point);
    for (int n = 0; (record || n < MAX_PACKETS) && !input.empty(); ++n) {
        uint8_t kind = input.byte();
        std::string command = WORDS[(kind >> 1) % std::size(WORDS)];
        command.append(input.until('\n'));
        if ((kind & 1) == 0) {
            check(host.command(ch, command));
        } else {
            std::string_view block = input.until('\n');
            check(host.data(ch, command, block));
        }
        if (record) start_points.record(ch, sysop, {});
    }
    host.output(ch);
    fuzz.hang_up(ch);
}

} // namespace

MODULE_FUZZ_TARGET(SESSIONS, run)
