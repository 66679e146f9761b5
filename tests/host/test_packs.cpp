// Puzzle packs read line by line, imported into and exported from a real puzzle file, and the
// progress line of long data-file work under a clock the test moves.
#include "common/scratch_dir.h"
#include "data_tool_fixture.h"
#include "records/data_tool.h"
#include "records/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace data_tool_test;

TEST(PackLine, FitsOrNamesTheRuleItBreaks) {
    struct Case {
        const char* line;
        const char* problem; // "" : fits
        // A break is the offset of the blank at which a line ends, and 0 means unused. In LOOK
        // BEFORE YOU LEAP the first 15 characters make line one, so the break is 15. Four lines
        // need at most three breaks.
        int16_t breaks[3];
    };
    // The phrase of 37 single letters shows why total length is not enough: 18 columns hold 9
    // letters with their blanks, so four lines take 36 and the last letter is left over. Words are
    // never split, so a single word of 19 characters fails too.
    const Case cases[] = {
        {"PROVERB\tLOOK BEFORE YOU LEAP", "", {15, 0, 0}},
        {"PHRASE\tA", "", {0, 0, 0}},
        // 18 characters exactly stay on one line; one more moves the last word down.
        {"PHRASE\tABCDEFGHI JKLMNOPQ", "", {0, 0, 0}},
        {"PHRASE\tABCDEFGHI JKLMNOPQR", "", {9, 0, 0}},
        // Four full lines of 18: the longest phrase there is.
        {"TWO WORDS\tAAAAAAAAAAAAAAAAAA BBBBBBBBBBBBBBBBBB CCCCCCCCCCCCCCCCCC DDDDDDDDDDDDDDDDDD",
         "",
         {18, 37, 56}},
        {"PHRASE\tA B C D E F G H I J K L M N O P Q R S T U V W X Y Z A B C D E F G H I J K",
         "does not fit 4 lines of 18",
         {}},
        {"PHRASE\tAAAAAAAAAAAAAAAAAAA", "does not fit 4 lines of 18", {}},
        {"PROVERB LOOK BEFORE YOU LEAP", "no TAB", {}},
        {"PROVERB\tLOOK\tLEAP", "more than one TAB", {}},
        {"\tLOOK BEFORE YOU LEAP", "the category is empty", {}},
        {"PROVERB\t", "the phrase is empty", {}},
        {"PROVERB\tLOOK\x1b[2J", "the phrase holds the control byte 0x1B", {}},
        {"PRO\x7FVERB\tLOOK", "the category holds the control byte 0x7F", {}},
        {"PROVERB\tLOOK \xFF", "the phrase holds the control byte 0xFF", {}},
        {"proverb\tLOOK", "the category is not capitals", {}},
        {"ABCDEFGHIJKLMNOPQRSTU\tLOOK", "at most 20 characters", {}},
        {"PROVERB\tLook before", "not capitals and single spaces", {}},
        {"PROVERB\tLOOK  BEFORE", "not capitals and single spaces", {}},
        {"PROVERB\t LOOK", "not capitals and single spaces", {}},
        {"PROVERB\tLOOK ", "not capitals and single spaces", {}},
        {"PROVERB\tDON'T LOOK", "not capitals and single spaces", {}},
    };
    for (const Case& c : cases) {
        records::PackPuzzle puzzle;
        // An empty answer means the line was accepted and puzzle is filled; otherwise the answer
        // is the broken rule in words.
        std::string problem = records::read_pack_line(c.line, puzzle);
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "") << c.line;
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(puzzle.breaks[i], c.breaks[i]) << c.line << " break " << i;
            // The record has room for a fourth break, which must stay 0 because no phrase has a
            // fifth line.
            EXPECT_EQ(puzzle.breaks[3], 0) << c.line;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos)
                << c.line << " gave \"" << problem << "\"";
        }
    }
}

// Each test works on a real, empty puzzle file in its own scratch directory. The layout is read
// when the fixture is constructed, so it is ready when SetUp creates the file.
class Pack : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = test_common::make_scratch_dir("packs");
        file = dir / "TRAVEKPZ.DAT";
        records::ToolReport created = records::create_file(file, layout);
        ASSERT_TRUE(created.ok) << joined(created);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The text stands in for the pack file, and the source name is what the reports print before a
    // line number. The options are a copy, so the caller's object keeps its own values.
    records::ToolReport import(const std::string& text, records::ToolOptions options = {}) {
        std::istringstream in(text);
        options.pack = true;
        options.source = "my.pack";
        return records::import_file(file, layout, in, options);
    }
    // With pack set the export has category and phrase as a pack line does; without it come all
    // the fields of the record, including its number and breaks.
    std::string exported(bool pack) {
        std::ostringstream out;
        records::ToolOptions options;
        options.pack = pack;
        records::ToolReport report = records::export_file(file, layout, out, options);
        EXPECT_TRUE(report.ok) << joined(report);
        return out.str();
    }
    // Comments and blank lines are dropped so that the comparisons depend on the records alone.
    std::string records_of(const std::string& text) {
        std::istringstream in(text);
        std::string line, body;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#') body += line + "\n";
        return body;
    }

    records::Layout layout = shipped_layout("TRAVEKPZ.layout");
    fs::path dir, file;
};

