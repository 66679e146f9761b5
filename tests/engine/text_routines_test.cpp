// The formatting ring's reuse and bounds, and the blank and case clean-up routines.
#include "support/text_routines.h"
#include "testhost/test_host.h"

#include "bbscore/input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using bbs::test::TestHost;

TEST(FormatRing, RecentResultsStayIntactAndTheRingRestartsPastHalf) {
    TestHost host;
    reset_format_pool(); // as start-up does: no block of an earlier host is used
    char* first = format_to_text("%ld", int32_t{-2147483647 - 1});
    char* second = format_to_text("%s-%d", "ab", int16_t{7});
    char* third = format_to_text("%c", 'x');
    EXPECT_STREQ(first, "-2147483648");
    EXPECT_STREQ(second, "ab-7");
    EXPECT_STREQ(third, "x");
    EXPECT_EQ(second, first + 12);

    // 12 + 5 + 2 bytes are out; two results of 1,000 characters and one of 30 pass 2,048.
    const std::string thousand(1000, 'k');
    char* a = format_to_text("%s", thousand.c_str());
    char* b = format_to_text("%s", thousand.c_str());
    EXPECT_EQ(b, a + 1001);
    char* last = format_to_text("%s", std::string(30, 'q').c_str()); // fill 2,052
    EXPECT_EQ(last, b + 1001);
    EXPECT_EQ(std::string(last), std::string(30, 'q'));
    char* restarted = format_to_text("%s", "again");
    EXPECT_EQ(restarted, first) << "the fill passed 2,048: the next result starts the ring";
}

// A result longer than the ring allows is cut, never written past it (ASan watches the block).
TEST(FormatRing, AnOverlongResultIsCutAtTheLimit) {
    TestHost host;
    reset_format_pool(); // as start-up does: no block of an earlier host is used
    const std::string big(5000, 'z');
    for (int i = 0; i < 3; ++i) {
        format_to_text("%s", std::string(700 * i + 1, 'p').c_str()); // vary the offset
        char* cut = format_to_text("%s", big.c_str());
        EXPECT_EQ(std::strlen(cut), static_cast<size_t>(FORMAT_RESULT_MAX));
    }
}

TEST(TextRoutines, SpacesAndBlankText) {
    TestHost host;
    reset_format_pool(); // as start-up does: no block of an earlier host is used
    EXPECT_STREQ(spaces(0), "");
    EXPECT_STREQ(spaces(-5), "");
    EXPECT_STREQ(spaces(1), " ");
    EXPECT_EQ(std::string(spaces(40)), std::string(40, ' '));

    char* blank = blank_text(27);
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(blank[i], '\0') << i;
    char* after = format_to_text("x");
    EXPECT_EQ(after, blank + 28) << "27 zero bytes and the terminator were handed out";
    EXPECT_EQ(std::strlen(blank_text(32767)), 0u);
}

TEST(TextRoutines, SqueezeBlanksKeepsOnlySingleInnerSpaces) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  A  B ", "A B"}, {"A\tB", "A\tB"},      {"", ""}, {"     ", ""}, {"A", "A"},
        {" \t A ", "\t A"}, {"NO  . 1", "NO . 1"},
    };
    for (const Case& c : cases) {
        char text[32];
        std::strcpy(text, c.in);
        squeeze_blanks(text);
        EXPECT_STREQ(text, c.out) << '"' << c.in << '"';
    }
}

TEST(TextRoutines, UpperCaseTextChangesOnlyLetters) {
    char text[] = "abc xyz 09.,!\x81\xe9~";
    upper_case_text(text);
    EXPECT_STREQ(text, "ABC XYZ 09.,!\x81\xe9~");
}

TEST(TextRoutines, PrintableTextMakesEveryControlByteHarmlessAndEndsTheField) {
    char text[12] = "A\x1B[2J\x07\t\x7F\xFF\x82";
    printable_text(text, sizeof text);
    EXPECT_STREQ(text, "A?[2J???\?\x82") << "0x82 is a character of the code page";
    char full[4] = {'A', 'B', 'C', 'D'}; // a damaged field without its NUL
    printable_text(full, sizeof full);
    EXPECT_STREQ(full, "ABC");
}

TEST(TextRoutines, NormalizeInputSqueezesTheLineAndPointsAtItsFirstWord) {
    TestHost host;
    reset_format_pool(); // as start-up does: no block of an earlier host is used
    const std::string line = "   p   g  t ";
    set_input_line(line.data(), line.size());
    normalize_input();
    EXPECT_STREQ(input_line, "p g t");
    EXPECT_EQ(command_cursor, input_line);
    EXPECT_EQ(next_command_char(), 'P');
    EXPECT_EQ(next_command_char(), 'G');

    set_input_line("    ", 4);
    normalize_input();
    EXPECT_STREQ(input_line, "");
    EXPECT_TRUE(commands_done());
}

} // namespace
