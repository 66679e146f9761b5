// Puzzle packs through the real bbshost: import, --dry-run, the errors of a bad pack, and an
// export read back into a fresh puzzle file.
#include "host_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace bbs::test {
namespace {

// Runs the data commands against a directory of the test's own and judges them by the text export
// of the puzzle file. SetUp seeds the data and keeps the export as shipped_, so a test can tell
// later whether an import added rows or left the file alone. Packs written by write() land in the
// directory the command runs on, which is why the arguments give them by bare name.
class PackCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string output;
        ASSERT_EQ(run_bbshost(host_.dir(), {"data", "seed"}, "", &output), 0) << output;
        shipped_ = exported("TRAVEKPZ.DAT");
    }
    void write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the whole text is on disk
        // before a command reads it. Binary mode keeps TAB, ESC and line ends as given.
        std::ofstream(host_.dir() / name, std::ios::binary) << text;
    }
    // The file's records in the text form, through the command.
    std::string exported(const std::string& file) {
        std::string output;
        // EXPECT, since an ASSERT cannot return from a function that yields a string. Each call
        // exports to the same out.txt, so callers keep the returned text and not the file.
        EXPECT_EQ(run_bbshost(host_.dir(),
                              {"data", "export", file, "--layout", "TRAVEKPZ", "--text", "out.txt"},
                              "", &output),
                  0)
            << output;
        return file_text(host_.dir() / "out.txt");
    }
    int bbshost(const std::vector<std::string>& args, std::string& output,
                const std::string& input = "") {
        return run_bbshost(host_.dir(), args, input, &output);
    }

    HostProcess host_;
    std::string shipped_;
};

TEST_F(PackCommands, DryRunThenImportAddsThePuzzlesAfterTheShippedOnes) {
    write("my.pack",
          "# my first pack\nFOOD\tQUINCE JELLY\nPLACE\tTHE NORTH POLE AND THE SOUTH POLE\n");
    std::string output;
    ASSERT_EQ(
        bbshost({"data", "import", "TRAVEKPZ.DAT", "--pack", "--text", "my.pack", "--dry-run"},
                output),
        0)
        << output;
    EXPECT_NE(output.find("dry run: 2 records would be imported"), std::string::npos) << output;
    EXPECT_EQ(exported("TRAVEKPZ.DAT"), shipped_);

    ASSERT_EQ(bbshost({"data", "import", "TRAVEKPZ.DAT", "--pack", "--text", "my.pack"}, output), 0)
        << output;
    EXPECT_NE(output.find("imported 2 records into"), std::string::npos) << output;
    EXPECT_NE(output.find(" records in "), std::string::npos) << output; // the summary's rate
    EXPECT_EQ(output.find('\r'), std::string::npos) << "no progress line off a terminal";
    std::string now = exported("TRAVEKPZ.DAT");
    // Fatal on a mismatch: the substr further down starts at shipped_.size() and would throw if
    // the new export were shorter.
    ASSERT_EQ(now.substr(0, shipped_.size()), shipped_);
    // With 102 line ends, two of them the header's, there would be 100 puzzles, and the new ones
    // would get numbers 101 and 102.
    size_t count = std::count(shipped_.begin(), shipped_.end(), '\n') - 2; // less the header
    EXPECT_EQ(now.substr(shipped_.size()),
              std::to_string(count + 1) + "\tQUINCE JELLY\tFOOD\t0\t0\t0\t0\n" +
                  std::to_string(count + 2) +
                  "\tTHE NORTH POLE AND THE SOUTH POLE\tPLACE\t18\t0\t0\t0\n");
    // Once more: both phrases are there already, so nothing is added.
    EXPECT_EQ(bbshost({"data", "import", "TRAVEKPZ.DAT", "--pack", "--text", "my.pack"}, output),
              1);
    EXPECT_NE(output.find("my.pack line 2: the file already holds the phrase"), std::string::npos)
        << output;
    EXPECT_EQ(exported("TRAVEKPZ.DAT"), now);
}

TEST_F(PackCommands, ABadPackNamesEveryLineAndChangesNothing) {
    write("bad.pack",
          "FOOD\tQUINCE JELLY\n"
          "FOOD APPLE TART\n"
          "FOOD\tA PHRASE MUCH TOO LONG FOR THE BOARD OF FOUR LINES OF EIGHTEEN LETTERS EACH\n"
          "FOOD\tQUINCE\x1b[2JJELLY\n"
          "FOOD\t\n");
    // The dry run comes first and the file is compared after each pass, so a change made by either
    // is caught in its own pass.
    for (bool dry : {true, false}) {
        std::vector<std::string> args{"data",   "import", "TRAVEKPZ.DAT",
                                      "--pack", "--text", "bad.pack"};
        if (dry) args.push_back("--dry-run");
        std::string output;
        EXPECT_EQ(bbshost(args, output), 1) << output;
        for (const char* line :
             {"bad.pack line 2: no TAB", "bad.pack line 3: the phrase does not fit 4 lines of 18",
              "bad.pack line 4: the phrase holds the control byte 0x1B",
              "bad.pack line 5: the phrase is empty", "is unchanged"})
            EXPECT_NE(output.find(line), std::string::npos) << line << " in\n" << output;
        EXPECT_EQ(output.find("line 1:"), std::string::npos) << output;
        EXPECT_EQ(exported("TRAVEKPZ.DAT"), shipped_);
    }
}

TEST_F(PackCommands, AnExportedPackImportsIntoTheSamePuzzles) {
    std::string output;
    ASSERT_EQ(bbshost({"data", "export", "TRAVEKPZ.DAT", "--pack", "--text", "all.pack"}, output),
              0)
        << output;
    std::string pack = file_text(host_.dir() / "all.pack");
    ASSERT_NE(pack.find("PROVERB\tLOOK BEFORE YOU LEAP\n"), std::string::npos) << pack;
    ASSERT_EQ(bbshost({"data", "create", "COPY.DAT", "--layout", "TRAVEKPZ"}, output), 0) << output;
    // From standard input this time.
    ASSERT_EQ(bbshost({"data", "import", "COPY.DAT", "--pack"}, output, pack), 0) << output;
    std::string copy = exported("COPY.DAT"), original = exported("TRAVEKPZ.DAT");
    // The comparison starts at the first line end, so the first header line may differ between the
    // two files while the rest, puzzle numbers included, must agree.
    EXPECT_EQ(copy.substr(copy.find('\n')), original.substr(original.find('\n')));
    // --replace over a file with puzzles numbers them from 1 again.
    ASSERT_EQ(bbshost({"data", "import", "COPY.DAT", "--pack", "--replace", "--text", "all.pack"},
                      output),
              0)
        << output;
    copy = exported("COPY.DAT");
    EXPECT_EQ(copy.substr(copy.find('\n')), original.substr(original.find('\n')));
}

} // namespace
} // namespace bbs::test
