// Data files damaged by hand with direct SQLite writes: serve refuses each with one line naming
// the file and exit status 1, and `data check` fails them.
#include "host_process.h"

#include "test_host.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>

namespace bbs::test {
namespace {

// Runs every statement in sql over one connection of its own. A failed ASSERT returns from this
// helper alone, so a caller that must stop has to look at HasFatalFailure itself.
void run_sql(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // The text is copied before sqlite3_free, and rc is checked only after the close, so a failing
    // statement leaks neither the message nor the handle. SQLite leaves message null on success.
    std::string error = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << error << " in " << sql;
}

// First column of the first row, or -1 when the open, the prepare or the step gives no row;
// callers reject that value. Finalize and close both accept null, so every path may fall through
// to them.
int64_t number_of(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    int64_t value = -1;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// A new record that the phrase index never sees: while the index's definition says that no
// row belongs in it, SQLite does not write to it; then it is declared whole again.
void record_missing_from_index(const std::filesystem::path& file) {
    run_sql(file, "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE INDEX "
                  "records_k1 ON records (k1) WHERE 0' WHERE name = 'records_k1'");
    // The keys are given apart from the copied data. Without a record at position 1 this would
    // insert nothing and still succeed, leaving the file undamaged.
    run_sql(file, "INSERT INTO records (data, k0, k1) SELECT data, 9999, x'5A5A' FROM records "
                  "WHERE position = 1");
    run_sql(file, "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE INDEX "
                  "records_k1 ON records (k1)' WHERE name = 'records_k1'");
}

// The first page of the phrase index gets a page type that no B-tree page has.
void broken_index_page(const std::filesystem::path& file) {
    int64_t page_size = number_of(file, "PRAGMA page_size");
    int64_t root = number_of(file, "SELECT rootpage FROM sqlite_schema WHERE name = 'records_k1'");
    ASSERT_GT(page_size, 0);
    // Page 1 starts with the database header, not a page type, so an index root must lie beyond
    // it; this also stops the -1 of a failed query.
    ASSERT_GT(root, 1);
    // in together with out keeps the existing contents; out alone would truncate the file.
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    // Pages count from 1: with 4096-byte pages, root 5 starts at byte 16384. A B-tree page's first
    // byte is its type, and the valid ones are 2, 5, 10 and 13.
    bytes.seekp((root - 1) * page_size);
    bytes.put('\x07');
    ASSERT_TRUE(bytes.good());
}

// One way to spoil a freshly seeded file: make gets the full path of file, and start_says is a
// fragment that the refusal must contain.
struct Damage {
    const char* name;
    const char* file;
    std::function<void(const std::filesystem::path&)> make;
    const char* start_says; // in serve's one line
};

class DamagedFile : public ::testing::Test {
  protected:
    DamagedFile()
        : host_(Settings{}, "[[modules]]\npath = \"" +
                                (TestHost::binary_dir() / "lib/libtravek.so").string() +
                                "\"\ninit = \"_INIT__ZINNOW\"\n") {}
    // Seeding stands here and not in the constructor because ASSERT needs a function returning
    // void; if it fails, the test body is skipped.
    void SetUp() override {
        std::string output;
        ASSERT_EQ(run_bbshost(host_.dir(), {"data", "seed"}, "", &output), 0) << output;
    }
    HostProcess host_;
};

// Each round restores the seeded files, damages one, then expects a failed start, an untouched
// file and a failing check.
TEST_F(DamagedFile, IsRefusedAtStartAndFailsTheCheck) {
    const std::vector<Damage> damages = {
        {"a record missing from an index", "TRAVEKPZ.DAT", record_missing_from_index,
         "is damaged (the index of key 1 has"},
        {"a broken index page", "TRAVEKPZ.DAT", broken_index_page, "is damaged (SQLite: "},
        {"key 0 moved", "TRAVEKPZ.DAT",
         [](const std::filesystem::path& file) {
             run_sql(file, "UPDATE record_keys SET offset = 8 WHERE number = 0");
         },
         "key 0 is int32 at offset 8 (4 bytes), not int32 at offset 0 (4 bytes)"},
        {"a text key made longer", "TRAVEKPZ.DAT",
         [](const std::filesystem::path& file) {
             run_sql(file, "UPDATE record_keys SET length = 77 WHERE number = 1");
         },
         "key 1 is text at offset 4 (77 bytes), not text at offset 4 (76 bytes)"},
        {"a third key", "TRAVEKPZ.DAT",
         [](const std::filesystem::path& file) {
             // Only the key's description is added, not a k2 column in records, so the complaint
             // is about the column.
             run_sql(file, "INSERT INTO record_keys VALUES (2, 80, 21, 'text')");
         },
         "no such column: k2"},
        {"two definition rows", "TRAVEKPZ.DAT",
         [](const std::filesystem::path& file) {
             run_sql(file, "INSERT INTO definition VALUES (109)");
         },
         "2 definition rows, not 1"},
        {"two score records", "TRAVEK.DAT",
         [](const std::filesystem::path& file) {
             // A fresh score file is empty: its first start writes the one record.
             run_sql(file, "INSERT INTO records (data, k0) VALUES (zeroblob(506), x''), "
                           "(zeroblob(506), x'')");
         },
         "holds more than 1 records"},
    };
    const std::filesystem::path saved = host_.dir() / "saved";
    std::filesystem::copy(host_.data_dir(), saved);
    for (const Damage& d : damages) {
        // copy without options throws on a file that already exists, so the directory goes first;
        // that also clears whatever the previous round left there.
        std::filesystem::remove_all(host_.data_dir());
        std::filesystem::copy(saved, host_.data_dir());
        const std::filesystem::path file = host_.data_dir() / d.file;
        d.make(file);
        // An ASSERT that failed inside make has only left the helper; going on would test a file
        // without its damage.
        if (::testing::Test::HasFatalFailure()) return;
        std::ifstream in(file, std::ios::binary);
        // Taken after the damage and before the start, so any later difference is the host's
        // writing.
        const std::string before{std::istreambuf_iterator<char>(in), {}};

        EXPECT_FALSE(host_.start(10s)) << d.name;
        EXPECT_EQ(host_.wait_exit(), 1) << d.name;
        const std::string log = host_.log();
        const size_t at = log.find("bbshost: ");
        // Fatal, because substr throws when at is npos.
        ASSERT_NE(at, std::string::npos) << d.name << ": " << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(std::string("data file ") + d.file + " ("), std::string::npos)
            << d.name << ": " << line;
        EXPECT_NE(line.find(d.start_says), std::string::npos) << d.name << ": " << line;
        std::ifstream after(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(after), {}), before)
            << d.name << ": a refused file is not written to";

        std::string output;
        EXPECT_EQ(run_bbshost(host_.dir(), {"data", "check", d.file}, "", &output), 1)
            << d.name << ": " << output;
    }
    // The same files undamaged start.
    std::filesystem::remove_all(host_.data_dir());
    // Shows that the refusals came from the damage and not from the seed or the configuration.
    std::filesystem::copy(saved, host_.data_dir());
    EXPECT_TRUE(host_.start()) << host_.log();
}

} // namespace
} // namespace bbs::test
