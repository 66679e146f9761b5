// Points, charges and both forms of the spin, with the draws checked against the generator.
#include "engine_fixture.h"

#include "engine/rng.h"
#include "engine/wheel.h"

#include <limits>

namespace {

using namespace engine_test;

// Each test gets a zeroed record of its own as the current player, so the scoring calls change
// nothing but this member.
class Points : public ::testing::Test {
  protected:
    PlayerRecord record{};
    void SetUp() override { current_player = &record; }
    // The record dies with the fixture, so the global pointer must not outlive it.
    void TearDown() override { current_player = nullptr; }
};

TEST_F(Points, AddAndChargeKeepBothScoresAtOrAboveZero) {
    constexpr int32_t MAX = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* what;
        int32_t round, game;
        // A charge row ignores to_round, since charge_points takes only an amount.
        bool charge, to_round;
        int32_t amount;
        bool charged;
        // With 30 in the round, a charge of 50 takes 30 from both scores: 30 becomes 0 and 200
        // becomes 170.
        int32_t round_after, game_after;
    } cases[] = {
        {"charge takes no more than the round", 30, 200, true, true, 50, true, 0, 170},
        {"an empty round is never charged", 0, 900, true, true, 50, false, 0, 900},
        {"nothing to charge", 80, 900, true, true, 0, false, 80, 900},
        {"consonant points go to both", 0, 100, false, true, 1200, false, 1200, 1300},
        {"the game alone has a floor of 0", 300, 200, false, false, -1000, false, 300, 0},
        {"the game alone takes the whole loss", 300, 900, false, false, -300, false, 300, 600},
        {"a sum past the top is held there", MAX - 5, MAX - 5, false, true, 100, false, MAX, MAX},
    };
    for (const Case& c : cases) {
        record.round_score = c.round;
        record.game_score = c.game;
        // Stays false for the rows that add points, so those rows must expect false.
        bool charged = false;
        if (c.charge)
            charged = charge_points(c.amount);
        else
            add_points(c.to_round, c.amount);
        EXPECT_EQ(charged, c.charged) << c.what;
        EXPECT_EQ(record.round_score, c.round_after) << c.what;
        EXPECT_EQ(record.game_score, c.game_after) << c.what;
    }
}

// A copy of the generator's state that draws as the generator does, to predict a spin.
struct Replay {
    // Copied when the Replay is made, so it must be made before the spin it predicts; its draws
    // leave the real generator alone.
    RngState s = rng_state();
    uint32_t draw(uint32_t range) {
        // The second position lies 29 entries on, wrapping at 55: from 30 it is 59 % 55 = 4.
        const int j = s.next, m = (j + 29) % 55;
        const uint32_t v = (s.table[j] ^ ror32(s.table[m], 1)) + 1u;
        s.table[j] = v;
        s.next = static_cast<int16_t>((j + 1) % 55);
        // The result runs from 0 to range inclusive. A range of 0 gives 0 but still moves the
        // state on by one draw.
        return v % (range + 1u);
    }
};

class Wheel : public EngineTest {
  protected:
    void SetUp() override {
        Options o;
        o.wheel_slots = 1; // half of all bankrupt draws hit
        // With one slot the value draw can only give one step, so a spin that isn't bankrupt is
        // worth exactly 100.
        o.wheel_step = 100;
        start(numbered_puzzles(6), o);
        client();
    }
};

TEST_F(Wheel, TheClientsSpinIsBankruptOrOneStep) {
    bool bankrupt = false, value = false;
    for (int i = 0; i < 200 && !(bankrupt && value); ++i) {
        // Set again on each pass, because a bankrupt spin empties the round and takes the same 120
        // from the game.
        current_player->round_score = 120;
        current_player->game_score = 500;
        spin_wheel();
        if (current_player->spin_value == 0) {
            bankrupt = true;
            EXPECT_EQ(current_player->round_score, 0);
            EXPECT_EQ(current_player->game_score, 380);
        } else {
            value = true;
            EXPECT_EQ(current_player->spin_value, 100);
            EXPECT_EQ(current_player->round_score, 120);
        }
    }
    EXPECT_TRUE(bankrupt && value);
}

TEST_F(Wheel, TheTerminalSpinDrawsTicksThenBankruptThenValueAndAlwaysGivesAValue) {
    bool bankrupt_seen = false;
    for (int i = 0; i < 200 && !bankrupt_seen; ++i) {
        current_player->round_score = 120;
        current_player->game_score = 500;
        Replay replay;
        // 10 to 15 ticks.
        const int16_t ticks = static_cast<int16_t>(10 + replay.draw(5));
        for (int16_t t = 0; t < ticks; ++t)
            replay.draw(0);
        const bool bankrupt = 1 + replay.draw(1) == 1;
        // The value is drawn even after a bankrupt result, so it has to be counted here too.
        replay.draw(0);

        TerminalSpin spin = terminal_spin_draws();
        EXPECT_EQ(spin.tick_count, ticks);
        for (int16_t t = 0; t < spin.tick_count; ++t)
            EXPECT_EQ(spin.ticks[t], 100);
        EXPECT_EQ(spin.bankrupt, bankrupt);
        EXPECT_EQ(spin.value, 100);
        EXPECT_EQ(current_player->spin_value, 100);
        // With 12 ticks that is 1 + 12 + 1 + 1 = 15 draws. The most is 18, below the table's 55,
        // so the position can't come round to a false match.
        EXPECT_EQ(rng_state().next, replay.s.next) << "exactly the predicted number of draws";
        EXPECT_EQ(current_player->round_score, bankrupt ? 0 : 120);
        EXPECT_EQ(current_player->game_score, bankrupt ? 380 : 500);
        bankrupt_seen = bankrupt;
    }
    EXPECT_TRUE(bankrupt_seen);
}

// More than 16,383 slots: the bankrupt bound 2 x slots is drawn in 32 bits, not wrapped.
TEST(WideWheel, TheBankruptBoundIsTwiceTheSlotsForTheLargestWheel) {
    TestHost host;
    PlayerRecord record{};
    current_player = &record;
    wheel_slots = 32767;
    wheel_step = 1;
    rng_next(-1);
    bool above_half = false;
    for (int i = 0; i < 300; ++i) {
        Replay replay;
        // 1 to 65,534, which is twice 32,767; only a draw equal to the slot count is bankrupt.
        const uint32_t b = 1 + replay.draw(65533);
        // Unlike the terminal's spin, this one draws no value when bankrupt, so the replay skips
        // that draw as well.
        const int32_t value = b == 32767 ? 0 : static_cast<int32_t>(1 + replay.draw(32766));
        above_half = above_half || b > 32767;
        spin_wheel();
        ASSERT_EQ(record.spin_value, value) << i;
    }
    EXPECT_TRUE(above_half) << "draws above 32,767 happen: the bound was not cut to 16 bits";
    current_player = nullptr;
}

} // namespace
