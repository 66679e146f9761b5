// The sysop's puzzle operations on a real puzzle file: building, saving, changing, deleting.
#include "engine_fixture.h"

#include "engine/maintenance.h"
#include "engine/puzzle.h"

#include <limits>

namespace {

using namespace engine_test;
using Contents = std::map<int32_t, std::string>;

// Drives the sysop's puzzle operations against a real puzzle file and compares the file's records,
// the count in memory and the messages afterwards. A puzzle is built in the served player's
// record: begin_puzzle starts it, append_phrase_line adds its lines, phrase_exists looks for a
// duplicate, and save_puzzle appends a record or overwrites one. Deleting fills the gap with the
// last puzzle, so numbers move and other users' selections matter. Because current_player and the
// output buffer are shared, the tests switch channels with use or client before acting for another
// user.
std::vector<int16_t> breaks_of(const PuzzleRecord& p) {
    return {p.line_breaks[0], p.line_breaks[1], p.line_breaks[2], p.line_breaks[3]};
}

// add returns false for a refused number, a duplicate phrase and a failed save alike, so a test
// that expects a refusal reads the message to learn which step refused.
class Maintenance : public EngineTest {
  protected:
    // A new puzzle from lines given by index, as the dialogues hand them over.
    bool add(const std::vector<std::pair<int16_t, std::string>>& lines,
             const char* category = "test") {
        if (!can_add_puzzle()) return false;
        // Number 0 stands for a puzzle not yet in the file; a change passes the number of the
        // existing puzzle instead.
        begin_puzzle(0, category);
        for (const auto& [index, text] : lines)
            append_phrase_line(index, text.c_str());
        if (phrase_exists()) return false;
        return save_puzzle(true);
    }
};

TEST_F(Maintenance, AddingToAnEmptyFileGivesNumberOne) {
    start({});
    client();
    EXPECT_TRUE(can_add_puzzle());
    // The first check filled in the default category. The second must leave MINE alone, so the
    // default goes only into an empty field.
    EXPECT_STREQ(current_player->new_category, "PHRASE");
    std::strcpy(current_player->new_category, "MINE");
    EXPECT_TRUE(can_add_puzzle());
    EXPECT_STREQ(current_player->new_category, "MINE") << "a category typed is kept";

    ASSERT_TRUE(add({{0, "salt"}, {1, "and pepper"}}, "food and drink"));
    EXPECT_EQ(printed(), "<41>");
    EXPECT_EQ(puzzle_count, 1);
    EXPECT_EQ(puzzle_file_contents(host), (Contents{{1, "SALT AND PEPPER"}}));
    const PuzzleRecord stored = as_puzzle(file_records(host, "TRAVEKPZ.DAT").at(0));
    EXPECT_STREQ(stored.category, "FOOD AND DRINK");
    // A break is the index of the separator between two lines: SALT takes positions 0 to 3, so the
    // second line's break is 4.
    EXPECT_EQ(breaks_of(stored), (std::vector<int16_t>{4, 0, 0, 0}));
}

// A line's field index picks the entry for its break, one lower than the index, even when fields
// are skipped: index 2 after index 0 fills entry 1 and leaves entry 0 at zero. Four full lines
// break at 18, 18+1+18 = 37 and 37+1+18 = 56. In the line cut before a blank, the eighteenth
// character is the blank itself; dropping it leaves 17 letters, and the break moves to 17.
TEST_F(Maintenance, LinesAreCutSqueezedAndTheirBreaksStayTrue) {
    struct Case {
        const char* what;
        std::vector<std::pair<int16_t, std::string>> lines;
        std::string phrase;
        std::vector<int16_t> breaks;
    } cases[] = {
        {"a long line keeps its first 18 characters, in capitals",
         {{0, "twenty-five characters..."}},
         "TWENTY-FIVE CHARAC",
         {0, 0, 0, 0}},
        {"four full lines fill the phrase",
         {{0, std::string(18, 'A')},
          {1, std::string(18, 'B')},
          {2, std::string(18, 'C')},
          {3, std::string(18, 'D')}},
         std::string(18, 'A') + " " + std::string(18, 'B') + " " + std::string(18, 'C') + " " +
             std::string(18, 'D'),
         {18, 37, 56, 0}},
        {"fields 1 and 3 of the client: two lines, the break in entry 2",
         {{0, "ONE"}, {2, "THREE"}},
         "ONE THREE",
         {0, 3, 0, 0}},
        {"blanks around and inside a client's lines",
         {{0, "  SALT  "}, {1, " AND   PEPPER "}},
         "SALT AND PEPPER",
         {4, 0, 0, 0}},
        {"a line cut before a blank ends without it",
         {{0, "ABCDEFGHIJKLMNOPQ RSTU"}, {1, "X"}},
         "ABCDEFGHIJKLMNOPQ X",
         {17, 0, 0, 0}},
        {"a blank first field leaves no separator in front",
         {{0, "   "}, {1, "TWO"}, {2, "THREE"}},
         "TWO THREE",
         {0, 3, 0, 0}},
    };
    // The cases share one file that keeps growing, so each must give a phrase of its own or add
    // would refuse it as a duplicate.
    start({});
    client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(add(c.lines));
        EXPECT_EQ(printed(), "<41>");
        const int32_t number = puzzle_count;
        // The record just added is the last in position order, and its number equals the new
        // count.
        const PuzzleRecord stored = as_puzzle(file_records(host, "TRAVEKPZ.DAT").back());
        EXPECT_EQ(stored.number, number);
        EXPECT_EQ(std::string(stored.phrase), c.phrase);
        EXPECT_EQ(breaks_of(stored), c.breaks);
        // On the board every recorded break is a separator, nothing else is.
        ASSERT_TRUE(read_puzzle(&number, 0));
        std::string board = c.phrase;
        // Zero means no break in that entry, so it must not turn the first letter into a tab.
        for (int16_t at : c.breaks)
            if (at > 0) board[static_cast<size_t>(at)] = '\t';
        EXPECT_EQ(std::string(current_player->puzzle.phrase), board);
    }
}

