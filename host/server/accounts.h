// The host's account database: one SQLite file in the data directory.
//
// User IDs are unique without regard to case and kept as first spelt. Passwords are stored only
// as argon2id hashes. Every change is one statement, so a crash never leaves half an account.
#pragma once
#include "core/runtime.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace bbs::server {

constexpr const char* ACCOUNTS_FILE = "accounts.db";

// The password hashes are for the host's own user alone: the data directory is 0700, and the
// account files (the database, its -wal and -shm) are 0600.
//
// Creates the data directory (and its parents) when it is missing, itself 0700. False with the
// reason.
bool make_data_dir(const std::filesystem::path& dir, std::string& error);
// Takes the group's and others' access away from the data directory and the account files that
// have it; says what it changed ("accounts.db was 0644"), nothing when all was well.
std::vector<std::string> tighten_modes(const std::filesystem::path& data_dir);

// How an account shows ANSI and which character set it uses: found out at each sign-in (auto),
// or the user's own choice.
enum class AnsiSetting { automatic, on, off };
enum class CharsetSetting { automatic, cp437, utf8 };

struct StoredAccount {
    Account account; // its ansi and utf8: as last used, what auto falls back on
    std::string hash;
    bool must_change = false; // a one-time password: the next sign-in chooses a new one
    AnsiSetting ansi_setting = AnsiSetting::automatic;
    CharsetSetting charset_setting = CharsetSetting::automatic;
    bool pausing = true; // a terminal's output waits after each screenful
};

class AccountStore {
  public:
    enum class Result { ok, exists, missing, failed };

    AccountStore() = default;
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // Opens the file, creating it (and its table) when it is missing. False with the reason.
    bool open(const std::filesystem::path& file, std::string& error);
    void close();
    bool is_open() const { return db_ != nullptr; }

    std::optional<StoredAccount> find(std::string_view user_id) const;
    std::vector<Account> list() const; // ordered by user ID
    bool has_sysop() const;

    Result add(const Account& account, const std::string& hash, bool must_change = false);
    // Also ends a one-time password.
    Result set_hash(std::string_view user_id, const std::string& hash);
    Result set_keys(std::string_view user_id, const std::set<std::string>& keys);
    Result set_sysop(std::string_view user_id, bool sysop);
    Result set_terminal(std::string_view user_id, bool ansi, bool utf8);
    Result set_terminal_settings(std::string_view user_id, AnsiSetting ansi,
                                 CharsetSetting charset);
    Result set_pausing(std::string_view user_id, bool pausing);
    Result remove(std::string_view user_id); // and its SSH keys
    // The OpenSSH public key lines an account signs in with over SSH, in the order added
    // (numbered from 1 by the sysop's commands).
    Result add_ssh_key(std::string_view user_id, const std::string& line);
    std::vector<std::string> ssh_keys(std::string_view user_id) const;
    Result remove_ssh_key(std::string_view user_id, int number);
    const std::string& last_error() const { return error_; }

  private:
    Result change(const char* sql, const std::vector<std::string>& values);
    bool add_missing_columns();

    sqlite3* db_ = nullptr;
    mutable std::string error_;
};

} // namespace bbs::server
