// A sysop maintaining the puzzles from the desktop client: adding, selecting, changing,
// deleting and paging, with the refusals on the way, against the real puzzle file.
#include "engine/puzzle.h"
#include "protocol_fixture.h"

namespace protocol_test {
namespace {

using SysopSession = ProtocolTest;

TEST_F(SysopSession, AddEditUpdateDeleteAndPage) {
    start({{1, {"NO. 1", "HIT"}, "SONG"}, {2, {"TEA FOR TWO"}, "DRINK"}});
    int16_t ch = sysop();

    // Add: capitals, lines cut to 18, empty lines skipped; the mark says it was saved.
    EXPECT_EQ(bytes(data(ch, "sau:add", "place\tparis\t\tfrance is a lovely country\t")),
              "\x01<41>");
    EXPECT_EQ(puzzle_count, 3);
    EXPECT_EQ(bytes(data(ch, "sau:add", "PLACE\tPARIS\t\tFRANCE IS A LOVELY")), "<40>")
        << "the same phrase again";
    EXPECT_EQ(puzzle_count, 3);

    // Edit selects by the stored phrase and answers it with its lines split by TAB.
    EXPECT_EQ(bytes(data(ch, "sau:edit", "PARIS FRANCE IS A LOVELY")),
              "\x01PARIS\tFRANCE IS A LOVELY");
    EXPECT_EQ(record(ch).puzzle.number, 3);
    EXPECT_TRUE(refused(data(ch, "sau:edit", "NOWHERE")));

    // Update: to an existing phrase, and to the phrase it has already, is a duplicate.
    EXPECT_EQ(bytes(data(ch, "sau:update", "SONG\tNO. 1\tHIT")), "<40>");
    data(ch, "sau:edit", "PARIS FRANCE IS A LOVELY");
    EXPECT_EQ(bytes(data(ch, "sau:update", "PLACE\tPARIS\tFRANCE IS A LOVELY")), "<40>");
    data(ch, "sau:edit", "PARIS FRANCE IS A LOVELY");
    EXPECT_EQ(bytes(data(ch, "sau:update", "city\tlyon")), "\x01<42>");
    EXPECT_EQ(puzzle_count, 3);
    EXPECT_EQ(bytes(data(ch, "sau:edit", "LYON")), "\x01LYON");
    EXPECT_EQ(record(ch).puzzle.number, 3) << "changed in place";
    EXPECT_TRUE(refused(data(ch, "sau:edit", "PARIS FRANCE IS A LOVELY")));

    // Cancel drops the selection; a change then has no record to change.
    EXPECT_EQ(bytes(cmd(ch, "sau:cancel edit")), "");
    EXPECT_EQ(record(ch).puzzle.number, 0);
    EXPECT_EQ(bytes(data(ch, "sau:update", "CITY\tNICE")), "<50>");
    EXPECT_EQ(puzzle_count, 3);

    // The list shows the change in phrase order.
    EXPECT_EQ(bytes(cmd(ch, "sau:beglist")),
              "\x01"
              "3\tCITY\tLYON\tSONG\tNO. 1 HIT\tDRINK\tTEA FOR TWO\t");

    // Delete the first puzzle: the last one takes its number.
    EXPECT_EQ(bytes(data(ch, "sau:delete", "NO. 1 HIT")), "\x01<49>");
    EXPECT_EQ(puzzle_count, 2);
    EXPECT_TRUE(refused(data(ch, "sau:delete", "NO. 1 HIT")));
    data(ch, "sau:edit", "LYON");
    EXPECT_EQ(record(ch).puzzle.number, 1);
    EXPECT_EQ(bytes(data(ch, "sau:nxtlist", "LYON\tCITY")), "\x01"
                                                            "DRINK\tTEA FOR TWO\t");
    EXPECT_EQ(bytes(data(ch, "sau:nxtlist", "TEA FOR TWO\tDRINK")), "");
}

TEST_F(SysopSession, APuzzleInUseIsShownButNotDeleted) {
    auto puzzles = six_puzzles();
    start(puzzles);
    int16_t gamer = player();
    cmd(gamer, "sau:new game");
    const std::string on_board = [&] {
        std::string phrase = record(gamer).puzzle.phrase;
        for (char& c : phrase)
            if (c == '\t') c = ' ';
        return phrase;
    }();

    int16_t ch = sysop();
    EXPECT_EQ(bytes(data(ch, "sau:edit", on_board)), "<47>");
    EXPECT_EQ(record(ch).puzzle.number, record(gamer).puzzle.number) << "selected all the same";
    EXPECT_EQ(bytes(data(ch, "sau:delete", on_board)), "<47>");
    EXPECT_EQ(puzzle_count, 6);
}

TEST_F(SysopSession, AddWithALongCategoryAndTheLastPuzzleNumber) {
    start({{1, {"ONE"}, "C"}});
    int16_t ch = sysop();
    EXPECT_EQ(bytes(data(ch, "sau:add", "COLOURFUL-CATEGORY-THAT-IS-LONG\tTWO")), "\x01<41>");
    data(ch, "sau:edit", "TWO");
    EXPECT_EQ(std::string(record(ch).puzzle.category), "COLOURFUL-CATEGORY-T");

    puzzle_count = INT32_MAX; // no number is left for another puzzle
    EXPECT_EQ(bytes(data(ch, "sau:add", "C\tTWO")), "<33:2147483647>");
}

// Texts the terminal cannot type are refused over the link too, before anything changes: each
// byte in the category and in a phrase line, for an added and for a changed puzzle.
TEST_F(SysopSession, ControlBytesInAPuzzleAreRefused) {
    start({{1, {"ONE"}, "C"}, {2, {"TWO"}, "C"}});
    int16_t ch = sysop();
    const char bad[] = {'\x1B', '\x07', '\r', '\n', '\x08', '\x7F', '\x01', '\xFF'};
    for (const char* command : {"sau:add", "sau:update"}) {
        for (char byte : bad) {
            for (bool in_category : {true, false}) {
                data(ch, "sau:edit", "TWO");
                const std::string with = std::string("A") + byte + "B";
                const std::string block =
                    in_category ? with + "\tTHREE" : "CAT\tTHREE\t" + with + "\tFOUR";
                SCOPED_TRACE(std::string(command) + " byte " +
                             std::to_string(static_cast<unsigned char>(byte)) +
                             (in_category ? " in the category" : " in a line"));
                EXPECT_TRUE(refused(data(ch, command, block)));
                EXPECT_EQ(puzzle_count, 2);
                EXPECT_EQ(record(ch).puzzle.number, 2) << "the selection stays";
                EXPECT_EQ(std::string(record(ch).puzzle.phrase), "TWO");
            }
        }
    }
    // Nothing reached the file: both puzzles read as they were.
    EXPECT_EQ(bytes(cmd(ch, "sau:beglist")), "\x01"
                                             "2\tC\tONE\tC\tTWO\t");
    // A TAB is a field separator, and bytes above 0x7F other than 0xFF are characters.
    EXPECT_EQ(bytes(data(ch, "sau:add", "CAF\x82\tTHREE\t\tFOUR")), "\x01<41>");
}

TEST_F(SysopSession, APuzzleWithoutAPhraseIsRefused) {
    start({{1, {"ONE"}, "C"}, {2, {"TWO"}, "C"}});
    int16_t ch = sysop();
    for (const char* block : {"CATEGORY", "CATEGORY\t", "CATEGORY\t\t\t\t", "CATEGORY\t   \t \t"}) {
        SCOPED_TRACE(block);
        EXPECT_TRUE(refused(data(ch, "sau:add", block)));
        data(ch, "sau:edit", "TWO");
        EXPECT_TRUE(refused(data(ch, "sau:update", block)));
        EXPECT_EQ(std::string(record(ch).puzzle.phrase), "TWO");
    }
    EXPECT_EQ(puzzle_count, 2);
    EXPECT_EQ(std::string(record(ch).new_category), "") << "add refused before its pre-check";
}

TEST_F(SysopSession, ResetEmptiesTheHighScores) {
    start(six_puzzles(), {}, {score_bytes({{"ANNA", 700}})});
    int16_t ch = sysop();
    EXPECT_EQ(bytes(cmd(ch, "sau:high scores")), le32(700) + std::string(36, '\0') + "ANNA\t");
    EXPECT_EQ(bytes(cmd(ch, "sau:reset")), "<31>");
    EXPECT_EQ(bytes(cmd(ch, "sau:high scores")), std::string(40, '\0'));
    const std::string stored = score_file_record();
    EXPECT_EQ(stored.substr(0, 30), std::string(29, '.') + '\0');
    EXPECT_EQ(stored.substr(300, 4), le32(0));
}

TEST_F(SysopSession, AnEscapeAtTheHeadOfAPlainReplyIsRemoved) {
    Options o;
    o.texts[31] = "\\e[1;32mScores cleared.\\e[0m\\r\\nDone";
    start(six_puzzles(), o);
    EXPECT_EQ(bytes(cmd(sysop(), "sau:reset")), "Scores cleared.\r\rDone");
}

} // namespace
} // namespace protocol_test
