// The record store: the SQLite tables, statements and transactions behind one data file.
#include "records/record_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace records {
namespace {

// Keeps a data file as a SQLite database in which each record is a row: its position, its raw
// bytes and one column per key, derived from those bytes at every write. create builds the tables;
// open checks the file's mark, loads the definition and prepares the statements the other methods
// run. Lookups by key use statements that key_query caches, and a walk keeps one of these open on
// its current row. Writes, scans and transaction calls end the walk first. A failed lookup with an
// empty error_ means that there is no such record, not that something broke.
constexpr int APPLICATION_ID = 0x5A4E5244; // marks a file as one of ours

// Key 0 has the column k0, key 1 the column k1. The names are stored in the files' tables, so
// changing them would cut off existing files.
std::string column(int key) {
    return std::string("k").append(std::to_string(key));
}

bool exec_sql(sqlite3* db, const std::string& sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    // SQLite allocates the message, so it is copied before it is freed. It may be missing, and the
    // connection's own text then stands in; sqlite3_free accepts NULL.
    error = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

void remove_database(const std::string& path) {
    std::error_code ignored;
    // The empty suffix is the database itself. A journal left behind could be taken by SQLite for
    // that of a later file with the same name. Most of these files are usually absent, so errors
    // are ignored.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(path + suffix, ignored);
}

// Creates the tables of an empty data file in db.
bool create_schema(sqlite3* db, const FileDefinition& definition, std::string& error) {
    std::string problem = definition_problem(definition);
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    // Every number below comes from the checked definition, never from outside text.
    std::string sql = "PRAGMA application_id = " + std::to_string(APPLICATION_ID) +
                      ";\nBEGIN;\n"
                      "CREATE TABLE definition (record_length INTEGER NOT NULL);\n"
                      "INSERT INTO definition VALUES (" +
                      std::to_string(definition.record_length) +
                      ");\n"
                      "CREATE TABLE record_keys (number INTEGER PRIMARY KEY, offset INTEGER NOT "
                      "NULL, length INTEGER NOT NULL, kind TEXT NOT NULL);\n";
    std::string columns;
    for (size_t i = 0; i < definition.keys.size(); ++i) {
        const KeyDefinition& key = definition.keys[i];
        sql += "INSERT INTO record_keys VALUES (" + std::to_string(i) + ", " +
               std::to_string(key.offset) + ", " + std::to_string(key.length) + ", '" +
               kind_name(key.kind) + "');\n";
        // Text keys are blobs because SQLite compares blobs bytewise with the shorter first, the
        // order KeyValue describes. Two keys, an int32 and a text, give ", k0 INTEGER, k1 BLOB".
        columns += ", " + column(static_cast<int>(i)) +
                   (key.kind == KeyKind::int32 ? " INTEGER" : " BLOB");
    }
    // AUTOINCREMENT keeps the position of a deleted record from being given out again, and the
    // check keeps positions within a positive int32_t. The type of data is checked along with its
    // length, since length() counts characters, not bytes, for a text.
    sql += "CREATE TABLE records (position INTEGER PRIMARY KEY AUTOINCREMENT CHECK (position "
           "BETWEEN 1 AND 2147483647), data BLOB NOT NULL CHECK (typeof(data) = 'blob' AND "
           "length(data) = " +
           std::to_string(definition.record_length) + ")" + columns + ");\n";
    for (size_t i = 0; i < definition.keys.size(); ++i) {
        std::string name = column(static_cast<int>(i));
        // Not a unique index: several records may share a key value. SQLite ends each index entry
        // with the row's position, so equal keys lie in position order.
        sql += "CREATE INDEX records_" + name + " ON records (" + name + ");\n";
    }
    sql += "COMMIT;";
    if (exec_sql(db, sql, error)) return true;
    std::string ignored;
    // The script stops at its first error and may leave its transaction open. The rollback's own
    // error is dropped so that error keeps the first cause.
    exec_sql(db, "ROLLBACK", ignored);
    return false;
}

} // namespace

bool RecordStore::create(const std::string& path, const FileDefinition& definition,
                         std::string& error) {
    std::error_code exists_error;
    if (std::filesystem::exists(path, exists_error)) {
        error = path + " exists already";
        return false;
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE,
                             nullptr);
    bool ok = rc == SQLITE_OK;
    // SQLite may hand out a connection even when opening fails, and its message says more than the
    // bare code. The connection is closed below in either case.
    if (!ok) error = path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // Set before the schema's transaction, since the journal mode cannot change to WAL inside one.
    // The mode stays with the file.
    if (ok) ok = exec_sql(db, "PRAGMA journal_mode = WAL", error);
    if (ok) ok = create_schema(db, definition, error);
    sqlite3_close(db);
    // A half-made file would make the next create stop at "exists already". The connection is
    // closed before its files are removed.
    if (!ok) remove_database(path);
    return ok;
}

std::unique_ptr<RecordStore> RecordStore::open(const std::string& path, std::string& error,
                                               bool read_only) {
    std::error_code exists_error;
    if (!std::filesystem::is_regular_file(path, exists_error)) {
        error = "no such file";
        return nullptr;
    }
    // From here on each early return destroys the store, and its destructor releases whatever has
    // been opened or prepared so far.
    std::unique_ptr<RecordStore> store(new RecordStore());
    // One thread uses a connection (the host runs one call at a time): no connection mutex.
    int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &store->db_, flags, nullptr) != SQLITE_OK) {
        error = store->db_ != nullptr ? sqlite3_errmsg(store->db_) : "cannot be opened";
        return nullptr;
    }
    // Waits up to two seconds for a lock held by another connection before reporting the file as
    // busy.
    sqlite3_busy_timeout(store->db_, 2000);
    // The definition has to be loaded before prepare_writes, which names one column for each key.
    bool ok = store->load_definition();
    // Changing the journal mode may write to the file, so a read-only store leaves it alone. FULL
    // makes each commit in WAL mode wait until the log is synced; NORMAL would put that off to a
    // checkpoint.
    if (ok && !read_only)
        ok = store->exec("PRAGMA journal_mode = WAL") && store->exec("PRAGMA synchronous = FULL");
    // SQLite's own page cache size: a walk through a file larger than the cache runs faster
    // through a small cache, whose pages stay in the processor's caches, than through a large one.
    if (ok) ok = store->prepare_writes();
    if (!ok) {
        error = store->error_;
        return nullptr;
    }
    return store;
}

