// A tiny module for the runtime's own tests: it echoes lines, pages on status events, answers
// client packets on request, and notes every call it gets.
#pragma once
#include "bbscore/bbscore.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace echo {

struct Seen {
    std::string what;
    int16_t channel;
    uint32_t flags;
};

inline std::vector<Seen> calls; // every handler call, in order
inline int pages_left = 0;      // of the paged display started by "page N"
inline int16_t last_data_length = -2;
inline ModuleRecord record{};
inline ClientAppRecord app{};

inline void note(const char* what) {
    calls.push_back({what, current_channel, current_user ? current_user->runtime_flags : 0});
}

inline void send_text(const char* text) {
    format_text("%s", text);
    send_output(current_channel);
}

// Lines: "bye" leaves, "page N" starts a display of N pages, "big N" sends N bytes, "report T"
// reports T to the host, "two" sends twice, "throw" throws, anything else is echoed as
// "echo:<line>" with a CR.
inline int16_t input() {
    note("input");
    std::string line = input_line;
    if (line == "bye") return 0;
    if (line == "throw") throw std::runtime_error("echo module broke");
    if (line.rfind("page ", 0) == 0) {
        pages_left = std::stoi(line.substr(5));
        request_status(current_channel, 240);
        send_text("paging\r");
        return 1;
    }
    if (line == "two") {
        send_text("1");
        note("between");
        send_text("2");
        return 1;
    }
    if (line.rfind("report ", 0) == 0) {
        report_to_host(line.c_str() + 7);
        return 1;
    }
    if (line.rfind("big ", 0) == 0) {
        std::string bytes(static_cast<size_t>(std::stoi(line.substr(4))), 'b');
        send_text(bytes.c_str());
        return 1;
    }
    format_text("echo:%s\r", input_line);
    send_output(current_channel);
    return 1;
}

inline void status() {
    note("status");
    if (status_code != 240 || pages_left <= 0) {
        default_status();
        return;
    }
    format_text("page %d\r", static_cast<int16_t>(pages_left));
    send_output(current_channel);
    if (--pages_left > 0) request_status(current_channel, 240);
}

inline void hangup() {
    note("hangup");
}
inline void shutdown() {
    note("shutdown");
}
inline void hook1() {
    note("hook1");
}
inline void hook2() {
    note("hook2");
}

// Commands: "text", "binary", "refuse", "twice", "nothing", "throw", "key <name>" (answers
// "yes" or refuses as client_access_check says), "escape" (a tidied text).
inline void on_command(int16_t, ClientPacket* packet) {
    note("command");
    std::string text = packet_text(packet);
    if (text == "text") answer_command_packet(packet, -1, "reply");
    if (text == "binary") answer_command_packet(packet, 3, "a\0b");
    if (text == "refuse") refuse_packet();
    if (text == "twice") {
        answer_command_packet(packet, -1, "first");
        answer_command_packet(packet, -1, "second");
    }
    if (text == "throw") throw std::runtime_error("packet broke");
    if (text.rfind("key ", 0) == 0) {
        if (client_access_check(text.c_str() + 4))
            answer_command_packet(packet, -1, "yes");
        else
            refuse_packet();
    }
}

inline void on_data(ClientPacket*, int16_t length, const char* data) {
    note("data");
    last_data_length = length;
    auto n = static_cast<size_t>(std::min<int32_t>(length, CLIENT_BUFFER_SIZE - 1));
    std::memcpy(client_buffer, data, n);
    client_buffer[n] = '\0';
    answer_data_packet(1, -1, client_buffer);
}

inline void nothing() {}

inline void init() {
    calls.clear();
    pages_left = 0;
    record = ModuleRecord{};
    std::strcpy(record.display_name, "Echo");
    record.input_handler = input;
    record.status_handler = status;
    record.hangup_handler = hangup;
    record.shutdown_handler = shutdown;
    register_module(&record);
    app = ClientAppRecord{};
    std::strcpy(app.app_name, "ECHO");
    app.on_command = on_command;
    app.on_data_command = on_data;
    app.entry3 = nothing;
    app.entry4 = nothing;
    register_client_app(&app);
    set_client_hook_1(hook1);
    set_client_hook_2(hook2);
}

// The names of the calls noted so far, joined by spaces.
inline std::string trace() {
    std::string out;
    for (const auto& c : calls)
        out += (out.empty() ? "" : " ") + c.what;
    return out;
}

} // namespace echo
