// Fuzz target: the module's two client packet dispatchers, with random commands and data
// blocks, through the in-process test host.
//
// Input: a settings byte (sysop or player, registered or not), then packets: a kind byte
// (command or data; its upper bits pick one of the known command words or none), the command
// text up to LF and, for a data packet, the block up to the next LF. Each input is one client
// that signs on, sends the packets and hangs up; beyond the sanitizers it checks that every
// packet gets one well-formed answer and that the hang-up frees the channel.
#include "fuzz_host.h"
#include "fuzz_input.h"

#include <cstdlib>
#include <string>

namespace {

constexpr int MAX_PACKETS = 64;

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bbs::fuzz::FuzzHost& fuzz = bbs::fuzz::FuzzHost::instance();
    bbs::test::TestHost& host = fuzz.host();
    bbs::fuzz::FuzzInput input(data, size);
    uint8_t settings = input.byte();

    bbs::Account account = (settings & 1) != 0 ? bbs::test::TestHost::sysop("SYSOP")
                                               : bbs::test::TestHost::player("ANN");
    int16_t ch = host.open_client(account);
    if (ch < 0) std::abort();
    if ((settings & 2) == 0) host.client_register(ch);
    for (int n = 0; n < MAX_PACKETS && !input.empty(); ++n) {
        uint8_t kind = input.byte();
        std::string command = WORDS[(kind >> 1) % std::size(WORDS)];
        command.append(input.until('\n'));
        if ((kind & 1) == 0) {
            check(host.command(ch, command));
        } else {
            std::string_view block = input.until('\n');
            check(host.data(ch, command, block));
        }
    }
    host.output(ch);
    host.hang_up(ch);
    if (host.runtime().channel_open(ch) || host.runtime().active_channels() != 0) std::abort();
    fuzz.after_input();
    return 0;
}
