// The shipped message file, description and document in play: prompts, default answers, a game
// and a sysop session as a terminal shows them. The two sessions are also written to
// <build>/transcripts/ for the project's transcript document.
#include "engine/player.h"
#include "module/dialogue.h"
#include "module_fixture.h"

#include "bbscore/mcv.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

using namespace module_test;

namespace {

// A transcript as a terminal leaves it: a backspace moves back and the next text overwrites.
std::string as_left_on_screen(const std::string& transcript) {
    std::string shown, line;
    size_t column = 0;
    for (char c : transcript + "\n") {
        if (c == '\n') {
            shown += line + "\n";
            line.clear();
            column = 0;
        } else if (c == '\b') {
            column -= column > 0 ? 1 : 0;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    return shown;
}

// The lines of a screen that an 80-column terminal would have to wrap (one byte, one column:
// the texts are CP437).
std::vector<std::string> lines_past_80(const std::string& transcript) {
    std::vector<std::string> wide;
    std::istringstream shown(as_left_on_screen(transcript));
    for (std::string line; std::getline(shown, line);)
        if (line.size() > 80) wide.push_back(line);
    return wide;
}

class RealMessages : public ModuleTest {
  protected:
    void SetUp() override {
        host.copy_data("TRAVEK.MCV");
        host.copy_data("TRAVEK.MDF");
        host.copy_data("TRAVEK.DOC");
        create_puzzle_file(host, six_puzzles());
        create_score_file(host);
        std::string error;
        ASSERT_TRUE(host.load_linked(_INIT__ZINNOW, &error)) << error;
    }

    // Runs the lines, keeping a transcript: each line typed after the prompt it answers.
    std::string session(int16_t ch, const std::vector<std::string>& lines) {
        std::string transcript = host.screen(ch);
        for (const std::string& line : lines) {
            transcript += line + "\n";
            host.line(ch, line);
            transcript += host.screen(ch);
        }
        return transcript;
    }

    void keep(const std::string& name, const std::string& transcript) {
        std::filesystem::path dir = TestHost::binary_dir() / "transcripts";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / name) << as_left_on_screen(transcript);
    }

    bool no_format_warning() const {
        for (const std::string& line : host.log())
            if (contains(line, "warning")) return false;
        return true;
    }
};

TEST_F(RealMessages, PromptsEndInABlankOrHideTheirDefault) {
    int16_t ch = host.open_terminal(TestHost::player("ALICE"));
    host.enter(ch, "Z");
    EXPECT_TRUE(host.screen(ch).ends_with("(I, T, P or X): "));
    host.line(ch, "P");
    EXPECT_TRUE(host.screen(ch).ends_with("? help [G]: "));
    EXPECT_EQ(player_of(ch)->pending_char, 'G');
    host.line(ch, "x");
    EXPECT_TRUE(host.screen(ch).ends_with("(y/N)? "));
    EXPECT_EQ(player_of(ch)->pending_char, 'N');
    host.line(ch, "");
    EXPECT_EQ(substate(ch), SS_PLAY_MENU);
    host.line(ch, "");
    EXPECT_EQ(substate(ch), SS_CONSONANT) << "an empty line at the play menu spins";
    EXPECT_EQ(player_of(ch)->pending_char, 0);
    EXPECT_TRUE(no_format_warning());
}

// The whole instructions document reaches the terminal, CR LF turned into single CRs.
TEST_F(RealMessages, TheInstructionsArePagedToTheEnd) {
    int16_t ch = player();
    std::string shown = say(ch, "I");
    EXPECT_TRUE(contains(shown, "How to play Zinnow!")) << shown.substr(0, 200);
    EXPECT_TRUE(contains(shown, "Good luck, and have fun!\n")) << shown;
    EXPECT_TRUE(shown.ends_with("Main menu (I, T, P, X or ? for help): "));
    EXPECT_GT(shown.size(), 3000u);
}

// A game of three rounds: one spin and call, a vowel, a wrong and two right solutions.
TEST_F(RealMessages, AWholeGameAsATerminalShowsIt) {
    int16_t ch = host.open_terminal(TestHost::player("ALICE"));
    host.enter(ch, "Z");
    std::string transcript = session(ch, {"P"});
    const std::map<std::string, std::string> by_category = {
        {"C1", "NO. 1 HIT"}, {"C2", "TEA FOR TWO"}, {"C3", "SALT AND PEPPER"},
        {"C4", "BLUE MOON"}, {"C5", "GOOD LUCK"},   {"C6", "OPEN DOOR"},
    };
    for (int round = 1; round <= 3; ++round) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(transcript, m,
                                      std::regex("Category: (C\\d)\n(?![\\s\\S]*Category:)")));
        std::string phrase = by_category.at(m[1]);
        std::vector<std::string> lines;
        if (round == 1)
            lines = {"G", "T", "V", "O", "R", "S " + phrase};
        else if (round == 2)
            lines = {"S THE WRONG ONE"};
        else
            lines = {"S", phrase};
        transcript += session(ch, lines);
    }
    transcript += session(ch, {"T", "X"});
    EXPECT_TRUE(contains(transcript, "The game is over.")) << transcript;
    EXPECT_TRUE(contains(transcript, "Thanks for playing Zinnow!")) << transcript;
    EXPECT_TRUE(no_format_warning());
    keep("game.txt", transcript);
}

