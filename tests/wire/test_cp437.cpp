// The CP437 table that host and client share, and its conversions to and from UTF-8.
#include "wire/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
