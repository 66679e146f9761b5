// The play replies byte for byte: the state reply, the guess rule and the guess reply, the spin,
// the high scores and the answer.
#include "protocol_fixture.h"

namespace protocol_test {
namespace {

// Puts a player into a known round, sends one play command and compares the reply byte for byte,
// then checks what the command left in the player's record. play() begins a real game and
// overwrites the drawn puzzle, the called letters, the scores and the pending spin, so the results
// do not depend on the draw. It starts the module only while ch is negative; a test with its own
// options must therefore call start() and set ch before its first play().
class GameReplies : public ProtocolTest {
  protected:
    int16_t ch = -1;

    // A player in a round under way with the given puzzle on the board, nothing called yet.
    void play(const Puzzle& puzzle, int32_t round_score = 0, int32_t game_score = 0,
              int32_t spin = 0) {
        if (ch < 0) {
            start();
            ch = player();
        }
        ASSERT_FALSE(refused(cmd(ch, "sau:new game")));
        PlayerRecord& p = record(ch);
        p.flags = PF_IN_GAME; // a round under way, whatever an earlier answer left
        const std::string stored = puzzle_bytes(puzzle);
        std::memcpy(&p.puzzle, stored.data(), sizeof p.puzzle);
        // The board marks a line break with a TAB. For NO. 1 / HIT the break is at index 5; an
        // entry of 0 means no break and must not overwrite the first character.
        for (int i = 0; i < 4; ++i) {
            const int16_t at = p.puzzle.line_breaks[i];
            if (at > 0) p.puzzle.phrase[at] = '\t';
        }
        // Without this, a letter called in an earlier case would count as a repeat in the next
        // one.
        std::memset(p.used_letters, 0, sizeof p.used_letters);
        p.round_score = round_score;
        p.game_score = game_score;
        p.spin_value = spin;
    }
};

// Five letters are hidden, two of them vowels; the stop, the space and the digit are open from the
// start. Places count from 1 and include the break, so T is at place 9.
const Puzzle hit{1, {"NO. 1", "HIT"}, "SONG"};

// Both puzzles have the same shape and category, so the reply is the same whichever is drawn. Its
// fields are the round, the wheel slots, the wheel step, the vowel price, the category and the
// board, with \x01 for each hidden letter.
TEST_F(GameReplies, StateReplyMasksEveryLetterAndKeepsTheRest) {
    start({{1, {"NO. 1", "HIT"}, "SONG"}, {2, {"AB. 1", "CDE"}, "SONG"}}, [] {
        Options o;
        o.rounds = 1;
        o.wheel_slots = 24;
        o.wheel_step = 50;
        return o;
    }());
    ClientAnswer a = cmd(player(), "sau:new game");
    EXPECT_EQ(a.kind, ClientAnswer::text);
    EXPECT_EQ(bytes(a), "\x01"
                        "1\t24\t50\t250\tSONG\t\x01\x01. 1\t\x01\x01\x01");
}

// The reply fields are the points won, round score, game score, number of places, letters still
// hidden, vowels still hidden, and the places as two digits each. T in TEA FOR TWO at a spin of
// 300 is at places 1 and 9: 2 * 300 = 600 points, 9 - 2 = 7 letters left, four of them vowels, and
// 0109. A miss takes 70 from both scores, but a round score of 0 stays at 0, as the bare command
// shows.
TEST_F(GameReplies, GuessRuleAndReplies) {
    struct Case {
        const char* why;
        Puzzle puzzle;
        int32_t round, game, spin;
        const char* command;
        std::string reply; // "" with refused
        bool refused;
    } cases[] = {
        {"consonant with a spin pending", hit, 0, 0, 200, "sau:guess T",
         "\x01"
         "200\t200\t200\t1\t4\t2\t09",
         false},
        {"two-digit places, in order",
         {2, {"TEA FOR TWO"}, "C"},
         0,
         0,
         300,
         "sau:guess T",
         "\x01"
         "600\t600\t600\t2\t7\t4\t0109",
         false},
        {"points past 32 bits are held at the largest score",
         {3, {"SASS"}, "C"},
         0,
         0,
         1000000000,
         "sau:guess S",
         "\x01"
         "2147483647\t2147483647\t2147483647\t3\t1\t1\t010304",
         false},
        {"a digit with a spin pending earns nothing", hit, 0, 0, 200, "sau:guess 1",
         "\x01"
         "0\t0\t0\t0\t5\t2\t",
         false},
        {"small a with spin 0 buys A and finds no place", hit, 300, 300, 0, "sau:guess a",
         "\x01"
         "0\t50\t50\t0\t5\t2\t",
         false},
        {"a missed consonant costs the miss penalty", hit, 100, 500, 200, "sau:guess Z",
         "\x01"
         "0\t30\t430\t0\t5\t2\t",
         false},
        {"the bare command calls its own last letter", hit, 0, 0, 200, "sau:guess",
         "\x01"
         "0\t0\t0\t0\t5\t2\t",
         false},
        {"a vowel dearer than the round", hit, 100, 100, 0, "sau:guess O", "<83:250:100>", false},
        {"a consonant without a spin", hit, 0, 0, 0, "sau:guess T", "", true},
        {"a vowel with a spin pending", hit, 0, 0, 200, "sau:guess O", "", true},
        {"a negative spin refuses vowels", hit, 500, 500, -100, "sau:guess O", "", true},
        {"and consonants", hit, 500, 500, -100, "sau:guess T", "", true},
    };
    for (const Case& c : cases) {
        play(c.puzzle, c.round, c.game, c.spin);
        ClientAnswer a = cmd(ch, c.command);
        EXPECT_EQ(refused(a), c.refused) << c.why;
        if (!c.refused) {
            EXPECT_EQ(bytes(a), c.reply) << c.why;
            // An answered guess leaves no spin pending, whether it won anything or not; a refused
            // one must leave the spin untouched.
            EXPECT_EQ(record(ch).spin_value, 0) << c.why;
        } else {
            EXPECT_EQ(record(ch).spin_value, c.spin) << c.why;
        }
    }
}

TEST_F(GameReplies, GuessSideEffects) {
    play(hit, 300, 300, 0);
    cmd(ch, "sau:guess a");
    EXPECT_TRUE(called(ch, 'A')); // marked although it is in no place

    play(hit, 100, 100, 0);
    cmd(ch, "sau:guess O"); // too dear: nothing marked, nothing charged
    EXPECT_FALSE(called(ch, 'O'));
    EXPECT_EQ(record(ch).round_score, 100);

    // A consonant called already changes nothing, and the spin is gone.
    play(hit, 0, 0, 200);
    cmd(ch, "sau:guess T");
    // A second spin is set by hand so that the repeated T is accepted as a guess. The scores stay
    // at 200: neither the repeat nor the miss penalty is taken.
    record(ch).spin_value = 300;
    EXPECT_EQ(bytes(cmd(ch, "sau:guess T")), "\x01"
                                             "0\t200\t200\t0\t4\t2\t");
    EXPECT_EQ(record(ch).spin_value, 0);
}

TEST_F(GameReplies, SpinIsFourBytesAndZeroAfterABankrupt) {
    Options o;
    o.wheel_slots = 1; // every other spin is a bankrupt, the rest are worth one step
    start(six_puzzles(), o);
    ch = player();
    play(hit);
    int bankrupts = 0, values = 0;
    // Runs until both outcomes have been seen; the bound of 64 makes a wheel that gives only one
    // of them fail below instead of looping forever.
    for (int i = 0; i < 64 && (bankrupts == 0 || values == 0); ++i) {
        record(ch).round_score = 120;
        record(ch).game_score = 500;
        ClientAnswer a = cmd(ch, "sau:spin");
        ASSERT_EQ(a.kind, ClientAnswer::binary);
        if (bytes(a) == le32(0)) {
            ++bankrupts;
            EXPECT_EQ(record(ch).round_score, 0);
            EXPECT_EQ(record(ch).game_score, 380);
            EXPECT_EQ(record(ch).spin_value, 0); // no spin pending: the next one is accepted
        } else {
            ++values;
            EXPECT_EQ(bytes(a), le32(100));
            EXPECT_TRUE(refused(cmd(ch, "sau:spin"))) << "a spin is pending";
            EXPECT_TRUE(refused(data(ch, "sau:answer", "NO. 1 HIT"))) << "a spin is pending";
            // Calling a digit uses up the spin without opening a letter, so consonants remain
            // hidden and the next spin is allowed.
            cmd(ch, "sau:guess 1");
        }
    }
    EXPECT_GT(bankrupts, 0);
    EXPECT_GT(values, 0);
}

// Y counts as a consonant here. Once N and Y are called only A, E and E are hidden. Each guess
// also clears its spin, so the refusal cannot come from a pending one.
TEST_F(GameReplies, SpinIsRefusedWhenOnlyVowelsAreHidden) {
    play({1, {"AN EYE"}, "C"});
    record(ch).spin_value = 100;
    cmd(ch, "sau:guess N");
    record(ch).spin_value = 100;
    cmd(ch, "sau:guess Y");
    EXPECT_TRUE(refused(cmd(ch, "sau:spin")));
}

TEST_F(GameReplies, HighScoresAreFortyBytesAndTheNames) {
    start();
    ch = player();
    EXPECT_EQ(bytes(cmd(ch, "sau:high scores")), std::string(40, '\0'));

    std::strcpy(score_table->names[0], "ANNA");
    score_table->scores[0] = 900;
    std::strcpy(score_table->names[1], "BOB");
    score_table->scores[1] = 500;
    score_table->scores[2] = 0; // the list ends here, whatever follows
    std::strcpy(score_table->names[3], "CAROL");
    score_table->scores[3] = 300;
    ClientAnswer a = cmd(ch, "sau:high scores");
    EXPECT_EQ(a.kind, ClientAnswer::binary);
    // Ten scores of four bytes come first: two set and eight zero, which is 4 + 4 + 32 = 40 bytes.
    // CAROL stands after the zero score, so neither her name nor her 300 is sent.
    EXPECT_EQ(bytes(a), le32(900) + le32(500) + std::string(32, '\0') + "ANNA\tBOB\t");
}

TEST_F(GameReplies, AnswerIsTheGameScoreAndTheMessagesAndIsJudgedOnce) {
    play(hit);
    ClientAnswer right = data(ch, "sau:answer", "no. 1 hit");
    EXPECT_EQ(bytes(right), "500\t <81:500>"); // five letters hidden, 100 each
    EXPECT_NE(record(ch).flags & PF_ROUND_OVER, 0);
    // A second answer would collect the bonus again.
    EXPECT_TRUE(refused(data(ch, "sau:answer", "NO. 1 HIT")));
    EXPECT_EQ(record(ch).game_score, 500);

    play(hit, 300, 900);
    // The missing stop makes the answer wrong. The game score loses the round's 300 and the
    // penalty of 250: 900 - 300 - 250 = 350.
    EXPECT_EQ(bytes(data(ch, "sau:answer", "NO 1 HIT")), "350\t <79:NO. 1 HIT><69:250>");
    EXPECT_EQ(record(ch).round_score, 300);
}

TEST_F(GameReplies, AnswerTextIsTidiedButNotFolded) {
    Options o;
    // The colour sequences must vanish from the reply while the line feed stays.
    o.texts[79] = "\\e[1mWrong:\\e[0m %s\\n";
    start(six_puzzles(), o);
    ch = player();
    play(hit);
    EXPECT_EQ(bytes(data(ch, "sau:answer", "X")), "0\t Wrong: NO. 1 HIT\n<69:250>");
}

TEST_F(GameReplies, AnOverLongSolutionIsCutToTheClientBuffer) {
    play(hit);
    const std::string huge(20000, 'X');
    ClientAnswer a = data(ch, "sau:answer", huge);
    EXPECT_FALSE(refused(a));
    // The cut text is judged as a wrong answer, and a game score of 0 does not fall below 0.
    EXPECT_EQ(bytes(a), "0\t <79:NO. 1 HIT><69:250>");
}

TEST_F(GameReplies, QuitClearsTheRecord) {
    play(hit, 100, 100);
    EXPECT_EQ(bytes(cmd(ch, "sau:quit")), "");
    EXPECT_EQ(record(ch).round_no, 0);
    EXPECT_EQ(record(ch).flags, 0);
    // play() stored puzzle number 1, so a zero here shows that the puzzle was cleared too.
    EXPECT_EQ(record(ch).puzzle.number, 0);
}

} // namespace
} // namespace protocol_test
