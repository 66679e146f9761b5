// The sysop's puzzle list: pages of at most 50 entries in phrase order, the start text of the
// next page, the end of the list and the puzzles that are never listed.
#include "protocol_fixture.h"

#include <cstdio>

namespace protocol_test {
namespace {

// Splits a page's text into its TAB-terminated fields.
std::vector<std::string> fields(const std::string& page) {
    std::vector<std::string> out;
    size_t from = 0;
    // Each turn takes the text up to the next TAB. After the last one, from must equal the page
    // length; anything beyond it is an unterminated field. Callers strip the leading \x01 mark
    // first.
    for (size_t tab; (tab = page.find('\t', from)) != std::string::npos; from = tab + 1)
        out.push_back(page.substr(from, tab - from));
    EXPECT_EQ(from, page.size()) << "every field ends with a TAB";
    return out;
}

std::vector<Puzzle> numbered_puzzles(int n, const std::string& category) {
    std::vector<Puzzle> puzzles;
    for (int i = 1; i <= n; ++i) {
        char phrase[16];
        // The zero padding makes phrase order equal number order; unpadded, P10 would sort before
        // P2.
        std::snprintf(phrase, sizeof phrase, "P%03d", i);
        puzzles.push_back({i, {phrase}, category});
    }
    return puzzles;
}

using PuzzleList = ProtocolTest;

TEST_F(PuzzleList, PagesHoldFiftyEntriesAndEndWithAnEmptyReply) {
    start(numbered_puzzles(120, "C"));
    int16_t ch = sysop();

    ClientAnswer first = cmd(ch, "sau:beglist");
    std::vector<std::string> f = fields(bytes(first).substr(1));
    // The first page starts with the total count, then gives category and phrase for each entry.
    // The phrase of entry k is therefore f[2k], and f[100] belongs to entry 50.
    ASSERT_EQ(f.size(), 1 + 2 * 50u);
    EXPECT_EQ(f[0], "120");
    EXPECT_EQ(f[1], "C");
    EXPECT_EQ(f[2], "P001");
    EXPECT_EQ(f[100], "P050");
    EXPECT_EQ(record(ch).puzzle.number, 50) << "the last listed puzzle is selected";

    std::string start_text = "P050\tC";
    ClientAnswer second = data(ch, "sau:nxtlist", start_text);
    f = fields(bytes(second).substr(1));
    // Later pages carry no count, so the first phrase moves to f[1].
    ASSERT_EQ(f.size(), 2 * 50u);
    EXPECT_EQ(f[1], "P051");
    ClientAnswer third = data(ch, "sau:nxtlist", "P100\tC");
    f = fields(bytes(third).substr(1));
    ASSERT_EQ(f.size(), 2 * 20u);
    EXPECT_EQ(f.back(), "P120");

    ClientAnswer end = data(ch, "sau:nxtlist", "P120\tC");
    EXPECT_EQ(end.kind, ClientAnswer::text);
    EXPECT_EQ(bytes(end), "") << "no mark at the end of the list";
}

TEST_F(PuzzleList, TheNextPageStartsRightAfterAPhraseThatBeginsALongerOne) {
    start({{1, {"SEA"}, "A"}, {2, {"SEA", "SHELL"}, "B"}, {3, {"SEAL"}, "C"}});
    int16_t ch = sysop();
    // A space sorts before L, so SEA SHELL lies between SEA and SEAL and must not be skipped. The
    // literal is split because B would otherwise be read as part of the hex escape.
    EXPECT_EQ(bytes(data(ch, "sau:nxtlist", "SEA\tA")), "\x01"
                                                        "B\tSEA SHELL\tC\tSEAL\t");
}

TEST_F(PuzzleList, PagesOfTheLongestEntriesStillStopAtFifty) {
    // Each entry is 20 + 1 + 75 + 1 bytes: fifty of them stay below the 8,192-byte bound, so
    // the entry count is what ends every page.
    std::vector<Puzzle> puzzles;
    const std::string line(18, 'L');
    for (int i = 1; i <= 60; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "%02d", i);
        // The number replaces the first two characters, which keeps each line at 18 and every
        // phrase distinct. Four lines and three separators make 4 * 18 + 3 = 75 characters.
        puzzles.push_back({i, {head + line.substr(2), line, line, line}, std::string(20, 'K')});
    }
    start(puzzles);
    int16_t ch = sysop();
    std::string page = bytes(cmd(ch, "sau:beglist"));
    // One byte for the mark, three for the count 60 and its TAB, then fifty entries of 97 bytes.
    EXPECT_EQ(page.size(), 1 + 3 + 50 * 97u);
    std::vector<std::string> f = fields(page.substr(1));
    EXPECT_EQ(f.size(), 1 + 2 * 50u);
    EXPECT_EQ(f[2].size(), 75u);
}

TEST_F(PuzzleList, ARecordWithoutItsNulsIsListedWithinItsFields) {
    std::string damaged = puzzle_bytes({2, {"X"}, "C"});
    // Overwrites the whole 76-byte phrase field and then the 21-byte category field, including
    // their final NULs. The reply must stop at 75 and 20 characters.
    damaged.replace(4, 76, std::string(76, 'Q'));
    damaged.replace(80, 21, std::string(21, 'K'));
    // The row has to be added before start(), which writes the puzzle file.
    raw_puzzle_rows.push_back(damaged);
    start({{1, {"A"}, "C"}});
    EXPECT_EQ(bytes(cmd(sysop(), "sau:beglist")), "\x01"
                                                  "2\tC\tA\t" +
                                                      std::string(20, 'K') + "\t" +
                                                      std::string(75, 'Q') + "\t");
}

TEST_F(PuzzleList, AnEmptyPhraseIsNeverListed) {
    start({{1, {""}, "EMPTY"}});
    int16_t ch = sysop();
    ClientAnswer a = cmd(ch, "sau:beglist");
    EXPECT_EQ(a.kind, ClientAnswer::text);
    // The puzzle still counts towards the total, but with no entry to list the reply has no \x01
    // mark.
    EXPECT_EQ(bytes(a), "1\t") << "the count alone, as a plain text";
}

TEST_F(PuzzleList, NoPuzzlesIsAPlainMessage) {
    start({});
    EXPECT_EQ(bytes(cmd(sysop(), "sau:beglist")), "<43>");
}

TEST_F(PuzzleList, AnEmptyPhraseAmongOthersIsSkipped) {
    // The count of 3 includes the empty phrase. ANT comes before ZOO although its number is
    // higher, since the phrase decides the order.
    start({{1, {""}, "EMPTY"}, {2, {"ZOO"}, "Z"}, {3, {"ANT"}, "A"}});
    EXPECT_EQ(bytes(cmd(sysop(), "sau:beglist")), "\x01"
                                                  "3\tA\tANT\tZ\tZOO\t");
}

} // namespace
} // namespace protocol_test