TEST_F(Maintenance, ADuplicatePhraseIsRefusedForAddAndChange) {
    start({{1, {"SALT", "AND PEPPER"}}, {2, {"BLUE MOON"}}});
    client();
    // The comparison uses the phrase as it would be stored: capitals and the squeezed double blank
    // make this SALT AND PEPPER again.
    EXPECT_FALSE(add({{0, "salt"}, {1, "and  pepper"}}));
    EXPECT_EQ(printed(), "<40>");
    EXPECT_EQ(puzzle_count, 2);

    // Key 1 looks a puzzle up by its phrase, key 0 by its number.
    ASSERT_TRUE(read_puzzle("BLUE MOON", 1));
    begin_puzzle(current_player->puzzle.number, "C");
    append_phrase_line(0, "BLUE MOON");
    EXPECT_TRUE(phrase_exists()) << "a change that keeps the phrase finds the puzzle itself";
    EXPECT_EQ(printed(), "<40>");
    EXPECT_EQ(puzzle_file_contents(host), (Contents{{1, "SALT AND PEPPER"}, {2, "BLUE MOON"}}));
}

// Saving with false overwrites the record that has the selected number, so the count stays at 3
// and the neighbours keep their phrases.
TEST_F(Maintenance, AChangeWritesOnlyTheSelectedRecord) {
    start(numbered_puzzles(3));
    client();
    ASSERT_TRUE(read_puzzle("PUZZLE NUMBER 2", 1));
    begin_puzzle(current_player->puzzle.number, "new");
    append_phrase_line(0, "changed");
    append_phrase_line(1, "puzzle");
    ASSERT_FALSE(phrase_exists());
    EXPECT_TRUE(save_puzzle(false));
    EXPECT_EQ(printed(), "<42>");
    EXPECT_EQ(puzzle_count, 3);
    EXPECT_EQ(puzzle_file_contents(host),
              (Contents{{1, "PUZZLE NUMBER 1"}, {2, "CHANGED PUZZLE"}, {3, "PUZZLE NUMBER 3"}}));
}

// Another sysop's delete moves the selected, last puzzle: the selection follows it, and a
// later add cannot make the change land on the newcomer that took the old number.
TEST_F(Maintenance, AChangeAfterARenumberingWritesThePuzzleThatWasSelected) {
    start(numbered_puzzles(5));
    const int16_t editor = client("EDITOR");
    ASSERT_TRUE(read_puzzle("PUZZLE NUMBER 5", 1));
    const int16_t player = client("PLAYER");
    current_player->puzzle.number = 5;
    current_player->flags = PF_IN_GAME; // a board under way keeps its number
    client("OTHER");
    // Puzzle 5 takes the freed number 2. The editor's selection moves from 5 to 2 with it, while
    // the player in a game keeps 5.
    EXPECT_TRUE(delete_puzzle(2));
    EXPECT_EQ(player_of(editor)->puzzle.number, 2);
    EXPECT_EQ(player_of(player)->puzzle.number, 5);
    // With the count down to 4, the newcomer gets number 5, the number the editor had selected at
    // first.
    ASSERT_TRUE(add({{0, "NEWCOMER"}}));
    EXPECT_EQ(puzzle_count, 5);

    // The edit must run on the editor's own record, and current_player still points at the channel
    // that deleted.
    use(editor);
    begin_puzzle(current_player->puzzle.number, "C");
    append_phrase_line(0, "EDITED");
    EXPECT_TRUE(save_puzzle(false));
    EXPECT_EQ(puzzle_file_contents(host), (Contents{{1, "PUZZLE NUMBER 1"},
                                                    {2, "EDITED"},
                                                    {3, "PUZZLE NUMBER 3"},
                                                    {4, "PUZZLE NUMBER 4"},
                                                    {5, "NEWCOMER"}}));
}

