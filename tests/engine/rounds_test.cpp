// Starting games, drawing each round's puzzle from a real puzzle file, and judging solutions.
#include "engine_fixture.h"

#include "engine/board.h"
#include "engine/puzzle.h"
#include "engine/wheel.h"

#include <set>

namespace {

using namespace engine_test;

// Starts games, draws a puzzle for each round from a real puzzle file and judges solutions.
// can_start_game checks the key and the number of puzzles, new_game opens round 1, and new_round
// moves on until it reports the end of the game or a refusal. The numbers drawn collect in the
// player's played list, which keeps a puzzle from coming twice in one game. State lives in the
// record of the channel served, so tests with two players call use before each step.
class Rounds : public EngineTest {};

// Three rounds with six puzzles is the smallest file that lets a game start. Forty games by two
// alternating players would show a repeat, or one player's draws leaking into the other's record.
TEST_F(Rounds, WholeGamesOnTwiceTheRoundsNeverRepeatAPuzzle) {
    start(numbered_puzzles(6));
    const int16_t alice = client("ALICE");
    const int16_t bob = client("BOB");
    for (int game = 0; game < 40; ++game) {
        // Two players alternate; each call works on the record of the channel served.
        for (int16_t ch : {alice, bob}) {
            use(ch);
            ASSERT_EQ(new_game(), ROUND_STARTED);
        }
        // One set for each player: both may get the same puzzle, but neither may see it twice in a
        // game.
        std::set<int32_t> seen[2];
        for (int16_t round = 1; round <= 3; ++round) {
            for (int i = 0; i < 2; ++i) {
                PlayerRecord& p = use(i == 0 ? alice : bob);
                ASSERT_EQ(p.round_no, round);
                ASSERT_TRUE(p.flags & PF_IN_GAME);
                EXPECT_EQ(p.played[round - 1], p.puzzle.number);
                EXPECT_EQ(std::string(p.puzzle.phrase),
                          "PUZZLE NUMBER " + std::to_string(p.puzzle.number));
                EXPECT_TRUE(seen[i].insert(p.puzzle.number).second) << "repeated in one game";
                EXPECT_EQ(std::memcmp(p.used_letters, "\0\0\0\0", 4), 0);
                // Leaves a used letter and round points behind, so that the checks for a fresh
                // round have something to find if new_round fails to clear them.
                mark_letter_used('E');
                p.round_score = 10;
                add_points(true, 100);
                const RoundResult next = new_round();
                EXPECT_EQ(next, round < 3 ? ROUND_STARTED : GAME_OVER);
                if (round < 3) {
                    EXPECT_EQ(p.round_score, 0);
                }
            }
        }
        for (int16_t ch : {alice, bob}) {
            PlayerRecord& p = use(ch);
            EXPECT_EQ(p.round_no, 4) << "one past the last round";
        }
    }
    use(alice);
    // Ending round 3 with a known total shows that the closing message carries the game score.
    current_player->game_score = 1234;
    current_player->round_no = 3;
    EXPECT_EQ(new_round(), GAME_OVER);
    EXPECT_EQ(printed(), "<26:1234>");
}

// 99 rounds need 2 * 99 = 198 puzzles.
TEST_F(Rounds, NinetyNineRoundsUseEveryEntryOfPlayed) {
    Options o;
    o.rounds = 99;
    start(numbered_puzzles(198), o);
    client();
    ASSERT_TRUE(can_start_game());
    RoundResult result = new_game();
    while (result == ROUND_STARTED)
        result = new_round();
    EXPECT_EQ(result, GAME_OVER);
    EXPECT_EQ(current_player->round_no, 100);
    const std::set<int32_t> played(current_player->played, current_player->played + 99);
    EXPECT_EQ(played.size(), 99u) << "every round drew a puzzle of its own";
    // A zero would be an entry that no round filled, since puzzle numbers start at 1.
    EXPECT_EQ(played.count(0), 0u);
}

TEST_F(Rounds, TheLineBreaksOfAReadPuzzleBecomeTabs) {
    start({{1, {"SALT", "AND PEPPER"}}, {2, {"A", "B", "C", "D"}}});
    client();
    const int32_t two = 2, none = 0, negative = -1;
    ASSERT_TRUE(read_puzzle(&two, 0));
    EXPECT_STREQ(current_player->puzzle.phrase, "A\tB\tC\tD");
    // The search by phrase uses the stored form with blanks, although the phrase read back has a
    // tab at the break.
    ASSERT_TRUE(read_puzzle("SALT AND PEPPER", 1));
    EXPECT_STREQ(current_player->puzzle.phrase, "SALT\tAND PEPPER");
    EXPECT_EQ(current_player->puzzle.number, 1);
    EXPECT_FALSE(read_puzzle(&none, 0));
    EXPECT_FALSE(read_puzzle(&negative, 0));
    // The whole phrase has to match; its first word is not enough.
    EXPECT_FALSE(read_puzzle("SALT", 1));
    EXPECT_EQ(printed(), "") << "a puzzle not found is not reported";
}

TEST_F(Rounds, AGameNeedsThePlayKeyAndTwiceTheRoundsInPuzzles) {
    Options o;
    o.play_key = "GOLD";
    start(numbered_puzzles(5), o);
    int16_t plain = client("ALICE");
    EXPECT_FALSE(can_start_game());
    // Five puzzles are too few as well, but the missing key is the only thing reported.
    EXPECT_EQ(printed(), "<89>");

    int16_t keyed = host.open_client(TestHost::player("BOB", {"GOLD"}));
    use(keyed);
    EXPECT_FALSE(can_start_game());
    EXPECT_EQ(printed(), "<44>") << "3 rounds need 6 puzzles";
    // The check goes by the count in memory, so raising it is enough without a sixth record.
    puzzle_count = 6;
    EXPECT_TRUE(can_start_game());
    EXPECT_EQ(printed(), "");
    use(plain);
    EXPECT_FALSE(can_start_game());
}

// Records numbered 1, 2 and 50..53: six puzzles, but only two numbers the draw can find.
TEST_F(Rounds, ADrawOnAFileWithGapsEndsAndRefusesTheRound) {
    start({{1, {"ONE"}}, {2, {"TWO"}}, {50, {"X"}}, {51, {"Y"}}, {52, {"Z"}}, {53, {"W"}}});
    client();
    ASSERT_EQ(new_game(), ROUND_STARTED);
    ASSERT_EQ(new_round(), ROUND_STARTED);
    EXPECT_EQ(printed(), "");
    // A count of six lets the game start, yet the first two rounds have used up 1 and 2. The third
    // draw must give up instead of searching on for ever, and the refusal also takes the player
    // out of the game.
    EXPECT_EQ(new_round(), ROUND_REFUSED);
    EXPECT_EQ(printed(), "<90>");
    EXPECT_FALSE(current_player->flags & PF_IN_GAME);
}

// new_game adds the in-game flag to those already set instead of replacing them, while score and
// round start afresh.
TEST_F(Rounds, NewGameLeavesTheRoundOverFlag) {
    start();
    client();
    current_player->flags = PF_ROUND_OVER;
    current_player->game_score = 500;
    ASSERT_EQ(new_game(), ROUND_STARTED);
    EXPECT_EQ(current_player->flags, PF_ROUND_OVER | PF_IN_GAME);
    EXPECT_EQ(current_player->game_score, 0);
    EXPECT_EQ(current_player->round_no, 1);
}

// Both tests start on SALT AND PEPPER with a bonus of 100 for each hidden letter and a penalty of
// 250.
class Solve : public EngineTest {
  protected:
    void SetUp() override {
        Options o;
        o.solve_bonus = 100;
        o.wrong_solve_penalty = 250;
        start({{1, {"SALT", "AND PEPPER"}}}, o);
        client();
        const int32_t one = 1;
        ASSERT_TRUE(read_puzzle(&one, 0));
    }
};

TEST_F(Solve, ARightSolutionEarnsTheBonusForHiddenLettersInTheGameOnly) {
    // Leaves A and E unused. Each stands twice in the phrase, so four places are hidden: 4 * 100 =
    // 400, and 900 + 400 = 1300.
    for (char c : std::string("SLTNDPR"))
        mark_letter_used(c);
    current_player->round_score = 300;
    current_player->game_score = 900;
    EXPECT_TRUE(solve_puzzle("salt and pepper")) << "compared without case";
    EXPECT_EQ(printed(), "<81:400>") << "four letters were hidden";
    EXPECT_EQ(current_player->game_score, 1300);
    EXPECT_EQ(current_player->round_score, 300);
    EXPECT_TRUE(current_player->flags & PF_ROUND_OVER);
    // After a right solution the phrase has its blanks back in place of the tabs.
    EXPECT_STREQ(current_player->puzzle.phrase, "SALT AND PEPPER");

    mark_letter_used('A');
    mark_letter_used('E');
    EXPECT_TRUE(solve_puzzle("SALT AND PEPPER"));
    EXPECT_EQ(printed(), "<80:0>") << "nothing hidden, no bonus";
    EXPECT_EQ(current_player->game_score, 1300);
}

TEST_F(Solve, AWrongSolutionCostsTheRoundsPointsAndThePenaltyFromTheGame) {
    current_player->round_score = 300;
    current_player->game_score = 900;
    EXPECT_FALSE(solve_puzzle("SALT AND VINEGAR"));
    EXPECT_EQ(printed(), "<79:SALT AND PEPPER><69:250>");
    // 900 - 300 for the round - 250 penalty = 350.
    EXPECT_EQ(current_player->game_score, 350);
    EXPECT_EQ(current_player->round_score, 300);
    EXPECT_FALSE(solve_puzzle(""));
    // The round's points still stand, so the same 550 falls due again; 350 - 550 would be
    // negative, and the score stops at zero.
    EXPECT_EQ(current_player->game_score, 0);
}

} // namespace
