// The list of the ten best scores: entering a finished game, resetting, and the file's record.
#include "engine_fixture.h"

#include "engine/scores.h"

#include <utility>

namespace {

using namespace engine_test;
using Entries = std::vector<std::pair<std::string, int32_t>>;

// Plays finished games into the table of ten best scores and checks the return value, the message,
// the table in memory and the record in TRAVEK.DAT. A test starts from a record built as text, may
// replace the table in memory between cases, and reads memory and file back into comparable lists.
// The reserved bytes carry a fixed pattern, so a write that touches them shows. The engine works
// on the shared score_table and current_player, so a channel is served before its score is
// entered.
const std::string EMPTY_NAME(29, '.');
const std::string RESERVED_HEX = [] {
    std::string hex;
    for (int i = 0; i < 166; ++i)
        hex += "a5";
    return hex;
}();

// The text form of a score record: the entries given, then empty places; reserved bytes 0xA5.
std::string score_row(const Entries& entries) {
    // Names and scores are gathered apart because the record holds the ten names before the first
    // score.
    std::string names, scores;
    for (size_t i = 0; i < 10; ++i) {
        names += (i < entries.size() ? entries[i].first : EMPTY_NAME) + "\t";
        scores += std::to_string(i < entries.size() ? entries[i].second : 0) + "\t";
    }
    return names + scores + RESERVED_HEX + "\n";
}

// A name is read for at most its 30 bytes, so one without a terminator cannot run into the next.
Entries table_of(const ScoreTable& table) {
    Entries entries;
    for (int i = 0; i < 10; ++i)
        entries.emplace_back(std::string(table.names[i], strnlen(table.names[i], 30)),
                             table.scores[i]);
    return entries;
}

Entries padded(Entries entries) {
    while (entries.size() < 10)
        entries.emplace_back(EMPTY_NAME, 0);
    return entries;
}

// A missing record is reported but yields a zeroed table, because ASSERT cannot be used in a
// function that returns a value.
ScoreTable file_table(const TestHost& host) {
    std::vector<std::string> rows = file_records(host, "TRAVEK.DAT");
    EXPECT_EQ(rows.size(), 1u);
    ScoreTable table{};
    if (!rows.empty()) std::memcpy(&table, rows[0].data(), sizeof table);
    return table;
}

bool reserved_kept(const ScoreTable& table) {
    for (unsigned char byte : table.reserved)
        if (byte != 0xA5) return false;
    return true;
}

class HighScores : public EngineTest {
  protected:
    // The table in memory becomes the entries given, then empty places; reserved stays.
    static void load(const Entries& entries) {
        const Entries all = padded(entries);
        for (int i = 0; i < 10; ++i) {
            // Clearing the whole place first keeps the tail of a longer earlier name from
            // surviving behind a shorter one.
            std::memset(score_table->names[i], 0, 30);
            std::memcpy(score_table->names[i], all[i].first.data(), all[i].first.size());
            score_table->scores[i] = all[i].second;
        }
    }
};

TEST_F(HighScores, AFinishedGameEntersWhereItsScoreBelongs) {
    const Entries ten = {{"P1", 1000}, {"P2", 900}, {"P3", 800}, {"P4", 700}, {"P5", 600},
                         {"P6", 500},  {"P7", 400}, {"P8", 300}, {"P9", 200}, {"P10", 100}};
    const std::string long_id = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123"; // 29 characters
    // The message tells the outcomes apart: <28> entered, <27:n> the user's own n is better, <29>
    // too low for a place.
    struct Case {
        const char* what;
        Entries before;
        std::string user;
        int32_t score;
        bool entered;
        std::string message;
        Entries after;
    } cases[] = {
        {"no points, no entry", {}, "ALICE", 0, false, "<29>", {}},
        {"a first score goes to place 1", {}, "ALICE", 5, true, "<28>", {{"ALICE", 5}}},
        {"a lower score than the user's own",
         {{"BOB", 950}, {"ALICE", 900}},
         "alice",
         600,
         false,
         "<27:900>",
         {{"BOB", 950}, {"ALICE", 900}}},
        {"an equal score moves the own entry below the others of 900",
         {{"ALICE", 900}, {"BOB", 900}, {"CAROL", 500}},
         "ALICE",
         900,
         true,
         "<28>",
         {{"BOB", 900}, {"ALICE", 900}, {"CAROL", 500}}},
        {"a higher score replaces the own entry",
         {{"BOB", 900}, {"ALICE", 300}, {"CAROL", 200}},
         "ALICE",
         950,
         true,
         "<28>",
         {{"ALICE", 950}, {"BOB", 900}, {"CAROL", 200}}},
        {"equal to place 10 does not enter", ten, "NEW", 100, false, "<29>", ten},
        {"one more enters at place 10",
         ten,
         "NEW",
         101,
         true,
         "<28>",
         {{"P1", 1000},
          {"P2", 900},
          {"P3", 800},
          {"P4", 700},
          {"P5", 600},
          {"P6", 500},
          {"P7", 400},
          {"P8", 300},
          {"P9", 200},
          {"NEW", 101}}},
        {"a 29-character name is kept whole",
         {{"BOB", 10}},
         long_id,
         20,
         true,
         "<28>",
         {{long_id, 20}, {"BOB", 10}}},
        {"and is found again as the user's own",
         {{long_id, 20}},
         long_id,
         19,
         false,
         "<27:20>",
         {{long_id, 20}}},
    };
    start(numbered_puzzles(6), {}, score_row({}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.before);
        // load changes memory alone. Without this save the file would still hold the previous
        // case's table, and the comparison below would fail for the cases that enter nothing.
        save_high_scores();
        const int16_t ch = client(c.user);
        current_player->game_score = c.score;
        EXPECT_EQ(enter_high_score(), c.entered);
        EXPECT_EQ(printed(), c.message);
        EXPECT_EQ(table_of(*score_table), padded(c.after));
        ScoreTable on_disk = file_table(host);
        // Comparing raw bytes also covers what follows each name's terminator, which table_of
        // drops.
        EXPECT_EQ(std::memcmp(&on_disk, score_table, sizeof on_disk), 0) << "written through";
        EXPECT_TRUE(reserved_kept(on_disk));
        host.hang_up(ch);
    }
}

TEST_F(HighScores, ResetEmptiesEveryPlaceAndKeepsTheReservedBytes) {
    start(numbered_puzzles(6), {}, score_row({{"ALICE", 900}, {"BOB", 5}}));
    EXPECT_EQ(table_of(*score_table)[1], std::make_pair(std::string("BOB"), int32_t{5}));
    // An emptied name is 29 dots, so byte 29 has to stay zero for the name to end inside its
    // place.
    score_table->names[0][29] = '\0';
    reset_high_scores();
    save_high_scores();
    const ScoreTable on_disk = file_table(host);
    EXPECT_EQ(table_of(on_disk), padded({}));
    EXPECT_TRUE(reserved_kept(on_disk));
    EXPECT_EQ(on_disk.names[0][29], '\0');
}

} // namespace
