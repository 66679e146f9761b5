// The keyed-record operations on real SQLite files: codes, key orders, positions, key paths,
// buffers, transactions and the faults of opening.
#include "bbscore/bbscore.h"
#include "common/scratch_dir.h"
#include "records/record_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The fixture's record: int32 number @0 (key 0), text[12] @4 (key 1).
constexpr int16_t LENGTH = 16;

struct Rec {
    int32_t number;
    std::string text;
};

// The zero fill supplies the NUL padding that the text key is compared with. A text longer than 12
// bytes is cut, and one of exactly 12, such as ABCDEFGHIJKL, fills bytes 4 to 15 and has no
// terminator.
std::vector<char> bytes_of(const Rec& r) {
    std::vector<char> b(LENGTH, '\0');
    std::memcpy(b.data(), &r.number, 4);
    std::memcpy(b.data() + 4, r.text.data(), std::min<size_t>(r.text.size(), 12));
    return b;
}

// The strnlen bound matters because a text that fills its field has no NUL. An unbounded read
// would run past the end of the 16-byte record.
Rec rec_of(const char* bytes) {
    Rec r{};
    std::memcpy(&r.number, bytes, 4);
    r.text.assign(bytes + 4, strnlen(bytes + 4, 12));
    return r;
}

// The place in the list is the key number: key 0 covers bytes 0 to 3 and key 1 bytes 4 to 15, so
// both must agree with bytes_of and rec_of.
records::FileDefinition fixture_definition() {
    return {LENGTH, {{0, 4, records::KeyKind::int32}, {4, 12, records::KeyKind::text}}};
}

// Inserted in this order: positions 1..6. Key 0 order: -7, 1, 2, 3, 256, 300; key 1 order:
// ABCDEFGHIJKL, APPLE, PHRASE, "PHRASE\tCAT", PHRASEX, ZEBRA.
const std::vector<Rec> FRUIT = {{1, "PHRASE"}, {256, "PHRASEX"}, {-7, "PHRASE\tCAT"},
                                {3, "APPLE"},  {2, "ZEBRA"},     {300, "ABCDEFGHIJKL"}};

class Records : public ::testing::Test {
  protected:
    // The directory has to be set before a test opens a file by its bare name. The sink drops
    // every message, so tests read faults through first_startup_fault instead.
    void SetUp() override {
        dir = test_common::make_scratch_dir("records_test");
        set_data_directory(dir.c_str());
        clear_startup_faults();
        set_startup_fault_sink([](const char*) {});
    }
    // Files are closed before their directory is removed, and sink and faults are reset because
    // they are global and would carry over into the next test.
    void TearDown() override {
        close_all_data_files();
        set_startup_fault_sink(nullptr);
        clear_startup_faults();
        fs::remove_all(dir);
    }
    // insert_record takes no file, so it relies on the open just before it having made this file
    // current. The file stays current on return, positioned on its last insert: position 6 for
    // FRUIT.
    DataFile* make(const char* name, const std::vector<Rec>& recs) {
        std::string error;
        EXPECT_TRUE(records::RecordStore::create(dir + "/" + name, fixture_definition(), error))
            << error;
        DataFile* file = open_data_file(name, LENGTH);
        EXPECT_NE(file, nullptr) << first_startup_fault();
        for (const Rec& r : recs)
            EXPECT_TRUE(insert_record(bytes_of(r).data()));
        return file;
    }
    std::string dir;
};

// What a lookup left behind: the number of the record at record_position, if any was found.
std::optional<int32_t> found_number(bool found) {
    if (!found) return std::nullopt;
    std::vector<char> b(LENGTH);
    // This read passes key 0, so a test that calls the helper in the middle of a key 1 walk has to
    // position again before it steps further along key 1.
    EXPECT_TRUE(try_read_at_position(b.data(), record_position, 0));
    return rec_of(b.data()).number;
}

