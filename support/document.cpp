// The paged display of a text document: one page each time the channel's queue has drained.
#include "support/document.h"

#include "bbscore/bbscore.h"

#include <algorithm>
#include <cstring>

std::FILE* open_document(const char* name) {
    std::FILE* stream = open_stream(name, "rb");
    if (stream) {
        request_status(current_channel, STATUS_CONTINUE);
        rest_of_command();
    }
    return stream;
}

size_t read_document_text(char* buffer, size_t size, std::FILE* stream) {
    if (size == 0) return 0;
    size_t stored = 0;
    while (stored + 1 < size) {
        int c = std::fgetc(stream);
        if (c == EOF) break;
        buffer[stored++] = static_cast<char>(c);
        if (c == '\r') {
            int next = std::fgetc(stream);
            if (next != '\n' && next != EOF) std::ungetc(next, stream);
            break;
        }
    }
    buffer[stored] = '\0';
    return stored;
}

// Appends a read to the output as bytes, never as a format; a NUL inside the read ends it.
static void append_unformatted(const char* text) {
    char* limit = output_buffer + OUTPUT_BUFFER_SIZE - 1;
    size_t length = std::min(std::strlen(text), static_cast<size_t>(limit - output_end));
    std::memcpy(output_end, text, length);
    output_end += length;
    *output_end = '\0';
}

// Fills the output with whole reads while more than one read fits the budget; answers whether
// anything was read.
static bool build_page(std::FILE* stream, int32_t budget) {
    char line[DOC_LINE_SIZE];
    bool read_any = false;
    clear_output();
    do {
        size_t stored = read_document_text(line, sizeof line, stream);
        if (stored == 0) break;
        read_any = true;
        append_unformatted(line);
        budget -= static_cast<int32_t>(stored);
    } while (budget > DOC_LINE_SIZE);
    return read_any;
}

int show_document_page(std::FILE** stream) {
    if (!*stream) return 0;
    int32_t room = output_room(current_channel);
    int32_t budget = std::min(room, static_cast<int32_t>(DOC_PAGE_BUDGET));
    if (room == output_capacity - 1 && budget > DOC_LINE_SIZE) {
        if (!build_page(*stream, budget)) {
            close_document(stream);
            return 0;
        }
        prepare_page_text(output_buffer, output_capacity);
        send_output(current_channel);
    }
    request_status(current_channel, STATUS_CONTINUE);
    return 1;
}

void close_document(std::FILE** stream) {
    if (*stream) {
        std::fclose(*stream);
        *stream = nullptr;
    }
}