RecordStore::~RecordStore() {
    // All statements must be gone before the close: sqlite3_close refuses a connection that still
    // has some. Finalizing or closing NULL does nothing, so a store whose opening stopped halfway
    // can pass through here too.
    end_walk();
    for (sqlite3_stmt* statement : prepared_queries_)
        sqlite3_finalize(statement);
    for (sqlite3_stmt* statement : {read_, insert_, update_, remove_})
        sqlite3_finalize(statement);
    sqlite3_close(db_);
}

bool RecordStore::load_definition() {
    // Stays 0 when the query cannot run, so a file that is no database fails the same comparison
    // as a database without the mark.
    int32_t application_id = 0;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA application_id", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        application_id = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    if (application_id != APPLICATION_ID) {
        error_ = "is not a data file of this host";
        return false;
    }
    statement = prepare("SELECT record_length FROM definition");
    if (statement == nullptr) return false;
    // A second row would make the record length a matter of which row comes first.
    int rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // Without any row the record length keeps its initial 0, which definition_problem refuses
        // below.
        if (rows++ == 0) definition_.record_length = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    if (rows > 1) {
        error_ = "has an unsound definition: " + std::to_string(rows) + " definition rows, not 1";
        return false;
    }
    statement = prepare("SELECT number, offset, length, kind FROM record_keys ORDER BY number");
    if (statement == nullptr) return false;
    bool dense = true;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        KeyDefinition key;
        key.offset = sqlite3_column_int(statement, 1);
        key.length = sqlite3_column_int(statement, 2);
        const unsigned char* kind = sqlite3_column_text(statement, 3);
        bool known =
            kind != nullptr && kind_from_name(reinterpret_cast<const char*>(kind), key.kind);
        // Each row's number must equal the count of keys loaded before it: rows 0, 1, 3 fail at
        // the third, where 2 is due. A kind that is not known clears dense as well.
        dense = dense && known &&
                sqlite3_column_int64(statement, 0) == static_cast<int64_t>(definition_.keys.size());
        definition_.keys.push_back(key);
    }
    sqlite3_finalize(statement);
    // The stored definition passes the same check as a new one. Later code relies on it:
    // key_of_record reads at a key's offset without testing that it lies inside the record.
    std::string problem =
        dense ? definition_problem(definition_) : "keys are not numbered 0, 1, ...";
    if (!problem.empty()) {
        error_ = "has an unsound definition: " + problem;
        return false;
    }
    return true;
}

