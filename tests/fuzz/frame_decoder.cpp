// Fuzz target: the client link's frame decoder and payload parsers, on bytes split anywhere.
//
// Input: one byte choosing the piece size, then the byte stream a client could send. Beyond
// the sanitizers it checks that the pieces do not change what is decoded, that no frame is
// longer than the bound, and that every parsed payload survives a round trip.
#include "fuzz_input.h"
#include "server/frame.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace bbs::server;

struct Decoded {
    std::vector<Frame> frames;
    bool ok = true;
};

Decoded decode(std::string_view bytes, size_t piece) {
    FrameDecoder decoder(client_kinds());
    Decoded result;
    std::string error;
    while (!bytes.empty() && result.ok) {
        std::string_view chunk = bytes.substr(0, piece);
        bytes.remove_prefix(chunk.size());
        result.ok = decoder.feed(chunk, result.frames, error);
        if (!result.ok && error.empty()) std::abort(); // a failure always says why
    }
    return result;
}

void check_round_trip(const Frame& frame) {
    if (frame.kind == kind::LOGIN) {
        if (auto login = parse_login(frame.payload)) {
            auto again = parse_login(login_payload(login->user_id, login->password));
            if (!again || again->user_id != login->user_id || again->password != login->password)
                std::abort();
        }
    } else if (frame.kind == kind::COMMAND) {
        if (auto command = parse_command(frame.payload)) {
            auto again = parse_command(command_payload(command->request_id, command->command));
            if (!again || again->command != command->command ||
                again->request_id != command->request_id)
                std::abort();
        }
    } else if (frame.kind == kind::DATA) {
        if (auto data = parse_data(frame.payload)) {
            auto again = parse_data(data_payload(data->request_id, data->command, data->data));
            if (!again || again->command != data->command || again->data != data->data)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bbs::fuzz::FuzzInput input(data, size);
    size_t piece = size_t{input.byte()} + 1;
    std::string_view stream = input.rest();

    Decoded whole = decode(stream, stream.size() + 1);
    Decoded split = decode(stream, piece);
    // How the stream is cut into reads never changes what it decodes to, nor whether it fails.
    if (whole.ok != split.ok || whole.frames != split.frames) std::abort();
    for (const Frame& frame : whole.frames) {
        if (frame.payload.size() + 1 > MAX_FRAME || client_kinds().count(frame.kind) == 0)
            std::abort();
        check_round_trip(frame);
    }
    return 0;
}
