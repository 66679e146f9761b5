// The input line: splitting and rejoining, and the take-operations that consume its rest.
#include "bbscore/bbscore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// The length is passed along with the bytes, so the text need not end in a NUL.
void line(const std::string& text) {
    set_input_line(text.data(), text.size());
}

TEST(Input, SetInputLineParsesAndRejoinsWithSingleSpaces) {
    // Outer blanks go and inner runs shrink to one, so "  G   T  " becomes "G T": length 3, with
    // words at offsets 0 and 2.
    line("  G   T  ");
    EXPECT_STREQ(input_line, "G T");
    EXPECT_EQ(input_length, 3);
    EXPECT_EQ(word_count, 2);
    EXPECT_EQ(word_starts[0], input_line);
    EXPECT_EQ(word_starts[1], input_line + 2);
    EXPECT_EQ(command_cursor, input_line);

    line("");
    EXPECT_STREQ(input_line, "");
    EXPECT_EQ(word_count, 0);
    EXPECT_EQ(word_starts[0], input_line); // usable as a cursor even with no word
    // A null text gives an empty line whatever length comes with it.
    set_input_line(nullptr, 10);
    EXPECT_STREQ(input_line, "");
}

TEST(Input, SetInputLineCopiesAtMostTheCapacity) {
    // INPUT_CAPACITY counts the terminator, so the longest line kept has one character less.
    std::string longer(INPUT_CAPACITY + 50, 'a');
    line(longer);
    EXPECT_EQ(input_length, INPUT_CAPACITY - 1);
    EXPECT_EQ(std::strlen(input_line), static_cast<size_t>(INPUT_CAPACITY - 1));
}

TEST(Input, ParseSplitsInPlaceAndRejoinFollowsTheCursor) {
    line("ab cd ef");
    // Splitting ends each word with a NUL inside the line itself, so word_starts[1] reads as "cd"
    // alone until rejoin_input puts the blanks back.
    parse_input();
    EXPECT_EQ(word_count, 3);
    EXPECT_STREQ(word_starts[1], "cd");
    // The cursor is set into the middle of a word. Rejoining changes separators and moves no text,
    // so the cursor stays valid and reads on to the end of the line as "d ef".
    command_cursor = word_starts[1] + 1;
    rejoin_input();
    EXPECT_STREQ(input_line, "ab cd ef");
    EXPECT_STREQ(command_cursor, "d ef");
    rejoin_input(); // not split: nothing changes
    EXPECT_STREQ(input_line, "ab cd ef");

    // begin_commands while split counts one word; rejoining must still bring back all three.
    parse_input();
    begin_commands();
    // Clearing the count shows that rejoin_input works the words out again and does not rely on
    // word_count.
    word_count = 0;
    rejoin_input();
    EXPECT_STREQ(input_line, "ab cd ef");
    EXPECT_EQ(word_count, 3);
}

TEST(Input, TakesOneCharacterInCapitalsAndLeavesTheRest) {
    line("xy");
    begin_commands();
    EXPECT_EQ(word_count, 1);
    // The capital is made in the returned value; the line keeps its case, as the "y" left at the
    // cursor shows.
    EXPECT_EQ(next_command_char(), 'X');
    EXPECT_TRUE(more_commands());
    begin_commands();
    EXPECT_STREQ(command_cursor, "y");
    EXPECT_EQ(next_command_char(), 'Y');
    EXPECT_TRUE(commands_done());
    // 0 is the answer when nothing is left, so it cannot be mistaken for a typed character.
    EXPECT_EQ(next_command_char(), 0);

    line("G T");
    EXPECT_EQ(next_command_char(), 'G');
    // After the G is taken, begin_commands counts from the cursor and not from the start of the
    // line: one word, with the cursor on the T.
    begin_commands();
    EXPECT_EQ(word_count, 1);
    EXPECT_TRUE(same_text(command_cursor, "t"));
}

TEST(Input, ChainedCommandsOnOneLine) {
    line("d 3 y");
    EXPECT_EQ(next_command_char(), 'D');
    // Each take skips the blank before its word, so commands typed ahead can be read one after
    // another without calling begin_commands in between.
    EXPECT_EQ(next_command_number(), 3);
    EXPECT_EQ(next_command_yes_no(), 'Y');
    EXPECT_TRUE(commands_done());
    begin_commands();
    EXPECT_EQ(word_count, 0);
}

