// Message files and description files: the parser's escapes and errors, options, file names.
#include "bbscore/bbscore.h"
#include "bbscore/mcv.h"
#include "bbscore/mdf.h"
#include "testhost/test_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Startup faults arrive through a plain function pointer, so they are gathered in this
// namespace-level vector, which SetUp empties for each test.
std::vector<std::string> faults;
void collect(const char* line) {
    faults.emplace_back(line);
}

// A scratch data directory with the host's message store pointed at it.
class DataDir : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zinnow-msg-XXXXXX").string();
        // mkdtemp writes the name it chose over the X characters, so it needs the string's own
        // writable buffer, and dir_ is copied after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        set_data_directory(dir_.c_str());
        faults.clear();
        // The host remembers the first fault apart from the sink, so both the vector and that
        // memory need clearing.
        clear_startup_faults();
        set_startup_fault_sink(collect);
    }
    // Open message files and the data directory are global state. They are released before the
    // directory is deleted, so the next test does not start with a current file or a path from
    // this one.
    void TearDown() override {
        close_all_messages();
        set_startup_fault_sink(nullptr);
        set_data_directory(nullptr);
        fs::remove_all(dir_);
    }
    void put(const std::string& name, const std::string& text) {
        // Binary mode keeps \r\n and bytes above 0x7F as the test wrote them. The temporary stream
        // closes at the end of the statement, so the file is complete before anything opens it.
        std::ofstream(fs::path(dir_) / name, std::ios::binary) << text;
    }
    std::string dir_;
};

TEST(McvParser, EntriesAndEscapes) {
    // The sample starts with a UTF-8 byte order mark, which must be skipped, and with a comment
    // whose braces must not open a text.
    McvResult r = parse_mcv("\xEF\xBB\xBF# comment {not a text}\n"
                            "4 PLAY_KEY {}\n"
                            "7\tWHEEL_SLOTS\n  {8}   # trailing comment\n"
                            "16 TITLE {\\e[1mHi \\x41\\x7e\\r\\n\\t\\b\\\\\\{\\}# kept}\n"
                            "17 MENU {\n"
                            "  (P)lay\r\n"
                            "  (X)it\n"
                            "}\n"
                            "60 FRAME {\xE2\x95\x94\xE2\x95\x90\xC3\xA9}\n");
    ASSERT_TRUE(r.ok()) << r.error_line << ": " << r.error;
    ASSERT_EQ(r.entries.size(), 5u);
    EXPECT_EQ(r.entries[0].text, "");
    EXPECT_EQ(r.entries[1].number, 7);
    EXPECT_EQ(r.entries[1].name, "WHEEL_SLOTS");
    EXPECT_EQ(r.entries[1].text, "8");
    EXPECT_EQ(r.entries[1].line, 3);
    // Escapes are resolved while parsing: \e becomes byte 0x1B and \x41 becomes A. Escaped braces
    // are plain text, and a # inside a text starts no comment.
    EXPECT_EQ(r.entries[2].text, "\x1B[1mHi A~\r\n\t\b\\{}# kept");
    // Both \r\n and \n are stored as a single \r, and the break before the closing brace is kept.
    EXPECT_EQ(r.entries[3].text, "  (P)lay\r  (X)it\r"); // the break after '{' is dropped
    // Three UTF-8 characters of 3, 3 and 2 bytes shrink to one byte each.
    EXPECT_EQ(r.entries[4].text, "\xC9\xCD\x82");        // typed as UTF-8, stored as CP437
    EXPECT_EQ(r.entries[4].line, 10);
}