// A case sets number or text, not both. With neither, the lookup gets a null key, which suits the
// FIRST codes. An empty expect means that nothing may be found.
struct LookupCase {
    int16_t key;
    int16_t code;
    std::optional<int32_t> number; // search value of key 0
    const char* text;              // search text of key 1
    std::optional<int32_t> expect; // number of the record found
};

// Expected numbers follow from the two key orders given at FRUIT. Searching key 0 for 4 or more
// yields 256, since nothing lies between 3 and 256, and 301 is past the last key, 300. The table
// is also run against an empty file, so a case must not depend on the one before it.
const LookupCase LOOKUPS[] = {
    {0, GET_EQUAL, 3, nullptr, 3},
    {0, GET_EQUAL, 7, nullptr, std::nullopt},
    {0, GET_EQUAL, 0, nullptr, std::nullopt},
    {0, GET_GREATER_OR_EQUAL, 4, nullptr, 256},
    {0, GET_GREATER_OR_EQUAL, -100, nullptr, -7},
    {0, GET_GREATER_OR_EQUAL, 301, nullptr, std::nullopt},
    {0, GET_FIRST, std::nullopt, nullptr, -7},
    {1, GET_EQUAL, std::nullopt, "PHRASE", 1},
    {1, GET_EQUAL, std::nullopt, "PHRAS", std::nullopt},
    {1, GET_EQUAL, std::nullopt, "PHRASE\tCAT", -7},
    {1, GET_EQUAL, std::nullopt, "ABCDEFGHIJKLMNOP", 300}, // cut to the field's 12 bytes
    {1, GET_GREATER_OR_EQUAL, std::nullopt, "PHRASE\t", -7},
    {1, GET_GREATER_OR_EQUAL, std::nullopt, "PHRASE\tZ", 256},
    {1, GET_GREATER_OR_EQUAL, std::nullopt, "B", 1},
    {1, GET_GREATER_OR_EQUAL, std::nullopt, "ZZ", std::nullopt},
    {1, GET_FIRST, std::nullopt, nullptr, 300},
    {0, KEY_EQUAL, 256, nullptr, 256},
    {0, KEY_EQUAL, 4, nullptr, std::nullopt},
    {0, KEY_GREATER, 3, nullptr, 256},
    {0, KEY_GREATER, 300, nullptr, std::nullopt},
    {0, KEY_FIRST, std::nullopt, nullptr, -7},
    {1, KEY_EQUAL, std::nullopt, "ZEBRA", 2},
    {1, KEY_GREATER, std::nullopt, "PHRASE", -7}, // TAB sorts after the NUL padding
    {1, KEY_GREATER, std::nullopt, "PHRASE\tCAT", 256},
    {1, KEY_GREATER, std::nullopt, "", 300},
    {1, KEY_FIRST, std::nullopt, nullptr, 300},
};

bool run_lookup(const LookupCase& c, void* dest) {
    // The copy lives for the whole function because the key pointer may point at it until the
    // lookup returns.
    int32_t number = c.number.value_or(0);
    const void* key = c.text != nullptr ? static_cast<const void*>(c.text)
                      : c.number        ? static_cast<const void*>(&number)
                                        : nullptr;
    // The split at 50 sends the GET codes 5, 9 and 12 to the reading call and the KEY codes to the
    // seek, which has no destination.
    if (c.code < 50) return read_by_key(dest, key, c.key, c.code, 0);
    return seek_key(key, c.key, c.code);
}

