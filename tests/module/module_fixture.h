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

// Options 7 to 14 of the test file; the play key (4) and client key (5) are empty unless set.
struct Options {
    std::string play_key;
    int wheel_slots = 8, wheel_step = 100, solve_bonus = 100, vowel_cost = 250;
    int repeat_penalty = 50, miss_penalty = 70, wrong_solve_penalty = 250, rounds = 3;
};

// Each entry shows as <n:arguments>. Prompts end in a blank (no default answer) except those of
// the yes/no questions, which end in their default letter as the real file's do.
inline std::string test_messages(const Options& o = {}) {
    std::string s;
    auto entry = [&s](int n, const std::string& text) {
        s += std::to_string(n) + " E" + std::to_string(n) + " {" + text + "}\n";
    };
    entry(4, o.play_key);
    entry(5, "");
    entry(7, std::to_string(o.wheel_slots));
    entry(8, std::to_string(o.wheel_step));
    entry(9, std::to_string(o.solve_bonus));
    entry(10, std::to_string(o.vowel_cost));
    entry(11, std::to_string(o.repeat_penalty));
    entry(12, std::to_string(o.miss_penalty));
    entry(13, std::to_string(o.wrong_solve_penalty));
    entry(14, std::to_string(o.rounds));
    const char* texts[][2] = {
        {"0", "<0> "},
        {"16", "<16:%s>"},
        {"17", "<17> "},
        {"18", "<18> "},
        {"19", "<19> "},
        {"20", "<20> "},
        {"21", "<21>"},
        {"22", "<22>"},
        {"23", "<23>"},
        {"24", "<24:%d:%s:%s>"},
        {"25", "<25:%d:%s:%s>"},
        {"26", "<26:%s>"},
        {"27", "<27:%s>"},
        {"28", "<28>"},
        {"29", "<29>"},
        {"30", "<30>N"},
        {"31", "<31>"},
        {"32", "<32>"},
        {"33", "<33:%s>"},
        {"34", "<34:%s>"},
        {"35", "<35:%s> "},
        {"36", "<36:%d:%d>"},
        {"37", "<37:%d> "},
        {"38", "<38:%s:%s>"},
        {"39", "<39>Y"},
        {"40", "<40>"},
        {"41", "<41>"},
        {"42", "<42>"},
        {"43", "<43>"},
        {"44", "<44>"},
        {"45", "<45:%s> "},
        {"46", "<46>"},
        {"47", "<47>"},
        {"48", "<48>N"},
        {"49", "<49>"},
        {"50", "<50>"},
        {"51", "<51> "},
        {"52", "<52:%s>"},
        {"53", "<53:%s:%s:%s>"},
        {"54", "<54:%d>"},
        {"55", "<55:%d>"},
        {"56", "<56:%s:%s:%s:%s>"},
        {"57", "<57:%s:%s:%s:%s>"},
        {"58", "<58:%c>"},
        {"59", "<59>"},
        {"60", "<60>"},
        {"61", "<61>"},
        {"62", "<62:%c>"},
        {"63", "<63>"},
        {"64", "<64>"},
        {"65", "<65>"},
        {"66", "<66:%s> "},
        {"67", "<67>"},
        {"68", "<68>"},
        {"69", "<69:%d>"},
        {"70", "<70:%c>"},
        {"71", "<71:%c>"},
        {"72", "<72:%c>"},
        {"73", "<73:%d:%c>"},
        {"74", "<74:%s>"},
        {"75", "<75>"},
        {"76", "<76> "},
        {"77", "<77> "},
        {"78", "<78> "},
        {"79", "<79:%s>"},
        {"80", "<80:%s>"},
        {"81", "<81:%s>"},
        {"82", "<82>"},
        {"83", "<83:%d:%s>"},
        {"84", "<84:%d> "},
        {"85", "<85>N"},
        {"86", "<86>"},
        {"87", "<87:%c>"},
        {"88", "<88:%c>"},
        {"89", "<89>"},
        {"90", "<90>"},
        {"94", "<94> "},
    };
    for (auto& t : texts)
        entry(std::stoi(t[0]), t[1]);
    return s;
}

inline void create_puzzle_file(TestHost& host, const std::vector<Puzzle>& puzzles) {
    std::vector<std::string> rows;
    for (const Puzzle& p : puzzles)
        rows.push_back(puzzle_bytes(p));
    create_file((host.data_dir() / "TRAVEKPZ.DAT").string(), puzzle_definition(), rows);
}

// A score record: the given entries first, then empty ones (29 full stops, score 0).
inline std::string score_bytes(const std::vector<std::pair<std::string, int32_t>>& entries) {
    std::string record(SCORE_LENGTH, '\0');
    for (size_t i = 0; i < 10; ++i) {
        std::string name = i < entries.size() ? entries[i].first : std::string(29, '.');
        int32_t score = i < entries.size() ? entries[i].second : 0;
        std::memcpy(&record[i * 30], name.data(), std::min<size_t>(name.size(), 29));
        std::memcpy(&record[300 + i * 4], &score, 4);
    }
    return record;
}

inline void create_score_file(TestHost& host, const std::vector<std::string>& rows = {}) {
    create_file((host.data_dir() / "TRAVEK.DAT").string(), score_definition(), rows);
}

// Six one-line puzzles, one per category C1..C6, numbered 1 to 6: enough for a game of three.
inline std::vector<Puzzle> six_puzzles() {
    return {{1, {"NO. 1 HIT"}, "C1"}, {2, {"TEA FOR TWO"}, "C2"}, {3, {"SALT", "AND PEPPER"}, "C3"},
            {4, {"BLUE MOON"}, "C4"}, {5, {"GOOD LUCK"}, "C5"},   {6, {"OPEN DOOR"}, "C6"}};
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
