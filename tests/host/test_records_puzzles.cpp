// The shipped puzzle list: every record obeys the puzzle rules the game relies on.
#include "records/layout.h"
#include "records/record_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// Each entry of breaks is an index into phrase where a space ends a board line; 0 marks an unused
// entry.
struct Puzzle {
    int32_t number;
    std::string phrase, category;
    int16_t breaks[4];
};

std::string data_dir() {
    // Without the variable the path is relative, so the test must then be started in the source
    // directory.
    const char* source = std::getenv("ZINNOW_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/data/";
}

std::vector<Puzzle> load_shipped() {
    records::Layout layout;
    std::string error;
    EXPECT_TRUE(records::load_layout(data_dir() + "TRAVEKPZ.layout", layout, error)) << error;
    std::ifstream in(data_dir() + "puzzles.txt");
    EXPECT_TRUE(in.good());
    std::vector<Puzzle> puzzles;
    // The fixed offsets below follow the layout: 4 bytes of number, 76 of phrase up to 80, 21 of
    // category up to 101 and 8 of breaks make 109.
    std::vector<unsigned char> record(109);
    std::string line;
    // Skipped lines are counted too, so a message names the real line of the text file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        EXPECT_TRUE(records::line_to_record(layout, line, record.data(), error))
            << "line " << number << ": " << error;
        Puzzle p{};
        std::memcpy(&p.number, record.data(), 4);
        // The string ends at the first NUL, so this depends on the field being terminated.
        p.phrase = reinterpret_cast<const char*>(record.data() + 4);
        p.category = reinterpret_cast<const char*>(record.data() + 80);
        std::memcpy(p.breaks, record.data() + 101, 8);
        puzzles.push_back(p);
    }
    return puzzles;
}

bool capitals_and_spaces(const std::string& text) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
    // Reading text[i - 1] needs no check for i = 0, because a leading space was refused above.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(std::isupper(static_cast<unsigned char>(text[i])) ||
              (text[i] == ' ' && text[i - 1] != ' ')))
            return false;
    return true;
}

// The board's lines: split at the spaces that line_breaks name, and nowhere else.
std::vector<std::string> board_lines(const Puzzle& p, std::string& problem) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Three breaks make at most four lines. For "STRAIGHT LINE" a break of 8 gives STRAIGHT, and
    // the rest starts at 9.
    for (int i = 0; i < 3 && p.breaks[i] > 0; ++i) {
        auto at = static_cast<size_t>(p.breaks[i]);
        if (at <= start || at >= p.phrase.size() || p.phrase[at] != ' ') {
            problem = "line break " + std::to_string(at) + " is not a space after the last";
            return {};
        }
        lines.push_back(p.phrase.substr(start, at - start));
        start = at + 1;
    }
    lines.push_back(p.phrase.substr(start));
    // One less than the lines is the number of breaks used, so all later entries must be 0. With
    // 18, 0, 5, 0 the loop stops after one break and entry 2 is reported.
    for (size_t i = lines.size() - 1; i < 4; ++i)
        if (p.breaks[i] != 0) problem = "line break " + std::to_string(i) + " should be 0";
    return lines;
}

TEST(ShippedPuzzles, EveryPuzzleFollowsTheRules) {
    std::vector<Puzzle> puzzles = load_shipped();
    // Guards against an empty or shortened list, on which the loop would pass without checking
    // much.
    ASSERT_GE(puzzles.size(), 1000u);
    std::set<std::string> phrases, categories;
    for (size_t i = 0; i < puzzles.size(); ++i) {
        const Puzzle& p = puzzles[i];
        SCOPED_TRACE(std::to_string(p.number) + " " + p.phrase);
        EXPECT_EQ(p.number, static_cast<int32_t>(i + 1)) << "numbers run densely from 1";
        EXPECT_TRUE(capitals_and_spaces(p.phrase));
        EXPECT_TRUE(capitals_and_spaces(p.category));
        EXPECT_LE(p.category.size(), 20u);
        EXPECT_LE(p.phrase.size(), 75u);
        EXPECT_TRUE(phrases.insert(p.phrase).second) << "the phrase comes twice";
        categories.insert(p.category);
        std::string problem;
        std::vector<std::string> lines = board_lines(p, problem);
        // On a bad break board_lines returns no lines, so the length checks below pass and this
        // one alone reports it.
        EXPECT_EQ(problem, "");
        EXPECT_LE(lines.size(), 4u);
        for (const std::string& line : lines)
            EXPECT_LE(line.size(), 18u) << line;
    }
    EXPECT_GE(categories.size(), 20u);
}

} // namespace
