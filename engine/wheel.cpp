// Points and the wheel: adding, charging, and the two forms of the spin.
#include "engine/wheel.h"

#include "engine/module_state.h"
#include "engine/player.h"
#include "engine/rng.h"

#include <algorithm>
#include <limits>

namespace {

// Scores stay in 0 .. the largest 32-bit value; a sum past the top is held there, not wrapped.
int32_t clamp_score(int64_t score) {
    return static_cast<int32_t>(std::clamp<int64_t>(score, 0, std::numeric_limits<int32_t>::max()));
}

// The bankrupt test: 1 in 2 x wheel_slots. The bound is taken in 32 bits, so a wheel of more
// than 16,383 slots keeps the same chance instead of overflowing a 16-bit bound; for smaller
// wheels the draw is the same one random_int would make.
bool bankrupt_draw() {
    return random_between(1, 2 * static_cast<int32_t>(wheel_slots)) == wheel_slots;
}

int32_t wheel_value() {
    return random_int(1, wheel_slots) * static_cast<int32_t>(wheel_step);
}

void lose_round_score() {
    add_points(true, -current_player->round_score);
}

} // namespace

void add_points(bool to_round, int32_t delta) {
    PlayerRecord& p = *current_player;
    if (to_round) {
        if (delta < 0 && -static_cast<int64_t>(delta) > p.round_score) delta = -p.round_score;
        p.round_score = clamp_score(static_cast<int64_t>(p.round_score) + delta);
    }
    p.game_score = clamp_score(static_cast<int64_t>(p.game_score) + delta);
}

bool charge_points(int32_t amount) {
    if (amount <= 0 || current_player->round_score <= 0) return false;
    add_points(true, -amount);
    return true;
}

void spin_wheel() {
    if (bankrupt_draw()) {
        lose_round_score();
        current_player->spin_value = 0;
    } else {
        current_player->spin_value = wheel_value();
    }
}

TerminalSpin terminal_spin_draws() {
    TerminalSpin spin{};
    spin.tick_count = static_cast<int16_t>(random_int(10, MAX_TICKS));
    for (int16_t i = 0; i < spin.tick_count; ++i)
        spin.ticks[i] = wheel_value();
    spin.bankrupt = bankrupt_draw();
    if (spin.bankrupt) lose_round_score();
    spin.value = wheel_value();
    current_player->spin_value = spin.value;
    return spin;
}
