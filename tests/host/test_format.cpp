// The typed formatter and the output buffer: conversions, checks against arguments, bounds.
#include "bbscore/bbscore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The sink is a plain function with no place for a context pointer, so the collected lines go to a
// namespace-level vector. It outlives a test, which is why SetUp empties it.
std::vector<std::string> warnings;
void collect(const char* line) {
    warnings.emplace_back(line);
}

// The warning sink, the record of formats already reported and the output buffer are global to the
// process. SetUp puts them in a known state, and TearDown unhooks the sink so that later suites do
// not write into this vector.
class Format : public ::testing::Test {
  protected:
    void SetUp() override {
        warnings.clear();
        // A format is reported once, so without this reset one that an earlier test had used would
        // give no warning here.
        reset_format_warnings();
        set_format_warning_sink(collect);
        clear_output();
    }
    void TearDown() override { set_format_warning_sink(nullptr); }
};

// Argument types are deduced and matter: int16_t{42} suits %d, a plain 42 is 32 bits wide and
// needs %ld. The result is cut at 255 characters, and the returned count must match the terminated
// text.
template <class... A> std::string fmt(const char* format, A... args) {
    char out[256];
    FormatPack<A...> pack(args...);
    size_t n = format_into(out, sizeof out, format, pack.span());
    EXPECT_EQ(n, std::strlen(out));
    return out;
}