TEST(Input, Numbers) {
    // A value of 0 may be a typed zero or no number. What is left at the cursor tells more: digits
    // that are too large are consumed, while text without digits stays where it is.
    struct Case {
        const char* text;
        int32_t value;
        const char* left;
    };
    const Case cases[] = {
        {"-12", -12, ""},
        {"+7 x", 7, " x"},
        {"12abc", 12, "abc"},
        {"2147483647", INT32_MAX, ""},
        {"-2147483648", INT32_MIN, ""},
        {"2147483648", 0, ""}, // too large: no number, never wrapped
        {"99999999999", 0, ""},
        {"-99999999999 5", 0, " 5"},
        {"abc", 0, "abc"}, // no digits: nothing is taken
        {"- 5", 0, "- 5"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        // In "12abc" the number stops at the first character that is not a digit, and the
        // separator after a number is left for the next take, as in " x".
        line(c.text);
        EXPECT_EQ(next_command_number(), c.value) << c.text;
        EXPECT_STREQ(command_cursor, c.left) << c.text;
    }
}

TEST(Input, YesNoTakesOneWord) {
    struct Case {
        const char* text;
        char answer;
    };
    // The word must be y, ye, yes, n or no, in any case. Another word gives '?' but is still
    // consumed, so a caller asking again does not meet it twice. 0 means there was no word.
    const Case cases[] = {{"y", 'Y'},    {"YE", 'Y'}, {"yes", 'Y'},  {"nO", 'N'}, {"n", 'N'},
                          {"yess", '?'}, {"x", '?'},  {"nope", '?'}, {"   ", 0},  {"", 0}};
    for (const Case& c : cases) {
        line(c.text);
        EXPECT_EQ(next_command_yes_no(), c.answer) << c.text;
        EXPECT_TRUE(commands_done()) << c.text;
    }
    line("no more");
    EXPECT_EQ(next_command_yes_no(), 'N');
    EXPECT_STREQ(rest_of_command(), "more");
}

TEST(Input, RestOfCommandTakesEverythingLeft) {
    line("A  sports and   games");
    EXPECT_EQ(next_command_char(), 'A');
    // The single blanks come from set_input_line, which had already closed up the runs before the
    // rest was taken.
    EXPECT_STREQ(rest_of_command(), "sports and games");
    EXPECT_TRUE(commands_done());
    EXPECT_STREQ(rest_of_command(), "");
}

// A module may replace the line with one character (the default answer) and call
// begin_commands with the cursor still past the new end: it must not read stale bytes.
TEST(Input, CursorPastAShortenedLineIsAtItsEnd) {
    line("hello world");
    // This leaves the cursor at offset 11, the end of "hello world". The line is then shortened to
    // one character, so the cursor lies beyond the new terminator, with old bytes between them.
    rest_of_command();
    std::strcpy(input_line, "Y");
    input_length = 1;
    begin_commands();
    EXPECT_EQ(word_count, 0);
    // The new text becomes readable once the cursor is put back to the start.
    command_cursor = input_line;
    begin_commands();
    EXPECT_EQ(word_count, 1);
    EXPECT_EQ(next_command_char(), 'Y');
    // A null cursor is taken as the start of the line, so the Y that was just consumed is read
    // again.
    command_cursor = nullptr;
    EXPECT_EQ(next_command_char(), 'Y');
}

// Random lines and random take-operations: the cursor never leaves the line's text.
TEST(Input, RandomOperationsKeepTheCursorInTheLine) {
    std::mt19937 random(11);
    const char alphabet[] = "  ab-+09yYnN?x";
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int i = random() % 300; i > 0; --i)
            text += alphabet[random() % (sizeof alphabet - 1)];
        line(text);
        // Splitting and rejoining are mixed with the takes, so these also run on a line that is
        // split at the time.
        for (int step = 0; step < 12; ++step) {
            switch (random() % 7) {
            case 0: next_command_char(); break;
            case 1: next_command_number(); break;
            case 2: next_command_yes_no(); break;
            case 3: begin_commands(); break;
            case 4: parse_input(); break;
            case 5: rejoin_input(); break;
            default: rest_of_command(); break;
            }
            // The line may be split here, and strlen would then stop at the first word, so the
            // cursor is held against the limits of the whole buffer.
            ASSERT_GE(command_cursor, input_line);
            ASSERT_LE(command_cursor, input_line + INPUT_CAPACITY - 1);
        }
        // Once rejoined the line is one text again, so its length and the cursor can be checked
        // exactly.
        rejoin_input();
        ASSERT_EQ(std::strlen(input_line), static_cast<size_t>(input_length));
        ASSERT_LE(command_cursor, input_line + input_length);
    }
}

TEST(Input, SameTextAndStartsWithIgnoreAsciiCase) {
    EXPECT_TRUE(same_text("Sau:Spin", "sau:spin"));
    EXPECT_FALSE(same_text("sau:spin", "sau:spinx"));
    EXPECT_FALSE(same_text("x", ""));
    // A null text compares equal to an empty one.
    EXPECT_TRUE(same_text(nullptr, ""));
    // In CP437 these bytes are the small and the capital e with acute accent, which still count as
    // different.
    EXPECT_FALSE(same_text("\x82", "\x90")); // no folding outside ASCII
    EXPECT_TRUE(starts_with("sau:guess T", "SAU:GUESS"));
    EXPECT_TRUE(starts_with("?help", "?"));
    // An empty prefix matches, while a text shorter than the prefix, as in the next case, does
    // not.
    EXPECT_TRUE(starts_with("abc", ""));
    EXPECT_FALSE(starts_with("sau", "sau:"));
    EXPECT_FALSE(starts_with(nullptr, "a"));
}

} // namespace
