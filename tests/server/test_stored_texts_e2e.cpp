// Control bytes written into the data files behind the host's back never reach a terminal raw:
// a sysop on telnet lists, shows and plays poisoned puzzles and reads a poisoned score table.
#include "host_process.h"

#include "test_host.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

namespace bbs::test {
namespace {

constexpr const char* CATEGORY = "\x1B]0;OWNED\x07"; // a terminal-title escape
constexpr const char* PHRASE_HEAD = "AB\x1B[2J\x07\x01"
                                    "CD "; // clear screen, bell, reply mark

// Every puzzle gets the poisoned category and a poisoned phrase of its own; the score file one
// entry whose name clears the screen. puzzles: how many there are.
void poison(const std::filesystem::path& data_dir, int32_t& puzzles) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir / "TRAVEKPZ.DAT").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* update = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE records SET data = ?1, k1 = ?2 WHERE k0 = ?3", -1,
                                 &update, nullptr),
              SQLITE_OK);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT max(k0) FROM records", -1, &count, nullptr);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    puzzles = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    ASSERT_GT(puzzles, 100);
    for (int32_t n = 1; n <= puzzles; ++n) {
        unsigned char record[109] = {};
        const std::string phrase = PHRASE_HEAD + std::to_string(n);
        std::memcpy(record, &n, 4);
        std::memcpy(record + 4, phrase.data(), phrase.size());
        std::memcpy(record + 80, CATEGORY, std::strlen(CATEGORY));
        sqlite3_bind_blob(update, 1, record, sizeof record, SQLITE_TRANSIENT);
        sqlite3_bind_blob(update, 2, phrase.data(), static_cast<int>(phrase.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(update, 3, n);
        ASSERT_EQ(sqlite3_step(update), SQLITE_DONE);
        ASSERT_EQ(sqlite3_changes(db), 1);
        sqlite3_reset(update);
    }
    sqlite3_finalize(update);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    ASSERT_EQ(sqlite3_open((data_dir / "TRAVEK.DAT").c_str(), &db), SQLITE_OK);
    unsigned char scores[506] = {};
    const std::string name = "EVE\x1B[2J\x07";
    for (int i = 0; i < 10; ++i)
        std::memset(scores + 30 * i, '.', 29);
    std::memset(scores, 0, 30);
    std::memcpy(scores, name.data(), name.size());
    const int32_t score = 900;
    std::memcpy(scores + 300, &score, 4);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records (data, k0) VALUES (?1, ?2)", -1, &insert,
                                 nullptr),
              SQLITE_OK);
    sqlite3_bind_blob(insert, 1, scores, sizeof scores, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

TEST(StoredTexts, ReachATerminalWithoutTheirControlBytes) {
    HostProcess host(Settings{{"host.fixed_time", "4242"}},
                     "[[modules]]\npath = \"" +
                         (TestHost::binary_dir() / "lib/libtravek.so").string() +
                         "\"\ninit = \"_INIT__ZINNOW\"\n");
    std::string output;
    ASSERT_EQ(run_bbshost(host.dir(), {"data", "seed"}, "", &output), 0) << output;
    int32_t puzzles = 0;
    poison(host.data_dir(), puzzles);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(host.start()) << host.log();

    TcpClient sysop(host.telnet_port());
    ASSERT_TRUE(telnet_sign_in(sysop, "SYSOP"));
    sysop.send("1\r\n");
    ASSERT_TRUE(sysop.wait_for("(I, T, P, A, D, L, R")) << sysop.raw();
    sysop.take();
    sysop.send("T\r\n"); // the high-score table
    ASSERT_TRUE(sysop.wait_for("900")) << sysop.raw();
    sysop.take();
    sysop.send("L\r\n\r\n"); // the listing from its start
    ASSERT_TRUE(sysop.wait_for("-- More --")) << sysop.raw();
    sysop.send("N"); // the rest without a pause
    ASSERT_TRUE(sysop.wait_for("(I, T, P, A, D, L, R")) << sysop.raw();
    EXPECT_NE(sysop.take().find("CD " + std::to_string(puzzles)), std::string::npos)
        << "listed to the end";
    sysop.send("D 3\r\n"); // shown before the deletion is confirmed
    ASSERT_TRUE(sysop.wait_for("CD 3")) << sysop.raw();
    sysop.take();
    sysop.send("N\r\nx\r\nP\r\n"); // not deleted; a game: its board shows category and phrase
    ASSERT_TRUE(sysop.wait_for("[G]: ")) << sysop.raw();

    // After the telnet negotiation, whose option bytes include 0x01.
    const std::string seen = sysop.raw().substr(sysop.raw().find("Welcome"));
    EXPECT_EQ(seen.find('\x07'), std::string::npos) << seen;
    EXPECT_EQ(seen.find('\x01'), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\x1B[2J"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\x1B]0;"), std::string::npos) << seen;
    EXPECT_NE(seen.find("EVE?[2J?"), std::string::npos) << "the name is shown, made harmless";
    EXPECT_NE(seen.find("AB?[2J??CD"), std::string::npos) << seen;
    EXPECT_NE(seen.find("?]0;OWNED?"), std::string::npos) << seen;
}

} // namespace
} // namespace bbs::test
