// The sysop's screens: the sysop letters, adding puzzles in the category / line / confirm cycle,
// deleting by number with confirmation, and clearing the high-score table.
#include "engine/module_state.h"
#include "engine/player.h"
#include "module/dialogue.h"
#include "module_fixture.h"

using namespace module_test;

namespace {

// Types whole lines into the sysop's dialogue and compares the exact text that comes back, in
// which a message shows as its number and arguments. The fixture starts the module before each
// test of the class. say() sends a line and returns the answer; after lines sent with line(), a
// call of screen() first takes their output away, so that the comparison sees only the last step.
// puzzle_count and the player's record confirm what the screens report.
class SysopScreens : public ModuleTest {
  protected:
    void SetUp() override { start(); }
};

TEST_F(SysopScreens, SysopLettersAreNotChoicesForPlayers) {
    int16_t ch = player();
    for (const char* letter : {"A", "D", "L", "R"})
        EXPECT_EQ(say(ch, letter), std::string("<87:") + letter + "><18> ");
    EXPECT_EQ(say(ch, "D 3"), "<88:D><18> ");
}

TEST_F(SysopScreens, AddingStartsInTheCategoryPHRASEOrTheOneTyped) {
    int16_t op = sysop();
    EXPECT_EQ(say(op, "A"), "<34:6><35:PHRASE> ");
    EXPECT_EQ(say(op, "x"), "<20> ");
    // The rest of the typed line answers the category question, so the dialogue goes straight on
    // to the first phrase line.
    EXPECT_EQ(say(op, "A sports"), "<34:6><35:PHRASE> <36:4:18><37:1> ");
    EXPECT_STREQ(player_of(op)->new_category, "SPORTS");
    EXPECT_EQ(substate(op), SS_PHRASE_LINE);
    EXPECT_EQ(host.runtime().input_limit(op), 18);
}

TEST_F(SysopScreens, FourLinesGoStraightToTheConfirmationAndSave) {
    int16_t op = sysop();
    host.line(op, "A");
    EXPECT_EQ(host.runtime().input_limit(op), 20);
    host.line(op, "games");
    for (const char* line : {"abcdefghij", "klm", "nopqrstuvwxyz"})
        host.line(op, line);
    host.screen(op);
    // A puzzle being added has spaces between its lines: one field, wider than 21, no indent.
    EXPECT_EQ(say(op, "end"), "<38:7:GAMES>ABCDEFGHIJ KLM NOPQRSTUVWXYZ END\n<39>");
    // Saving returns to the category question, which now offers GAMES as its default.
    EXPECT_EQ(say(op, "y"), "<41><35:GAMES> ");
    EXPECT_EQ(puzzle_count, 7);
    EXPECT_EQ(say(op, "x"), "<20> ");
    host.line(op, "L");
    EXPECT_TRUE(contains(say(op, "ABC"), "<53:7:GAMES:ABCDEFGHIJ KLM NOPQRSTUVWXYZ END>"));
}

TEST_F(SysopScreens, OneLineAndAnEmptyLineConfirmTooAndTheDefaultIsYes) {
    int16_t op = sysop();
    host.line(op, "A");
    host.line(op, "");
    host.line(op, "short");
    host.screen(op);
    // A line is centred in a width of 21, rounding down: SHORT gets (21 - 5) / 2 = 8 spaces.
    EXPECT_EQ(say(op, ""), "<38:7:PHRASE>        SHORT\n<39>");
    EXPECT_EQ(say(op, ""), "<41><35:PHRASE> ");
    EXPECT_EQ(puzzle_count, 7);
}

TEST_F(SysopScreens, NothingIsSavedOnNoOnAnEmptyFirstLineOrForADuplicate) {
    int16_t op = sysop();
    host.line(op, "A");
    host.line(op, "");
    host.line(op, "unsaved");
    host.line(op, "");
    host.screen(op);
    EXPECT_EQ(say(op, "maybe"), "<32><38:7:PHRASE>       UNSAVED\n<39>");
    EXPECT_EQ(say(op, "n"), "<35:PHRASE> ");
    // This empty line accepts the category PHRASE; the next one is the empty first phrase line.
    host.line(op, "");
    host.screen(op);
    EXPECT_EQ(say(op, ""), "<20> ") << "an empty first line ends the entry";
    host.line(op, "A C9");
    host.line(op, "blue moon");
    host.screen(op);
    EXPECT_EQ(say(op, ""), "<40><35:C9> ");
    EXPECT_EQ(puzzle_count, 6);
}

TEST_F(SysopScreens, DeleteShowsTheChosenPuzzleAndAsks) {
    int16_t op = sysop();
    // One typed line gives both the number and the answer. Puzzle 6 then moves to number 3, so the
    // numbers run from 1 to 5 without a gap.
    EXPECT_EQ(say(op, "D 3 Y"), "<45:6> <38:3:C3>        SALT\n     AND PEPPER\n<48><49><45:5> ");
    EXPECT_EQ(puzzle_count, 5);
    EXPECT_EQ(substate(op), SS_DELETE_NUMBER);
    EXPECT_EQ(say(op, "3"), "<38:3:C6>      OPEN DOOR\n<48>") << "the last took its number";
    EXPECT_EQ(say(op, ""), "<45:5> ") << "the default answer is no";
    EXPECT_EQ(say(op, "9"), "<46><45:5> ");
    EXPECT_EQ(say(op, "x"), "<20> ");
}

TEST_F(SysopScreens, APuzzleOnAnotherBoardIsNotDeleted) {
    int16_t ch = player();
    host.line(ch, "P");
    // The test does not depend on which puzzle the game draws: it reads the number from the
    // player's record.
    int32_t on_board = player_of(ch)->puzzle.number;
    int16_t op = sysop();
    host.line(op, "D " + std::to_string(on_board));
    host.screen(op);
    EXPECT_EQ(say(op, "Y"), "<47><45:6> ");
    EXPECT_EQ(puzzle_count, 6);
}

TEST_F(SysopScreens, DeleteAndListNeedPuzzles) {
    int16_t op = sysop();
    // Number 1 exists until the file is empty, because the last puzzle fills each gap. The x
    // leaves the delete prompt, so that the next D is read as a menu letter.
    for (int i = 0; i < 6; ++i)
        host.line(op, "D 1 Y x");
    host.screen(op);
    ASSERT_EQ(puzzle_count, 0);
    EXPECT_EQ(say(op, "D"), "<43><20> ");
    EXPECT_EQ(say(op, "L"), "<43><20> ");
}

// Uses the plain fixture because the module has to start with a score record of its own.
TEST_F(ModuleTest, ResettingTheHighScores) {
    start(six_puzzles(), {}, {score_bytes({{"ALICE", 700}})});
    int16_t op = sysop();
    EXPECT_EQ(say(op, "R"), "<30>");
    EXPECT_EQ(say(op, ""), "<20> ") << "the default answer keeps the table";
    EXPECT_EQ(score_table->scores[0], 700);
    EXPECT_EQ(say(op, "R yes"), "<30><31><20> ");
    EXPECT_EQ(score_table->scores[0], 0);
    EXPECT_TRUE(contains(say(op, "T"), "<24:1:.............................:0>"));
}

} // namespace