// A sysop adds a puzzle with the category on the A line, lists the file, deletes with D 3 Y and
// clears the high scores.
TEST_F(RealMessages, ASysopSessionAsATerminalShowsIt) {
    int16_t ch = host.open_terminal(TestHost::sysop("SYSOP"));
    host.enter(ch, "Z");
    std::string transcript =
        session(ch, {"A SPORTS", "HOLE IN ONE", "", "", "x", "L", "", "D 3 Y", "x", "R", "Y", "X"});
    EXPECT_TRUE(contains(transcript, "Puzzle saved.")) << transcript;
    EXPECT_TRUE(contains(transcript, "Puzzle deleted.")) << transcript;
    EXPECT_TRUE(contains(transcript, "     7  SPORTS" + std::string(16, ' ') + "HOLE IN ONE"))
        << transcript;
    EXPECT_TRUE(contains(transcript, "The high-score table is empty again.")) << transcript;
    EXPECT_TRUE(no_format_warning());
    keep("sysop.txt", transcript);
}

// Regression: a wrong solution showed its answer after 40 characters of text on the same line,
// so any phrase of more than 40 characters wrapped; answers typed ahead on the line of their
// menu letter ("S phrase", "G T") put their reply behind a prompt of 33 to 43 characters, where
// a right solution, a letter called twice or a refused consonant wrapped too. Four full lines
// (75 characters), on both boards and in the sysop's delete prompt, must all fit 80 columns.
TEST(RealMessagesWide, EveryLineOfAGameWithFullPhrasesFits80Columns) {
    TestHost host;
    host.copy_data("TRAVEK.MCV");
    host.copy_data("TRAVEK.MDF");
    host.copy_data("TRAVEK.DOC");
    std::vector<Puzzle> puzzles;
    for (int32_t n = 1; n <= 8; ++n) { // a game needs six; each pass deletes one
        const std::string word(18, static_cast<char>('A' + n));
        puzzles.push_back({n, {word, word, word, word}, "A CATEGORY OF TWENTY"});
    }
    create_puzzle_file(host, puzzles);
    create_score_file(host);
    std::string error;
    ASSERT_TRUE(host.load_linked(_INIT__ZINNOW, &error)) << error;
    for (bool ansi : {false, true}) {
        auto account = TestHost::sysop("SYSOP");
        account.ansi = ansi;
        int16_t ch = host.open_terminal(account);
        host.enter(ch, "Z");
        std::string transcript = host.screen(ch);
        auto say = [&](const std::string& line) {
            host.line(ch, line);
            // What the user typed is theirs to wrap.
            transcript.append("\n").append(host.screen(ch));
        };
        for (const char* line : {"?", "P", "?", "G B", "G B", "C", "G CC", "D", "S NOT THIS ONE"})
            say(line);
        std::string phrase = player_of(ch)->puzzle.phrase;
        std::replace(phrase.begin(), phrase.end(), '\t', ' ');
        say("S " + phrase);
        for (const char* line : {"S", "WRONG AGAIN", "P", "V", "x", "Y", "D 1 Y", "x", "T"})
            say(line);
        EXPECT_TRUE(contains(transcript, "The answer was:")) << transcript;
        EXPECT_TRUE(contains(transcript, "Puzzle deleted.")) << transcript;
        EXPECT_EQ(lines_past_80(transcript), std::vector<std::string>{}) << transcript;
        host.hang_up(ch);
    }
}

