// The generator against a model written from its sequence rule, and its seeding.
#include "engine/rng.h"
#include "testhost/test_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using bbs::test::TestHost;

bbs::test::TestHostOptions at(int16_t time) {
    bbs::test::TestHostOptions options;
    options.fixed_time = time;
    return options;
}

// A host with the given clock and the generator as a fresh load has it (start-up resets it the
// same way), whatever tests ran before in this process.
struct HostAt {
    TestHost host;
    explicit HostAt(int16_t time) : host(at(time)) { rng_reset(); }
};

// The sequence rule: each new word is (the word 55 draws back XOR the word 26 draws back
// rotated right by one) + 1; the table after seeding is the first 55 words.
struct Model {
    std::vector<uint32_t> words;
    explicit Model(int16_t time) {
        uint32_t first = (static_cast<uint32_t>(static_cast<int32_t>(time)) ^ 0x659F1BB3u) + 1u;
        words.push_back(first);
        for (int i = 1; i < 55; ++i) {
            uint32_t prev = words.back();
            words.push_back((((prev >> 1) | (prev << 31)) ^ first) + 1u);
        }
    }
    uint32_t next() {
        size_t n = words.size();
        uint32_t lag26 = words[n - 26];
        words.push_back((words[n - 55] ^ ((lag26 >> 1) | (lag26 << 31))) + 1u);
        return words.back();
    }
};

TEST(Rng, Ror32RotatesRight) {
    EXPECT_EQ(ror32(1u, 1), 0x80000000u);
    EXPECT_EQ(ror32(0x80000001u, 1), 0xC0000000u);
    EXPECT_EQ(ror32(0x12345678u, 4), 0x81234567u);
    EXPECT_EQ(ror32(0xDEADBEEFu, 0), 0xDEADBEEFu);
}

TEST(Rng, TimeZeroSeedsTheKnownFirstWordAndTheSequenceFollowsTheRule) {
    HostAt host(0);
    EXPECT_EQ(rng_state().seeded, 0);
    const int32_t first = rng_next(-1);
    EXPECT_EQ(rng_state().seeded, 1);
    EXPECT_EQ(rng_state().table[1], ((0x659F1BB4u >> 1 | 0x659F1BB4u << 31) ^ 0x659F1BB4u) + 1u);

    Model model(0);
    EXPECT_EQ(model.words[0], 0x659F1BB4u);
    EXPECT_EQ(static_cast<uint32_t>(first), model.next() % 2u) << "-1 reseeds and draws 0..1";
    for (int i = 0; i < 200; ++i) {
        const uint32_t expected = model.next();
        ASSERT_EQ(static_cast<uint32_t>(rng_next(0x7FFFFFFF)), expected % 0x80000000u) << i;
    }
}

TEST(Rng, EachDrawTakesTheNextSlot) {
    HostAt host(77);
    rng_next(-1);
    for (int i = 1; i <= 120; ++i) {
        rng_next(9);
        ASSERT_EQ(rng_state().next, (i + 1) % 55);
    }
}

TEST(Rng, ReseedingRebuildsTheTableButKeepsTheSlot) {
    HostAt host(5);
    rng_next(-1);
    RngState seeded = rng_state();
    for (int i = 0; i < 7; ++i)
        rng_next(1000);
    const int16_t slot = rng_state().next;
    rng_next(-1000);
    EXPECT_EQ(rng_state().next, (slot + 1) % 55) << "the reseeding draw came from the old slot";
    EXPECT_NE(seeded.next, slot);

    // Same clock, same table; the draws now start at another slot of it.
    Model model(5);
    for (int i = 0; i < 55; ++i) {
        if (i != slot) {
            EXPECT_EQ(rng_state().table[i], model.words[i]) << i;
        }
    }
}

// The fuzz host starts every input from one state: the draws after it is put back repeat.
TEST(Rng, AStatePutBackRepeatsItsDraws) {
    HostAt host(31);
    rng_next(-1);
    const RngState saved = rng_state();
    std::vector<int32_t> first;
    for (int i = 0; i < 80; ++i) // past one turn of the table
        first.push_back(rng_next(1 << 20));
    set_rng_state(saved);
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(rng_next(1 << 20), first[static_cast<size_t>(i)]) << i;
}

TEST(Rng, RangesAndBounds) {
    HostAt host(1234);
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(random_between(42, 42), 42);
        const int32_t r = random_between(-3, 3);
        EXPECT_TRUE(r >= -3 && r <= 3) << r;
        const int32_t w = random_int(1, 32767);
        EXPECT_TRUE(w >= 1 && w <= 32767) << w;
        EXPECT_GE(rng_next(0x7FFFFFFF), 0);
    }
}

} // namespace
