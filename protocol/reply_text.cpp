// The text-reply conventions: sealing, the last touches before sending, line-end folding and
// the bounded copy of a data block.
#include "protocol/binding.h"

#include "bbscore/output.h"

#include <cstring>

const void* reply_data = nullptr;
int16_t reply_length = -1;

namespace {

constexpr char CR = 0x0D;
constexpr char LF = 0x0A;

// Copies the NUL-terminated text at from into client_buffer, cut so that it and its NUL fit.
void copy_into_client_buffer(const char* from, size_t length) {
    const size_t room = static_cast<size_t>(CLIENT_BUFFER_SIZE) - 1;
    const size_t n = length < room ? length : room;
    std::memmove(client_buffer, from, n);
    client_buffer[n] = '\0';
}

// The first byte of text at or above 0x20 (or its NUL).
char* skip_control_bytes(char* text) {
    while (*text != '\0' && static_cast<unsigned char>(*text) < 0x20)
        ++text;
    return text;
}

} // namespace

void seal_reply() {
    output_buffer[0] = REPLY_MARK;
    copy_into_client_buffer(output_buffer, std::strlen(output_buffer));
    reply_data = client_buffer;
}

void finish_text_reply() {
    if (reply_data != output_buffer) return;
    if (output_buffer[0] == '\0') return;
    tidy_reply_text(output_buffer + 1);
    fold_line_ends(output_buffer + 1);
    if (output_buffer[0] != ' ') return;
    const char* rest = skip_control_bytes(output_buffer + 1);
    std::memmove(output_buffer, rest, std::strlen(rest) + 1);
    output_end = output_buffer + std::strlen(output_buffer);
}

void fold_line_ends(char* text) {
    if (text == nullptr) return;
    char previous = '\0';
    for (char* p = text; *p != '\0'; ++p) {
        if (*p == LF) *p = previous == CR ? CR : ' ';
        previous = *p;
    }
}

void copy_data_block(const char* data, int16_t length) {
    if (data == nullptr || length <= 0) {
        client_buffer[0] = '\0';
        return;
    }
    // The block is a text of at most length characters: it ends at its first NUL, if any.
    const void* nul = std::memchr(data, '\0', static_cast<size_t>(length));
    const size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data)
                         : static_cast<size_t>(length);
    copy_into_client_buffer(data, n);
}
