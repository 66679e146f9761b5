// The module's one random-number generator: 55 words seeded from the host's clock, advanced by
// a lagged exclusive-or rule. Nothing in the module uses the run-time library's generator.
#pragma once
#include <cstdint>

constexpr int16_t RNG_WORDS = 55;

struct RngState {
    int16_t seeded; // 0 until the first seeding
    int16_t next;   // slot the next draw replaces; never reset by seeding
    uint32_t table[RNG_WORDS];
};

// value rotated right by count bits (count taken modulo 32).
uint32_t ror32(uint32_t value, int16_t count);
// A number in 0..range. A negative range (or a generator never seeded) reseeds from the host's
// clock first; a negative range then counts as its negation (-1 gives 0..1).
int32_t rng_next(int32_t range);
// lo + rng_next(hi - lo): lo..hi, both included; the caller keeps lo <= hi and hi - lo below 2^31.
int32_t random_between(int32_t lo, int32_t hi);
// random_between with 16-bit bounds.
int32_t random_int(int16_t lo, int16_t hi);
// Back to the state at load: never seeded, the next draw from slot 0.
void rng_reset();
// The generator as it stands, and put back as it stood (for tests and the fuzz host, which
// starts every input from the same draws).
const RngState& rng_state();
void set_rng_state(const RngState& saved);
