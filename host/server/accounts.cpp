// The host's account database on SQLite (see accounts.h).
#include "server/accounts.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

namespace bbs::server {
namespace {

// Keeps accounts and their SSH key lines in two SQLite tables and turns rows into StoredAccount
// values and back. Opening creates the file with tight permissions, sets up the tables and adds
// columns an older file lacks; until that succeeds, lookups find nothing and changes fail. Writes
// go through one helper that binds text values, runs a single statement and maps SQLite's outcome
// to a Result. Reads prepare their own short-lived statement on the shared handle, so none is left
// over when the store closes.
constexpr const char* SCHEMA = "CREATE TABLE IF NOT EXISTS accounts ("
                               " user_id TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                               " hash TEXT NOT NULL,"
                               " sysop INTEGER NOT NULL DEFAULT 0,"
                               " keys TEXT NOT NULL DEFAULT '',"
                               " ansi INTEGER NOT NULL DEFAULT 0,"
                               " charset TEXT NOT NULL DEFAULT 'utf8',"
                               " must_change INTEGER NOT NULL DEFAULT 0,"
                               " ansi_setting TEXT NOT NULL DEFAULT 'auto',"
                               " charset_setting TEXT NOT NULL DEFAULT 'auto',"
                               " pausing INTEGER NOT NULL DEFAULT 1)";
// Files made before the settings existed gain them, as auto (their last values stay as what
// auto falls back on) and with pausing on.
struct AddedColumn {
    // Looked up in the table first; sql runs only when the column is absent.
    const char* name;
    const char* sql;
};
// SQLite adds a NOT NULL column to an existing table only with a default that is not NULL, which
// the rows already there then take. The defaults here must match those in SCHEMA, or old and new
// files would behave differently.
constexpr AddedColumn ADDED_COLUMNS[] = {
    {"ansi_setting", "ALTER TABLE accounts ADD COLUMN ansi_setting TEXT NOT NULL DEFAULT 'auto'"},
    {"charset_setting",
     "ALTER TABLE accounts ADD COLUMN charset_setting TEXT NOT NULL DEFAULT 'auto'"},
    {"pausing", "ALTER TABLE accounts ADD COLUMN pausing INTEGER NOT NULL DEFAULT 1"}};
// Nothing in the schema ties a key line to an account, so add_ssh_key and remove keep the two
// tables in step. NOCASE is repeated here so that a key is found under whatever spelling of the ID
// the account is.
constexpr const char* SSH_KEYS_SCHEMA = "CREATE TABLE IF NOT EXISTS ssh_keys ("
                                        " user_id TEXT NOT NULL COLLATE NOCASE,"
                                        " line TEXT NOT NULL)";
// row_account reads these columns by position, 0 for user_id to 9 for pausing, so a new column
// belongs at the end, with its index added there.
constexpr const char* COLUMNS = "SELECT user_id, hash, sysop, keys, ansi, charset, must_change,"
                                " ansi_setting, charset_setting, pausing FROM accounts";

// One prepared statement, finalised when it goes out of scope.
class Statement {
  public:
    // A failed prepare leaves stmt_ null, which ok() reports and sqlite3_finalize accepts.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return stmt_ != nullptr; }
    // SQLite numbers parameters from 1, so values[0] becomes ?1. SQLITE_TRANSIENT makes SQLite
    // copy the bytes, which matters because callers pass temporary lists that are gone before
    // step() runs. Everything is bound as text; the INTEGER columns turn "1" into the number 1 on
    // storing.
    void bind(const std::vector<std::string>& values) {
        for (size_t i = 0; i < values.size(); ++i)
            sqlite3_bind_text(stmt_, static_cast<int>(i + 1), values[i].data(),
                              static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(stmt_); }
    // Copies the text, as SQLite's pointer holds only until the next step or finalise. A NULL
    // column reads as an empty string.
    std::string text(int column) const {
        const unsigned char* t = sqlite3_column_text(stmt_, column);
        return t != nullptr ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    }
    bool flag(int column) const { return sqlite3_column_int(stmt_, column) != 0; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The set yields its keys sorted and without duplicates, so {"B", "A"} is stored as "A B" and an
// empty set as "". split_keys reverses this by cutting at white space, so a key must not contain
// any.
std::string join_keys(const std::set<std::string>& keys) {
    std::string out;
    for (const std::string& key : keys)
        out += (out.empty() ? "" : " ") + key;
    return out;
}

std::set<std::string> split_keys(const std::string& text) {
    std::set<std::string> keys;
    std::istringstream words(text);
    for (std::string key; words >> key;)
        keys.insert(key);
    return keys;
}

// The statement must stand on a row, that is, its last step() gave SQLITE_ROW. Setting texts that
// match no known name, "auto" among them, become automatic, and any charset other than "utf8"
// reads as CP437.
StoredAccount row_account(const Statement& row) {
    StoredAccount stored;
    stored.account.user_id = row.text(0);
    stored.hash = row.text(1);
    stored.account.sysop = row.flag(2);
    stored.account.keys = split_keys(row.text(3));
    stored.account.ansi = row.flag(4);
    stored.account.utf8 = row.text(5) == "utf8";
    stored.must_change = row.flag(6);
    std::string ansi = row.text(7), charset = row.text(8);
    stored.ansi_setting = ansi == "on"    ? AnsiSetting::on
                          : ansi == "off" ? AnsiSetting::off
                                          : AnsiSetting::automatic;
    stored.charset_setting = charset == "cp437"  ? CharsetSetting::cp437
                             : charset == "utf8" ? CharsetSetting::utf8
                                                 : CharsetSetting::automatic;
    stored.pausing = row.flag(9);
    return stored;
}

bool has_column(sqlite3* db, const char* name) {
    Statement query(db, "SELECT 1 FROM pragma_table_info('accounts') WHERE name = ?1");
    query.bind({name});
    return query.ok() && query.step() == SQLITE_ROW;
}

constexpr mode_t DIR_MODE = 0700, FILE_MODE = 0600;

// Takes away the bits beyond mode, if the file is there and has any (of what a link names,
// since chmod follows it).
void tighten(const std::filesystem::path& path, const std::string& name, mode_t mode,
             std::vector<std::string>& changed) {
    // With mode 0600, a file at 0644 has 0644 & ~0600 = 0044 too many and is set to 0600. Bits are
    // only taken away: 0444 becomes 0400, not 0600.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0777 & ~mode) == 0) return;
    if (::chmod(path.c_str(), st.st_mode & 0777 & mode) != 0) return;
    // The mask leaves at most four octal digits, so text and NUL fit. st still holds the mode from
    // before the chmod, which is the one to report.
    char was[8];
    std::snprintf(was, sizeof was, "%04o", static_cast<unsigned>(st.st_mode & 0777));
    changed.push_back(name + " was " + was);
}

} // namespace

// A directory that is already there is accepted with whatever mode it has; narrowing it is left to
// tighten_modes.
bool make_data_dir(const std::filesystem::path& dir, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return true;
    // The parents get the default permissions; only the last directory is made with DIR_MODE.
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    // EEXIST is let pass, so another process that makes the directory between the check above and
    // this call does not cause a failure.
    if (!ec && ::mkdir(dir.c_str(), DIR_MODE) != 0 && errno != EEXIST)
        ec = std::error_code(errno, std::generic_category());
    if (ec) {
        error = dir.string() + ": " + ec.message();
        return false;
    }
    return true;
}

std::vector<std::string> tighten_modes(const std::filesystem::path& data_dir) {
    std::vector<std::string> changed;
    tighten(data_dir, data_dir.string(), DIR_MODE, changed);
    // SQLite names its write-ahead log and shared memory file after the database, with these
    // endings. Those not present at the moment are skipped by tighten.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string name = std::string(ACCOUNTS_FILE) + suffix;
        tighten(data_dir / name, name, FILE_MODE, changed);
    }
    return changed;
}

AccountStore::~AccountStore() {
    close();
}

bool AccountStore::open(const std::filesystem::path& file, std::string& error) {
    close();
    // SQLite would make the file 0644, and its -wal and -shm take the file's mode: made here
    // first, 0600, so they never exist readable by others.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, FILE_MODE);
    // The descriptor served only to create the file. Without O_TRUNC, a database that was already
    // there keeps its contents.
    if (fd >= 0) ::close(fd);
    // The wait for a lock comes first: the set-up below writes too, and a sysop's command may
    // run beside the host or another command.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK ||
        sqlite3_busy_timeout(db_, 2000) != SQLITE_OK ||
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
                     nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, SSH_KEYS_SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK ||
        !add_missing_columns()) {
        // The message belongs to the handle, so it is read before close(). SQLite normally hands
        // out a handle even when opening fails, and that one must be closed too; it is null only
        // when there was no memory for it.
        error = file.string() + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot be opened");
        close();
        return false;
    }
    return true;
}

// Runs after SCHEMA, so the table exists; a newly made one has all the columns already and nothing
// is altered. Each column is checked by itself, so a later open carries on where a failed one
// stopped.
bool AccountStore::add_missing_columns() {
    for (const AddedColumn& column : ADDED_COLUMNS)
        if (!has_column(db_, column.name) &&
            sqlite3_exec(db_, column.sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
    return true;
}

// Clearing the handle makes a second call harmless, as when the destructor follows an explicit
// close, and makes the other methods see a closed store.
void AccountStore::close() {
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
}

// A closed store, a failed query and an unknown ID all give nullopt, so the caller can't tell them
// apart. The column's NOCASE collation makes "Ann" and "ANN" the same account; it folds ASCII
// letters only.
std::optional<StoredAccount> AccountStore::find(std::string_view user_id) const {
    if (db_ == nullptr) return std::nullopt;
    Statement query(db_, (std::string(COLUMNS) + " WHERE user_id = ?1").c_str());
    if (!query.ok()) return std::nullopt;
    query.bind({std::string(user_id)});
    if (query.step() != SQLITE_ROW) return std::nullopt;
    return row_account(query);
}

// The order follows the column's NOCASE collation, so "bob" comes before "Carl". Only the Account
// part is kept: password hashes and settings stay behind.
std::vector<Account> AccountStore::list() const {
    std::vector<Account> accounts;
    if (db_ == nullptr) return accounts;
    Statement query(db_, (std::string(COLUMNS) + " ORDER BY user_id").c_str());
    while (query.ok() && query.step() == SQLITE_ROW)
        accounts.push_back(row_account(query).account);
    return accounts;
}

bool AccountStore::has_sysop() const {
    if (db_ == nullptr) return false;
    Statement query(db_, "SELECT 1 FROM accounts WHERE sysop != 0 LIMIT 1");
    return query.ok() && query.step() == SQLITE_ROW;
}

// Runs one statement with values as ?1, ?2 and so on. A broken constraint is reported as exists,
// which for an added account means the ID is taken in some spelling. SQLite counts the rows an
// UPDATE matches, even when the new value equals the old, so 0 changes means no such row and gives
// missing. error_ is written on a failure only and is not cleared by a later success.
AccountStore::Result AccountStore::change(const char* sql, const std::vector<std::string>& values) {
    if (db_ == nullptr) return Result::failed;
    Statement statement(db_, sql);
    if (!statement.ok()) {
        error_ = sqlite3_errmsg(db_);
        return Result::failed;
    }
    statement.bind(values);
    int rc = statement.step();
    if (rc == SQLITE_CONSTRAINT) return Result::exists;
    if (rc != SQLITE_DONE) {
        error_ = sqlite3_errmsg(db_);
        return Result::failed;
    }
    return sqlite3_changes(db_) > 0 ? Result::ok : Result::missing;
}

// The columns left out take their defaults: both settings auto, pausing on. The ansi and charset
// given here are thus what auto falls back on at first.
AccountStore::Result AccountStore::add(const Account& account, const std::string& hash,
                                       bool must_change) {
    return change("INSERT INTO accounts (user_id, hash, sysop, keys, ansi, charset, must_change)"
                  " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                  {account.user_id, hash, account.sysop ? "1" : "0", join_keys(account.keys),
                   account.ansi ? "1" : "0", account.utf8 ? "utf8" : "cp437",
                   must_change ? "1" : "0"});
}

// Hash and flag change in the same statement, so a new password is never stored with the old
// one-time mark still set.
AccountStore::Result AccountStore::set_hash(std::string_view user_id, const std::string& hash) {
    return change("UPDATE accounts SET hash = ?2, must_change = 0 WHERE user_id = ?1",
                  {std::string(user_id), hash});
}

// Replaces the whole set; to give or take one key, the caller passes the old set with that change
// made.
AccountStore::Result AccountStore::set_keys(std::string_view user_id,
                                            const std::set<std::string>& keys) {
    return change("UPDATE accounts SET keys = ?2 WHERE user_id = ?1",
                  {std::string(user_id), join_keys(keys)});
}

AccountStore::Result AccountStore::set_sysop(std::string_view user_id, bool sysop) {
    return change("UPDATE accounts SET sysop = ?2 WHERE user_id = ?1",
                  {std::string(user_id), sysop ? "1" : "0"});
}

// Records what was last used and leaves the user's own choice, kept in the two setting columns,
// alone.
AccountStore::Result AccountStore::set_terminal(std::string_view user_id, bool ansi, bool utf8) {
    return change("UPDATE accounts SET ansi = ?2, charset = ?3 WHERE user_id = ?1",
                  {std::string(user_id), ansi ? "1" : "0", utf8 ? "utf8" : "cp437"});
}

// The names written here are the ones row_account compares with; a new setting needs its name in
// both places, or it would read back as automatic.
AccountStore::Result AccountStore::set_terminal_settings(std::string_view user_id, AnsiSetting ansi,
                                                         CharsetSetting charset) {
    const char* ansi_name = ansi == AnsiSetting::on    ? "on"
                            : ansi == AnsiSetting::off ? "off"
                                                       : "auto";
    const char* charset_name = charset == CharsetSetting::cp437  ? "cp437"
                               : charset == CharsetSetting::utf8 ? "utf8"
                                                                 : "auto";
    return change("UPDATE accounts SET ansi_setting = ?2, charset_setting = ?3 WHERE user_id = ?1",
                  {std::string(user_id), ansi_name, charset_name});
}

AccountStore::Result AccountStore::set_pausing(std::string_view user_id, bool pausing) {
    return change("UPDATE accounts SET pausing = ?2 WHERE user_id = ?1",
                  {std::string(user_id), pausing ? "1" : "0"});
}

AccountStore::Result AccountStore::remove(std::string_view user_id) {
    Result result = change("DELETE FROM accounts WHERE user_id = ?1", {std::string(user_id)});
    // A later account of the same name must not inherit the keys.
    if (result == Result::ok)
        change("DELETE FROM ssh_keys WHERE user_id = ?1", {std::string(user_id)});
    return result;
}

// No foreign key guards the table, so the account is looked up first; otherwise a line could be
// stored for an ID that doesn't exist. The same line added twice makes two entries.
AccountStore::Result AccountStore::add_ssh_key(std::string_view user_id, const std::string& line) {
    if (!find(user_id)) return Result::missing;
    return change("INSERT INTO ssh_keys (user_id, line) VALUES (?1, ?2)",
                  {std::string(user_id), line});
}

// Must keep the same order as remove_ssh_key, since a key's number is its place in this list.
std::vector<std::string> AccountStore::ssh_keys(std::string_view user_id) const {
    std::vector<std::string> lines;
    if (db_ == nullptr) return lines;
    Statement query(db_, "SELECT line FROM ssh_keys WHERE user_id = ?1 ORDER BY rowid");
    query.bind({std::string(user_id)});
    while (query.ok() && query.step() == SQLITE_ROW)
        lines.push_back(query.text(0));
    return lines;
}

AccountStore::Result AccountStore::remove_ssh_key(std::string_view user_id, int number) {
    if (!find(user_id)) return Result::missing;
    // SQLite treats a negative OFFSET as 0, so number 0 would delete the first key without this
    // check.
    if (number < 1) return Result::missing;
    // Key 2 becomes OFFSET 1, the second row. A number past the end makes the subquery NULL, which
    // equals no rowid, so nothing is deleted and the result is missing. Later keys move up: after
    // key 1 goes, the former key 2 is number 1.
    return change("DELETE FROM ssh_keys WHERE rowid = (SELECT rowid FROM ssh_keys WHERE user_id ="
                  " ?1 ORDER BY rowid LIMIT 1 OFFSET ?2)",
                  {std::string(user_id), std::to_string(number - 1)});
}

} // namespace bbs::server
