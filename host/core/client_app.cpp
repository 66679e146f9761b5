// The client-application service, module side: registration, packet access and answers.
#include "bbscore/client_app.h"
#include "bbscore/users.h"
#include "core/core_state.h"

#include <cstring>
#include <string>

namespace {

// Lets a module register client applications and answer the one packet being delivered.
// Registration appends to the runtime's list, and the hook setters act on its last entry, so they
// must follow the registration they belong to. Each answer call first passes answerable, which
// finds the packet in the shared state, and then answer copies the data into it. The remaining
// functions check key access and strip escape sequences from reply text.
char client_area[CLIENT_BUFFER_SIZE];

// The pointer is for immediate use: a later registration can move the list's elements.
bbs::core::ClientApp* last_registered() {
    auto& apps = bbs::core::state().apps;
    return apps.empty() ? nullptr : &apps.back();
}

// The packet a module may answer now: the one being delivered, and only that one.
ClientPacket* answerable(const ClientPacket* packet, const char* what) {
    ClientPacket* current = bbs::core::state().packet;
    if (current == nullptr || (packet != nullptr && packet != current)) {
        bbs::log_line(bbs::LogLevel::warning,
                      std::string(what) + " ignored: no such packet is being delivered");
        return nullptr;
    }
    // The first answer or refusal is final; later ones are logged and dropped.
    if (current->answered || current->refused) {
        bbs::log_line(bbs::LogLevel::warning,
                      std::string(what) + " ignored: the packet was already answered");
        return nullptr;
    }
    return current;
}

void answer(ClientPacket* packet, int16_t length, const void* data) {
    const char* bytes = static_cast<const char*>(data);
    // Length -1 means NUL-terminated text and 0 or more means that many bytes. NULL data is
    // accepted only with length 0, as an empty binary answer.
    if (length < -1 || (bytes == nullptr && length != 0)) {
        bbs::log_line(bbs::LogLevel::warning, "a packet answer without data counts as refused");
        packet->refused = true;
        return;
    }
    packet->answered = true;
    if (length == -1) {
        packet->answer.kind = bbs::ClientAnswer::text;
        // Text without a NUL is cut at MAX_TEXT_ANSWER, which bounds the read from module memory.
        packet->answer.bytes.assign(bytes, strnlen(bytes, bbs::core::MAX_TEXT_ANSWER));
    } else {
        packet->answer.kind = bbs::ClientAnswer::binary;
        packet->answer.bytes.assign(bytes != nullptr ? bytes : "", static_cast<size_t>(length));
    }
}

// Length of the ANSI escape sequence at p (ESC [ parameters intermediates final), or 1 for an
// ESC that starts no such sequence. A sequence cut off by the end of the text runs to it.
size_t escape_length(const char* p) {
    if (p[1] != '[') return 1;
    // For ESC [ 1 ; 3 1 m the parameters take n from 2 to 6 and the final m makes it 7. The NUL
    // lies in none of the ranges, so the scan cannot pass the end of the text.
    size_t n = 2;
    while (p[n] >= 0x30 && p[n] <= 0x3F)
        ++n;
    while (p[n] >= 0x20 && p[n] <= 0x2F)
        ++n;
    if (p[n] >= 0x40 && p[n] <= 0x7E) ++n;
    return n;
}

} // namespace

char* client_buffer = client_area;

// Returns the application's number from 1, or 0 when refused. The record is kept by pointer, not
// copied, so it must outlive the registration, and its name is cut in place to fit.
int16_t register_client_app(ClientAppRecord* record) {
    auto& apps = bbs::core::state().apps;
    if (record == nullptr || apps.size() >= bbs::core::MAX_CLIENT_APPS) return 0;
    record->app_name[APP_NAME_SIZE - 1] = '\0';
    if (record->app_name[0] == '\0') return 0;
    apps.push_back({record, nullptr, nullptr});
    bbs::log_line(bbs::LogLevel::info,
                  std::string("client application registered: ") + record->app_name);
    return static_cast<int16_t>(apps.size());
}

void set_client_hook_1(void (*hook)()) {
    if (auto* app = last_registered()) app->hook1 = hook;
}

void set_client_hook_2(void (*hook)()) {
    if (auto* app = last_registered()) app->hook2 = hook;
}

bool client_access_check(const char* key) {
    const ClientPacket* packet = bbs::core::state().packet;
    if (packet == nullptr) return false;
    const bbs::core::Channel* c = bbs::core::channel_at(packet->channel);
    if (c == nullptr || !c->open || c->client_app < 0) return false;
    if ((user_table[packet->channel].runtime_flags & RF_CLIENT) == 0) return false;
    // has_key takes no channel, so the packet's channel is made current for the check and the
    // former one is put back afterwards.
    int16_t saved = current_channel;
    current_channel = packet->channel;
    bool holds = has_key(key);
    current_channel = saved;
    return holds;
}

const char* packet_text(ClientPacket* packet) {
    return packet != nullptr ? packet->command.c_str() : "";
}

void answer_command_packet(ClientPacket* packet, int16_t length, const void* data) {
    if (ClientPacket* p = answerable(packet, "answer_command_packet")) answer(p, length, data);
}

void answer_data_packet(int16_t which, int16_t length, const void* data) {
    ClientPacket* p = answerable(nullptr, "answer_data_packet");
    if (p == nullptr) return;
    // A mismatch leaves the packet unanswered, so the module can still answer it with the proper
    // call.
    if (which != 1 || !p->data_packet) {
        bbs::log_line(bbs::LogLevel::warning, "answer_data_packet for a command packet ignored");
        return;
    }
    answer(p, length, data);
}

void refuse_packet() {
    if (ClientPacket* p = answerable(nullptr, "refuse_packet")) p->refused = true;
}

// Works in place: out never gets ahead of in, because text is only removed. "a", ESC [0m, "b"
// becomes "ab".
void tidy_reply_text(char* text) {
    if (text == nullptr) return;
    char* out = text;
    for (const char* in = text; *in != '\0';) {
        if (*in == '\x1b') {
            in += escape_length(in);
            continue;
        }
        *out++ = *in++;
    }
    *out = '\0';
}

void tidy_answer_text(char* text) {
    tidy_reply_text(text);
}
