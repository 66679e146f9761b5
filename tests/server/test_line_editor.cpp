// The terminal line assembler and editor: line ends, editing, echo and escape sequences, with
// every case also fed split at each position and byte by byte.
#include "server/line_editor.h"
#include "server/terminal_encoder.h"

#include <gtest/gtest.h>

namespace bbs::server {
namespace {

// Feeds raw terminal bytes to a LineEditor and compares the lines, echo and signals that come out
// with expected values. feed_pieces makes a fresh editor, runs the pieces through it in order and
// sorts the collected events by kind into a Typed, so the same bytes cut in other places must give
// the same result. A table of cases drives the first test, while later ones use an editor directly
// where event order or a setting changed midway matters. The last test covers the output side,
// where TerminalEncoder completes line ends and converts CP437 to UTF-8.
struct Typed {
    std::vector<std::string> lines;
    std::string echo;
    // Keeps the order among the signals but not their place between lines and echo. A test that
    // needs that order has to compare the raw events.
    std::vector<EditEvent::Kind> signals; // interrupt, redisplay, cursor_report
    std::vector<std::string> reports;
};

// The editor lives for the whole call, so half an escape sequence or a CR whose LF is still to
// come carries over into the next piece. The pieces are views, and their bytes must outlive the
// call.
Typed feed_pieces(const std::vector<std::string_view>& pieces, size_t limit, bool utf8,
                  bool echo = true) {
    LineEditor editor;
    editor.set_limit(limit);
    editor.set_utf8(utf8);
    editor.set_echo(echo);
    Typed typed;
    std::vector<EditEvent> events;
    for (std::string_view piece : pieces)
        editor.feed(piece, events);
    for (const EditEvent& e : events) {
        if (e.kind == EditEvent::line)
            typed.lines.push_back(e.text);
        else if (e.kind == EditEvent::echo)
            typed.echo += e.text;
        else
            typed.signals.push_back(e.kind);
        // A cursor report lands in both lists: signals shows its place among the other keys,
        // reports its text.
        if (e.kind == EditEvent::cursor_report) typed.reports.push_back(e.text);
    }
    return typed;
}

// The members with defaults come last, so a row may stop after echo. A UTF-8 row has to write out
// the limit as well to reach the final member.
struct Case {
    const char* name;
    // May hold a NUL, in which case the row passes the length itself, since a plain literal would
    // end at the first one.
    std::string bytes;
    std::vector<std::string> lines;
    // In the terminal's own encoding: a UTF-8 é is echoed as C3 A9 while the line holds 82. One
    // erased character shows as "\b \b".
    std::string echo;
    size_t limit = 127;
    bool utf8 = false;
};

// Literals are broken after a hex escape where the next character is a hex digit, as "\x08c" would
// read as one escape. In the burst row, with limit 3, d rings and e is silent; the erase removes
// c, x fits, y rings again and z is silent, which leaves abx.
const std::vector<Case> cases = {
    {"cr lf is one line end", "abc\r\n", {"abc"}, "abc\r\n"},
    {"cr nul is one line end", std::string("abc\r\0def\r\0", 10), {"abc", "def"}, "abc\r\ndef\r\n"},
    {"lone cr and lone lf", "abc\rdef\n", {"abc", "def"}, "abc\r\ndef\r\n"},
    {"empty lines", "\r\n\r\n\n\r", {"", "", "", ""}, "\r\n\r\n\r\n\r\n"},
    {"lf cr is two line ends", "a\n\rb\r", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
    {"backspace and delete erase",
     "ab\x08"
     "c\x7f\x7f"
     "d\r",
     {"d"},
     "ab\b \bc\b \b\b \bd\r\n"},
    {"erasing an empty line shows nothing",
     "\x08\x7f"
     "a\r",
     {"a"},
     "a\r\n"},
    {"ctrl-u erases the line", "abc\x15xy\r", {"xy"}, "abc\b \b\b \b\b \bxy\r\n"},
    {"control bytes are dropped",
     "a\tb\x01\x07"
     "c\x1d\r",
     {"abc"},
     "abc\r\n"},
    {"arrow keys are dropped",
     "\x1b[A"
     "a\x1bOB"
     "b\x1b[1;5C"
     "c\r",
     {"abc"},
     "abc\r\n"},
    {"a lone escape drops only itself", "\x1bx\r", {"x"}, "x\r\n"},
    {"the limit rings the bell once a burst", "abcde\r", {"abc"}, "abc\a\r\n", 3},
    {"an erase or a line end starts a new burst",
     "abcde\x08xyz\rabcd\r",
     {"abx", "abc"},
     "abc\a\b \bx\a\r\nabc\a\r\n",
     3},
    {"cp437 bytes stay themselves", "caf\x82\r", {"caf\x82"}, "caf\x82\r\n"},
    {"utf-8 is taken to cp437", "caf\xc3\xa9\r", {"caf\x82"}, "caf\xc3\xa9\r\n", 127, true},
    {"a character without cp437 form becomes a question mark",
     "a\xe2\x82\xac"
     "b\r",
     {"a?b"},
     "a?b\r\n",
     127,
     true},
    {"a line of characters without cp437 form is taken back at enter",
     "\xe2\x82\xac\r\xe2\x82\xac\xe2\x82\xac\rx\r",
     {"x"},
     "?\b \b??\b \b\b \bx\r\n",
     127,
     true},
    {"real question marks stay, beside a replacement too",
     "?\r?\xe2\x82\xac\r",
     {"?", "??"},
     "?\r\n??\r\n",
     127,
     true},
    {"what is left after an erase decides",
     "\xe2\x82\xac\x08?\r\xe2\x82\xac"
     "a\x08\r",
     {"?"},
     "?\b \b?\r\n?a\b \b\b \b",
     127,
     true},
    {"broken utf-8 is dropped",
     "a\xc3"
     "b\xff"
     "c\r",
     {"abc"},
     "abc\r\n",
     127,
     true},
    {"utf-8 counts characters against the limit",
     "\xc3\xa9\xc3\xa9\xc3\xa9\r",
     {"\x82\x82"},
     "\xc3\xa9\xc3\xa9\a\r\n",
     2,
     true},
};

TEST(LineEditor, AssemblesAndEditsLinesSplitAtEveryPosition) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Typed whole = feed_pieces({c.bytes}, c.limit, c.utf8);
        EXPECT_EQ(whole.lines, c.lines);
        EXPECT_EQ(whole.echo, c.echo);
        // Runs up to and including size(), so the first and last splits contain an empty piece,
        // which must change nothing. For "abc\r\n" the split at 4 parts the CR from its LF.
        for (size_t at = 0; at <= c.bytes.size(); ++at) {
            std::string_view bytes(c.bytes);
            Typed split = feed_pieces({bytes.substr(0, at), bytes.substr(at)}, c.limit, c.utf8);
            EXPECT_EQ(split.lines, c.lines) << "split at " << at;
            EXPECT_EQ(split.echo, c.echo) << "split at " << at;
        }
        std::vector<std::string_view> singles;
        for (size_t i = 0; i < c.bytes.size(); ++i)
            singles.push_back(std::string_view(c.bytes).substr(i, 1));
        // One split cuts a three-byte character in one place; single bytes cut it in both at once.
        EXPECT_EQ(feed_pieces(singles, c.limit, c.utf8).lines, c.lines) << "byte by byte";
    }
}

TEST(LineEditor, KeysTypedPastTheLimitOneByOneRingTheBellOnce) {
    // A peer that keeps typing and never reads: the echo stays the size of the line.
    LineEditor editor;
    editor.set_limit(8);
    std::vector<EditEvent> events;
    // Every key is a feed of its own, so the burst must be remembered between calls: eight keys
    // are echoed, the ninth rings and the other 99,991 add nothing.
    for (int i = 0; i < 100000; ++i)
        editor.feed("k", events);
    std::string echo;
    for (const EditEvent& e : events)
        echo += e.text;
    EXPECT_EQ(echo, "kkkkkkkk\a");
    editor.set_echo(false); // a password prompt: no echo, and still one bell
    // The same editor goes on without an Enter, and its bell has already rung. The one expected
    // below is therefore a new one, so changing these settings must start a new burst.
    editor.set_limit(2);
    events.clear();
    editor.feed(std::string(1000, 'p'), events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "\a");
}

TEST(LineEditor, PasswordsAreNotEchoed) {
    Typed typed = feed_pieces({"s3cr\x08"
                               "et\r\n"},
                              64, false, false);
    // The erase still takes the r away with echo off, and neither the typing nor the erasing is
    // shown.
    EXPECT_EQ(typed.lines, std::vector<std::string>{"s3cet"});
    EXPECT_EQ(typed.echo, "\r\n");
    // Not shown, so not taken back: the password is what CP437 holds of it.
    LineEditor editor;
    editor.set_utf8(true);
    editor.set_echo(false);
    std::vector<EditEvent> events;
    editor.feed("\xe2\x82\xac\r", events);
    // Compared as raw events because the order counts: the line end is echoed before the line is
    // delivered. With echo on, the table expects no line from these bytes.
    EXPECT_EQ(events, (std::vector<EditEvent>{{EditEvent::echo, "\r\n"}, {EditEvent::line, "?"}}));
}

TEST(LineEditor, ReportsControlKeysAndCursorPosition) {
    Typed typed = feed_pieces({"a\x03"
                               "b\x18\x12\x1b[24;80R"
                               "c\r"},
                              127, false);
    // Ctrl-C (03) and Ctrl-X (18) both interrupt, Ctrl-R (12) asks for a redisplay, and ESC
    // [24;80R is the cursor position.
    EXPECT_EQ(typed.signals,
              (std::vector<EditEvent::Kind>{EditEvent::interrupt, EditEvent::interrupt,
                                            EditEvent::redisplay, EditEvent::cursor_report}));
    EXPECT_EQ(typed.reports, std::vector<std::string>{"24;80"});
    EXPECT_EQ(typed.lines, std::vector<std::string>{"abc"}); // the keys leave the line alone
}

TEST(LineEditor, AnOverlongEscapeSequenceIsAbandoned) {
    std::string hostile = "\x1b[" + std::string(5000, '1') + "x\r";
    Typed typed = feed_pieces({hostile}, 10, false);
    ASSERT_EQ(typed.lines.size(), 1u);
    // Digits that follow the point of giving up may count as typed text, so the length is checked
    // and not the content.
    EXPECT_LE(typed.lines[0].size(), 10u);
    EXPECT_TRUE(typed.reports.empty());
}

TEST(LineEditor, HostileBytesNeverYieldControlBytesOrLongLines) {
    // Every byte value, in several orders, split into small pieces: lines stay within the
    // limit and never carry a control byte.
    std::string all;
    // The factors 1, 3, 5 and 7 are odd, so each round meets all 256 values once, in a different
    // order.
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b)
            all.push_back(static_cast<char>((b * (2 * round + 1)) & 0xFF));
    for (bool utf8 : {false, true}) {
        std::vector<std::string_view> pieces;
        for (size_t i = 0; i < all.size(); i += 7)
            pieces.push_back(std::string_view(all).substr(i, 7));
        for (const std::string& line : feed_pieces(pieces, 20, utf8).lines) {
            EXPECT_LE(line.size(), 20u);
            // Where char is signed, CP437 bytes from 80 up are negative and would pass for control
            // bytes without the cast.
            for (char c : line)
                EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F);
        }
    }
}