TEST(McvParser, ErrorsNameTheLineAndTheRule) {
    struct Case {
        const char* text;
        int line;
        const char* rule; // a part of the message
    };
    // An unterminated text is reported at the line that opened it, here 2, not at the end of the
    // file. A forgotten closing brace is usually noticed sooner, at the next '{', and that message
    // names the opening line as well. Duplicates are reported at the second use and point back to
    // the first.
    const Case cases[] = {
        {"1 A {x}\n2 B {open\n\n", 2, "unterminated text"},
        {"1 A {x\n2 B {y}\n", 2, "'{' inside the text opened at line 1"},
        {"1 A {\\q}", 1, "unknown escape \\q"},
        {"1 A {x}\n\n1 B {y}", 3, "entry 1 defined twice (first at line 1)"},
        {"1 A {x}\n2 A {y}", 2, "name A used twice (first at line 1)"},
        {"1 A {\\x4}", 1, "\\x needs two hexadecimal digits"},
        {"1 A {\\xG1}", 1, "\\x needs two hexadecimal digits"},
        {"1 A {\\x00}", 1, "\\x00 would end the text"},
        {"1 A {\xE2\x82\xAC}", 1, "character U+20AC has no CP437 form"},
        {"1 A {\xE2\x98\xBA}", 1, "U+263A has no CP437 form"}, // control picture stays refused
        {"1 A {\xC3}", 1, "invalid UTF-8"},
        {"1 A {\xC0\xAF}", 1, "invalid UTF-8"}, // overlong '/'
        {"A {x}", 1, "expected an entry number"},
        {"10000 A {x}", 1, "entry number above 9999"},
        {"1 {x}", 1, "expected a name"},
        {"1 lower {x}", 1, "expected a name"},
        {"1 A x}", 1, "expected '{' after entry 1 A"},
        {"1 A {x}}", 1, "'}' outside a text"},
        {"1 A {x\\", 1, "unterminated text"},
    };
    for (const Case& c : cases) {
        McvResult r = parse_mcv(c.text);
        EXPECT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error_line, c.line) << c.text << " -> " << r.error;
        EXPECT_NE(r.error.find(c.rule), std::string::npos) << c.text << " -> " << r.error;
        // On an error even the good entries before it are dropped, so a caller never gets half a
        // file.
        EXPECT_TRUE(r.entries.empty());
    }
    // The length 9 is given explicitly because a string built from the bare literal would end at
    // the NUL.
    McvResult nul = parse_mcv(std::string("1 A {a\0b}", 9));
    EXPECT_NE(nul.error.find("NUL byte"), std::string::npos) << nul.error;
}

TEST(McvParser, TextsAreBounded) {
    // The limit is inclusive: MAX_MESSAGE_TEXT characters still parse and one more is refused.
    std::string longest = "1 A {" + std::string(MAX_MESSAGE_TEXT, 'x') + "}";
    EXPECT_TRUE(parse_mcv(longest).ok());
    std::string longer = "1 A {" + std::string(MAX_MESSAGE_TEXT + 1, 'x') + "}";
    EXPECT_NE(parse_mcv(longer).error.find("text longer than"), std::string::npos);
}

// Every prefix of a valid file must parse or fail cleanly (a fuzz-style sweep over truncation).
TEST(McvParser, TruncatedFilesFailCleanly) {
    std::string file = "7 W {8}\n16 T {\\e[1m\xE2\x95\x94\\x41\n}\n";
    // The cuts run from the empty file to the whole one, and on the way fall inside an escape,
    // inside a three-byte character and between a number and its name.
    for (size_t i = 0; i <= file.size(); ++i) {
        McvResult r = parse_mcv(file.substr(0, i));
        EXPECT_TRUE(r.ok() || (r.error_line >= 1 && !r.error.empty())) << i;
    }
}