TEST_F(Records, EveryCodeOnAFileWithRecords) {
    make("F.DAT", FRUIT);
    for (const LookupCase& c : LOOKUPS) {
        SCOPED_TRACE("key " + std::to_string(c.key) + " code " + std::to_string(c.code) +
                     " number " + std::to_string(c.number.value_or(0)) + " text " +
                     (c.text ? c.text : "-"));
        // Positions start at 1, so 0 marks "not moved". Without this reset, a failed lookup would
        // show the position of an earlier success.
        record_position = 0;
        std::memset(record_buffer, 'x', LENGTH);
        // No FRUIT number has 'y' (121) as its first byte, so dest[0] tells whether a record was
        // copied: 256 starts with 0 and 300 with 44 on a little-endian machine.
        std::vector<char> dest(LENGTH, 'y');
        bool found = run_lookup(c, dest.data());
        EXPECT_EQ(found_number(found), c.expect);
        if (!found) {
            EXPECT_EQ(record_position, 0) << "a failed lookup moves nothing";
            continue;
        }
        bool reads = c.code < 50;
        EXPECT_EQ(dest[0] == 'y', !reads) << "records are read by 5, 9, 12 only";
        if (reads) {
            EXPECT_EQ(rec_of(dest.data()).number, *c.expect);
        }
    }
}

TEST_F(Records, ANullDestinationReadsIntoTheFilesBuffer) {
    make("F.DAT", FRUIT);
    const char* phrase = "ZEBRA";
    ASSERT_TRUE(read_by_key(nullptr, phrase, 1, GET_EQUAL, 0));
    EXPECT_EQ(rec_of(record_buffer).number, 2);
    // This read asks for a different record than the one above, so the buffer contents left by
    // ZEBRA cannot satisfy the check that follows.
    ASSERT_TRUE(read_at_position(nullptr, 1, 0, 0));
    EXPECT_EQ(rec_of(record_buffer).text, "PHRASE");
}

TEST_F(Records, EveryCodeOnAnEmptyFileFindsNothing) {
    make("E.DAT", {});
    for (const LookupCase& c : LOOKUPS) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        EXPECT_FALSE(run_lookup(c, nullptr));
    }
    EXPECT_FALSE(step_key(KEY_NEXT));
    // Position 1 is the first that an insert would give out, so even the lowest valid value has to
    // fail here. Update and delete then have no current record to act on.
    EXPECT_FALSE(read_at_position(nullptr, 1, 0, 0));
    EXPECT_FALSE(update_record(bytes_of({1, "A"}).data()));
    EXPECT_FALSE(delete_record());
    EXPECT_EQ(record_position, 0);
}

TEST_F(Records, CodesThatDoNotBelongToTheOperationAreRefused) {
    make("F.DAT", FRUIT);
    // The value 1 exists in FRUIT, so the next two calls can only fail because of their codes, not
    // because the key is absent.
    int32_t one = 1;
    EXPECT_FALSE(read_by_key(nullptr, &one, 0, KEY_EQUAL, 0));
    EXPECT_FALSE(seek_key(&one, 0, GET_EQUAL));
    EXPECT_FALSE(read_by_key(nullptr, nullptr, 0, GET_EQUAL, 0)); // no key to compare with
    EXPECT_FALSE(read_by_key(nullptr, nullptr, 2, GET_FIRST, 0)); // no key 2
    // The seek has to succeed first. Without a key path step_key would fail anyway, and the
    // refusal of KEY_FIRST would not be what is tested.
    ASSERT_TRUE(seek_key(nullptr, 0, KEY_FIRST));
    EXPECT_FALSE(step_key(KEY_FIRST));
}

// Walks a key as the module's start-up count does: seek 62, read the record, step 56.
std::vector<int32_t> walk(int16_t key) {
    std::vector<int32_t> numbers;
    std::vector<char> b(LENGTH);
    // Works on whichever file is current. The read passes the walked key again because a
    // positioned read also sets the key path: with a fixed key 0, a walk of key 1 would turn into
    // key 0 after its first record.
    for (bool more = seek_key(nullptr, key, KEY_FIRST); more; more = step_key(KEY_NEXT)) {
        EXPECT_TRUE(read_at_position(b.data(), record_position, key, 0));
        numbers.push_back(rec_of(b.data()).number);
    }
    return numbers;
}