namespace {

// The first value of a one-row query; false when it cannot run.
bool single_number(sqlite3* db, const std::string& sql, int64_t& value) {
    sqlite3_stmt* statement = nullptr;
    bool ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
              sqlite3_step(statement) == SQLITE_ROW;
    if (ok) value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return ok;
}

} // namespace

// Works in two steps: SQLite's quick check of the file's structure, then a comparison of the
// number of records with the number of entries in each key's index. Returns the first problem
// found, or an empty string.
std::string RecordStore::damage() {
    sqlite3_stmt* statement = nullptr;
    // The argument 1 makes the check stop at its first problem. A sound file gives the single row
    // "ok".
    if (sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &statement, nullptr) != SQLITE_OK)
        return std::string("the quick check cannot run: ") + sqlite3_errmsg(db_);
    std::string problem;
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        if (text == nullptr || std::strcmp(text, "ok") != 0) {
            problem = std::string("SQLite: ") + (text != nullptr ? text : "damaged");
            std::replace(problem.begin(), problem.end(), '\n', ' '); // a start fault is one line
        }
    } else {
        problem = std::string("SQLite: ") + sqlite3_errmsg(db_);
    }
    sqlite3_finalize(statement);
    if (!problem.empty()) return problem;
    // The quick check leaves out whether each index holds its table's rows; a count of each,
    // which reads no record, finds an entry lost from an index at a fraction of a full check.
    int64_t records = 0;
    // NOT INDEXED makes SQLite count the table itself; otherwise it could count through an index,
    // the very thing to be compared.
    if (!single_number(db_, "SELECT count(*) FROM records NOT INDEXED", records))
        return std::string("SQLite: ") + sqlite3_errmsg(db_);
    // INDEXED BY makes a statement fail to prepare when the named index does not exist, which is
    // why a failed query here is reported as a missing index.
    for (size_t i = 0; i < definition_.keys.size(); ++i) {
        std::string name = "records_" + column(static_cast<int>(i));
        int64_t entries = -1;
        // count(*) would take the smallest index whatever is named; a count of the key's
        // column is taken from the named index itself.
        if (!single_number(db_,
                           "SELECT count(" + column(static_cast<int>(i)) +
                               ") FROM records INDEXED BY " + name,
                           entries))
            return "the index of key " + std::to_string(i) + " is missing";
        if (entries != records)
            return "the index of key " + std::to_string(i) + " has " + std::to_string(entries) +
                   " entries for " + std::to_string(records) + " records";
    }
    return "";
}

// Looks at no more than limit + 1 rows, so the cost does not grow with the file. With a limit of 1
// and five records the inner query yields 2 rows, and 2 > 1 sets more; with one record it yields
// 1. When the count fails, more is left alone.
bool RecordStore::more_records_than(int64_t limit, bool& more) {
    int64_t found = 0;
    if (!single_number(db_,
                       "SELECT count(*) FROM (SELECT 1 FROM records LIMIT " +
                           std::to_string(limit + 1) + ")",
                       found))
        return fail("cannot count the records");
    more = found > limit;
    return true;
}

sqlite3_stmt* RecordStore::prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and used many times. The
    // caller has to finalize what it gets, or keep it where the destructor does.
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
        fail("cannot prepare a statement");
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