TEST_F(Format, ConversionsMatchPrintf) {
    const int16_t minus7 = -7;
    // %u reads the argument as 16 bits, so -7 becomes 65536 - 7 = 65529.
    EXPECT_EQ(fmt("%d|%i|%u", int16_t{42}, minus7, minus7), "42|-7|65529");
    EXPECT_EQ(fmt("%ld", INT32_MIN), "-2147483648");
    EXPECT_EQ(fmt("%lu %lx %lX %lo", -1, 255, 255, 8), "4294967295 ff FF 10");
    EXPECT_EQ(fmt("%04ld|%-5d|%5d|%+d|% d", 42, int16_t{3}, int16_t{3}, int16_t{3}, int16_t{3}),
              "0042|3    |    3|+3| 3");
    // The # prefix is left out for zero, which prints as a bare 0. For octal it is one leading 0,
    // so 8 gives 010.
    EXPECT_EQ(fmt("%#x %#X %#o %#x", int16_t{255}, int16_t{255}, int16_t{8}, int16_t{0}),
              "0xff 0XFF 010 0");
    // A precision switches the 0 flag off: %06.3d makes 007 and pads it with three blanks. Zero
    // with precision 0 prints no digits, and - wins over 0.
    EXPECT_EQ(fmt("%.3d|%06.3d|%.0d|%-04d", int16_t{7}, int16_t{7}, int16_t{0}, int16_t{7}),
              "007|   007||7   ");
    EXPECT_EQ(fmt("%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(fmt("[%5s][%-5s][%.2s]", "ab", "ab", "abcdef"), "[   ab][ab   ][ab]");
    EXPECT_EQ(fmt("100%% sure"), "100% sure");
    EXPECT_EQ(fmt("%hd", int16_t{-1}), "-1");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Format, StarTakesA16BitWidthOrPrecision) {
    EXPECT_EQ(fmt("[%*s]", int16_t{4}, " "), "[    ]");
    EXPECT_EQ(fmt("[%*s]", int16_t{0}, ""), "[]");
    // A negative star width means left-justified in its magnitude: -4 gives the 1 and three
    // blanks.
    EXPECT_EQ(fmt("[%*d]", int16_t{-4}, int16_t{1}), "[1   ]");
    EXPECT_EQ(fmt("[%.*s]", int16_t{2}, "abc"), "[ab]");
    // A negative star precision counts as none given, so the text is not cut.
    EXPECT_EQ(fmt("[%.*s]", int16_t{-1}, "abc"), "[abc]");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(Format, NullTextIsEmpty) {
    // The cast is needed because a bare nullptr would be deduced as std::nullptr_t and not as a
    // text argument.
    EXPECT_EQ(fmt("[%s]", static_cast<const char*>(nullptr)), "[]");
}

// A sysop's typo in a message must show "?" and never read a wrong or missing argument.
TEST_F(Format, MismatchOrMissingArgumentShowsQuestionMark) {
    struct Case {
        const char* format;
        std::string expected;
    };
    const Case cases[] = {
        {"%d", "?"},              // no argument at all
        {"%s and %s", "a and ?"}, // second missing
        {"%ld", "?"},             // 16-bit given where 32-bit is wanted
        {"%*s", "?"},             // the width is a text
        {"%q", "?"},              // unknown conversion
        {"50%", "50%"},           // unfinished at the end: kept as it stands
        {"%-", "%-"},
    };
    // Each format gets the one text argument "a". So %d and %ld meet a text, and "%s and %s" uses
    // it up and runs out at the second conversion. Resetting per case lets the count of one
    // warning be checked for each format alone.
    for (const Case& c : cases) {
        warnings.clear();
        reset_format_warnings();
        EXPECT_EQ(fmt(c.format, "a"), c.expected) << c.format;
        EXPECT_EQ(warnings.size(), 1u) << c.format;
    }
    warnings.clear();
    // Characters and numbers are not converted into each other, although both are integers in C.
    EXPECT_EQ(fmt("%d%c", 'x', int16_t{1}), "??");
    EXPECT_EQ(fmt("%5d|", "text"), "    ?|");               // "?" keeps the field's width
    EXPECT_EQ(fmt("%s %d", int16_t{5}, int16_t{6}), "? 6"); // later arguments stay in step
}

TEST_F(Format, WarnsOncePerDistinctFormatAndNamesIt) {
    // The first two calls share a format and differ in the argument alone, so with the third call
    // two warnings are expected.
    fmt("bad %ld\x1B", int16_t{1});
    fmt("bad %ld\x1B", int16_t{2});
    fmt("other %s", int16_t{2});
    ASSERT_EQ(warnings.size(), 2u);
    // The control byte must arrive as the four visible characters \x1B, so that a warning cannot
    // send an escape code to whoever displays it.
    EXPECT_NE(warnings[0].find("\"bad %ld\\x1B\""), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("(%ld) needs a 32-bit number but has a 16-bit number"),
              std::string::npos)
        << warnings[0];
}

TEST_F(Format, OutputIsBoundedAndTerminated) {
    char out[8];
    // The Z bytes show afterwards which positions were never written.
    std::memset(out, 'Z', sizeof out);
    // The capacity includes the terminator: 5 leaves room for "abcd" and the NUL in out[4], so
    // out[5] keeps its Z.
    EXPECT_EQ(format_into(out, 5, "%s", FormatPack<const char*>("abcdefgh").span()), 4u);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(out[5], 'Z');
    // One byte holds just the terminator. A capacity of 0 allows no write at all, so even a null
    // buffer is accepted there.
    EXPECT_EQ(format_into(out, 1, "abc", {}), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(format_into(nullptr, 0, "abc", {}), 0u);
    EXPECT_EQ(format_into(out, sizeof out, nullptr, {}), 0u);

    // Huge widths and precisions are clamped and cut, never overflow.
    std::vector<char> big(40000, 'Z');
    // The magnitude of INT16_MIN, 32768, does not fit an int16_t, which makes it the hardest star
    // width. The text fills bytes 0 to 19998, the NUL takes 19999, and 20000 must stay untouched.
    // The temporary pack lives until the call has returned, so its span stays valid.
    size_t n = format_into(
        big.data(), 20000, "%99999999999d|%.99999999s|%*s",
        FormatPack<int16_t, const char*, int16_t, const char*>(1, "x", INT16_MIN, "y").span());
    EXPECT_EQ(n, 19999u);
    EXPECT_EQ(big[19999], '\0');
    EXPECT_EQ(big[20000], 'Z');
}

TEST_F(Format, HostileFormatsStayInBounds) {
    const char* hostile[] = {"%",
                             "%%%",
                             "%l",
                             "%ll",
                             "%.",
                             "%*",
                             "%.*",
                             "%#-+ 0",
                             "%n",
                             "%p%f%e",
                             "%lld",
                             "%*.*ld",
                             "%s%s%s%s%s%s%s%s"};
    for (const char* f : hostile) {
        char out[16];
        // One 16-bit argument is supplied, so formats with several conversions also run out of
        // arguments.
        size_t n = format_into(out, sizeof out, f, FormatPack<int16_t>(3).span());
        EXPECT_LT(n, sizeof out) << f;
        EXPECT_EQ(std::strlen(out), n) << f;
    }
}

// Random formats over the conversion alphabet with random arguments: always bounded, terminated.
TEST_F(Format, RandomFormatsStayInBounds) {
    // The fixed seed repeats the same sequence of formats in each run, so a failure can be
    // reproduced.
    std::mt19937 random(20261222);
    // The repeated % makes conversions start more often. The array's size counts its closing NUL,
    // hence the - 1 where a character is picked.
    const char alphabet[] = "%%%-+ 0#*.lhdiuxXocsq19a";
    const FormatArg args[] = {FormatArg(int16_t{-5}), FormatArg(INT32_MIN), FormatArg('c'),
                              FormatArg("text"), FormatArg(static_cast<const char*>(nullptr))};
    for (int round = 0; round < 3000; ++round) {
        std::string format;
        for (int i = random() % 24; i > 0; --i)
            format += alphabet[random() % (sizeof alphabet - 1)];
        char out[64];
        std::memset(out, 'Z', sizeof out);
        // Capacities run from 1 to 40, below the 64 bytes of out, so out[capacity] exists and can
        // serve as the guard byte.
        size_t capacity = 1 + random() % 40;
        // Passing the first 1 to 5 arguments also covers formats that want more than they get.
        size_t used = 1 + random() % 5;
        size_t n = format_into(out, capacity, format.c_str(), FormatArgs(args, used));
        ASSERT_LT(n, capacity) << format;
        ASSERT_EQ(std::strlen(out), n) << format;
        ASSERT_EQ(out[capacity], 'Z') << format;
    }
}

TEST_F(Format, OutputBufferAppendsAndCutsAtItsEnd) {
    format_text("Hello, %s", "Ann");
    format_text("! %d", int16_t{7});
    EXPECT_STREQ(output_buffer, "Hello, Ann! 7");
    // output_end points at the terminator, which is where the next append begins.
    EXPECT_EQ(output_end, output_buffer + std::strlen(output_buffer));

    std::string line(1000, 'x');
    // Together with the 13 characters already there this asks for 20013, enough to fill the
    // buffer, so the end must stop on its last byte, the terminator's.
    for (int i = 0; i < 20; ++i)
        format_text("%s", line.c_str());
    EXPECT_EQ(output_end, output_buffer + OUTPUT_BUFFER_SIZE - 1);
    EXPECT_EQ(*output_end, '\0');
    format_text("more");
    EXPECT_EQ(output_end, output_buffer + OUTPUT_BUFFER_SIZE - 1);

    clear_output();
    EXPECT_STREQ(output_buffer, "");
    EXPECT_EQ(output_end, output_buffer);
}

// A caller that moved output_end out of the buffer must not make the next append write outside.
TEST_F(Format, OutputEndOutsideTheBufferFallsBackToTheText) {
    format_text("abc");
    // Made through an integer, as a stray pointer would be: the compiler need not see it.
    output_end = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(output_buffer) +
                                         OUTPUT_BUFFER_SIZE + 100);
    // The append must find its place from the terminated text in the buffer: "def" lands right
    // after "abc" and output_end is not used as given.
    format_text("def");
    EXPECT_STREQ(output_buffer, "abcdef");
}

} // namespace