TEST_F(Records, KeysOrderNumbersNumericallyAndTextsByTheirPaddedBytes) {
    make("F.DAT", FRUIT);
    // Comparing the stored little-endian bytes instead would give 256, 1, 2, 3, 300, -7, since 256
    // starts with a zero byte and -7 with F9. The expected list therefore tells numeric order from
    // byte order.
    EXPECT_EQ(walk(0), (std::vector<int32_t>{-7, 1, 2, 3, 256, 300}));
    // "PHRASE" < "PHRASE\tCAT" < "PHRASEX": NUL padding is below TAB, TAB below letters.
    EXPECT_EQ(walk(1), (std::vector<int32_t>{300, 3, 1, -7, 256, 2}));
}

TEST_F(Records, EqualKeysFollowThePositionOrder) {
    // The numbers are deliberately out of order: sorting ties by number would give 4, 5, 6, while
    // insertion order gives 5, 4, 6.
    make("D.DAT", {{5, "SAME"}, {4, "SAME"}, {6, "SAME"}});
    EXPECT_EQ(walk(1), (std::vector<int32_t>{5, 4, 6}));
}

TEST_F(Records, PositionsAreNeverReused) {
    make("F.DAT", {{1, "A"}, {2, "B"}, {3, "C"}});
    // The highest position is the one deleted, because that is the case where taking the largest
    // existing position plus one would hand out 3 again. The next insert must get 4.
    ASSERT_TRUE(read_at_position(nullptr, 3, 0, 0));
    ASSERT_TRUE(delete_record());
    EXPECT_EQ(record_position, 0);
    ASSERT_TRUE(insert_record(bytes_of({4, "D"}).data()));
    EXPECT_EQ(record_position, 4);
    ASSERT_TRUE(read_at_position(nullptr, 2, 0, 0));
    ASSERT_TRUE(delete_record());
    EXPECT_FALSE(read_at_position(nullptr, 2, 0, 0));
    // Zero and negative values lie below the first position and must fail as plainly as a deleted
    // one.
    EXPECT_FALSE(read_at_position(nullptr, 0, 0, 0));
    EXPECT_FALSE(read_at_position(nullptr, -1, 0, 0));
    ASSERT_TRUE(read_at_position(nullptr, 4, 0, 0));
    EXPECT_EQ(rec_of(record_buffer).text, "D");

    close_all_data_files(); // not even after the file was closed
    ASSERT_NE(open_data_file("F.DAT", LENGTH), nullptr);
    // Only positions 1 and 4 still exist, and the insert gets 5, so the numbering carries on
    // across the close.
    ASSERT_TRUE(insert_record(bytes_of({5, "E"}).data()));
    EXPECT_EQ(record_position, 5);
    EXPECT_EQ(walk(0), (std::vector<int32_t>{1, 4, 5}));
}