// Fixes the parameter numbers bind_record and update rely on: ?1 is the record, ?2 onwards are the
// keys, and the position in an update follows them. With two keys the insert has ?1 to ?3, and the
// update ends in "WHERE position = ?4".
bool RecordStore::prepare_writes() {
    std::string columns, values, assignments;
    size_t keys = definition_.keys.size();
    for (size_t i = 0; i < keys; ++i) {
        std::string name = column(static_cast<int>(i)),
                    slot = std::string("?").append(std::to_string(i + 2));
        columns += ", " + name;
        values += ", " + slot;
        assignments += ", " + name + " = " + slot;
    }
    read_ = prepare("SELECT data FROM records WHERE position = ?1");
    insert_ = prepare("INSERT INTO records (data" + columns + ") VALUES (?1" + values + ")");
    update_ = prepare("UPDATE records SET data = ?1" + assignments + " WHERE position = ?" +
                      std::to_string(keys + 2));
    remove_ = prepare("DELETE FROM records WHERE position = ?1");
    return read_ != nullptr && insert_ != nullptr && update_ != nullptr && remove_ != nullptr;
}

// Each combination of key, query and with_data has its own statement, prepared at first use. It is
// shared by later calls, so whoever steps it must reset it before it is bound again. A failed
// prepare leaves the slot empty, and the next call tries again.
sqlite3_stmt* RecordStore::key_query(int key, Query query, bool with_data) {
    sqlite3_stmt*& cached = queries_[key][query][with_data ? 1 : 0];
    if (cached != nullptr) return cached;
    // The place of each condition is the value of its Query. q_next compares key and position as a
    // pair, so that a walk passes through equal keys: after key 7 at position 3 comes key 7 at
    // position 5, and only then key 8.
    static const char* const conditions[query_kinds] = {"",
                                                        " WHERE i.# = ?1",
                                                        " WHERE i.# >= ?1",
                                                        " WHERE i.# > ?1",
                                                        " WHERE (i.#, i.position) > (?1, ?2)",
                                                        ""};
    std::string name = column(key);
    std::string condition = conditions[query];
    // Each condition holds at most one '#', so one replacement is enough: q_after for key 1
    // becomes " WHERE i.k1 > ?1".
    if (size_t at = condition.find('#'); at != std::string::npos) condition.replace(at, 1, name);
    // The index alone gives key and position in order. A read joins the table row by its
    // position (CROSS JOIN keeps the index first), so that the position comes from the row
    // found rather than from decoding the index entry a second time.
    std::string source = with_data ? "r.position, r.data FROM records AS i CROSS JOIN records "
                                     "AS r ON r.position = i.position"
                                   : "i.position, i." + name + " FROM records AS i";
    // Ordering by position after the key settles the order of duplicates. Walks step through many
    // rows and so have no limit; the other queries want only the first row.
    std::string sql = "SELECT " + source + condition + " ORDER BY i." + name + ", i.position" +
                      (query == q_next || query == q_all ? "" : " LIMIT 1");
    prepared_queries_.reserve(prepared_queries_.size() + 1); // no throw once it is prepared
    cached = prepare(sql);
    // This list is what the destructor finalizes and settle clears; the slot in queries_ only
    // finds the statement again.
    if (cached != nullptr) prepared_queries_.push_back(cached);
    return cached;
}

// With copied false SQLite keeps a pointer to value's text, so value must outlive the steps of the
// statement. With copied true it takes its own copy at once.
void RecordStore::bind_key(sqlite3_stmt* statement, int index, int key, const KeyValue& value,
                           bool copied) {
    if (definition_.keys[static_cast<size_t>(key)].kind == KeyKind::int32)
        sqlite3_bind_int64(statement, index, value.number);
    else // a zero-length blob needs a non-NULL pointer, which std::string's data() is
        sqlite3_bind_blob(statement, index, value.text.data(), static_cast<int>(value.text.size()),
                          copied ? SQLITE_TRANSIENT : SQLITE_STATIC);
}

// The end of a statement's rows, or an error: the statement is reset either way.
bool RecordStore::no_row(sqlite3_stmt* statement, int rc) {
    // A clear error_ is how a caller tells "no such record" from a failed read.
    if (rc == SQLITE_DONE)
        error_.clear();
    else
        fail("lookup failed");
    sqlite3_reset(statement);
    return false;
}

bool RecordStore::damaged_row(sqlite3_stmt* statement) {
    // The position is read before the reset, after which the row's columns are gone.
    error_ = "the record at position " + std::to_string(sqlite3_column_int64(statement, 0)) +
             " does not have the record length";
    sqlite3_reset(statement);
    return false;
}

