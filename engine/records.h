// The byte layouts of the two data files' records: a puzzle and the high-score table.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int16_t PHRASE_SIZE = 76;     // 75 characters and the NUL
constexpr int16_t CATEGORY_SIZE = 21;   // 20 characters and the NUL
constexpr int16_t MAX_LINE_CHARS = 18;  // characters of one board line
constexpr int16_t MAX_PHRASE_LINES = 4; // board lines of one phrase
constexpr int32_t PUZZLE_RECORD_SIZE = 109;
constexpr int32_t SCORE_RECORD_SIZE = 506;
constexpr int16_t SCORE_ENTRIES = 10;
constexpr int16_t SCORE_PLACES = SCORE_ENTRIES;
constexpr int16_t SCORE_NAME_SIZE = 30; // 29 characters and the NUL
constexpr int16_t SCORE_RESERVED_SIZE = 166;

// One record of TRAVEKPZ.DAT, byte for byte (integers little-endian). Key 0 is number, key 1
// is phrase. line_breaks[0..2] hold the offset of the separator in front of lines 2..4, 0 when
// there is none; line_breaks[3] is always 0. Packed: read members by value, never take their
// address.
struct __attribute__((packed)) PuzzleRecord {
    int32_t number; // 1 .. puzzle_count; 0 = no puzzle
    char phrase[PHRASE_SIZE];
    char category[CATEGORY_SIZE];
    int16_t line_breaks[MAX_PHRASE_LINES];
};
static_assert(sizeof(PuzzleRecord) == PUZZLE_RECORD_SIZE);
static_assert(offsetof(PuzzleRecord, number) == 0);
static_assert(offsetof(PuzzleRecord, phrase) == 4);
static_assert(offsetof(PuzzleRecord, category) == 80);
static_assert(offsetof(PuzzleRecord, line_breaks) == 101);

// The one record of TRAVEK.DAT and the module's copy of it: ten places, best first. An empty
// place holds 29 full stops and a NUL, and score 0. reserved is kept exactly as read.
struct __attribute__((packed)) ScoreTable {
    char names[SCORE_ENTRIES][SCORE_NAME_SIZE];
    int32_t scores[SCORE_ENTRIES];
    unsigned char reserved[SCORE_RESERVED_SIZE];
};
static_assert(sizeof(ScoreTable) == SCORE_RECORD_SIZE);
static_assert(offsetof(ScoreTable, names) == 0);
static_assert(offsetof(ScoreTable, scores) == 300);
static_assert(offsetof(ScoreTable, reserved) == 340);