TEST_F(Records, StepKeyFollowsTheKeyOfTheLastPositioning) {
    make("F.DAT", FRUIT);
    EXPECT_FALSE(step_key(KEY_NEXT)) << "no key path before any positioning";
    const char* apple = "APPLE";
    ASSERT_TRUE(read_by_key(nullptr, apple, 1, GET_EQUAL, 0));
    ASSERT_TRUE(step_key(KEY_NEXT));
    EXPECT_EQ(found_number(true), 1); // PHRASE follows APPLE on key 1

    // The key argument alone decides where the next step goes. After APPLE, key 1 would lead to
    // PHRASE (number 1), while key 0 leads from 3 to 256.
    ASSERT_TRUE(read_at_position(nullptr, 4, 0, 0)); // APPLE again, now on key 0 (number 3)
    ASSERT_TRUE(step_key(KEY_NEXT));
    EXPECT_EQ(found_number(true), 256);

    // try_read_at_position (used by found_number) also sets the path: key 0 here.
    int32_t two = 2;
    ASSERT_TRUE(seek_key(&two, 0, KEY_EQUAL));
    ASSERT_TRUE(step_key(KEY_NEXT));
    EXPECT_EQ(found_number(true), 3);

    // An update that moves the record's key takes the path along to its new place.
    ASSERT_TRUE(read_by_key(nullptr, &two, 0, GET_EQUAL, 0));
    // Key 0 now runs -7, 1, 3, 256, 299, 300. A path left at the old value 2 would step to 3;
    // following the record to 299 gives 300.
    ASSERT_TRUE(update_record(bytes_of({299, "ZEBRA"}).data()));
    ASSERT_TRUE(step_key(KEY_NEXT));
    EXPECT_EQ(rec_of(record_buffer).number, 2) << "key-only steps leave the buffer alone";
    EXPECT_EQ(found_number(true), 300);

    // After a delete the walk goes on with the record behind the deleted one.
    int32_t one = 1;
    ASSERT_TRUE(read_by_key(nullptr, &one, 0, GET_EQUAL, 0));
    // The record behind 1 is now 3, because number 2 has become 299.
    ASSERT_TRUE(delete_record());
    ASSERT_TRUE(step_key(KEY_NEXT));
    EXPECT_EQ(found_number(true), 3);

    // An insert is positioned on its own record along the current path.
    ASSERT_TRUE(insert_record(bytes_of({4, "NEW"}).data()));
    EXPECT_EQ(record_position, 7);
    ASSERT_TRUE(step_key(KEY_NEXT));
    EXPECT_EQ(found_number(true), 256);
}

TEST_F(Records, AWalkSeesWritesMadeWhileItRuns) {
    make("F.DAT", {{1, "A"}, {2, "B"}, {3, "C"}});
    std::vector<int32_t> seen;
    std::vector<char> b(LENGTH);
    for (bool more = seek_key(nullptr, 0, KEY_FIRST); more; more = step_key(KEY_NEXT)) {
        ASSERT_TRUE(read_at_position(b.data(), record_position, 0, 0));
        int32_t n = rec_of(b.data()).number;
        seen.push_back(n);
        if (n == 1) {
            // The position is saved before the insert because insert_record moves record_position
            // to the new record.
            int32_t pos = record_position;
            ASSERT_TRUE(insert_record(bytes_of({10, "J"}).data()));
            ASSERT_TRUE(read_at_position(nullptr, 3, 0, 0));
            ASSERT_TRUE(delete_record());
            // The walk has to be put back on record 1. Otherwise the step would continue behind
            // the deleted record 3 and go straight to 10, skipping 2.
            ASSERT_TRUE(read_at_position(nullptr, pos, 0, 0));
        }
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 10}));
}

// Settling between steps (as a fuzz target does between its inputs) costs a walk its open
// statement, never its place: both keys, the text key's bound value among them.
TEST_F(Records, AWalkSettledAfterEveryStepGoesOnWhereItWas) {
    make("F.DAT", FRUIT);
    for (int16_t key : {0, 1}) {
        std::vector<int32_t> settled;
        std::vector<char> b(LENGTH);
        for (bool more = seek_key(nullptr, key, KEY_FIRST); more; more = step_key(KEY_NEXT)) {
            ASSERT_TRUE(read_at_position(b.data(), record_position, key, 0));
            settled.push_back(rec_of(b.data()).number);
            settle_data_files();
        }
        // The reference is the same walk without settling, made on the same unchanged file, so any
        // difference comes from settle_data_files.
        EXPECT_EQ(settled, walk(key)) << "key " << key;
    }
}

