// Shared set-up of the engine tests: the real module started in the test host on scratch data
// files, channels to serve, and the records of the files read back independently.
#pragma once
#include "common/game_fixture.h"
#include "engine/module_state.h"
#include "engine/player.h"
#include "records/record_store.h"
#include "testhost/test_host.h"

#include "bbscore/bbscore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" void _INIT__ZINNOW();

namespace engine_test {

using bbs::test::TestHost;
using namespace game_fixture;

// A puzzle as the file's text form holds it: lines joined by single spaces, breaks in entries
// 1 to 3.
inline std::string puzzle_row(const Puzzle& p) {
    std::string phrase;
    int breaks[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < p.lines.size(); ++i) {
        if (i > 0) {
            breaks[i - 1] = static_cast<int>(phrase.size());
            phrase += ' ';
        }
        phrase += p.lines[i];
    }
    std::string row = std::to_string(p.number) + "\t" + phrase + "\t" + p.category;
    for (int b : breaks)
        row.append("\t").append(std::to_string(b));
    return row + "\n";
}

// The records of a data file in position order, read without the module's help.
inline std::vector<std::string> file_records(const TestHost& host, const std::string& name) {
    std::string error;
    auto store = records::RecordStore::open((host.data_dir() / name).string(), error, true);
    EXPECT_TRUE(store) << error;
    std::vector<std::string> rows;
    if (!store) return rows;
    store->scan(
        [](void* context, int64_t, const unsigned char* data, int32_t size,
           const std::vector<records::KeyValue>&) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(
                reinterpret_cast<const char*>(data), static_cast<size_t>(size));
            return true;
        },
        &rows);
    return rows;
}

inline PuzzleRecord as_puzzle(const std::string& bytes) {
    PuzzleRecord p{};
    std::memcpy(&p, bytes.data(), std::min(bytes.size(), sizeof p));
    return p;
}

// number -> phrase of every record of the puzzle file.
inline std::map<int32_t, std::string> puzzle_file_contents(const TestHost& host) {
    std::map<int32_t, std::string> contents;
    for (const std::string& row : file_records(host, "TRAVEKPZ.DAT")) {
        PuzzleRecord p = as_puzzle(row);
        contents[p.number] = p.phrase;
    }
    return contents;
}

class EngineTest : public ::testing::Test {
  protected:
    TestHost host;

    // score_row: the text form of the high-score record; empty lets start-up create it.
    void start(const std::vector<Puzzle>& puzzles = numbered_puzzles(6), const Options& o = {},
               const std::string& score_row = "") {
        host.put_file("TRAVEK.MCV", test_messages(o));
        host.put_file("TRAVEK.MDF", "display_name = Zinnow!\n");
        std::string rows, error;
        for (const Puzzle& p : puzzles)
            rows += puzzle_row(p);
        ASSERT_TRUE(host.create_data_file("TRAVEKPZ.DAT", "TRAVEKPZ.layout", rows, &error))
            << error;
        ASSERT_TRUE(host.create_data_file("TRAVEK.DAT", "TRAVEK.layout", score_row, &error))
            << error;
        ASSERT_TRUE(host.load_linked(_INIT__ZINNOW, &error)) << error;
    }

    // Serves the channel as every entry point does: its record current, the messages current,
    // the output empty.
    PlayerRecord& use(int16_t channel) {
        host.serve(channel);
        current_player = player_of(channel);
        use_messages(message_file);
        clear_output();
        return *current_player;
    }

    // A desktop-client user (inside the module for as long as the channel is open), served.
    int16_t client(const std::string& id = "ALICE") {
        int16_t ch = host.open_client(TestHost::player(id));
        EXPECT_GE(ch, 0);
        use(ch);
        return ch;
    }

    // What the engine printed since the last use() or printed().
    static std::string printed() {
        std::string text(output_buffer, static_cast<size_t>(output_end - output_buffer));
        clear_output();
        return text;
    }
};

} // namespace engine_test
