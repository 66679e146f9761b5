// Letters of the board on a player record of its own: called letters, counts and board views.
#include "engine/board.h"
#include "engine/player.h"
#include "engine/puzzle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The board functions take no record; they work on the one `current_player` points to. The fixture
// aims that pointer at its own zeroed record for each test and clears it afterwards, so it never
// outlives the record.
class Board : public ::testing::Test {
  protected:
    PlayerRecord record{};
    void SetUp() override { current_player = &record; }
    void TearDown() override { current_player = nullptr; }
    // Copies without a length check, so the text must fit: 75 characters at most, with the NUL at
    // index 75.
    void phrase(const char* text) { std::strcpy(record.puzzle.phrase, text); }
    void call(const char* letters) {
        for (const char* c = letters; *c != '\0'; ++c)
            mark_letter_used(*c);
    }
};

// The letter's distance from A gives byte distance / 8 and bit distance % 8: q is 16, so byte 2,
// bit 0; Z is 25, so byte 3, bit 1.
TEST_F(Board, EachLetterHasOneBitForBothCases) {
    struct Case {
        char letter;
        int byte, bit;
    } cases[] = {{'A', 0, 0}, {'a', 0, 0}, {'H', 0, 7}, {'I', 1, 0}, {'q', 2, 0}, {'Z', 3, 1}};
    for (const Case& c : cases) {
        // Clears the bits of the case before, so that comparing all four bytes proves that just
        // one bit was set.
        record = {};
        mark_letter_used(c.letter);
        uint8_t expected[4] = {0, 0, 0, 0};
        expected[c.byte] = static_cast<uint8_t>(1u << c.bit);
        EXPECT_EQ(std::memcmp(record.used_letters, expected, 4), 0) << c.letter;
        // Flipping 0x20 swaps the case of an ASCII letter.
        EXPECT_TRUE(letter_used(static_cast<char>(c.letter ^ 0x20)))
            << "other case of " << c.letter;
    }
    record = {};
    // @ [ ` and { are the direct neighbours of A, Z, a and z in ASCII, where a range check off by
    // one would show.
    call("1 .\t@[`{");
    EXPECT_EQ(std::memcmp(record.used_letters, "\0\0\0\0", 4), 0) << "non-letters set no bit";
    EXPECT_FALSE(letter_used('@'));
    call("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // 24 letters fill the first three bytes; Y and Z are bits 0 and 1 of the last.
    EXPECT_EQ(record.used_letters[3], 0x03) << "the six highest bits stay clear";
}

TEST_F(Board, VowelsAreAEIOUInEitherCase) {
    for (char c : std::string("AEIOUaeiou"))
        EXPECT_TRUE(is_vowel(c)) << c;
    for (char c : std::string("YyBZ1 .\t"))
        EXPECT_FALSE(is_vowel(c)) << c;
}

TEST_F(Board, CountsFollowTheCalledLetters) {
    phrase("SALT\tAND PEPPER");
    // 4 + 3 + 6 letters; the tab and the space are not counted as hidden.
    EXPECT_EQ(count_letters(COUNT_HIDDEN, 0), 13);
    EXPECT_EQ(count_letters(COUNT_HIDDEN_VOWELS, 0), 4);
    EXPECT_EQ(count_letters(COUNT_MATCH, 'P'), 3);
    // Matching is not limited to letters, so it can count line separators too.
    EXPECT_EQ(count_letters(COUNT_MATCH, '\t'), 1);
    call("e");
    EXPECT_EQ(count_letters(COUNT_MATCH, 'e'), 0) << "matching does not fold case";
    EXPECT_EQ(count_letters(COUNT_HIDDEN, 0), 11) << "but the bit of E is set";
    EXPECT_FALSE(only_vowels_left());
    call("SLTNDPR");
    EXPECT_EQ(count_letters(COUNT_HIDDEN, 0), 2);
    EXPECT_TRUE(only_vowels_left()) << "only the two As are hidden";
    call("A");
    EXPECT_EQ(count_letters(COUNT_HIDDEN, 0), 0);
    EXPECT_TRUE(only_vowels_left()) << "nothing hidden";
}

// Places start at one and include tabs and spaces, so a place is the index in the phrase plus one.
TEST_F(Board, PlacesCountEveryByteFromOne) {
    phrase("TEA\tFOR TWO");
    LetterPlaces t = letter_positions('T');
    ASSERT_EQ(t.count, 2);
    EXPECT_EQ(t.at[0], 1);
    EXPECT_EQ(t.at[1], 9) << "line 2 starts after line 1 and its separator";
    EXPECT_EQ(letter_positions('t').count, 0);
    EXPECT_EQ(letter_positions('\t').at[0], 4);

    // The largest phrase: four lines of 18 letters and three tabs are 75 bytes, so `at` must have
    // room for 72 places.
    std::string full;
    for (int line = 0; line < 4; ++line)
        full += (line ? "\t" : "") + std::string(18, 'S');
    phrase(full.c_str());
    ASSERT_EQ(full.size(), 75u);
    LetterPlaces s = letter_positions('S');
    ASSERT_EQ(s.count, 72);
    EXPECT_EQ(s.at[71], 75);
}

TEST_F(Board, HiddenBoardAndLettersLeft) {
    phrase("NO. 1\tHIT");
    // A hidden letter shows as byte 1; digits, punctuation and the tab show from the start.
    EXPECT_EQ(std::string(hidden_board()), "\x01\x01. 1\t\x01\x01\x01");
    EXPECT_EQ(std::string(letters_left_text()), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // Neither letter is in the phrase, yet both become dots: the text follows the calls, not the
    // phrase.
    call("AZ");
    EXPECT_EQ(std::string(letters_left_text()), ".BCDEFGHIJKLMNOPQRSTUVWXY.");
}

TEST_F(Board, LineBreaksAreSetInsideThePhraseOnly) {
    phrase("SALT AND PEPPER");
    // An index from zero: the space after SALT. The other breaks are 0, which means no break, so
    // the S at index 0 is kept.
    record.puzzle.line_breaks[0] = 4;
    set_line_breaks(record.puzzle, '\t');
    EXPECT_STREQ(record.puzzle.phrase, "SALT\tAND PEPPER");
    set_line_breaks(record.puzzle, ' ');
    EXPECT_STREQ(record.puzzle.phrase, "SALT AND PEPPER");

    // A damaged record's offsets never write outside the phrase or over its last NUL.
    record.puzzle.line_breaks[0] = -3;
    // Index 75 is the place of the last NUL; a tab there would leave the longest phrase without an
    // end.
    record.puzzle.line_breaks[1] = 75;
    record.puzzle.line_breaks[2] = 300;
    std::strcpy(record.puzzle.category, "CAT");
    set_line_breaks(record.puzzle, '\t');
    EXPECT_STREQ(record.puzzle.phrase, "SALT AND PEPPER");
    EXPECT_EQ(record.puzzle.phrase[75], '\0');
    EXPECT_STREQ(record.puzzle.category, "CAT");
}

TEST(PlayerRecordLayout, ACleanRecordReadsAsNoGame) {
    PlayerRecord record;
    // Fills the record with a non-zero pattern, so every zero found below was written by
    // `clear_player`.
    std::memset(&record, 0x5A, sizeof record);
    current_player = &record;
    clear_player();
    current_player = nullptr;
    EXPECT_EQ(record.round_no, 0);
    EXPECT_EQ(record.puzzle.number, 0);
    EXPECT_EQ(record.spin_value, 0);
    EXPECT_EQ(record.flags, 0);
    EXPECT_EQ(record.doc_stream, nullptr);
    EXPECT_EQ(std::memcmp(record.used_letters, "\0\0\0\0", 4), 0);
}

} // namespace
