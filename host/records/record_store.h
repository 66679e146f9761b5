// One data file on SQLite: fixed-length records at never-reused positions, one index per key.
//
// The file is a SQLite database in WAL mode with synchronous=FULL. Its tables: definition
// (the record length), record_keys (offset, length and kind of each key) and records
// (position INTEGER PRIMARY KEY AUTOINCREMENT, data, and one column k<n> per key, derived from
// data on every write). Keys order by their value, then by position. Statements are prepared
// once per file and reused; values are always bound, never spliced into SQL text.
#pragma once
#include "records/definition.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace records {

enum class Seek { first, equal, at_least, after };

// Where a lookup ended: the record's position and its value of the key searched.
struct Found {
    int64_t position = 0;
    KeyValue key;
};

class RecordStore {
  public:
    // Opens an existing data file read-write (read-only when asked). NULL with a reason when
    // the file is missing, is not a data file or its definition is unsound.
    static std::unique_ptr<RecordStore> open(const std::string& path, std::string& error,
                                             bool read_only = false);
    // Creates a new, empty data file; fails when the path exists already.
    static bool create(const std::string& path, const FileDefinition& definition,
                       std::string& error);
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    const FileDefinition& definition() const { return definition_; }
    // The reason of the last failed operation ("" after a success or a plain not-found).
    const std::string& last_error() const { return error_; }
    sqlite3* handle() const { return db_; }

    // Lookups along key (a valid key number). value is unused for Seek::first. When data is
    // not NULL the record's bytes are copied there (record_length bytes). False when nothing
    // matches or on an error (last_error says which).
    bool find(int key, Seek how, const KeyValue* value, Found& found, unsigned char* data);
    // The entry after `from` in the order of key; from and found may be the same object.
    bool next(int key, const Found& from, Found& found, unsigned char* data) {
        // Only a write changes a record's key, and every write ends the walk: the position is
        // enough to know that the cursor is still where the walk left it.
        if (walk_.statement != nullptr && walk_.key == key && walk_.position == from.position)
            return step_walk(found, data);
        return walk_after(key, from, found, data);
    }
    // Reads the record at position. The record a walk stands on is taken from the walk's row.
    bool read(int64_t position, unsigned char* data) {
        if (walk_.statement == nullptr || walk_.position != position)
            return read_stored(position, data);
        std::memcpy(data, walk_.row, static_cast<size_t>(definition_.record_length));
        error_.clear();
        return true;
    }
    // Every record in position order with its bytes (of whatever length is stored) and its
    // stored key columns; visit returns false to stop. False on an error.
    using Visit = bool (*)(void* context, int64_t position, const unsigned char* data, int32_t size,
                           const std::vector<KeyValue>& stored_keys);
    bool scan(Visit visit, void* context);

    // What makes the file unfit to serve: a page SQLite's quick check finds damaged, or an index
    // whose entries do not match the records in number. "" when none is found.
    std::string damage();
    // Whether the file holds more than limit records (limit >= 0). False on an error.
    bool more_records_than(int64_t limit, bool& more);

    // Writes; each is one transaction unless inside begin()..commit().
    bool insert(const unsigned char* record, int64_t& position);
    bool update(int64_t position, const unsigned char* record); // false: no such record
    bool remove(int64_t position);                              // false: no such record
    bool remove_all();
    // Ends a walk left open and unbinds every lookup, so that no statement holds memory until
    // the next call; the next step searches afresh.
    void settle();
    // The page cache; a large import keeps its whole transaction in a larger one, since pages
    // that spill out of the cache are written to the WAL again each time they change.
    bool set_cache_kib(int kib);
    bool begin();
    bool commit();
    bool rollback();

  private:
    RecordStore() = default;
    enum Query { q_first, q_equal, q_at_least, q_after, q_next, q_all, query_kinds };
    sqlite3_stmt* prepare(const std::string& sql);
    sqlite3_stmt* key_query(int key, Query query, bool with_data);
    bool load_definition();
    bool prepare_writes();
    // copied: SQLite keeps its own copy of a text, for a value that goes before the statement
    // is reset.
    void bind_key(sqlite3_stmt* statement, int index, int key, const KeyValue& value, bool copied);
    bool bind_record(sqlite3_stmt* statement, const unsigned char* record);
    // The helpers of every lookup and step are hidden: calls to them stay inside the library,
    // direct and open to inlining, instead of going through its symbol table.
    //
    // Steps statement. On a row, fills found and, for a query with data, points row at the
    // record's bytes (valid until the statement moves on); a damaged row is an error. Without
    // a row the statement is reset.
    [[gnu::visibility("hidden")]] bool fetch(sqlite3_stmt* statement, int key, bool with_data,
                                             Found& found, const unsigned char*& row);
    [[gnu::visibility("hidden"), gnu::noinline]] bool no_row(sqlite3_stmt* statement, int rc);
    [[gnu::visibility("hidden"), gnu::noinline]] bool damaged_row(sqlite3_stmt* statement);
    [[gnu::visibility("hidden")]] bool walk_from(sqlite3_stmt* statement, int key, Found& found,
                                                 unsigned char* data);
    // Steps the walk's statement to its next row: fetch() for a walk.
    bool step_walk(Found& found, unsigned char* data);
    // Starts a walk at the entry after `from`.
    bool walk_after(int key, const Found& from, Found& found, unsigned char* data);
    [[gnu::visibility("hidden")]] void end_walk();
    bool execute(sqlite3_stmt* statement);
    bool exec(const char* sql);
    bool read_stored(int64_t position, unsigned char* data);
    bool fail(const char* what);

    sqlite3* db_ = nullptr;
    FileDefinition definition_;
    std::string error_;
    sqlite3_stmt* queries_[MAX_KEYS][query_kinds][2] = {};
    // The ones prepared so far, for settle(): a file uses a few of the slots above.
    std::vector<sqlite3_stmt*> prepared_queries_;
    sqlite3_stmt* read_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    sqlite3_stmt* remove_ = nullptr;
    // A walk along one key left open between next() calls, so that stepping through a whole
    // key costs one step each instead of a fresh search. Any write ends it.
    struct Walk {
        sqlite3_stmt* statement = nullptr;
        int key = -1;
        int64_t position = 0;
        const unsigned char* row = nullptr; // the statement's own copy of the record
    } walk_;
};

} // namespace records
