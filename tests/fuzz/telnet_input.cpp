// Fuzz target: the terminal's input path, telnet decoding and then the line editor, on bytes
// split anywhere.
//
// Input: a settings byte (UTF-8, echo, a line limit), a piece size, then what a telnet client
// could send. libtelnet runs with the options the host offers. Beyond the sanitizers it checks
// that a finished line is within the limit and holds no control byte, and that the lines do
// not depend on how the bytes were cut into reads. As in the host, a telnet error ends the
// connection's input.
//
// libtelnet starts inflating whatever follows a client's IAC SB COMPRESS2 IAC SE even though
// the host never offered that option, so from there on the lines depend on the reads; the
// split check is left out for such a stream.
#include "fuzz_input.h"
#include "server/line_editor.h"

#include <libtelnet.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using bbs::server::EditEvent;
using bbs::server::LineEditor;

// The host's own offer (host/server/telnet_session.cpp): what libtelnet may agree to.
const telnet_telopt_t host_options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},   {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {-1, 0, 0},
};

struct Terminal {
    LineEditor editor;
    std::string typed; // data bytes of one read, after telnet decoding
    std::vector<std::string> lines;
    std::vector<EditEvent> events;
    bool failed = false;
};

void on_event(telnet_t* telnet, telnet_event_t* event, void* user) {
    auto& terminal = *static_cast<Terminal*>(user);
    if (event->type == TELNET_EV_DATA)
        terminal.typed.append(event->data.buffer, event->data.size);
    else if (event->type == TELNET_EV_WILL && event->neg.telopt == TELNET_TELOPT_TTYPE)
        telnet_ttype_send(telnet); // as the host does: ask for the terminal type
    else if (event->type == TELNET_EV_ERROR)
        terminal.failed = true;
}

struct Lines {
    std::vector<std::string> lines;
    bool failed = false;
};

Lines run(std::string_view bytes, size_t piece, uint8_t settings, size_t limit) {
    Terminal terminal;
    terminal.editor.set_limit(limit);
    terminal.editor.set_utf8((settings & 1) != 0);
    terminal.editor.set_echo((settings & 2) != 0);
    std::unique_ptr<telnet_t, void (*)(telnet_t*)> telnet(
        telnet_init(host_options, on_event, 0, &terminal), telnet_free);
    while (!bytes.empty() && !terminal.failed) {
        std::string_view chunk = bytes.substr(0, piece);
        bytes.remove_prefix(chunk.size());
        terminal.typed.clear();
        telnet_recv(telnet.get(), chunk.data(), chunk.size());
        terminal.events.clear();
        terminal.editor.feed(terminal.typed, terminal.events);
        for (const EditEvent& event : terminal.events)
            if (event.kind == EditEvent::line) terminal.lines.push_back(event.text);
    }
    return {terminal.lines, terminal.failed};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bbs::fuzz::FuzzInput input(data, size);
    uint8_t settings = input.byte();
    size_t limit = size_t{static_cast<uint8_t>(settings >> 2)} * 4 + 1; // 1 to 253
    size_t piece = size_t{input.byte()} % 16 + 1;
    std::string_view stream = input.rest();

    Lines whole = run(stream, stream.size() + 1, settings, limit);
    for (const std::string& line : whole.lines) {
        if (line.size() > limit) std::abort();
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
    if (whole.failed || stream.find("\xff\xfa\x56") != std::string_view::npos) return 0;
    Lines split = run(stream, piece, settings, limit);
    if (split.failed || split.lines != whole.lines) std::abort();
    return 0;
}