TEST_F(Records, UpdateAndDeleteActOnTheCurrentPositionOnly) {
    DataFile* file = make("F.DAT", {{1, "A"}, {2, "B"}});
    // make leaves the position on its last insert, 2, so it is cleared by hand to test the case
    // without a current record.
    record_position = 0;
    EXPECT_FALSE(update_record(bytes_of({9, "Z"}).data()));
    EXPECT_FALSE(delete_record());
    record_position = 2; // the module may position by hand
    ASSERT_TRUE(update_record(bytes_of({9, "Z"}).data()));
    ASSERT_TRUE(delete_record());
    // The position of a deleted record is never given to another: an update there fails.
    record_position = 2;
    EXPECT_FALSE(update_record(bytes_of({8, "Y"}).data()));
    EXPECT_EQ(walk(0), (std::vector<int32_t>{1}));
    // The closed file was the current one and no other takes its place, so inserts fail and
    // record_buffer becomes null.
    close_data_file(file);
    EXPECT_FALSE(insert_record(bytes_of({3, "C"}).data())) << "no current file";
    EXPECT_EQ(record_buffer, nullptr);
}

TEST_F(Records, EachFileKeepsItsOwnPositionAndBuffer) {
    DataFile* first = make("A.DAT", {{1, "FIRST"}});
    DataFile* second = make("B.DAT", {{7, "SECOND"}, {8, "THIRD"}});
    ASSERT_TRUE(read_at_position(nullptr, 2, 0, 0));
    char* second_buffer = record_buffer;
    // Switching exchanges the global record_position and record_buffer for those of the chosen
    // file. Code that keeps the old buffer pointer across a switch would still be looking at the
    // other file's record.
    use_data_file(first);
    EXPECT_EQ(record_position, 1) << "the last insert positioned the first file";
    EXPECT_NE(record_buffer, second_buffer);
    ASSERT_TRUE(read_at_position(nullptr, 1, 0, 0));
    EXPECT_EQ(rec_of(record_buffer).text, "FIRST");
    // The first file has read a record in the meantime, so finding THIRD again shows that neither
    // the position nor the buffer is shared.
    use_data_file(second);
    EXPECT_EQ(record_position, 2);
    EXPECT_EQ(record_buffer, second_buffer);
    EXPECT_EQ(rec_of(record_buffer).text, "THIRD");
}

TEST_F(Records, AFailedLookupLeavesTheKeyPathAndItsCursorAlone) {
    make("F.DAT", FRUIT);
    const char* cat = "PHRASE\tCAT";
    ASSERT_TRUE(read_by_key(nullptr, cat, 1, GET_EQUAL, 0));
    const char* none = "PHRASE\tCAU"; // between two keys: finds nothing
    EXPECT_FALSE(read_by_key(nullptr, none, 1, GET_EQUAL, 0));
    // These two lookups are on key 0 on purpose: a failed one must not switch the path away from
    // key 1. On key 0 the step from -7 would give 1, on key 1 it gives 256.
    int32_t four = 4;
    EXPECT_FALSE(seek_key(&four, 0, KEY_EQUAL));
    EXPECT_FALSE(read_by_key(nullptr, &four, 0, GET_EQUAL, 0));
    EXPECT_EQ(rec_of(record_buffer).number, -7);
    ASSERT_TRUE(step_key(KEY_NEXT)) << "still on key 1, after PHRASE<TAB>CAT";
    EXPECT_EQ(found_number(true), 256);
}

