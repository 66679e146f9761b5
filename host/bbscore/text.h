// Text services of the host.
#pragma once
#include "api.h"
#include <cstddef>
#include <cstdint>

// Field n (from 0) of a TAB-separated text, "" when absent. The result lives in one of a few
// rotating host buffers: use it before the next several calls.
BBS_API const char* text_field(const char* text, int16_t n);
// Converts the text to capitals in place (ASCII letters) and returns it.
BBS_API char* upper_case(char* text);
// Copies at most n-1 characters and a NUL (n 0: nothing); returns to.
BBS_API char* bounded_copy(char* to, const char* from, size_t n);