TEST_F(Pack, ImportsNumberedAfterTheFileAndExportsTheSameFormBack) {
    ASSERT_TRUE(import("# my first pack\r\nPROVERB\tLOOK BEFORE YOU LEAP\r\n\r\n").ok);
    // Numbering goes on after the record already in the file, while the report counts what this
    // import added: 2, not 3.
    records::ToolReport second =
        import("FOOD\tAPPLE PIE\nPLACE\tTHE NORTH POLE AND THE SOUTH POLE\n");
    ASSERT_TRUE(second.ok) << joined(second);
    EXPECT_EQ(second.records, 2);
    // The fields are number, phrase, category and four breaks. THE NORTH POLE AND is exactly 18
    // characters, so the third record breaks at 18.
    EXPECT_EQ(records_of(exported(false)),
              "1\tLOOK BEFORE YOU LEAP\tPROVERB\t15\t0\t0\t0\n"
              "2\tAPPLE PIE\tFOOD\t0\t0\t0\t0\n"
              "3\tTHE NORTH POLE AND THE SOUTH POLE\tPLACE\t18\t0\t0\t0\n");
    std::string pack = exported(true);
    EXPECT_EQ(records_of(pack), "PROVERB\tLOOK BEFORE YOU LEAP\nFOOD\tAPPLE PIE\n"
                                "PLACE\tTHE NORTH POLE AND THE SOUTH POLE\n");
    // The export read back in place of the records gives the same file.
    std::string before = exported(false);
    records::ToolOptions replace;
    // Without this the import would be refused, because the file already holds these phrases.
    // Replacing starts the numbers at 1 again and works the breaks out afresh, which is why the
    // two exports can be equal.
    replace.replace = true;
    ASSERT_TRUE(import(pack, replace).ok);
    EXPECT_EQ(exported(false), before);
}

TEST_F(Pack, ListsEveryBadLineAndChangesNothing) {
    ASSERT_TRUE(import("PROVERB\tLOOK BEFORE YOU LEAP\n").ok);
    std::string text = "FOOD\tAPPLE PIE\n"
                       "FOOD APPLE TART\n"
                       "PROVERB\tLOOK BEFORE YOU LEAP\n"
                       "FOOD\tAPPLE PIE\n";
    for (int i = 0; i < 30; ++i)
        text += "FOOD\t\n";
    records::ToolReport report = import(text);
    EXPECT_FALSE(report.ok);
    std::string lines = joined(report);
    EXPECT_NE(lines.find("my.pack line 2: no TAB"), std::string::npos) << lines;
    EXPECT_NE(lines.find("my.pack line 3: the file already holds the phrase"), std::string::npos);
    EXPECT_NE(lines.find("my.pack line 4: the phrase is on line 1 too"), std::string::npos);
    // All of them, not the first twenty.
    EXPECT_NE(lines.find("my.pack line 34: the phrase is empty"), std::string::npos) << lines;
    EXPECT_NE(lines.find("is unchanged"), std::string::npos);
    EXPECT_EQ(records_of(exported(true)), "PROVERB\tLOOK BEFORE YOU LEAP\n");
}

TEST_F(Pack, DryRunChecksAgainstTheFileAndLeavesIt) {
    records::ToolOptions dry;
    dry.dry_run = true;
    records::ToolReport good = import("FOOD\tAPPLE PIE\nFOOD\tCHERRY PIE\n", dry);
    EXPECT_TRUE(good.ok) << joined(good);
    // The count is what would have been imported; the export below shows that the file is still
    // empty.
    EXPECT_EQ(good.records, 2);
    EXPECT_NE(joined(good).find("dry run: 2 records would be imported"), std::string::npos);
    EXPECT_EQ(records_of(exported(true)), "");
    ASSERT_TRUE(import("FOOD\tAPPLE PIE\n").ok);
    // A dry run also compares with the records in the file, so it finds the same duplicate a real
    // import would.
    records::ToolReport twice = import("FOOD\tAPPLE PIE\n", dry);
    EXPECT_FALSE(twice.ok);
    EXPECT_NE(joined(twice).find("line 1: the file already holds the phrase"), std::string::npos);
}