// The stale numbers are one past the count, zero and a negative one. Each save has to fail with
// <50> and leave the three records as they were.
TEST_F(Maintenance, AChangeOfANumberWithoutARecordOverwritesNothing) {
    start(numbered_puzzles(3));
    client();
    for (int32_t stale : {4, 0, -1}) {
        begin_puzzle(stale, "C");
        // Set again after begin_puzzle, so that save_puzzle meets the stale number whatever
        // begin_puzzle put there.
        current_player->puzzle.number = stale;
        append_phrase_line(0, "STALE EDIT");
        EXPECT_FALSE(save_puzzle(false)) << stale;
        EXPECT_EQ(printed(), "<50>") << stale;
    }
    EXPECT_EQ(puzzle_file_contents(host),
              (Contents{{1, "PUZZLE NUMBER 1"}, {2, "PUZZLE NUMBER 2"}, {3, "PUZZLE NUMBER 3"}}));
}

// Numbers run from 1 to the count without gaps. Deleting 2 of 5 gives the last puzzle number 2;
// deleting the highest number needs no move, and the next add gets count + 1.
TEST_F(Maintenance, DeletingKeepsTheNumbersDense) {
    start(numbered_puzzles(5));
    client();
    EXPECT_TRUE(delete_puzzle(2));
    EXPECT_EQ(printed(), "<49>");
    EXPECT_EQ(puzzle_count, 4);
    EXPECT_EQ(puzzle_file_contents(host), (Contents{{1, "PUZZLE NUMBER 1"},
                                                    {2, "PUZZLE NUMBER 5"},
                                                    {3, "PUZZLE NUMBER 3"},
                                                    {4, "PUZZLE NUMBER 4"}}));
    EXPECT_TRUE(delete_puzzle(4)) << "the highest number: nothing moves";
    EXPECT_EQ(puzzle_file_contents(host),
              (Contents{{1, "PUZZLE NUMBER 1"}, {2, "PUZZLE NUMBER 5"}, {3, "PUZZLE NUMBER 3"}}));
    // Drops the message of the delete above, so that the next check sees only the refusal.
    printed();
    EXPECT_FALSE(delete_puzzle(9));
    EXPECT_EQ(printed(), "<50>");
    EXPECT_EQ(puzzle_count, 3);

    ASSERT_TRUE(add({{0, "fresh"}}));
    EXPECT_EQ(puzzle_file_contents(host).rbegin()->first, 4) << "adding appends the next";
}

// A puzzle counts as held when another channel inside the module has its number. The terminal that
// entered and the desktop client qualify; the terminal that never entered does not, and neither
// does the sysop's own selection.
TEST_F(Maintenance, APuzzleHeldByAnotherUserOfTheModuleIsNotDeleted) {
    start(numbered_puzzles(6));
    const int16_t inside = host.open_terminal(TestHost::player("INSIDE"));
    ASSERT_TRUE(host.enter(inside, "Z"));
    const int16_t outside = host.open_terminal(TestHost::player("OUTSIDE"));
    const int16_t desktop = host.open_client(TestHost::player("DESKTOP"));
    const int16_t sysop = client("SYSOP");
    player_of(inside)->puzzle.number = 1;
    player_of(desktop)->puzzle.number = 2;
    player_of(outside)->puzzle.number = 3; // a record left behind outside the module
    current_player->puzzle.number = 4;     // the sysop's own selection

    struct Case {
        int32_t number;
        bool in_use;
    } cases[] = {{1, true}, {2, true}, {3, false}, {4, false}, {0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(puzzle_in_use(c.number), c.in_use) << c.number;
        EXPECT_EQ(printed(), c.in_use ? "<47>" : "") << c.number;
    }
    // delete_puzzle makes the same check itself, so a caller that did not ask first is refused as
    // well.
    EXPECT_FALSE(delete_puzzle(2));
    EXPECT_EQ(printed(), "<47>");
    EXPECT_EQ(puzzle_count, 6);
    EXPECT_TRUE(delete_puzzle(3));
    (void)sysop;
}

TEST_F(Maintenance, NoFurtherNumberAfterTheLargest) {
    start({});
    client();
    // Only the count in memory is raised; the file stays empty, which the last check relies on.
    puzzle_count = std::numeric_limits<int32_t>::max();
    EXPECT_FALSE(can_add_puzzle());
    // The first 15 characters are exactly this message; what may follow it is not compared here.
    EXPECT_EQ(printed().substr(0, 15), "<33:2147483647>");
    // A refusal comes before the default category is filled in.
    EXPECT_STREQ(current_player->new_category, "");
    begin_puzzle(0, "C");
    EXPECT_EQ(current_player->puzzle.number, 0) << "no number past the largest";
    append_phrase_line(0, "ONE TOO MANY");
    EXPECT_FALSE(save_puzzle(true)) << "a caller that skipped the check is still refused";
    EXPECT_EQ(printed(), "<33:2147483647>");
    // Puts the count back in step with the empty file before the host is taken down.
    puzzle_count = 0;
    EXPECT_TRUE(file_records(host, "TRAVEKPZ.DAT").empty());
}

} // namespace