// Steps the statement to one row and takes its position and key. With data the key is derived from
// the record's bytes, otherwise it comes from the index column. row points into SQLite's memory
// and holds only until the statement is stepped or reset, so the caller must copy it before that.
bool RecordStore::fetch(sqlite3_stmt* statement, int key, bool with_data, Found& found,
                        const unsigned char*& row) {
    int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW) return no_row(statement, rc);
    const KeyDefinition& definition = definition_.keys[static_cast<size_t>(key)];
    // One connection, one thread: the column's own value may be read directly, which takes
    // the record's bytes and their length in one look-up of the column.
    sqlite3_value* value = sqlite3_column_value(statement, 1);
    if (with_data) {
        // found is left alone unless the whole row is good.
        const void* bytes = sqlite3_value_blob(value);
        // The length is tested before the key is taken, since key_of_record would read past the
        // end of a shorter row.
        if (sqlite3_value_bytes(value) != definition_.record_length) return damaged_row(statement);
        row = static_cast<const unsigned char*>(bytes);
        found.position = sqlite3_column_int64(statement, 0);
        key_of_record(definition, row, found.key);
        return true;
    }
    found.position = sqlite3_column_int64(statement, 0);
    found.key.number = 0;
    found.key.text.clear();
    if (definition.kind == KeyKind::int32) {
        // SQLite gives NULL for an empty blob, so an empty text key skips the assignment and stays
        // the empty text set above.
        found.key.number = sqlite3_value_int64(value);
    } else if (const void* bytes = sqlite3_value_blob(value); bytes != nullptr) {
        found.key.text.assign(static_cast<const char*>(bytes),
                              static_cast<size_t>(sqlite3_value_bytes(value)));
    }
    return true;
}

bool RecordStore::find(int key, Seek how, const KeyValue* value, Found& found,
                       unsigned char* data) {
    if (how == Seek::first) {
        // The first entry is most often the start of a walk over the whole key.
        end_walk();
        sqlite3_stmt* statement = key_query(key, q_all, true);
        if (statement == nullptr) return false;
        return walk_from(statement, key, found, data);
    }
    // Indexed by the value of Seek, so the order here must follow that of the enumeration. These
    // queries are not the ones walks use (q_all and q_next), so a lookup leaves a walk in progress
    // where it is.
    static const Query queries[] = {q_first, q_equal, q_at_least, q_after};
    sqlite3_stmt* statement = key_query(key, queries[static_cast<int>(how)], data != nullptr);
    if (statement == nullptr || value == nullptr) return false;
    // The statement is reset before value goes: SQLite need not copy (and allocate) the text.
    // It keeps the pointer after that, but every use binds the statement afresh first.
    bind_key(statement, 1, key, *value, false);
    const unsigned char* row = nullptr;
    bool ok = fetch(statement, key, data != nullptr, found, row);
    // Copied before the reset below, which ends the life of row.
    if (ok && data != nullptr)
        std::memcpy(data, row, static_cast<size_t>(definition_.record_length));
    sqlite3_reset(statement);
    return ok;
}

bool RecordStore::walk_after(int key, const Found& from, Found& found, unsigned char* data) {
    // The walk in progress may be using this very statement, and SQLite refuses to bind a
    // statement that is in the middle of its rows.
    end_walk();
    sqlite3_stmt* statement = key_query(key, q_next, true);
    if (statement == nullptr) return false;
    // The key is copied here and the position is passed by value before found is written, so from
    // and found may be the same object.
    bind_key(statement, 1, key, from.key, true); // a walk reads it again at every step
    sqlite3_bind_int64(statement, 2, from.position);
    return walk_from(statement, key, found, data);
}

// Makes the statement the current walk and moves it to its first row. When there is none,
// step_walk drops the walk again.
bool RecordStore::walk_from(sqlite3_stmt* statement, int key, Found& found, unsigned char* data) {
    walk_.statement = statement;
    walk_.key = key;
    return step_walk(found, data);
}

