// Message output with argument lists.
#pragma once
#include "bbscore/format.h"
#include <cstdint>

// Formats at output_end and moves output_end past the text; the text is cut where the output
// buffer ends.
void format_text_list(const char* format, FormatArgs args);
// format_text_list with the text of message n of the current message file as the format.
void format_message_list(int16_t n, FormatArgs args);
