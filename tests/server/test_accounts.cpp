// Accounts: the rules for user IDs, passwords and keys, the SQLite store, and password hashes.
#include "common/scratch_dir.h"
#include "server/account_rules.h"
#include "server/accounts.h"
#include "server/passwords.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

namespace bbs::server {
namespace {

// Checks the account layer from the inside out, without a running host: first the text rules, then
// the store, then password hashing. The store tests work on a real SQLite file in a scratch
// directory and close and reopen it where a value must be shown to have reached the disk. Hashes
// given to the store are plain marker strings such as "h1", since it keeps them as text; real
// hashes appear only in the last test. One test builds its database with raw SQL to show that the
// store can open a table that lacks newer columns.
TEST(AccountRules, UserIdsPasswordsAndKeys) {
    struct Rule {
        // Each rule function returns the text of the problem, and an empty string when the input
        // is good.
        std::string (*check)(std::string_view);
        std::string text;
        bool good;
    };
    // Lengths are tried on both sides of a limit: user IDs pass at 29 characters and fail at 30,
    // passwords pass at 6 and 64 and fail at 5 and 65. Passwords may hold spaces and bytes above
    // 127, which user IDs may not, but no tab.
    const std::vector<Rule> rules = {
        {user_id_problem, "A", true},
        {user_id_problem, std::string(29, 'a'), true},
        {user_id_problem, std::string(30, 'a'), false},
        {user_id_problem, "", false},
        {user_id_problem, "Mary Ann-O'Neil", false},
        {user_id_problem, "Mary Ann_2.x", true},
        {user_id_problem, " lead", false},
        {user_id_problem, "trail ", false},
        {user_id_problem, "two  spaces", false},
        {user_id_problem, "semi;colon", false},
        {user_id_problem, "caf\x82", false},
        {password_problem, "123456", true},
        {password_problem, "12345", false},
        {password_problem, std::string(64, 'p'), true},
        {password_problem, std::string(65, 'p'), false},
        {password_problem, "with space \x82", true},
        {password_problem, "tab\there", false},
        {key_name_problem, "PLAY_ZINNOW-1", true},
        {key_name_problem, "", false},
        {key_name_problem, std::string(21, 'K'), false},
        {key_name_problem, "no space", false},
    };
    for (const Rule& r : rules)
        EXPECT_EQ(r.check(r.text).empty(), r.good) << r.text;
}

// Gives each test its own empty store in a new directory, so no account carries over from one test
// to another.
class Store : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test_common::make_scratch_dir("bbshost-accounts");
        std::string error;
        // A fatal failure in SetUp keeps the test body from running on a store that is not open.
        ASSERT_TRUE(store_.open(dir_ / ACCOUNTS_FILE, error)) << error;
    }
    void TearDown() override {
        // Closed first, so the database is no longer in use when its directory is deleted.
        store_.close();
        std::filesystem::remove_all(dir_);
    }
    // The password hash is not part of Account; add() takes it separately and find() returns it
    // beside the account.
    static Account user(const std::string& id, bool sysop = false) {
        Account a;
        a.user_id = id;
        a.sysop = sysop;
        return a;
    }
    std::filesystem::path dir_;
    AccountStore store_;
};

TEST_F(Store, UserIdsAreUniqueWithoutCaseAndKeepTheirSpelling) {
    using R = AccountStore::Result;
    EXPECT_EQ(store_.add(user("Alice"), "h1"), R::ok);
    // The refused add must also leave the first row alone: the lookup below still finds the
    // spelling "Alice" and hash "h1", not "h2".
    EXPECT_EQ(store_.add(user("ALICE"), "h2"), R::exists);
    auto found = store_.find("aLiCe");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->account.user_id, "Alice");
    EXPECT_EQ(found->hash, "h1");
    // The whole ID has to match; a prefix finds nothing.
    EXPECT_FALSE(store_.find("Alic"));
    EXPECT_FALSE(store_.find("Alice' OR '1'='1")); // bound as a value, never SQL text
}

TEST_F(Store, ChangesReachTheFileAndMissingUsersAreReported) {
    using R = AccountStore::Result;
    ASSERT_EQ(store_.add(user("bob"), "h"), R::ok);
    // Bob is an ordinary user, so has_sysop() turns true only when root is added.
    EXPECT_FALSE(store_.has_sysop());
    ASSERT_EQ(store_.add(user("root", true), "h"), R::ok);
    EXPECT_TRUE(store_.has_sysop());
    // Changes find the account without regard to case, as lookups do.
    EXPECT_EQ(store_.set_keys("BOB", {"PLAY", "EDIT"}), R::ok);
    EXPECT_EQ(store_.set_terminal("bob", true, false), R::ok);
    EXPECT_EQ(store_.set_hash("bob", "h2"), R::ok);
    EXPECT_EQ(store_.set_keys("nobody", {}), R::missing);
    EXPECT_EQ(store_.remove("nobody"), R::missing);

    // Reopening makes the checks below read what was written to the file, not something the store
    // kept in memory.
    store_.close();
    std::string error;
    ASSERT_TRUE(store_.open(dir_ / ACCOUNTS_FILE, error));
    auto bob = store_.find("bob");
    ASSERT_TRUE(bob);
    // Keys come back as a set, so the order in which they were given does not matter.
    EXPECT_EQ(bob->account.keys, (std::set<std::string>{"EDIT", "PLAY"}));
    EXPECT_TRUE(bob->account.ansi);
    EXPECT_FALSE(bob->account.utf8);
    EXPECT_EQ(bob->hash, "h2");
    // Bob and root; the two calls for "nobody" created no row.
    EXPECT_EQ(store_.list().size(), 2u);
    EXPECT_EQ(store_.remove("Bob"), R::ok);
    EXPECT_EQ(store_.list().size(), 1u);
}