// Random byte changes to a valid file: the parser answers entries or one error, never more.
TEST(McvParser, MutatedFilesFailCleanly) {
    const std::string file = "# c\n7 W {8}\n16 T {\\e[1m\xE2\x95\x94\\x41\n\\{}\n";
    // These are bytes the parser reacts to: braces, backslash, comment sign, line breaks and
    // pieces of UTF-8 characters. About half of the edits use them, the others take an arbitrary
    // byte.
    const char interesting[] = "{}\\x#\n\r 0Az\xE2\x80\xC3";
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text = file;
        for (int edits = 1 + random() % 3; edits > 0; --edits) {
            // The position may be one past the last byte. Nothing can be replaced there, so such
            // an edit becomes an insertion.
            size_t at = random() % (text.size() + 1);
            char c = random() % 2 ? interesting[random() % (sizeof interesting - 1)]
                                  : static_cast<char>(random());
            if (random() % 2 && at < text.size())
                text[at] = c;
            else
                text.insert(at, 1, c);
        }
        McvResult r = parse_mcv(text);
        if (r.ok()) {
            // Texts are handed out as C strings, so a NUL inside one would silently cut it.
            for (const McvEntry& e : r.entries)
                ASSERT_EQ(e.text.find('\0'), std::string::npos);
        } else {
            ASSERT_GE(r.error_line, 1);
            ASSERT_FALSE(r.error.empty());
            ASSERT_TRUE(r.entries.empty());
        }
        // The description parser gets the same damaged bytes. It may refuse them, but must then
        // name a line.
        MdfResult m = parse_mdf(text);
        ASSERT_TRUE(m.ok() || m.error_line >= 1);
    }
}

TEST_F(DataDir, OpenUseCloseAndTexts) {
    // Both files define entry 16, so the text found under that number shows which file is current.
    put("ONE.MCV", "16 TITLE {Zinnow! %s\\r}\n5 CLIENT_KEY {PLAYER}\n");
    put("TWO.MCV", "16 TITLE {Second}\n");
    MessageFile* one = open_messages("ONE.MCV");
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(option_text(5), "PLAYER");
    // A number the file does not have gives an empty text and not a null pointer, so the result
    // can be used directly.
    EXPECT_STREQ(message_text(99), "");
    MessageFile* two = open_messages("TWO.MCV");
    ASSERT_NE(two, nullptr);
    EXPECT_STREQ(message_text(16), "Second"); // opening makes it current
    use_messages(one);
    clear_output();
    // The entry is looked up in the current file and its text serves as the format: %s takes
    // "4.01" and the \r from the escape passes through.
    format_message(16, "4.01");
    EXPECT_STREQ(output_buffer, "Zinnow! 4.01\r");
    close_messages(one);
    EXPECT_STREQ(message_text(16), ""); // no current file after closing it
    use_messages(one);                  // a closed handle is never used again
    EXPECT_STREQ(message_text(16), "");
    // Closing the first file leaves the second one's handle and texts intact.
    use_messages(two);
    EXPECT_STREQ(message_text(16), "Second");
    EXPECT_TRUE(faults.empty());
    EXPECT_STREQ(first_startup_fault(), "");
}

// Format warnings have their own sink and so their own vector; they are not startup faults and
// must not mix with them.
std::vector<std::string> format_warnings;
void collect_format_warning(const char* line) {
    format_warnings.emplace_back(line);
}

// A sysop's typo in a message shows "?" and the warning names the file and the entry, whether
// the module formats the entry itself or passes its text on as a format.
TEST_F(DataDir, MismatchedMessageNamesItsEntry) {
    put("SPIN.MCV", "66 SPIN {Spin: %d points}\n67 OTHER {%ld}\n");
    ASSERT_NE(open_messages("SPIN.MCV"), nullptr);
    format_warnings.clear();
    reset_format_warnings();
    set_format_warning_sink(collect_format_warning);
    clear_output();
    // %d meets a text argument here, so the conversion shows "?" and the words around it stay.
    format_message(66, "500");
    // format_text is given just the text, no number, so the entry named in the warning has to be
    // found from that text.
    format_text(message_text(67), "x");
    // The fixture's TearDown resets the fault sink but not this one, so the test unhooks it
    // itself.
    set_format_warning_sink(nullptr);
    EXPECT_STREQ(output_buffer, "Spin: ? points?");
    ASSERT_EQ(format_warnings.size(), 2u);
    // rfind with position 0 can match at the very start alone, which makes this a test for a
    // prefix.
    EXPECT_EQ(format_warnings[0].rfind("format warning: SPIN.MCV entry 66: ", 0), 0u)
        << format_warnings[0];
    EXPECT_EQ(format_warnings[1].rfind("format warning: SPIN.MCV entry 67: ", 0), 0u)
        << format_warnings[1];
}

