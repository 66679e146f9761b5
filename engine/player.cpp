// The per-channel game records and the selection of the one being served.
#include "engine/player.h"

#include "engine/module_state.h"

#include <cstring>

PlayerRecord* current_player = nullptr;

PlayerRecord* player_of(int16_t channel) {
    return static_cast<PlayerRecord*>(array_entry(player_areas, channel));
}

void clear_player() {
    if (current_player != nullptr) std::memset(current_player, 0, sizeof *current_player);
}
