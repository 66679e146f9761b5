// The game state of one channel, and the selection of the record being served.
#pragma once
#include "engine/records.h"

#include <cstdint>
#include <cstdio>

constexpr int16_t MAX_ROUNDS = 99; // the largest rounds_per_game

// Bits of PlayerRecord::flags.
constexpr uint16_t PF_LEAVING = 0x0001;    // the terminal user chose to leave
constexpr uint16_t PF_IN_GAME = 0x0002;    // a game is under way
constexpr uint16_t PF_ROUND_OVER = 0x0004; // a solution was tried in this round

// All zero means: no game, no puzzle, nothing open.
struct PlayerRecord {
    int16_t round_no; // 1 .. rounds_per_game (+1 as the game ends); line counter in puzzle entry
    char new_category[CATEGORY_SIZE];
    int32_t played[MAX_ROUNDS]; // puzzle of round r in entry r - 1
    int32_t game_score;         // never below 0
    int32_t round_score;        // never below 0
    int32_t spin_value;         // 0: no spin pending
    uint8_t used_letters[4];    // bit (L-'A') % 8 of byte (L-'A') / 8
    PuzzleRecord puzzle;        // separators are TABs during play, spaces otherwise
    int16_t return_substate;
    std::FILE* doc_stream;
    int32_t list_position;
    char pending_char;
    uint16_t flags; // PF_* bits
};

// The record of the channel being served; every entry point sets it before any game operation.
extern PlayerRecord* current_player;

// The record of a channel 0 .. channel_count - 1 (NULL outside that range).
PlayerRecord* player_of(int16_t channel);
// Sets every byte of *current_player to 0. A document stream must be closed first.
void clear_player();
