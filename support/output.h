// Message output with argument lists.
#pragma once
#include "bbscore/format.h"
#include "bbscore/output.h"
#include <cstddef>
#include <cstdint>

// Formats at output_end and moves output_end past the text; the text is cut where the output
// buffer ends.
void format_text_list(const char* format, FormatArgs args);
// format_text_list with the text of message n of the current message file as the format.
void format_message_list(int16_t n, FormatArgs args);

// Text put together here and formatted into the output at once: many small pieces formatted
// into the output one by one cost more than the pieces themselves. It holds no more than the
// output has room for when it is made, so the output is cut where it would have been had
// every piece gone to it.
class OutputPiece {
  public:
    OutputPiece() { restart(); }
    // Empties the piece and takes the room the output has now (after finish(), for the next
    // piece: one piece used again costs less than a new one of this size on the stack).
    void restart();
    void put(const char* text, size_t n);
    void put(const char* text);
    // Formats into what is left of the room; the length it wrote.
    size_t format(const char* format, FormatArgs args);
    const char* text() const { return text_; }
    size_t length() const { return used_; }
    void finish(); // to the output

  private:
    char text_[OUTPUT_BUFFER_SIZE];
    size_t used_ = 0;
    size_t room_ = 0;
};