// The listing's row is number, category and phrase: a phrase of up to 50 characters beside a
// full category fits 80 columns whole; a longer one is cut, with a marker, to end at column 80.
TEST(RealMessagesWide, ListingRowsFit80ColumnsAndMarkACutPhrase) {
    TestHost host;
    host.copy_data("TRAVEK.MCV");
    host.copy_data("TRAVEK.MDF");
    const std::string full(18, 'F'), fifty(50, 'H'), category = "A CATEGORY OF TWENTY";
    create_puzzle_file(host, {{1, {full, full, full, full}, category},
                              {2, {fifty}, category},
                              {3, {std::string(46, 'S'), std::string(10, 'T')}, "SHORT"}});
    create_score_file(host);
    std::string error;
    ASSERT_TRUE(host.load_linked(_INIT__ZINNOW, &error)) << error;
    int16_t ch = host.open_terminal(TestHost::sysop("SYSOP"));
    host.enter(ch, "Z");
    host.screen(ch);
    host.line(ch, "L");
    host.line(ch, "");
    std::string shown = as_left_on_screen(host.screen(ch));
    EXPECT_EQ(lines_past_80(shown), std::vector<std::string>{}) << shown;
    const std::string row_start = "     1  " + category + "  ";
    std::string cut = full + " " + full + " " + full.substr(0, 47 - 38) + "...";
    EXPECT_TRUE(contains(shown, row_start + cut + "\n")) << shown;
    EXPECT_TRUE(contains(shown, "     2  " + category + "  " + fifty + "\n")) << shown;
    // A cut that falls on the gap between two words leaves no blank before the marker.
    EXPECT_TRUE(contains(shown, "     3  SHORT" + std::string(15, ' ') + "  " +
                                    std::string(46, 'S') + "...\n"))
        << shown;
    for (const std::string& line : host.log())
        EXPECT_FALSE(contains(line, "warning")) << line;
}

// The argument kinds a format takes, one letter each: h a 16-bit number, l a 32-bit number, c a
// character, s a text ("*" widths take a 16-bit number).
std::string argument_kinds(const std::string& format) {
    std::string kinds;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (++i < format.size() && format[i] == '%') continue;
        bool is_long = false;
        for (; i < format.size(); ++i) {
            char c = format[i];
            if (c == '*')
                kinds += 'h';
            else if (c == 'l')
                is_long = true;
            else if (std::strchr("diuxXo", c)) {
                kinds += is_long ? 'l' : 'h';
                break;
            } else if (c == 'c' || c == 's') {
                kinds += c;
                break;
            }
        }
    }
    return kinds;
}

// What the module passes to each entry. An entry may leave trailing arguments unused (80 does
// not show its bonus of 0); a conversion beyond them, or of another kind, would print "?".
const std::map<int, std::string> arguments_passed = {
    {0, ""},      {16, "s"}, {17, ""},    {18, ""},    {19, ""},  {20, ""},   {21, ""},
    {22, ""},     {23, ""},  {24, "hss"}, {25, "hss"}, {26, "s"}, {27, "s"},  {28, ""},
    {29, ""},     {30, ""},  {31, ""},    {32, ""},    {33, "s"}, {34, "s"},  {35, "s"},
    {36, "hh"},   {37, "h"}, {38, "ss"},  {39, ""},    {40, ""},  {41, ""},   {42, ""},
    {43, ""},     {44, ""},  {45, "s"},   {46, ""},    {47, ""},  {48, ""},   {49, ""},
    {50, ""},     {51, ""},  {52, "s"},   {53, "sss"}, {54, "h"}, {55, "h"},  {56, "ssss"},
    {57, "ssss"}, {58, "c"}, {59, ""},    {60, ""},    {61, ""},  {62, "c"},  {63, ""},
    {64, ""},     {65, ""},  {66, "s"},   {67, ""},    {68, ""},  {69, "h"},  {70, "c"},
    {71, "c"},    {72, "c"}, {73, "hc"},  {74, "s"},   {75, ""},  {76, ""},   {77, ""},
    {78, ""},     {79, "s"}, {80, "s"},   {81, "s"},   {82, ""},  {83, "hs"}, {84, "h"},
    {85, ""},     {86, ""},  {87, "c"},   {88, "c"},   {89, ""},  {90, ""},   {94, ""},
};

// Prompts and the answer each gives an empty line (0: none).
const std::map<int, char> prompt_defaults = {
    {0, 'M'},  {17, 0},   {18, 0}, {19, 0},   {20, 0}, {30, 'N'}, {35, 0},
    {37, 0},   {39, 'Y'}, {45, 0}, {48, 'N'}, {51, 0}, {66, 0},   {76, 'G'},
    {77, 'G'}, {78, 0},   {84, 0}, {85, 'N'}, {94, 0},
};