TEST_F(DataDir, FileFaultsNameFileAndLine) {
    put("BAD.MCV", "1 A {x}\n\n1 B {y}\n");
    EXPECT_EQ(open_messages("BAD.MCV"), nullptr);
    EXPECT_STREQ(first_startup_fault(), "BAD.MCV:3: entry 1 defined twice (first at line 1)");
    EXPECT_EQ(open_messages("MISSING.MCV"), nullptr);
    // The name is refused for its form, so the fault differs from that of a file that cannot be
    // opened.
    EXPECT_EQ(open_messages("../BAD.MCV"), nullptr);
    ASSERT_EQ(faults.size(), 3u);
    EXPECT_EQ(faults[1].rfind("MISSING.MCV: cannot be opened", 0), 0u) << faults[1];
    EXPECT_EQ(faults[2], "../BAD.MCV: not a plain file name");
    // The first fault is kept while later ones still reach the sink, because the first is most
    // often the cause of the rest.
    EXPECT_STREQ(first_startup_fault(), "BAD.MCV:3: entry 1 defined twice (first at line 1)");
    clear_startup_faults();
    EXPECT_STREQ(first_startup_fault(), "");
}

TEST_F(DataDir, NumericOptions) {
    put("OPT.MCV", "7 SLOTS {8}\n8 STEP { -5 }\n9 BONUS {\n100\n}\n"
                   "10 WORD {ten}\n11 BIG {99999999999}\n12 EMPTY {}\n14 ROUNDS {300}\n");
    ASSERT_NE(open_messages("OPT.MCV"), nullptr);
    EXPECT_EQ(numeric_option(7, 1, 32767), 8);
    EXPECT_EQ(numeric_option(8, -10, 10), -5);
    EXPECT_EQ(numeric_option(9, 0, 32767), 100);
    EXPECT_TRUE(faults.empty());

    struct Case {
        int16_t n, min, max;
        const char* fault;
    };
    // The faults quote the text as written, so even 99999999999, too big for 32 bits, appears in
    // full. Option 13 has no entry, so its fault carries no line number.
    const Case cases[] = {
        {10, 0, 10, "OPT.MCV:6: option 10 (WORD) is not a number: \"ten\""},
        {11, 0, 10, "OPT.MCV:7: option 11 (BIG) is 99999999999, outside 0..10"},
        {12, 0, 10, "OPT.MCV:8: option 12 (EMPTY) is not a number: \"\""},
        {14, 1, 99, "OPT.MCV:9: option 14 (ROUNDS) is 300, outside 1..99"},
        {13, 1, 99, "OPT.MCV: option 13 is missing"},
    };
    for (const Case& c : cases) {
        faults.clear();
        // A bad or missing option gives the minimum, so the caller still gets a value within its
        // range and the fault goes to the sink.
        EXPECT_EQ(numeric_option(c.n, c.min, c.max), c.min) << c.n;
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_EQ(faults[0], c.fault);
    }
    close_all_messages();
    faults.clear();
    // With no current file the answer is again the minimum, though 7 had a good value before the
    // files were closed.
    EXPECT_EQ(numeric_option(7, 1, 5), 1);
    EXPECT_EQ(faults.size(), 1u); // no message file open
}

