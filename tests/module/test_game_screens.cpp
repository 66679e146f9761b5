// The game screens: starting a game, the board in both styles, the wheel, consonants, vowels,
// solutions and a whole game to the high-score table.
#include "bbscore/output.h"
#include "engine/board.h"
#include "engine/player.h"
#include "module/dialogue.h"
#include "module/terminal.h"
#include "module_fixture.h"

#include <cstring>
#include <regex>

using namespace module_test;

namespace {

// A game of one round ends with its first solution, and two puzzles are enough to start it; the
// default of three rounds needs six.
Options one_round() {
    Options o;
    o.rounds = 1;
    return o;
}

class GameScreens : public ModuleTest {
  protected:
    // Spins until the wheel gives a value (not asserting on the draw itself); answers it.
    int32_t spin(int16_t ch) {
        // Needs the play menu. The whole screen of the spin is kept in last, and the channel is
        // left at the consonant prompt, so the caller has to answer with a letter before the next
        // spin.
        host.line(ch, "G");
        last = host.screen(ch);
        EXPECT_EQ(substate(ch), SS_CONSONANT) << last;
        return player_of(ch)->spin_value;
    }
    std::string last;
};

TEST_F(GameScreens, AGameStartsOnlyWithTheKeyAndEnoughPuzzles) {
    Options keyed;
    keyed.play_key = "PLAYKEY";
    start(six_puzzles(), keyed);
    int16_t ch = player("ALICE");
    EXPECT_EQ(say(ch, "P"), "<89><18> ");
    int16_t bob = enter(TestHost::player("BOB", {"PLAYKEY"}));
    EXPECT_EQ(substate(bob), SS_MENU);
    host.line(bob, "P");
    EXPECT_EQ(substate(bob), SS_PLAY_MENU);
}

TEST_F(GameScreens, TooFewPuzzlesForAGameAreRefused) {
    auto five = six_puzzles();
    five.pop_back();
    start(five);
    int16_t ch = player();
    EXPECT_EQ(say(ch, "P"), "<44><18> ");
}

// Letters are hidden; the full stop and the digit show from the start; a space is four blanks.
TEST_F(GameScreens, TheBoardInBothStyles) {
    // Which puzzle is drawn is left to chance, so both begin with the same line and share a
    // category; the checks look only at what the two have in common and hold for either.
    start({{1, {"NO. 1 HIT"}, "C1"}, {2, {"NO. 1 HIT", "AGAIN"}, "C1"}}, one_round());
    // Nine characters of four columns each take 36 columns; (80 - 36) / 2 = 22 blanks put them in
    // the middle of an 80-column line.
    const std::string indent(22, ' ');
    const std::string row = "<59><59><58:.>    <58:1>    <59><59><59>";
    int16_t plain = player("PLAIN");
    std::string shown = say(plain, "P");
    EXPECT_TRUE(shown.starts_with("<55:1>\n" + indent + row + "\n")) << shown;
    EXPECT_TRUE(contains(shown, "<57:C1:0:0:ABCDEFGHIJKLMNOPQRSTUVWXYZ><77> ")) << shown;

    int16_t boxed = player("BOXED", true);
    shown = say(boxed, "P");
    // In this style a line of text takes three rows. The frame rows look the same for hidden and
    // shown characters; only the middle row tells them apart, <61> for hidden and <62> for shown.
    const std::string frame = "<60><60><60>    <60>    <60><60><60>";
    EXPECT_TRUE(shown.starts_with("<54:1>" + indent + frame + "\n" + indent +
                                  "<61><61><62:.>    <62:1>    <61><61><61>\n" + indent +
                                  "<63><63><63>    <63>    <63><63><63>\n"))
        << shown;
    EXPECT_TRUE(contains(shown, "<56:C1:0:0:")) << shown;
}

// A board drawn when the output buffer is nearly full is cut exactly where the buffer ends, in
// both styles, with letters called and not (each line is put together before it goes out).
TEST_F(GameScreens, ABoardIsCutWhereTheOutputBufferEnds) {
    start({{1, {"NO. 1 HIT", "AGAIN"}, "C1"}, {2, {"NO. 1 HIT", "AGAIN"}, "C1"}}, one_round());
    for (bool ansi : {false, true}) {
        int16_t ch = player(ansi ? "BOXED" : "PLAIN", ansi);
        say(ch, "P");
        // The lines below call the engine directly, and those functions take no channel, so this
        // channel has to be the one being served.
        host.serve(ch);
        mark_letter_used('A');
        clear_output();
        show_board();
        const std::string whole = output_buffer;
        ASSERT_GT(whole.size(), 100u);
        for (size_t room = 0; room <= whole.size() + 1; ++room) { // a cut at every byte
            // One byte of the buffer is kept for the terminator, so this filler leaves exactly
            // room bytes free. At room 0 nothing of the board fits, at whole.size() all of it
            // does, and one more must add nothing.
            const std::string filler(OUTPUT_BUFFER_SIZE - 1 - room, 'x');
            clear_output();
            format_text("%s", filler.c_str());
            show_board();
            ASSERT_EQ(std::string(output_buffer), filler + whole.substr(0, room))
                << "ansi " << ansi << ", room " << room;
            ASSERT_EQ(output_end, output_buffer + std::strlen(output_buffer));
        }
        clear_output();
    }
}

TEST_F(GameScreens, TheWheelTicksThenStopsOnAValueToPlay) {
    start();
    int16_t ch = player();
    host.line(ch, "P");
    host.screen(ch);
    // A letter called twice keeps the channel at the consonant prompt, where G would be taken as a
    // letter and not as a spin. Each pass therefore uses a new one.
    for (char consonant : std::string("BCDFGHJKLMNPQRSTVWXZ")) {
        int32_t value = spin(ch);
        std::smatch m;
        // Group 1 is the ticks, each four digits and four backspaces; group 2 is there only when
        // the wheel stopped on the bankrupt and was spun again; group 3 is the value it stopped on
        // and group 4 the same value in the prompt, without leading zeros.
        ASSERT_TRUE(std::regex_match(last, m,
                                     std::regex("<64>((?:\\d{4}\b\b\b\b){10,15})"
                                                "(<65><64>)?(\\d{4})\n<66:(\\d+)> ")))
            << last;
        EXPECT_EQ(std::stoi(m[3]), value);
        EXPECT_EQ(std::stoi(m[4]), value);
        EXPECT_TRUE(value >= 100 && value <= 800 && value % 100 == 0) << value;
        host.line(ch, std::string(1, consonant));
        host.screen(ch);
    }
}

// The bytes are those above, cut into one stretch per tick so that the host can show each.
TEST_F(GameScreens, EachTickIsAStretchOfItsOwn) {
    start();
    int16_t ch = player();
    host.line(ch, "P");
    host.screen(ch);
    host.line(ch, "G");
    std::vector<std::string> stretches = host.output_stretches(ch);
    // 10 to 15 ticks have a stretch each and the final value adds one, which gives 11 to 16.
    ASSERT_GE(stretches.size(), 11u);
    ASSERT_LE(stretches.size(), 16u);
    EXPECT_TRUE(
        std::regex_match(bbs::test::readable(stretches[0]), std::regex("<64>\\d{4}\b\b\b\b")))
        << stretches[0];
    for (size_t i = 1; i + 1 < stretches.size(); ++i)
        EXPECT_TRUE(std::regex_match(stretches[i], std::regex("\\d{4}\b\b\b\b"))) << stretches[i];
    EXPECT_TRUE(std::regex_match(bbs::test::readable(stretches.back()),
                                 std::regex("(<65><64>)?\\d{4}\n<66:\\d+> ")))
        << stretches.back();
}

// Regression: every tick was followed by four backspaces whatever its length, so on a wheel of
// five-digit values each tick started one column further right and the digits piled up.
TEST_F(GameScreens, EachTickIsBackedOverByItsOwnLength) {
    Options o;
    o.wheel_step = 4000; // 4,000 to 32,000
    start(six_puzzles(), o);
    int16_t ch = player();
    host.line(ch, "P");
    host.screen(ch);
    for (char consonant : std::string("BCDFGHJK")) {
        int32_t value = spin(ch);
        std::smatch m;
        // The alternation ties the backspaces to the digits: 8000 must be followed by four and
        // 12000 by five. A fixed four after 12000 would match neither branch.
        ASSERT_TRUE(std::regex_match(last, m,
                                     std::regex("<64>((?:\\d{4}\b\b\b\b|\\d{5}\b\b\b\b\b){10,15})"
                                                "(<65><64>)?(\\d{4,5})\n<66:(\\d+)> ")))
            << last;
        EXPECT_EQ(std::stoi(m[3]), value);
        host.line(ch, std::string(1, consonant));
        host.screen(ch);
    }
}

// With one wheel value the bankrupt comes every other spin on average; the terminal still
// gets a value and asks for a consonant.
TEST_F(GameScreens, ABankruptSpinLosesTheRoundButStillGivesAValue) {
    Options o;
    o.wheel_slots = 1;
    start(six_puzzles(), o);
    int16_t ch = player();
    host.line(ch, "P");
    host.screen(ch);
    bool seen = false;
    // Half the spins are bankrupt on average, so 20 in a row without one should happen about once
    // in a million runs (1 in 2^20). There are also just 20 letters to answer with.
    for (size_t i = 0; i < 20 && !seen; ++i) {
        // Set again before each spin, because the consonant answered to the last one may have
        // changed both scores.
        player_of(ch)->round_score = 120;
        player_of(ch)->game_score = 500;
        int32_t value = spin(ch);
        seen = contains(last, "<65><64>");
        if (seen) {
            EXPECT_EQ(player_of(ch)->round_score, 0);
            // The bankrupt takes the round's 120 from the game as well: 500 - 120 = 380.
            EXPECT_EQ(player_of(ch)->game_score, 380);
            EXPECT_EQ(value, 100);
            EXPECT_TRUE(last.ends_with("0100\n<66:100> ")) << last;
        }
        host.line(ch, std::string(1, "BCDFGHJKLMNPQRSTVWXZ"[i]));
        host.screen(ch);
    }
    EXPECT_TRUE(seen);
}

TEST_F(GameScreens, ConsonantAnswersThatAreNotOneConsonantAreRefused) {
    start();
    int16_t ch = player();
    host.line(ch, "P");
    int32_t value = spin(ch);
    const std::string again = "<67><66:" + std::to_string(value) + "> ";
    for (const char* answer : {"TT", "5", "A", "T X", "e"}) {
        EXPECT_EQ(say(ch, answer), again) << answer;
        EXPECT_EQ(substate(ch), SS_CONSONANT);
    }
    EXPECT_EQ(player_of(ch)->used_letters[0] | player_of(ch)->used_letters[2], 0);
}

TEST_F(GameScreens, ConsonantsFoundMissedAndCalledTwice) {
    // Both puzzles hold the same three words, so T is found twice whichever is drawn.
    start({{1, {"TEA FOR TWO"}, "C1"}, {2, {"TWO FOR TEA"}, "C1"}}, one_round());
    int16_t ch = player();
    host.line(ch, "P");
    int32_t value = spin(ch);
    std::string shown = say(ch, "T");
    EXPECT_TRUE(shown.starts_with("<73:2:T><74:" + std::to_string(2 * value) + ">")) << shown;
    EXPECT_TRUE(shown.ends_with("<77> ")) << shown;
    EXPECT_EQ(player_of(ch)->round_score, 2 * value);
    EXPECT_EQ(player_of(ch)->spin_value, value) << "the value stays until the next spin";

    shown = say(ch, "G T");
    int32_t second = player_of(ch)->spin_value;
    EXPECT_TRUE(shown.ends_with("<71:T><69:50><66:" + std::to_string(second) + "> ")) << shown;
    EXPECT_EQ(player_of(ch)->round_score, 2 * value - 50);
    EXPECT_EQ(substate(ch), SS_CONSONANT);

    shown = say(ch, "Z");
    EXPECT_EQ(shown, "<70:Z><69:70><77> ");
    // The repeated T cost 50 and the missing Z 70, which makes 120 in all. A spin gives at least
    // 100, so the two T's brought at least 200 and both charges can be taken in full.
    EXPECT_EQ(player_of(ch)->round_score, 2 * value - 120);

    // "x" at the consonant prompt is the letter X.
    player_of(ch)->round_score = 0;
    spin(ch);
    EXPECT_EQ(say(ch, "x"), "<70:X><77> ") << "no charge when the round holds nothing";
}

TEST_F(GameScreens, BuyingVowels) {
    start({{1, {"TEA FOR TWO"}, "C1"}, {2, {"TWO FOR TEA"}, "C1"}}, one_round());
    int16_t ch = player();
    host.line(ch, "P");
    host.screen(ch);
    EXPECT_EQ(say(ch, "V"), "<83:250:0><77> ");

    // Exactly the price, to show that the whole round score may be spent.
    player_of(ch)->round_score = 250;
    player_of(ch)->game_score = 250;
    EXPECT_EQ(say(ch, "V"), "<84:250> ");
    EXPECT_EQ(say(ch, "B"), "<68><84:250> ");
    std::string shown = say(ch, "E");
    EXPECT_TRUE(shown.starts_with("<72:E>.\n<55:1>")) << shown;
    EXPECT_EQ(player_of(ch)->round_score, 0) << "a vowel as dear as the round leaves 0";

    player_of(ch)->round_score = 600;
    host.line(ch, "V");
    host.screen(ch);
    EXPECT_EQ(say(ch, "I"), "<70:I><77> ") << "a missing vowel costs its price, nothing more";
    // 600 - 250 = 350. The E called again next is charged 50 but not the price, 350 - 50 = 300,
    // and the vowel prompt stays.
    EXPECT_EQ(player_of(ch)->round_score, 350);
    host.line(ch, "V");
    EXPECT_EQ(host.screen(ch), "<84:250> ");
    EXPECT_EQ(say(ch, "E"), "<71:E><69:50><84:250> ");
    EXPECT_EQ(player_of(ch)->round_score, 300);
}

TEST_F(GameScreens, NoVowelToBuyAndOnlyVowelsLeft) {
    start({{1, {"RHYTHM"}, "C1"}, {2, {"SHY GYM"}, "C1"}}, one_round());
    int16_t ch = player();
    host.line(ch, "P");
    host.screen(ch);
    // Plenty of money, so the refusal can only come from the puzzle: Y does not count as a vowel.
    player_of(ch)->round_score = 1000;
    EXPECT_EQ(say(ch, "V"), "<82><77> ");
}

TEST_F(GameScreens, OnlyVowelsHiddenIsToldBeforeThePlayMenu) {
    // Spaces aside, these puzzles hold nothing but vowels, so the notice is due before any letter
    // has been called.
    start({{1, {"I O U"}, "C1"}, {2, {"A E I O U"}, "C1"}}, one_round());
    int16_t ch = player();
    std::string shown = say(ch, "P");
    EXPECT_TRUE(shown.ends_with("<75><77> ")) << shown;
    EXPECT_EQ(say(ch, "?"), "<75><76> ");
}

TEST_F(GameScreens, HelpAtTheLetterPromptsShowsTheBoard) {
    start();
    int16_t ch = player();
    host.line(ch, "P");
    int32_t value = spin(ch);
    std::string shown = say(ch, "? what");
    EXPECT_TRUE(shown.starts_with("<55:1>")) << shown;
    EXPECT_TRUE(shown.ends_with("<66:" + std::to_string(value) + "> ")) << shown;
    EXPECT_EQ(substate(ch), SS_CONSONANT);
}

TEST_F(GameScreens, EmptyLinesAtSolveAndVowelGoBackToThePlayMenu) {
    start();
    int16_t ch = player();
    host.line(ch, "P");
    host.line(ch, "S");
    host.screen(ch);
    EXPECT_EQ(say(ch, ""), "<77> ");
    player_of(ch)->round_score = 500;
    host.line(ch, "V");
    host.screen(ch);
    EXPECT_EQ(say(ch, ""), "<77> ");
}

// The category of each board names its puzzle.
const std::map<std::string, std::string> phrases = {
    {"C1", "NO. 1 HIT"}, {"C2", "TEA FOR TWO"}, {"C3", "SALT AND PEPPER"},
    {"C4", "BLUE MOON"}, {"C5", "GOOD LUCK"},   {"C6", "OPEN DOOR"},
};

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads the category from message 57, the one for the plain style. Without a match the result is
// an empty string, which the lookup in phrases then rejects.
std::string category_on(const std::string& screen) {
    std::smatch m;
    std::regex_search(screen, m, std::regex("<57:(C\\d):"));
    return m[1];
}

// Counts letters only, the base of the solving bonus: NO. 1 HIT has five, worth 500, since its
// digit, full stop and blanks do not count.
int32_t letters_in(const std::string& phrase) {
    int32_t n = 0;
    for (char c : phrase)
        n += std::isalpha(static_cast<unsigned char>(c)) ? 1 : 0;
    return n;
}

TEST_F(GameScreens, AWholeGameEndsInTheHighScoreTable) {
    start();
    int16_t ch = player("ALICE");
    std::string board = say(ch, "P");
    int32_t expected = 0;
    std::set<std::string> seen;
    for (int round = 1; round <= 3; ++round) {
        std::string category = category_on(board);
        ASSERT_TRUE(phrases.count(category)) << board;
        EXPECT_TRUE(seen.insert(category).second) << "no puzzle twice in a game";
        int32_t bonus = 100 * letters_in(phrases.at(category));
        expected += bonus;
        // The prompt <78> is followed at once by the result because the solution is on the same
        // line as S. The answer also brings the next round's board, which the next pass reads, or
        // after the last round the final table.
        board = say(ch, "S " + lower(phrases.at(category)));
        EXPECT_TRUE(board.starts_with("<78> <81:" + std::to_string(bonus) + ">")) << board;
    }
    const std::string total = std::to_string(expected);
    EXPECT_TRUE(contains(board, "<26:" + total + "><28><23><24:1:ALICE:" + total + "><25:2:"))
        << board;
    EXPECT_TRUE(board.ends_with("<25:10:.............................:0><18> ")) << board;
    EXPECT_EQ(substate(ch), SS_MENU);
    EXPECT_FALSE(player_of(ch)->flags & PF_IN_GAME);
    EXPECT_EQ(player_of(ch)->game_score, expected) << "the record keeps the final score";
}

TEST_F(GameScreens, AWrongLastSolutionStillEndsTheGame) {
    start(six_puzzles(), one_round());
    int16_t ch = player();
    std::string board = say(ch, "P");
    std::string category = category_on(board);
    // The wrong solution loses the round's 300 and costs 250 more: 900 - 300 - 250 = 350.
    player_of(ch)->round_score = 300;
    player_of(ch)->game_score = 900;
    std::string shown = say(ch, "S WRONG GUESS");
    EXPECT_TRUE(shown.starts_with("<78> <79:" + phrases.at(category) + "><69:250>")) << shown;
    EXPECT_TRUE(contains(shown, "<69:250><26:350><28><23><24:1:ALICE:350>")) << shown;
    EXPECT_EQ(substate(ch), SS_MENU);
}

// Only puzzle 5 of 1..6 is there under its number: the second round cannot be drawn.
TEST_F(GameScreens, ARoundThatCannotBeDrawnEndsTheGameWithoutAPlace) {
    start({{5, {"FIVE"}, "C5"},
           {17, {"SEVENTEEN"}, "C"},
           {18, {"EIGHTEEN"}, "C"},
           {19, {"NINETEEN"}, "C"},
           {20, {"TWENTY"}, "C"},
           {21, {"TWENTY ONE"}, "C"}});
    int16_t ch = player();
    EXPECT_EQ(category_on(say(ch, "P")), "C5");
    std::string shown = say(ch, "S five");
    // FIVE has four letters, so the bonus of 400 is still paid before <90> ends the game.
    EXPECT_EQ(shown, "<78> <81:400><90><18> ");
    EXPECT_FALSE(player_of(ch)->flags & PF_IN_GAME);
    EXPECT_TRUE(contains(say(ch, "T"), "<24:1:.............................:0>"));
}

TEST_F(GameScreens, AFirstRoundThatCannotBeDrawnStaysAtTheMainMenu) {
    std::vector<Puzzle> puzzles;
    // Six puzzles satisfy the count, but none is numbered 1 to 6, so the draw fails.
    for (int32_t n = 17; n <= 22; ++n)
        puzzles.push_back({n, {"PUZZLE " + std::to_string(n)}, "C"});
    start(puzzles);
    int16_t ch = player();
    EXPECT_EQ(say(ch, "P R"), "<90><18> ");
    EXPECT_FALSE(player_of(ch)->flags & PF_IN_GAME);
}

} // namespace