// The walk reads whole rows: the module reads each record it steps to, and read() then takes
// it from the walk's row instead of searching the table again. This is fetch() for a walk,
// written out once more because it runs for every record of a whole-file walk.
bool RecordStore::step_walk(Found& found, unsigned char* data) {
    sqlite3_stmt* statement = walk_.statement;
    int rc = sqlite3_step(statement);
    if (rc != SQLITE_ROW) {
        // no_row resets the statement, so the walk only has to forget it; a later end_walk then
        // has nothing to reset.
        walk_.statement = nullptr;
        return no_row(statement, rc);
    }
    sqlite3_value* value = sqlite3_column_value(statement, 1); // see fetch()
    // The blob is fetched before its length, the order SQLite advises, so that the length belongs
    // to the form in which the bytes were returned.
    auto row = static_cast<const unsigned char*>(sqlite3_value_blob(value));
    if (sqlite3_value_bytes(value) != definition_.record_length) {
        walk_.statement = nullptr; // found is left alone
        return damaged_row(statement);
    }
    // Points into SQLite's memory and is good until the next step or reset of the statement, which
    // is why writes end the walk before they change anything.
    walk_.row = row;
    walk_.position = found.position = sqlite3_value_int64(sqlite3_column_value(statement, 0));
    key_of_record(definition_.keys[static_cast<size_t>(walk_.key)], row, found.key);
    if (data != nullptr) std::memcpy(data, row, static_cast<size_t>(definition_.record_length));
    return true;
}

// Without the reset the statement would keep its read transaction open and with it an old view of
// the file. Calling this with no walk in progress does nothing.
void RecordStore::end_walk() {
    if (walk_.statement != nullptr) sqlite3_reset(walk_.statement);
    walk_.statement = nullptr;
}

// Lookups bind their key text without a copy, and the pointers stay in the statements after use.
// Clearing the bindings drops them and frees the copies walks have made. The walk ends first,
// since its statement must be reset before its bindings change.
void RecordStore::settle() {
    end_walk();
    for (sqlite3_stmt* statement : prepared_queries_)
        sqlite3_clear_bindings(statement);
}

// Copies the record at a position into data. False with an empty error_ means that no record is
// there; false with a text means a failed read or a row of the wrong length. In each of these
// cases data is left alone.
bool RecordStore::read_stored(int64_t position, unsigned char* data) {
    sqlite3_bind_int64(read_, 1, position);
    int rc = sqlite3_step(read_);
    bool ok = rc == SQLITE_ROW;
    if (ok && sqlite3_column_bytes(read_, 0) != definition_.record_length) {
        error_ = "the record at position " + std::to_string(position) +
                 " does not have the record length";
        ok = false;
    } else if (ok) {
        std::memcpy(data, sqlite3_column_blob(read_, 0),
                    static_cast<size_t>(definition_.record_length));
    } else if (rc == SQLITE_DONE) {
        error_.clear();
    } else {
        fail("read failed");
    }
    sqlite3_reset(read_);
    return ok;
}

bool RecordStore::bind_record(sqlite3_stmt* statement, const unsigned char* record) {
    // Bound without a copy: record must stay as it is until execute has run the statement and
    // cleared its bindings.
    sqlite3_bind_blob(statement, 1, record, definition_.record_length, SQLITE_STATIC);
    KeyValue value;
    for (size_t i = 0; i < definition_.keys.size(); ++i) {
        key_of_record(definition_.keys[i], record, value);
        // Copied, because value is used again for the next key before the statement runs.
        // Parameter 1 is the record, so key i goes to i + 2.
        bind_key(statement, static_cast<int>(i + 2), static_cast<int>(i), value, true);
    }
    return true;
}

bool RecordStore::execute(sqlite3_stmt* statement) {
    int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement); // the record's bytes were bound without a copy
    if (rc == SQLITE_DONE) return true;
    // The text is made from the saved code, since the calls in between may have changed the
    // connection's own message.
    error_ = std::string("write failed: ") + sqlite3_errstr(rc);
    return false;
}

bool RecordStore::insert(const unsigned char* record, int64_t& position) {
    end_walk();
    bind_record(insert_, record);
    if (!execute(insert_)) return false;
    // The position SQLite has just given out on this connection; it must be read before another
    // insert. After a failed insert the caller's position is unchanged.
    position = sqlite3_last_insert_rowid(db_);
    error_.clear();
    return true;
}

