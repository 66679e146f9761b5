// The filter that takes ANSI control sequences out of a plain terminal's output, every case also
// fed split at each position and byte by byte.
#include "server/escape_filter.h"
#include "server/terminal_encoder.h"

#include <gtest/gtest.h>

namespace bbs::server {
namespace {

// Feeds byte strings to an EscapeFilter and compares what is left. filter_pieces sends all its
// pieces through one filter and collects the output in one string, so a sequence begun in one
// piece has to be finished in a later one. The table covers the kinds of sequence; the other tests
// cover the length limits, every byte value with a TerminalEncoder behind the filter, and
// switching the filter on and off.
std::string filter_pieces(const std::vector<std::string_view>& pieces) {
    EscapeFilter filter;
    filter.set_on(true);
    std::string out;
    for (std::string_view piece : pieces)
        filter.filter(piece, out);
    return out;
}

struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
};

// Some literals are broken after \x1b because a hex escape takes in every hex digit that follows,
// so "\x1b7b" would be read as one number. In the broken CSI case, \x82 cannot belong to the
// sequence: "\x1b[1;" is dropped and the character itself is kept.
const std::vector<Case> cases = {
    {"text passes", "Hello, world.\r\n", "Hello, world.\r\n"},
    {"sgr colours", "\x1b[1;33mGold\x1b[0m coins", "Gold coins"},
    {"csi with private parameters", "a\x1b[?25lb\x1b[2J\x1b[H", "ab"},
    {"csi with an intermediate", "a\x1b[1 qb", "ab"},
    {"esc and one byte",
     "a\x1b"
     "7b\x1b"
     "8c\x1b"
     "cd\x1bMe",
     "abcde"},
    {"esc with intermediates", "a\x1b(Bb\x1b#8c", "abc"},
    {"osc ended by bel", "a\x1b]0;title\x07z", "az"},
    {"osc ended by st", "a\x1b]2;title\x1b\\z", "az"},
    {"dcs apc pm sos", "a\x1bP1$q\x1b\\b\x1b_x\x1b\\c\x1b^y\x1b\\d\x1bXz\x1b\\e", "abcde"},
    {"an escape inside a string starts a new sequence", "a\x1b]0;t\x1b[31mb", "ab"},
    {"cp437 characters are no c1 controls", "\x9b\x90\x9d\x80\xdb", "\x9b\x90\x9d\x80\xdb"},
    {"cp437 after a lone escape stays", "a\x1b\x82z", "a\x82z"},
    {"a character ends a broken csi", "a\x1b[1;\x82z", "a\x82z"},
    {"line ends inside a sequence still act", "a\x1b[1\r\nmb", "a\r\nb"},
    {"can and sub abandon a sequence",
     "a\x1b[1\x18"
     "b\x1b]x\x1a"
     "c",
     "abc"},
    {"escape escape", "a\x1b\x1b[0mb", "ab"},
    {"del inside a sequence is ignored", "a\x1b[1\x7fmb", "ab"},
    {"a trailing escape waits", "abc\x1b", "abc"},
};

TEST(EscapeFilter, RemovesSequencesSplitAtEveryPosition) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filter_pieces({c.bytes}), c.expected);
        // Both ends are included, so an empty piece before or after the text is tried as well.
        for (size_t at = 0; at <= c.bytes.size(); ++at) {
            std::string_view bytes(c.bytes);
            EXPECT_EQ(filter_pieces({bytes.substr(0, at), bytes.substr(at)}), c.expected)
                << "split at " << at;
        }
        std::vector<std::string_view> singles;
        for (size_t i = 0; i < c.bytes.size(); ++i)
            singles.push_back(std::string_view(c.bytes).substr(i, 1));
        EXPECT_EQ(filter_pieces(singles), c.expected) << "byte by byte";
    }
}

TEST(EscapeFilter, OverlongSequencesAreAbandonedAndTextResumes) {
    std::string csi = "\x1b[" + std::string(5000, '1') + "mafter";
    std::string out = filter_pieces({csi});
    // Once MAX_CONTROL is reached the filter gives the sequence up and the remaining digits come
    // out as text, with 10 bytes of slack in the bound. The final m is then text too, hence
    // "mafter".
    EXPECT_LE(out.size(), 5000u - EscapeFilter::MAX_CONTROL + 10);
    EXPECT_TRUE(out.ends_with("mafter"));
    // This string has no terminator, so without MAX_STRING the filter would swallow everything
    // that follows, "after" included.
    std::string osc = "\x1b]0;" + std::string(100000, 'x') + "after";
    out = filter_pieces({osc});
    EXPECT_LE(out.size(), 100000u - EscapeFilter::MAX_STRING + 10);
    EXPECT_TRUE(out.ends_with("after"));
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(EscapeFilter, NoEscapeSurvivesAnyBytesInCp437OrUtf8) {
    // Every byte value in several orders, split into small pieces, then the terminal's form.
    std::string all;
    // The multiplier is odd, so each round holds every byte value exactly once in another order:
    // round 1 begins 1, 4, 7. Eight rounds make 2048 bytes.
    for (int round = 0; round < 8; ++round)
        for (int b = 0; b < 256; ++b)
            all.push_back(static_cast<char>((b * (2 * round + 1) + round) & 0xFF));
    for (bool utf8 : {false, true}) {
        EscapeFilter filter;
        filter.set_on(true);
        TerminalEncoder encoder;
        encoder.set_utf8(utf8);
        std::string out;
        // Filter and encoder both live across the pieces of five, so sequences cut by a boundary
        // are tested as well.
        for (size_t i = 0; i < all.size(); i += 5) {
            std::string plain;
            filter.filter(std::string_view(all).substr(i, 5), plain);
            encoder.encode(plain, out);
        }
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << "utf8 " << utf8;
        if (utf8) {
            // The filter lets a bare \x9b pass as a CP437 character, so it is up to the encoder
            // not to turn it into U+009B, which is c2 9b in UTF-8.
            EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos); // no C1 CSI either
        }
    }
}

TEST(EscapeFilter, OffPassesEverythingAndASwitchStartsAfresh) {
    EscapeFilter filter;
    std::string out;
    // A filter starts switched off, so the sequence passes untouched.
    filter.filter("\x1b[31mred", out);
    EXPECT_EQ(out, "\x1b[31mred");
    filter.set_on(true);
    out.clear();
    filter.filter("a\x1b[3", out); // half a sequence when the user turns colours on
    filter.set_on(false);
    filter.set_on(true);
    // Switching off and on has forgotten the open "\x1b[3", so "1m" is plain text. With the old
    // state kept, it would have completed the sequence and left only "ab".
    filter.filter("1mb", out);
    EXPECT_EQ(out, "a1mb");
}

} // namespace
} // namespace bbs::server
