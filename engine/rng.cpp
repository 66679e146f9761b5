// The lagged exclusive-or generator: one table for the whole module, seeded from the clock.
#include "engine/rng.h"

#include "bbscore/module.h"

namespace {

constexpr uint32_t SEED_MASK = 0x659F1BB3u;
constexpr int16_t LAG = 29; // the slot 26 draws back, counted forward from the one replaced

RngState state;

// Rebuilds the table from the host's clock; the draw position is left where it was.
void seed() {
    state.seeded = 1;
    const auto t = static_cast<uint32_t>(static_cast<int32_t>(host_time16()));
    state.table[0] = (t ^ SEED_MASK) + 1u;
    for (int i = 1; i < RNG_WORDS; ++i)
        state.table[i] = (ror32(state.table[i - 1], 1) ^ state.table[0]) + 1u;
}

uint32_t draw() {
    const int16_t j = state.next;
    const int16_t m = static_cast<int16_t>((j + LAG) % RNG_WORDS);
    const uint32_t v = (state.table[j] ^ ror32(state.table[m], 1)) + 1u;
    state.table[j] = v;
    state.next = static_cast<int16_t>((j + 1) % RNG_WORDS);
    return v;
}

} // namespace

uint32_t ror32(uint32_t value, int16_t count) {
    const unsigned n = static_cast<unsigned>(count) & 31u;
    return n == 0 ? value : (value >> n) | (value << (32u - n));
}

int32_t rng_next(int32_t range) {
    auto bound = static_cast<uint32_t>(range);
    if (state.seeded == 0 || range < 0) {
        seed();
        if (range < 0) bound = 0u - bound;
    }
    // bound + 1 wraps to 0 only for a bound of 2^32 - 1, which no 32-bit signed range gives.
    return static_cast<int32_t>(draw() % (bound + 1u));
}

int32_t random_between(int32_t lo, int32_t hi) {
    const auto span = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo);
    return static_cast<int32_t>(static_cast<uint32_t>(lo) +
                                static_cast<uint32_t>(rng_next(static_cast<int32_t>(span))));
}

int32_t random_int(int16_t lo, int16_t hi) {
    return random_between(lo, hi);
}

void rng_reset() {
    state = RngState{};
}

const RngState& rng_state() {
    return state;
}

void set_rng_state(const RngState& saved) {
    state = saved;
}