TEST_F(Store, SshKeysAreNumberedInOrderAndGoWithTheirAccount) {
    using R = AccountStore::Result;
    ASSERT_EQ(store_.add(user("Dora"), "h"), R::ok);
    // A key needs an existing account, so nothing is stored for an unknown one.
    EXPECT_EQ(store_.add_ssh_key("nobody", "ssh-ed25519 AAAA"), R::missing);
    EXPECT_EQ(store_.add_ssh_key("dora", "ssh-ed25519 AAAA one"), R::ok);
    EXPECT_EQ(store_.add_ssh_key("DORA", "ssh-rsa BBBB two"), R::ok);
    EXPECT_EQ(store_.add_ssh_key("Dora", "ssh-ed25519 CCCC three"), R::ok);
    // Numbers start at 1 and close up after a removal: taking 2 from one, two, three leaves one as
    // 1 and three as 2. That is why 3 is missing in the loop below, along with 0 and -1.
    EXPECT_EQ(store_.remove_ssh_key("dora", 2), R::ok);
    EXPECT_EQ(store_.ssh_keys("Dora"),
              (std::vector<std::string>{"ssh-ed25519 AAAA one", "ssh-ed25519 CCCC three"}));
    for (int number : {0, 3, -1})
        EXPECT_EQ(store_.remove_ssh_key("dora", number), R::missing) << number;
    // A later account of the same name starts without them.
    EXPECT_EQ(store_.remove("dora"), R::ok);
    ASSERT_EQ(store_.add(user("dora"), "h"), R::ok);
    EXPECT_TRUE(store_.ssh_keys("dora").empty());
}

// A file made before the terminal settings existed opens, its rows on auto with their last
// values kept; the settings then reach the file.
TEST(StoreSettings, AnOldFileGainsTheTerminalSettings) {
    auto dir = test_common::make_scratch_dir("bbshost-accounts-old");
    auto file = dir / ACCOUNTS_FILE;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Written by hand because the store itself would create the current table. The row has ansi 1
    // and charset 'cp437', which must come back as ansi true and utf8 false, while the settings
    // that have no column here read as automatic and pausing as true.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE accounts (user_id TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                           " hash TEXT NOT NULL, sysop INTEGER NOT NULL DEFAULT 0,"
                           " keys TEXT NOT NULL DEFAULT '', ansi INTEGER NOT NULL DEFAULT 0,"
                           " charset TEXT NOT NULL DEFAULT 'utf8',"
                           " must_change INTEGER NOT NULL DEFAULT 0);"
                           "INSERT INTO accounts (user_id, hash, ansi, charset)"
                           " VALUES ('old', 'h', 1, 'cp437');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The raw connection is closed before the store opens the same file.
    sqlite3_close(db);

    AccountStore store;
    std::string error;
    ASSERT_TRUE(store.open(file, error)) << error;
    auto old = store.find("OLD");
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->account.ansi);
    EXPECT_FALSE(old->account.utf8);
    EXPECT_EQ(old->ansi_setting, AnsiSetting::automatic);
    EXPECT_EQ(old->charset_setting, CharsetSetting::automatic);
    EXPECT_TRUE(old->pausing);
    // Values that differ from the automatic defaults, so the reopened file proves that they were
    // saved.
    EXPECT_EQ(store.set_terminal_settings("old", AnsiSetting::off, CharsetSetting::utf8),
              AccountStore::Result::ok);
    EXPECT_EQ(store.set_pausing("old", false), AccountStore::Result::ok);
    store.close();
    ASSERT_TRUE(store.open(file, error)) << error; // the columns are there now: no second add
    old = store.find("old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->ansi_setting, AnsiSetting::off);
    EXPECT_EQ(old->charset_setting, CharsetSetting::utf8);
    EXPECT_FALSE(old->pausing);
    EXPECT_EQ(store.set_terminal_settings("nobody", AnsiSetting::on, CharsetSetting::cp437),
              AccountStore::Result::missing);
    store.close();
    std::filesystem::remove_all(dir);
}

TEST(Passwords, HashesAreArgon2idAndCheckOnlyTheirPassword) {
    // sodium_init() returns 0 the first time and 1 when the library is already set up; only a
    // negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    auto hash = hash_password("correct horse");
    ASSERT_TRUE(hash);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(hash->find("correct horse"), std::string::npos);
    EXPECT_TRUE(verify_password(*hash, "correct horse"));
    EXPECT_FALSE(verify_password(*hash, "correct hors"));
    EXPECT_FALSE(verify_password("", "")); // an unknown user never signs in
    std::string one = random_password(), two = random_password();
    EXPECT_EQ(one.size(), 14u);
    EXPECT_NE(one, two);
    // A generated password has to pass the same rule as one typed by a user, or it could not be
    // set.
    EXPECT_TRUE(password_problem(one).empty());
}

} // namespace
} // namespace bbs::server