TEST_F(Pack, NeedsThePuzzleLayout) {
    // This layout parses, but its one number field leaves no place for a phrase or a category.
    // import_file is called directly because the fixture's helper would pass the puzzle layout.
    records::Layout scores;
    std::string error;
    ASSERT_TRUE(
        records::parse_layout("record 8\nfield number int32 0\nkey 0 number\n", scores, error))
        << error;
    std::istringstream in("FOOD\tAPPLE PIE\n");
    records::ToolOptions options;
    options.pack = true;
    records::ToolReport report = records::import_file(file, scores, in, options);
    EXPECT_FALSE(report.ok);
    EXPECT_NE(joined(report).find("a pack needs the puzzle file's layout"), std::string::npos);
}

// A clock the test moves by hand.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    records::Progress::Clock clock() {
        // The function keeps a pointer to this object, so the clock must outlive the Progress that
        // uses it and must not be moved meanwhile.
        return [this] { return now; };
    }
};

// What was written to a stream, for the drawn line.
struct Captured {
    Captured() : file(std::tmpfile()) {}
    ~Captured() { std::fclose(file); }
    // The stream is read to its end, which leaves the position there, so what Progress writes next
    // is appended and each call returns everything drawn so far.
    std::string text() {
        std::fflush(file);
        std::rewind(file);
        std::string all;
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
            all += static_cast<char>(c);
        return all;
    }
    std::FILE* file;
};

TEST(Progress, ShowsCountRateShareAndTimeLeft) {
    FakeClock time;
    // Without a stream nothing is drawn, but line() and summary() can still be asked for.
    records::Progress progress("importing", nullptr, time.clock());
    progress.set_total(1000);
    time.now += 2s;
    // The first number counts records, the second is the position within the total. 5000 records
    // in 2 s are 2500/s, 250 of 1000 is 25%, and the other 750 take three times as long again: 6
    // s.
    progress.update(5000, 250);
    EXPECT_EQ(progress.line(), "importing 5000 records, 2500/s, 25%, 0:06 left");
    time.now += 6s;
    progress.update(20000, 1000);
    EXPECT_EQ(progress.line(), "importing 20000 records, 2500/s, 100%, 0:00 left");
    EXPECT_EQ(progress.summary(), "20000 records in 8.0 s, 2500/s");

    // Time counts from construction, so the 8 s already on the clock do not matter: 7200 records
    // in an hour are 2/s. Without a total there is no share or time left.
    records::Progress unknown("checking", nullptr, time.clock());
    time.now += 1h;
    unknown.update(7200, 7200);
    EXPECT_EQ(unknown.line(), "checking 7200 records, 2/s");
    // Once a total is known, half done in one hour leaves one more, which is long enough for the
    // form with hours.
    unknown.set_total(14400);
    unknown.update(7200, 7200);
    EXPECT_EQ(unknown.line(), "checking 7200 records, 2/s, 50%, 1:00:00 left");
}

TEST(Progress, RedrawsOneLineAFewTimesASecondAndClearsIt) {
    FakeClock time;
    Captured terminal;
    {
        records::Progress progress("exporting", terminal.file, time.clock());
        progress.set_total(100);
        progress.update(1, 1); // nothing yet: a short job draws no line
        EXPECT_EQ(terminal.text(), "");
        time.now += 100ms;
        progress.update(50, 50);
        EXPECT_EQ(terminal.text(), "");
        // At 250 ms the line appears: 1000 records in a quarter second are 4000/s. The remaining
        // 0.25 s shows as 0:01, because time left is rounded up while work remains.
        time.now += 150ms;
        progress.update(1000, 50);
        EXPECT_EQ(terminal.text(), "\rexporting 1000 records, 4000/s, 50%, 0:01 left");
        // 249 ms after the last drawing is still too soon, so this update leaves the terminal as
        // it was.
        time.now += 249ms;
        progress.update(1001, 51);
        EXPECT_EQ(terminal.text(), "\rexporting 1000 records, 4000/s, 50%, 0:01 left");
        // The clock now stands at 2.25 s, and 1002 / 2.25 gives 445/s. That line has 45 characters
        // against 46 before, so one blank is added to cover the old last letter.
        time.now += 1751ms;
        progress.update(1002, 99);
        // The shorter line blanks the rest of the longer one.
        EXPECT_EQ(terminal.text(), "\rexporting 1000 records, 4000/s, 50%, 0:01 left"
                                   "\rexporting 1002 records, 445/s, 99%, 0:01 left ");
    }
    std::string all = terminal.text();
    // The text ends in a \r, so the search starts one character before it to find the \r that
    // opens the clearing. The 45 blanks match the length of the last line drawn.
    EXPECT_EQ(all.substr(all.rfind('\r', all.size() - 2)),
              "\r" + std::string(45, ' ') + "\r"); // the destructor takes the line away
    // No line break is ever written, so the progress display takes up one terminal line and leaves
    // none behind.
    EXPECT_EQ(all.find('\n'), std::string::npos);
}

} // namespace
