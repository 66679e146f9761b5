// The screen pager's count of the rows output takes, and where it says a full screen ends.
#include "server/screen_pager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace bbs::server {
namespace {

// Feeds text to a ScreenPager and checks how many of its bytes fit() lets through before a full
// screen has to wait for a key. The rows counted carry over from one fit() to the next until key()
// starts a new screen, so each table case and each random round builds a pager of its own. On
// 80x24 a screen is 23 rows, which leaves the bottom one for the prompt. lines(23) makes such a
// screen in 151 bytes: ten rows of 6 and thirteen of 7.
std::string lines(int n, const char* end = "\r") {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "row " + std::to_string(i) + end;
    return text;
}

struct Case {
    const char* what;
    int columns, rows;
    std::vector<std::string> pieces; // given one after another
    size_t fits_of_last;             // what fit() says of the last piece
};

TEST(ScreenPager, StopsWhereTheFirstRowSinceTheKeyWouldScrollAway) {
    const std::string wide(80, 'w');
    // The expected values are bytes of the last piece. In "the cut waits" the 4 is the colour
    // sequence, which still passes, while the "n" behind it is held. A line of 80 and its CR are
    // 81 bytes and one row, so 22 more fill the screen; a line of 81 takes two rows and leaves
    // room for 21. The 7 is the clear and home sequences together. The other erase is 3 bytes and
    // keeps the count: 20 rows and 3 make 23.
    const std::vector<Case> cases{
        {"23 rows and the prompt's own on 24", 80, 24, {lines(23) + "next"}, lines(23).size()},
        {"exactly a screen: nothing held yet", 80, 24, {lines(23)}, lines(23).size()},
        {"the cut waits for what would be shown", 80, 24, {lines(23), "\x1b[0mnext"}, 4},
        {"CR LF is one row", 80, 24, {lines(23, "\r\n") + "next"}, lines(23, "\r\n").size()},
        {"a lone LF is a row", 80, 24, {lines(23, "\n") + "next"}, lines(23, "\n").size()},
        {"counted across pieces", 80, 24, {lines(10), lines(13) + "x"}, lines(13).size()},
        {"a line of 80 fills its row",
         80,
         24,
         {wide + "\r" + lines(22) + "x"},
         81 + lines(22).size()},
        {"a line of 81 wraps onto two",
         80,
         24,
         {wide + "w\r" + lines(21) + "x"},
         82 + lines(21).size()},
        {"the window's width", 40, 24, {wide + "\r" + lines(21) + "x"}, 81 + lines(21).size()},
        {"the window's height", 80, 10, {lines(9) + "x"}, lines(9).size()},
        {"unknown size: 80x24", 0, 0, {lines(23) + "x"}, lines(23).size()},
        {"no such size: 80x24", 65535, 65535, {lines(23) + "x"}, lines(23).size()},
        {"an erased screen starts afresh",
         80,
         24,
         {lines(20), "\x1b[2J\x1b[H" + lines(23) + "x"},
         7 + lines(23).size()},
        {"another erase does not",
         80,
         24,
         {lines(20), "\x1b[J" + lines(3) + "x"},
         3 + lines(3).size()},
        {"too small a window is never paged", 80, 2, {lines(100)}, lines(100).size()},
    };
    for (const Case& c : cases) {
        ScreenPager pager;
        pager.set_window(c.columns, c.rows);
        size_t fits = 0;
        // Results for the earlier pieces are overwritten; those pieces are there to bring the
        // pager to the state the last one meets.
        for (const std::string& piece : c.pieces)
            fits = pager.fit(piece);
        EXPECT_EQ(fits, c.fits_of_last) << c.what;
    }
}

TEST(ScreenPager, EscapeSequencesAndBackspacesTakeNoRoom) {
    ScreenPager pager;
    std::string row;
    for (int i = 0; i < 30; ++i)
        row += "\x1b[1;3" + std::to_string(i % 8) + "mab\b\b";
    row += "\r"; // 60 printed, 60 taken back, 210 bytes of colour: one row
    std::string text;
    // No window was set, and the pager is expected to count as on 80x24: 23 rows fit and the "x"
    // is held.
    for (int i = 0; i < 23; ++i)
        text += row;
    EXPECT_EQ(pager.fit(text + "x"), text.size());
}

TEST(ScreenPager, AKeyStartsAFreshScreenAndNonStopLastsUntilOne) {
    ScreenPager pager;
    const std::string screen = lines(23);
    EXPECT_EQ(pager.fit(screen + "x"), screen.size());
    pager.key();
    EXPECT_EQ(pager.fit(screen + "x"), screen.size()) << "a screenful again after the key";
    pager.non_stop();
    EXPECT_EQ(pager.fit(lines(100)), lines(100).size());
    pager.key();
    EXPECT_EQ(pager.fit(screen + "x"), screen.size()) << "the next display pauses again";
    // Clears the rows just counted, so that the last check depends on the setting alone.
    pager.key();
    pager.set_on(false);
    EXPECT_EQ(pager.fit(lines(100)), lines(100).size()) << "the account's setting";
}

// Where the screen fills does not depend on how the output was cut into pieces.
TEST(ScreenPager, TheCutIsTheSameHoweverTheOutputIsSplit) {
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(15);
    // Drawn byte by byte, the escape's parts come out whole, broken off or out of order, mixed
    // with tabs, backspaces and a byte beyond ASCII.
    const std::string alphabet = "ab \r\n\t\b\x1b[2J;31m\x07\xb0";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int i = 0; i < 600; ++i)
            text += alphabet[random() % alphabet.size()];
        ScreenPager whole;
        whole.set_window(20, 6);
        size_t expected = whole.fit(text);
        ScreenPager pieces;
        pieces.set_window(20, 6);
        // If no piece is cut, the result stays the whole length, which is also what fit() gives
        // for a text that fits.
        size_t at = 0, cut = text.size();
        while (at < text.size()) {
            // Pieces of 1 to 7 bytes can end in the middle of an escape sequence or between CR and
            // LF, so the pager has to remember where it was.
            size_t length = std::min<size_t>(1 + random() % 7, text.size() - at);
            size_t fits = pieces.fit(std::string_view(text).substr(at, length));
            // A piece of 7 bytes at offset 40 of which 3 fit puts the cut at 43. Feeding stops
            // there, as the whole text was measured up to its first cut too.
            if (fits < length) {
                cut = at + fits;
                break;
            }
            at += length;
        }
        ASSERT_EQ(cut, expected) << testing::PrintToString(text);
    }
}

} // namespace
} // namespace bbs::server