// Writes the bytes of the record at position past the length check, as damage would.
void damage(const std::string& path, int position, const char* hex_bytes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = "PRAGMA ignore_check_constraints = 1; UPDATE records SET data = x'" +
                      std::string(hex_bytes) + "' WHERE position = " + std::to_string(position);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(Records, ARecordOfTheWrongLengthIsReadByNoPath) {
    make("F.DAT", FRUIT);
    damage(dir + "/F.DAT", 4, "0300000041"); // number 3, "A": 5 bytes instead of 16
    // The damage rewrites only the data column, so the lookups ask for the key values that the
    // record had before.
    int32_t three = 3;
    const char* apple = "APPLE";
    std::vector<char> dest(LENGTH, 'y');
    record_position = 0;
    EXPECT_FALSE(read_by_key(dest.data(), &three, 0, GET_EQUAL, 0));
    EXPECT_FALSE(read_by_key(dest.data(), apple, 1, GET_EQUAL, 0));
    EXPECT_FALSE(read_at_position(dest.data(), 4, 0, 0));
    EXPECT_EQ(dest, std::vector<char>(LENGTH, 'y'));
    EXPECT_EQ(record_position, 0);

    // A walk stops in front of it and stays there, however often it is stepped.
    EXPECT_EQ(walk(0), (std::vector<int32_t>{-7, 1, 2}));
    EXPECT_FALSE(step_key(KEY_NEXT));
    // The position stays on number 2, so the failed step has not skipped ahead to 256 behind the
    // damaged record.
    EXPECT_EQ(found_number(true), 2);
}

int64_t committed_rows(const std::string& path) {
    // A separate read-only connection sees only what is committed, which is what tells pending
    // inserts from finished ones.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &st, nullptr);
    // A failure gives -1, which cannot be mistaken for an empty table.
    int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

TEST_F(Records, TransactionsNestAndCommitAtTheOutermostEnd) {
    DataFile* file = make("T.DAT", {{1, "A"}});
    std::string path = dir + "/T.DAT";
    EXPECT_EQ(committed_rows(path), 1) << "each insert commits on its own";
    begin_file_transaction();
    ASSERT_TRUE(insert_record(bytes_of({2, "B"}).data()));
    begin_file_transaction();
    ASSERT_TRUE(insert_record(bytes_of({3, "C"}).data()));
    // This inner end only closes the second level, so the other connection still counts 1 row. The
    // outer end below commits both inserts together and the count goes from 1 to 3.
    end_file_transaction();
    EXPECT_EQ(committed_rows(path), 1);
    EXPECT_EQ(walk(0).size(), 3u) << "the file itself sees its own changes";
    end_file_transaction();
    EXPECT_EQ(committed_rows(path), 3);
    // The surplus end must not upset the nesting: the begin that follows still has to open a
    // transaction, or number 4 would be committed at once and the last count would be 4.
    end_file_transaction(); // one end too many changes nothing

    begin_file_transaction();
    ASSERT_TRUE(insert_record(bytes_of({4, "D"}).data()));
    close_data_file(file); // an unfinished transaction is not half applied
    EXPECT_EQ(committed_rows(path), 3);
}

TEST_F(Records, OpeningFaultsNameTheFileAndTheRemedy) {
    // GOOD.DAT exists and is valid, so its case below can fail only because 109 is asked for
    // instead of 16.
    make("GOOD.DAT", {});
    close_all_data_files();
    std::ofstream(dir + "/JUNK.DAT") << "not a database at all, just some text\n";
    struct Case {
        const char* name;
        int16_t length;
        const char* says;
    } cases[] = {
        {"MISSING.DAT", LENGTH, "bbshost data"},
        {"GOOD.DAT", 109, "not 109"},
        {"JUNK.DAT", LENGTH, "not a data file"},
        {"../GOOD.DAT", LENGTH, "not a plain file name"},
        {nullptr, LENGTH, "not a plain file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "NULL");
        // Faults gather and only the first is read back, so without clearing, each case would see
        // the message of the first one.
        clear_startup_faults();
        EXPECT_EQ(open_data_file(c.name, c.length), nullptr);
        std::string fault = first_startup_fault();
        if (c.name) {
            EXPECT_NE(fault.find(c.name), std::string::npos) << fault;
        }
        EXPECT_NE(fault.find(c.says), std::string::npos) << fault;
        // A failed open leaves no current file, so the seek after it has nothing to work on.
        EXPECT_EQ(record_buffer, nullptr);
        EXPECT_FALSE(seek_key(nullptr, 0, KEY_FIRST));
    }
}

} // namespace
