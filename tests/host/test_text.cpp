// Text services, host memory and the CP437 table.
#include "bbscore/bbscore.h"
#include "bbscore/cp437.h"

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
    EXPECT_STREQ(first, "one");
    EXPECT_STREQ(second, "two");

    std::string big(CLIENT_BUFFER_SIZE - 1, 'p');
    EXPECT_EQ(std::strlen(text_field(big.c_str(), 0)), big.size());
    std::string bigger(CLIENT_BUFFER_SIZE + 10, 'p');
    EXPECT_EQ(std::strlen(text_field(bigger.c_str(), 0)), static_cast<size_t>(16383)); // cut
}

TEST(Text, UpperCaseAndBoundedCopy) {
    char text[] = "abc XYZ 12-\x82!";
    EXPECT_EQ(upper_case(text), text);
    EXPECT_STREQ(text, "ABC XYZ 12-\x82!");
    EXPECT_EQ(upper_case(nullptr), nullptr);

    char to[8];
    std::memset(to, 'Z', sizeof to);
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
    EXPECT_EQ(last[299], 0);
    EXPECT_EQ(array_entry(array, 64), nullptr);
    EXPECT_EQ(array_entry(array, -1), nullptr);
    EXPECT_EQ(array_entry(nullptr, 0), nullptr);
    EXPECT_EQ(allocate_array(-1, 10), nullptr);
    free_host_memory(); // nothing leaks past a reset (ASan's leak check runs at exit)
}

TEST(Cp437, HighBytesRoundTripAndControlsStayThemselves) {
    for (int b = 0x80; b <= 0xFF; ++b) {
        char32_t cp = cp437_to_unicode(static_cast<unsigned char>(b));
        EXPECT_GE(cp, 0xA0u) << b;
        EXPECT_EQ(unicode_to_cp437(cp), b) << b;
    }
    for (int b = 0; b < 0x80; ++b)
        EXPECT_EQ(cp437_to_unicode(static_cast<unsigned char>(b)), char32_t(b));
    EXPECT_EQ(unicode_to_cp437(U'\u2554'), 0xC9); // double frame corner
    EXPECT_EQ(unicode_to_cp437(U'\u20AC'), -1);   // the euro sign is not in the set
    EXPECT_EQ(unicode_to_cp437(U'\u263A'), -1);   // the picture of 0x01 is not taken back
}

TEST(Cp437, ToUtf8) {
    EXPECT_EQ(cp437_to_utf8("\xC9\xCD\xBB\r\n\x1B[0m\x01"),
              "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\r\n\x1B[0m\x01");
    EXPECT_EQ(cp437_to_utf8("caf\x82"), "caf\xC3\xA9");
    std::string out = "x";
    append_cp437_as_utf8(out, std::string("\0\xFF", 2));
    EXPECT_EQ(out, std::string("x\0\xC2\xA0", 4));
}

TEST(Cp437, FromUtf8ReplacesWhatTheSetLacks) {
    EXPECT_EQ(utf8_to_cp437("caf\xC3\xA9 \xE2\x95\x94\r"), "caf\x82 \xC9\r");
    EXPECT_EQ(utf8_to_cp437("\xE2\x82\xAC"
                            "5"),
              "?5");                                   // euro sign
    EXPECT_EQ(utf8_to_cp437("a\xC3"), "a?");           // cut sequence
    EXPECT_EQ(utf8_to_cp437("\xE2\x95x", '_'), "__x"); // two stray bytes, two replacements
}

TEST(Cp437, Utf8DecodingRefusesMalformedSequences) {
    const char* bad[] = {"\x80",         "\xC3",         "\xE2\x95",         "\xC0\xAF",
                         "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",
                         "\xC3\x41"};
    for (const char* text : bad) {
        size_t pos = 0;
        char32_t cp = 0;
        EXPECT_FALSE(next_utf8(text, pos, cp)) << text;
        EXPECT_EQ(pos, 0u);
    }
    std::string good = "a\xC3\xA9\xE2\x95\x94\xF0\x9F\x98\x80";
    size_t pos = 0;
    char32_t cp = 0;
    const char32_t expected[] = {U'a', U'\u00E9', U'\u2554', U'\U0001F600'};
    for (char32_t want : expected) {
        ASSERT_TRUE(next_utf8(good, pos, cp));
        EXPECT_EQ(cp, want);
    }
    EXPECT_EQ(pos, good.size());
    EXPECT_FALSE(next_utf8(good, pos, cp));
}

} // namespace