bool RecordStore::update(int64_t position, const unsigned char* record) {
    end_walk();
    // All key columns are written again together with the data, which keeps them in agreement with
    // the record even when only one field has changed.
    bind_record(update_, record);
    sqlite3_bind_int64(update_, static_cast<int>(definition_.keys.size() + 2), position);
    if (!execute(update_)) return false;
    // An update that matches no row is a success to SQLite, so a missing position shows only in
    // the number of changed rows.
    if (sqlite3_changes(db_) == 0) {
        error_ = "no record at position " + std::to_string(position);
        return false;
    }
    error_.clear();
    return true;
}

bool RecordStore::remove(int64_t position) {
    end_walk();
    sqlite3_bind_int64(remove_, 1, position);
    if (!execute(remove_)) return false;
    // As in update, deleting a position that is not there raises no SQLite error and shows only in
    // this count.
    if (sqlite3_changes(db_) == 0) {
        error_ = "no record at position " + std::to_string(position);
        return false;
    }
    error_.clear();
    return true;
}

bool RecordStore::remove_all() {
    end_walk();
    // The counter behind AUTOINCREMENT is not reset, so records added afterwards go on from the
    // highest position used before: after positions 1 to 5 the next is 6.
    return exec("DELETE FROM records");
}

// Passes each record in position order to visit with its length and its key columns as stored, not
// derived from the data, so that a visitor can compare the two. The length is not checked here.
// data points into SQLite's memory and keys is filled anew for each row, so both hold only during
// the call.
bool RecordStore::scan(Visit visit, void* context) {
    end_walk();
    std::string sql = "SELECT position, data";
    for (size_t i = 0; i < definition_.keys.size(); ++i)
        sql += ", " + column(static_cast<int>(i));
    sqlite3_stmt* statement = prepare(sql + " FROM records ORDER BY position");
    if (statement == nullptr) return false;
    std::vector<KeyValue> keys(definition_.keys.size());
    int rc = SQLITE_ROW;
    bool going = true;
    while (going && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        for (size_t i = 0; i < keys.size(); ++i) {
            int at = static_cast<int>(i + 2);
            keys[i] = KeyValue{};
            if (definition_.keys[i].kind == KeyKind::int32) {
                keys[i].number = sqlite3_column_int64(statement, at);
                continue;
            }
            const void* text = sqlite3_column_blob(statement, at);
            // An empty blob comes back as NULL with a length of 0, and the empty literal gives
            // assign a valid pointer for it.
            keys[i].text.assign(text != nullptr ? static_cast<const char*>(text) : "",
                                static_cast<size_t>(sqlite3_column_bytes(statement, at)));
        }
        auto data = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 1));
        going = visit(context, sqlite3_column_int64(statement, 0), data,
                      sqlite3_column_bytes(statement, 1), keys);
    }
    // A visitor that stops early leaves rc at SQLITE_ROW, which is no failure. Only a loop that
    // ended by itself must have reached SQLITE_DONE.
    bool ok = !going || rc == SQLITE_DONE;
    if (!ok) fail("reading the records failed");
    sqlite3_finalize(statement);
    return ok;
}

bool RecordStore::exec(const char* sql) {
    std::string message;
    if (exec_sql(db_, sql, message)) return true;
    error_ = message;
    return false;
}

bool RecordStore::set_cache_kib(int kib) {
    // SQLite reads a negative cache size as KiB and a positive one as pages: 2048 is sent as
    // -2048.
    return exec(("PRAGMA cache_size = -" + std::to_string(kib)).c_str());
}

bool RecordStore::begin() {
    end_walk();
    // IMMEDIATE takes the write lock at once, so that a conflict with another writer shows here,
    // after the busy timeout, rather than at the first write inside the transaction.
    return exec("BEGIN IMMEDIATE");
}

bool RecordStore::commit() {
    end_walk();
    return exec("COMMIT");
}

bool RecordStore::rollback() {
    // Ends the walk first, so that it does not go on over rows the rollback takes back.
    end_walk();
    return exec("ROLLBACK");
}

// Must come straight after the call that failed, as the connection keeps only the message of its
// latest call. Returns false so that a caller can return its result directly.
bool RecordStore::fail(const char* what) {
    error_ = std::string(what) + ": " + sqlite3_errmsg(db_);
    return false;
}

} // namespace records
