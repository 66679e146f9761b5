// Shared set-up of the module tests: a scratch data directory with a message file whose entries
// print their number and arguments, puzzle and score files, and the module started for real.
#pragma once
#include "common/game_files.h"
#include "records/record_store.h"
#include "testhost/test_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" void _INIT__ZINNOW();

namespace module_test {

using bbs::test::TestHost;
using namespace game_files;
using namespace game_fixture;

inline void create_puzzle_file(TestHost& host, const std::vector<Puzzle>& puzzles) {
    std::vector<std::string> rows;
    for (const Puzzle& p : puzzles)
        rows.push_back(puzzle_bytes(p));
    create_file((host.data_dir() / "TRAVEKPZ.DAT").string(), puzzle_definition(), rows);
}

inline void create_score_file(TestHost& host, const std::vector<std::string>& rows = {}) {
    create_file((host.data_dir() / "TRAVEK.DAT").string(), score_definition(), rows);
}

// A started module with the test messages; channels entered with a line of their own choice.
class ModuleTest : public ::testing::Test {
  protected:
    TestHost host;

    void start(const std::vector<Puzzle>& puzzles = six_puzzles(), const Options& options = {},
               const std::vector<std::string>& score_rows = {}) {
        host.put_file("TRAVEK.MCV", test_messages(options));
        host.put_file("TRAVEK.MDF", "display_name = Zinnow!\n");
        host.copy_data("TRAVEK.DOC");
        create_puzzle_file(host, puzzles);
        create_score_file(host, score_rows);
        std::string error;
        ASSERT_TRUE(host.load_linked(_INIT__ZINNOW, &error)) << error;
    }

    // A terminal user inside the module at its main menu; what entering showed is dropped.
    int16_t player(const std::string& id = "ALICE", bool ansi = false) {
        auto account = TestHost::player(id);
        account.ansi = ansi;
        return enter(account);
    }
    int16_t sysop(const std::string& id = "SYSOP") { return enter(TestHost::sysop(id)); }
    int16_t enter(const bbs::Account& account) {
        int16_t ch = host.open_terminal(account);
        EXPECT_GE(ch, 0);
        EXPECT_TRUE(host.enter(ch, "Z"));
        host.screen(ch);
        return ch;
    }

    // Sends a line and answers what the channel received, readable.
    std::string say(int16_t ch, std::string_view text) {
        host.line(ch, text);
        return host.screen(ch);
    }
    int16_t substate(int16_t ch) { return user_table[ch].substate; }
};

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace module_test