TEST(ShippedMessages, EveryEntryTakesTheArgumentsTheModulePasses) {
    std::ifstream file(TestHost::source_dir() / "data" / "TRAVEK.MCV", std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    McvResult parsed = parse_mcv(bytes.str());
    ASSERT_TRUE(parsed.ok()) << parsed.error_line << ": " << parsed.error;
    std::map<int, std::string> texts;
    for (const McvEntry& entry : parsed.entries)
        texts[entry.number] = entry.text;
    for (const auto& [number, kinds] : arguments_passed) {
        ASSERT_TRUE(texts.count(number)) << "entry " << number << " is missing";
        std::string used = argument_kinds(texts[number]);
        EXPECT_TRUE(kinds.starts_with(used)) << "entry " << number << " takes " << used;
    }
    for (const auto& [number, answer] : prompt_defaults) {
        char last = texts[number].back();
        bool blank = std::strchr(" \t\r\n\v\f:\b", last) != nullptr;
        EXPECT_EQ(blank ? 0 : last, answer) << "entry " << number << " ends in " << last;
    }
    for (int option = 7; option <= 14; ++option)
        EXPECT_GT(std::stoi(texts.at(option)), 0) << "option " << option;
}

// The display attributes an ANSI terminal holds: bold, foreground and background (-1 default).
struct Attributes {
    bool bold = false;
    int fg = -1, bg = -1;
    bool operator==(const Attributes&) const = default;
};

// Applies one SGR parameter list ("1;34", "0;44", "" meaning 0).
void apply_sgr(Attributes& a, const std::string& parameters) {
    std::istringstream list(parameters.empty() ? "0" : parameters);
    for (std::string item; std::getline(list, item, ';');) {
        int code = item.empty() ? 0 : std::stoi(item);
        if (code == 0)
            a = Attributes{};
        else if (code == 1)
            a.bold = true;
        else if (code >= 30 && code <= 37)
            a.fg = code - 30;
        else if (code == 39)
            a.fg = -1;
        else if (code >= 40 && code <= 47)
            a.bg = code - 40;
        else if (code == 49)
            a.bg = -1;
    }
}

// Regression: a hidden tile drew its right side on a black background and its left side on the
// terminal's own, which showed as a black block on a light terminal. Every frame character of
// the four tile texts must be drawn alike, and each text must leave the defaults behind it.
TEST(ShippedMessages, EveryFrameCharacterOfTheTilesIsDrawnAlike) {
    std::ifstream file(TestHost::source_dir() / "data" / "TRAVEK.MCV", std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    McvResult parsed = parse_mcv(bytes.str());
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const std::string frame = "\xB3\xDA\xC4\xBF\xC0\xD9"; // CP437 box-drawing characters
    std::optional<Attributes> first;
    for (const McvEntry& entry : parsed.entries) {
        if (entry.number < 60 || entry.number > 63) continue;
        Attributes now;
        const std::string& t = entry.text;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '\x1b' && i + 1 < t.size() && t[i + 1] == '[') {
                size_t end = t.find('m', i);
                ASSERT_NE(end, std::string::npos) << entry.number;
                apply_sgr(now, t.substr(i + 2, end - i - 2));
                i = end;
            } else if (frame.find(t[i]) != std::string::npos) {
                if (!first) first = now;
                EXPECT_EQ(now, *first) << "entry " << entry.number << " at " << i;
            }
        }
        EXPECT_EQ(now, Attributes{}) << "entry " << entry.number << " leaves its colours on";
    }
    EXPECT_TRUE(first.has_value());
}

// The document's examples of categories are categories of the shipped puzzles.
TEST(ShippedDocument, NamesOnlyCategoriesTheShippedPuzzlesHave) {
    std::ifstream list(TestHost::source_dir() / "data/puzzles.txt");
    std::set<std::string> categories;
    for (std::string row; std::getline(list, row);) {
        std::istringstream fields(row);
        std::string number, phrase, category;
        if (std::getline(fields, number, '\t') && std::getline(fields, phrase, '\t') &&
            std::getline(fields, category, '\t'))
            categories.insert(category);
    }
    ASSERT_TRUE(categories.contains("PEOPLE"));
    std::ifstream doc_file(TestHost::source_dir() / "data/TRAVEK.DOC");
    std::string doc((std::istreambuf_iterator<char>(doc_file)), std::istreambuf_iterator<char>());
    std::replace(doc.begin(), doc.end(), '\r', ' ');
    std::replace(doc.begin(), doc.end(), '\n', ' ');
    std::smatch m;
    ASSERT_TRUE(std::regex_search(doc, m, std::regex("category of the phrase \\(([^)]*)\\)")));
    std::string named = m[1];
    std::regex word("[A-Z]{2,}");
    int count = 0;
    for (auto it = std::sregex_iterator(named.begin(), named.end(), word);
         it != std::sregex_iterator(); ++it, ++count)
        EXPECT_TRUE(categories.contains(it->str())) << it->str();
    EXPECT_GE(count, 3);
}

} // namespace
