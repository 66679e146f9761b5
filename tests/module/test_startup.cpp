// Start-up and shutdown: the score record, the puzzle count, the display name, the files the
// module cannot start without.
#include "engine/module_state.h"
#include "engine/player.h"
#include "module/dialogue.h"
#include "module_fixture.h"

#include "bbscore/bbscore.h"

using namespace module_test;

namespace {

std::vector<std::string> score_records(TestHost& host) {
    std::string error;
    auto store = records::RecordStore::open((host.data_dir() / "TRAVEK.DAT").string(), error);
    EXPECT_TRUE(store) << error;
    std::vector<std::string> rows;
    records::Found found;
    unsigned char data[SCORE_LENGTH];
    for (bool more = store->find(0, records::Seek::first, nullptr, found, data); more;
         more = store->next(0, records::Found(found), found, data))
        rows.emplace_back(reinterpret_cast<const char*>(data), SCORE_LENGTH);
    return rows;
}

TEST_F(ModuleTest, AnEmptyScoreFileEndsWithExactlyOneFreshRecord) {
    start();
    auto rows = score_records(host);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], score_bytes({}));
}

TEST_F(ModuleTest, AScoreRecordThatExistsIsUsedUnchanged) {
    std::string record = score_bytes({{"ALICE", 900}, {"BOB", 40}});
    record[400] = 'r'; // reserved bytes stay as they are
    start(six_puzzles(), {}, {record});
    EXPECT_EQ(score_records(host), std::vector<std::string>{record});
    int16_t ch = player();
    EXPECT_TRUE(contains(say(ch, "T"), "<24:1:ALICE:900><25:2:BOB:40>"));
}

// The count walks the keys: gaps and large numbers do not matter.
TEST_F(ModuleTest, EveryPuzzleRecordIsCountedWhateverItsNumber) {
    start({{5, {"FIVE"}, "C"}, {17, {"SEVENTEEN"}, "C"}, {1000, {"A THOUSAND"}, "C"}});
    EXPECT_EQ(puzzle_count, 3);
    EXPECT_EQ(say(sysop(), "D"), "<45:3> ");
}

TEST_F(ModuleTest, AnEmptyPuzzleFileStillStarts) {
    start({});
    EXPECT_EQ(puzzle_count, 0);
    EXPECT_EQ(say(player(), "P"), "<44><18> ");
}

TEST_F(ModuleTest, TheDisplayNameIsCutTo24Characters) {
    host.put_file("TRAVEK.MCV", test_messages());
    host.put_file("TRAVEK.MDF",
                  "display_name = " + std::string("Zinnow! the word puzzle game") + "\n");
    create_puzzle_file(host, six_puzzles());
    create_score_file(host);
    std::string error;
    ASSERT_TRUE(host.load_linked(_INIT__ZINNOW, &error)) << error;
    EXPECT_STREQ(module_table[host.module_number()]->display_name, "Zinnow! the word puzzle ");
}

TEST_F(ModuleTest, AMissingPuzzleFileStopsTheStart) {
    host.put_file("TRAVEK.MCV", test_messages());
    host.put_file("TRAVEK.MDF", "display_name = Zinnow!\n");
    create_score_file(host);
    std::string error;
    EXPECT_FALSE(host.load_linked(_INIT__ZINNOW, &error));
    EXPECT_TRUE(contains(error, "TRAVEKPZ.DAT")) << error;
}

TEST_F(ModuleTest, AnOptionOutOfRangeStopsTheStart) {
    Options o;
    o.rounds = 100;
    host.put_file("TRAVEK.MCV", test_messages(o));
    host.put_file("TRAVEK.MDF", "display_name = Zinnow!\n");
    create_puzzle_file(host, six_puzzles());
    create_score_file(host);
    std::string error;
    EXPECT_FALSE(host.load_linked(_INIT__ZINNOW, &error));
    EXPECT_TRUE(contains(error, "14")) << error;
}

TEST_F(ModuleTest, OptionsAreReadIntoTheGame) {
    Options o;
    o.wheel_slots = 3;
    o.wheel_step = 7;
    o.solve_bonus = 11;
    o.vowel_cost = 13;
    o.repeat_penalty = 17;
    o.miss_penalty = 19;
    o.wrong_solve_penalty = 23;
    o.rounds = 2;
    start(six_puzzles(), o);
    EXPECT_EQ(wheel_slots, 3);
    EXPECT_EQ(wheel_step, 7);
    EXPECT_EQ(solve_bonus, 11);
    EXPECT_EQ(vowel_cost, 13);
    EXPECT_EQ(repeat_penalty, 17);
    EXPECT_EQ(miss_penalty, 19);
    EXPECT_EQ(wrong_solve_penalty, 23);
    EXPECT_EQ(rounds_per_game, 2);
}

// Regression: module-wide pointers outlived a host reset. A second start formatted its file
// name into the first start's formatting ring, which the host had freed (ASan:
// heap-use-after-free), and one that stops at its missing score file kept the first start's
// puzzle file, score table and player areas. The host's memory is freed by hand after each
// host, as a reset that frees it does.
TEST(ModuleRestart, ASecondStartHoldsNothingOfTheFirst) {
    {
        TestHost first;
        first.put_file("TRAVEK.MCV", test_messages());
        first.put_file("TRAVEK.MDF", "display_name = Zinnow!\n");
        create_puzzle_file(first, six_puzzles());
        create_score_file(first);
        std::string error;
        ASSERT_TRUE(first.load_linked(_INIT__ZINNOW, &error)) << error;
        int16_t ch = first.open_terminal(TestHost::player("ALICE"));
        first.enter(ch, "Z");
        first.line(ch, "P");
        ASSERT_NE(puzzle_file, nullptr);
    }
    free_host_memory();
    {
        TestHost second;
        second.put_file("TRAVEK.MCV", test_messages());
        second.put_file("TRAVEK.MDF", "display_name = Zinnow!\n");
        std::string error;
        EXPECT_FALSE(second.load_linked(_INIT__ZINNOW, &error));
        EXPECT_EQ(score_file, nullptr);
        EXPECT_EQ(puzzle_file, nullptr);
        EXPECT_EQ(score_table, nullptr);
        EXPECT_EQ(player_areas, nullptr);
        EXPECT_EQ(current_player, nullptr);
        EXPECT_EQ(puzzle_count, 0);
        second.shutdown(); // closes only what this start opened
    }
    free_host_memory();
}

} // namespace
