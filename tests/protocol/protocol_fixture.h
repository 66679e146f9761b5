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
using namespace game_fixture;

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

} // namespace protocol_test
