// Shared set-up of the client-protocol tests: a scratch data directory with a message file whose
// entries print their number and arguments, real puzzle and score files, the module started for
// real, and desktop-client channels that talk to it through the host's packet entries.
#pragma once
#include "common/game_files.h"
#include "engine/board.h"
#include "engine/module_state.h"
#include "engine/player.h"
#include "engine/scores.h"
#include "records/record_store.h"
#include "testhost/test_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" void _INIT__ZINNOW();

namespace protocol_test {

using bbs::ClientAnswer;
using bbs::test::TestHost;
using namespace game_files;

// Options 7 to 14 of the test message file, the play key (4), the client key (5), and texts
// that replace the test form of a message entry.
struct Options {
    std::string play_key, client_key;
    int wheel_slots = 8, wheel_step = 100, solve_bonus = 100, vowel_cost = 250;
    int repeat_penalty = 50, miss_penalty = 70, wrong_solve_penalty = 250, rounds = 3;
    std::map<int, std::string> texts;
};

// Message n shows as <n> or <n:argument:...>, with the conversions each entry takes.
inline std::string test_messages(const Options& o) {
    std::map<int, std::string> texts = {
        {26, "<26:%s>"}, {27, "<27:%s>"}, {28, "<28>"},    {29, "<29>"},       {31, "<31>"},
        {33, "<33:%s>"}, {40, "<40>"},    {41, "<41>"},    {42, "<42>"},       {43, "<43>"},
        {44, "<44>"},    {47, "<47>"},    {49, "<49>"},    {50, "<50>"},       {69, "<69:%d>"},
        {79, "<79:%s>"}, {80, "<80:%s>"}, {81, "<81:%s>"}, {83, "<83:%d:%s>"}, {89, "<89>"},
    };
    for (int n = 16; n <= 94; ++n)
        if (!texts.count(n)) texts[n] = std::string("<").append(std::to_string(n)) + "> ";
    for (const auto& [n, text] : o.texts)
        texts[n] = text;
    texts[4] = o.play_key;
    texts[5] = o.client_key;
    const int options[] = {o.wheel_slots,    o.wheel_step,   o.solve_bonus,         o.vowel_cost,
                           o.repeat_penalty, o.miss_penalty, o.wrong_solve_penalty, o.rounds};
    for (int i = 0; i < 8; ++i)
        texts[7 + i] = std::to_string(options[i]);
    std::string file;
    for (const auto& [n, text] : texts)
        file += std::to_string(n) + " E" + std::to_string(n) + " {" + text + "}\n";
    return file;
}

// Six one-line puzzles, numbered 1 to 6: enough for a game of three rounds.
inline std::vector<Puzzle> six_puzzles() {
    return {{1, {"NO. 1", "HIT"}, "SONG"},     {2, {"TEA FOR TWO"}, "C2"},
            {3, {"SALT", "AND PEPPER"}, "C3"}, {4, {"BLUE MOON"}, "C4"},
            {5, {"GOOD LUCK"}, "C5"},          {6, {"OPEN DOOR"}, "C6"}};
}

// Text of a reply as the client receives it (the link sends texts without their NUL).
inline std::string bytes(const ClientAnswer& a) {
    return a.bytes;
}
inline bool refused(const ClientAnswer& a) {
    return a.kind == ClientAnswer::refused;
}

inline std::string le32(int32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

class ProtocolTest : public ::testing::Test {
  protected:
    TestHost host;
    std::vector<std::string> raw_puzzle_rows; // records start() adds to the puzzle file as they are

    // score_rows: the records TRAVEK.DAT starts with (none: start-up creates a fresh one).
    void start(const std::vector<Puzzle>& puzzles = six_puzzles(), const Options& options = {},
               const std::vector<std::string>& score_rows = {}) {
        host.put_file("TRAVEK.MCV", test_messages(options));
        host.put_file("TRAVEK.MDF", "display_name = Zinnow!\n");
        host.copy_data("TRAVEK.DOC");
        std::vector<std::string> rows;
        for (const Puzzle& p : puzzles)
            rows.push_back(puzzle_bytes(p));
        rows.insert(rows.end(), raw_puzzle_rows.begin(), raw_puzzle_rows.end());
        create_file((host.data_dir() / "TRAVEKPZ.DAT").string(), puzzle_definition(), rows);
        create_file((host.data_dir() / "TRAVEK.DAT").string(), score_definition(), score_rows);
        std::string error;
        ASSERT_TRUE(host.load_linked(_INIT__ZINNOW, &error)) << error;
    }

    // A desktop-client user with the application registered.
    int16_t client(const bbs::Account& account) {
        int16_t ch = host.open_client(account);
        EXPECT_GE(ch, 0);
        EXPECT_TRUE(host.client_register(ch));
        return ch;
    }
    int16_t player(const std::string& id = "ALICE") { return client(TestHost::player(id)); }
    int16_t sysop(const std::string& id = "SYSOP") { return client(TestHost::sysop(id)); }

    ClientAnswer cmd(int16_t ch, std::string_view text) { return host.command(ch, text); }
    ClientAnswer data(int16_t ch, std::string_view command, std::string_view block) {
        return host.data(ch, command, block);
    }

    PlayerRecord& record(int16_t ch) { return *player_of(ch); }

    // Whether the channel's player has called the letter in this round.
    bool called(int16_t ch, char letter) {
        host.serve(ch);
        current_player = player_of(ch);
        return letter_used(letter);
    }

    // The record of TRAVEK.DAT as the file holds it now.
    std::string score_file_record() {
        std::string error;
        auto store = records::RecordStore::open((host.data_dir() / "TRAVEK.DAT").string(), error);
        EXPECT_TRUE(store) << error;
        std::string record(SCORE_LENGTH, '\0');
        records::Found found;
        EXPECT_TRUE(store && store->find(0, records::Seek::first, nullptr, found,
                                         reinterpret_cast<unsigned char*>(record.data())));
        return record;
    }
};

// A high-score record with one entry in first place and the other nine empty.
inline std::string score_row(const std::string& name, int32_t score) {
    std::string row(SCORE_LENGTH, '\0');
    for (int i = 0; i < 10; ++i)
        row.replace(30 * i, 29, std::string(29, '.'));
    row.replace(0, 30, std::string(30, '\0'));
    row.replace(0, name.size(), name);
    std::memcpy(&row[300], &score, 4);
    return row;
};

} // namespace protocol_test