TEST(TerminalEncoder, MakesLineEndsWholeAndConvertsForUtf8) {
    struct Out {
        std::vector<std::string> chunks;
        bool utf8;
        std::string expected;
    };
    const std::vector<Out> outs = {
        {{"a\rb"}, false, "a\r\nb"},
        {{"a\r\nb"}, false, "a\r\nb"},
        {{"a\r", "\nb"}, false, "a\r\nb"}, // the LF of a pair arriving later is not doubled
        {{"\r\r"}, false, "\r\n\r\n"},
        {{"a\nb"}, false, "a\nb"},
        {{"\x82\xc9\xcd"}, false, "\x82\xc9\xcd"},
        {{"\x82\xc9", "\xcd\x1b[0m"}, true, "\xc3\xa9\xe2\x95\x94\xe2\x95\x90\x1b[0m"},
    };
    for (const Out& o : outs) {
        // One encoder serves all chunks of a row. A CR at the end of a chunk gets its LF at once,
        // so the encoder must remember it and swallow an LF that opens the next chunk.
        TerminalEncoder encoder;
        encoder.set_utf8(o.utf8);
        std::string out;
        for (const std::string& chunk : o.chunks)
            encoder.encode(chunk, out);
        EXPECT_EQ(out, o.expected) << o.chunks[0];
    }
}

} // namespace
} // namespace bbs::server