TEST_F(DataDir, DataPathAcceptsPlainNamesOnly) {
    char out[4096];
    ASSERT_NE(data_path("TRAVEK.MCV", out, sizeof out), nullptr);
    EXPECT_EQ(std::string(out), dir_ + "/TRAVEK.MCV");
    // The rule looks at the name alone, not at where it would lead: "x..y" is refused for its two
    // dots, and a backslash is refused like a slash.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/etc/passwd", "a\\b", "x..y"})
        EXPECT_EQ(data_path(bad, out, sizeof out), nullptr) << bad;
    EXPECT_EQ(data_path(nullptr, out, sizeof out), nullptr);
    char small[8];
    // A path that does not fit gives null instead of a shortened path, which could name another
    // file.
    EXPECT_EQ(data_path("TRAVEK.MCV", small, sizeof small), nullptr); // does not fit
}

TEST(MdfParser, KeyValueLines) {
    // Blanks around key and value and the \r of a \r\n are trimmed. A # starts a comment at the
    // beginning of a line but is kept inside a value.
    MdfResult r = parse_mdf("# about\r\ndisplay_name =  Zinnow! \xC3\xA9 #1 \r\n\nauthor=x\n");
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_NE(r.find("display_name"), nullptr);
    EXPECT_EQ(*r.find("display_name"), "Zinnow! \x82 #1");
    EXPECT_EQ(*r.find("author"), "x");
    // A missing key gives null, which a caller can tell apart from a key with an empty value.
    EXPECT_EQ(r.find("missing"), nullptr);

    struct Case {
        const char* text;
        int line;
        const char* rule;
    };
    // Values go through the same conversion to CP437 as message texts, and a raw escape byte is
    // refused, so a title cannot carry terminal codes.
    const Case cases[] = {{"a = 1\nno equals sign\n", 2, "expected key = value"},
                          {"a = 1\na = 2\n", 2, "key a given twice"},
                          {"bad key = 1", 1, "a key is"},
                          {"k = \xE2\x82\xAC", 1, "no CP437 form"},
                          {"k = \x1B[1m", 1, "control code"}};
    for (const Case& c : cases) {
        MdfResult bad = parse_mdf(c.text);
        EXPECT_EQ(bad.error_line, c.line) << c.text;
        EXPECT_NE(bad.error.find(c.rule), std::string::npos) << c.text << " -> " << bad.error;
    }
}

TEST_F(DataDir, ModuleTitle) {
    put("GAME.MDF", "display_name = Zinnow!\n");
    put("NONAME.MDF", "author = someone\n");
    put("BROKEN.MDF", "display_name\n");
    EXPECT_STREQ(module_title("GAME.MDF"), "Zinnow!");
    // A description without a display name is valid: the title is empty and no fault is recorded.
    EXPECT_STREQ(module_title("NONAME.MDF"), "");
    EXPECT_TRUE(faults.empty());
    EXPECT_STREQ(module_title("BROKEN.MDF"), "");
    EXPECT_STREQ(first_startup_fault(), "BROKEN.MDF:1: expected key = value");
    EXPECT_STREQ(module_title("NONE.MDF"), "");
    // The broken file and the missing one add a fault each; both still give an empty title instead
    // of null.
    EXPECT_EQ(faults.size(), 2u);
}

// The shipped message and description files must load, with options in their ranges.
TEST_F(DataDir, ShippedFilesLoad) {
    // TearDown deletes dir_, the scratch directory, so pointing the store at the source tree does
    // not put the shipped files at risk.
    set_data_directory((bbs::test::TestHost::source_dir() / "data").c_str());
    ASSERT_NE(open_messages("TRAVEK.MCV"), nullptr) << first_startup_fault();
    EXPECT_STRNE(module_title("TRAVEK.MDF"), "");
    // The value is not needed: a missing, malformed or out-of-range option would record a fault,
    // which the next check would find.
    numeric_option(14, 1, 99);
    EXPECT_STREQ(first_startup_fault(), "");
}

} // namespace
