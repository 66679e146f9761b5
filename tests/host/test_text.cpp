// Text services and host memory.
#include "bbscore/bbscore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Text, FieldsOfATabSeparatedText) {
    struct Case {
        const char* text;
        int16_t n;
        const char* field;
    };
    // Fields count from 0. Two tabs in a row or a tab at the end make an empty field. A number
    // past the last field, a negative number and a null text also give an empty text, not a null
    // pointer.
    const Case cases[] = {{"a\tbb\tccc", 0, "a"},
                          {"a\tbb\tccc", 1, "bb"},
                          {"a\tbb\tccc", 2, "ccc"},
                          {"a\tbb\tccc", 3, ""},
                          {"a\t\tc", 1, ""},
                          {"a\t", 1, ""},
                          {"", 0, ""},
                          {"abc", -1, ""},
                          {nullptr, 0, ""}};
    for (const Case& c : cases)
        EXPECT_STREQ(text_field(c.text, c.n), c.field) << (c.text ? c.text : "NULL") << c.n;
}

TEST(Text, FieldBuffersRotateAndHoldAWholeClientBuffer) {
    const char* first = text_field("one\ttwo", 0);
    const char* second = text_field("one\ttwo", 1);
    // Compared only after the second call: with one shared buffer, first would read two by now.
    EXPECT_STREQ(first, "one");
    EXPECT_STREQ(second, "two");

    std::string big(CLIENT_BUFFER_SIZE - 1, 'p');
    EXPECT_EQ(std::strlen(text_field(big.c_str(), 0)), big.size());
    // Longer text is cut, not refused: 16,383 characters and the end mark make 16,384 bytes.
    std::string bigger(CLIENT_BUFFER_SIZE + 10, 'p');
    EXPECT_EQ(std::strlen(text_field(bigger.c_str(), 0)), static_cast<size_t>(16383)); // cut
}

TEST(Text, UpperCaseAndBoundedCopy) {
    // The byte 0x82 lies outside ASCII and must stay as it is.
    char text[] = "abc XYZ 12-\x82!";
    EXPECT_EQ(upper_case(text), text);
    EXPECT_STREQ(text, "ABC XYZ 12-\x82!");
    EXPECT_EQ(upper_case(nullptr), nullptr);

    char to[8];
    std::memset(to, 'Z', sizeof to);
    // The 5 counts the terminator, so four characters are copied and bytes 0 to 4 are written; the
    // Z at index 5 must survive.
    EXPECT_STREQ(bounded_copy(to, "a display name", 5), "a di");
    EXPECT_EQ(to[5], 'Z');
    EXPECT_STREQ(bounded_copy(to, "ok", sizeof to), "ok");
    EXPECT_STREQ(bounded_copy(to, nullptr, sizeof to), "");
    to[0] = 'Q';
    bounded_copy(to, "x", 0); // n 0: nothing written
    EXPECT_EQ(to[0], 'Q');
}

TEST(Memory, BlocksAndArraysStartZeroedAndAreBoundsChecked) {
    auto* block = static_cast<unsigned char*>(allocate(506));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 506; ++i)
        ASSERT_EQ(block[i], 0);
    EXPECT_NE(allocate(0), nullptr);

    HostArray* array = allocate_array(64, 300);
    ASSERT_NE(array, nullptr);
    auto* first = static_cast<char*>(array_entry(array, 0));
    auto* last = static_cast<char*>(array_entry(array, 63));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last - first, 63 * 300);
    // The last byte of the whole array, at 63 * 300 + 299 = 19,199 of 19,200 bytes, so the zeroing
    // reaches the very end.
    EXPECT_EQ(last[299], 0);
    EXPECT_EQ(array_entry(array, 64), nullptr);
    EXPECT_EQ(array_entry(array, -1), nullptr);
    EXPECT_EQ(array_entry(nullptr, 0), nullptr);
    EXPECT_EQ(allocate_array(-1, 10), nullptr);
    free_host_memory(); // nothing leaks past a reset (ASan's leak check runs at exit)
}

} // namespace
