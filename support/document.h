// The paged display of a text document: one page each time the channel's queue has drained.
#pragma once
#include <cstddef>
#include <cstdio>

constexpr int DOC_LINE_SIZE = 256;    // one read: at most 255 characters and a NUL
constexpr int DOC_PAGE_BUDGET = 1024; // most of the free room one page may take
constexpr int STATUS_CONTINUE = 240;  // the status code that paces paged displays

// Opens the document of the data directory as raw bytes. When it opens, asks for status 240 on
// the current channel (the first page comes from the status handler) and drops the rest of the
// input line. NULL when it cannot be opened; then nothing else happens.
std::FILE* open_document(const char* name);

// Sends the next page to the current channel when its queue is empty and has room for more than
// one read. Answers non-zero while the display goes on (a page sent, or waiting for the queue
// with status 240 asked for again), 0 once the end was reached: the stream is then closed and
// *stream is NULL. A NULL *stream answers 0.
int show_document_page(std::FILE** stream);

// Reads up to size - 1 characters and a NUL into buffer. A CR ends the read and an LF right after
// it is swallowed, so CR LF and a lone CR both give one CR; a lone LF is kept as it is. Answers
// the number of characters stored (0 at the end of the stream, on a read error, or for size < 2;
// size 0 stores nothing at all).
size_t read_document_text(char* buffer, size_t size, std::FILE* stream);

// Closes *stream when one is open and sets it to NULL; does nothing when it is NULL.
void close_document(std::FILE** stream);
