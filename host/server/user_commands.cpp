// The sysop's account commands: add, passwd, list, grant, revoke, delete.
#include "server/account_rules.h"
#include "server/accounts.h"
#include "server/commands.h"
#include "server/passwords.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace bbs::server {
namespace {

// Opens the account database for one command. The data directory is made first because the
// database file lives in it. On failure error holds the text and the caller prints it, unlike
// new_password(), which prints for itself.
bool open_accounts(const ServerConfig& config, AccountStore& store, std::string& error) {
    if (!make_data_dir(config.data_dir, error)) return false;
    return store.open(config.data_dir / ACCOUNTS_FILE, error);
}

// Reads a password and checks it; prints the problem itself.
bool new_password(std::istream& in, std::string& password) {
    if (!read_password(in, "Password: ", password)) {
        fail("no password given on standard input");
        return false;
    }
    // password_problem() returns an empty string for an acceptable password, otherwise the
    // sentence to show.
    if (std::string problem = password_problem(password); !problem.empty()) {
        fail(problem);
        return false;
    }
    return true;
}

// Turns a store result into the exit status, printing the reason for anything but ok. Callers can
// return the value as it is, since fail() gives 1.
int result_status(AccountStore::Result result, const AccountStore& store, const std::string& name) {
    switch (result) {
    case AccountStore::Result::ok: return 0;
    case AccountStore::Result::exists: return fail("the user ID " + name + " is taken");
    case AccountStore::Result::missing: return fail("there is no user " + name);
    case AccountStore::Result::failed: return fail("account database: " + store.last_error());
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new Result is left out.
    return 1;
}

} // namespace

// Returns 1 so that a command can print its problem and end in one statement, as in "return
// fail(error)".
int fail(const std::string& text) {
    std::fprintf(stderr, "bbshost: %s\n", text.c_str());
    return 1;
}

// Reads one line, with echo off at a terminal. False means the input ended with nothing read; an
// empty line still counts as read and is left for the caller to judge.
bool read_password(std::istream& in, const char* prompt, std::string& password) {
    // Only the real standard input on a terminal gets a prompt and echo handling; a pipe or
    // another stream is read as it comes.
    bool terminal = &in == &std::cin && isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        // The prompt goes to stderr, which leaves stdout to the command's own result.
        std::fprintf(stderr, "%s", prompt);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    bool got = static_cast<bool>(std::getline(in, password));
    // The saved settings must come back before anything returns, or the shell would stay without
    // echo. The newline stands in for the Enter that was not echoed.
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    // getline() drops only the LF, so a line from a CRLF file still ends in CR: "secret\r" becomes
    // "secret".
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
        password.pop_back();
    return got || !password.empty();
}

int user_add(const ServerConfig& config, const NewUser& user, std::istream& in) {
    if (std::string problem = user_id_problem(user.name); !problem.empty()) return fail(problem);
    Account account;
    account.user_id = user.name;
    account.sysop = user.sysop;
    account.keys = config.default_keys;
    for (const std::string& key : user.keys) {
        if (std::string problem = key_name_problem(key); !problem.empty()) return fail(problem);
        // Keys are stored in upper case and in a set, so "door" and "DOOR" give one entry.
        account.keys.insert(upper_ascii(key));
    }
    // A choice made on the command wins; without one the account gets ANSI only if the configured
    // default is exactly on.
    account.ansi = user.ansi_given ? user.ansi : config.ansi == AnsiDefault::on;
    account.utf8 = config.utf8;
    AccountStore store;
    std::string error, password;
    if (!open_accounts(config, store, error)) return fail(error);
    // Asked before the password, so nobody types one for a taken name. add() may still answer
    // exists, and result_status() handles that.
    if (store.find(user.name)) return fail("the user ID " + user.name + " is taken");
    if (!new_password(in, password)) return 1;
    std::optional<std::string> hash = hash_password(password);
    // Wiped before the hash is checked, so the clear text is gone whether or not hashing worked.
    wipe(password);
    if (!hash) return fail("the password could not be hashed");
    if (int status = result_status(store.add(account, *hash), store, user.name)) return status;
    std::printf("added %s%s\n", user.name.c_str(), user.sysop ? " (sysop)" : "");
    return 0;
}

int user_passwd(const ServerConfig& config, const std::string& name, std::istream& in) {
    AccountStore store;
    std::string error, password;
    if (!open_accounts(config, store, error)) return fail(error);
    // Checked early to spare the password prompt; set_hash() reports a missing account again if it
    // went away meanwhile.
    if (!store.find(name)) return fail("there is no user " + name);
    if (!new_password(in, password)) return 1;
    std::optional<std::string> hash = hash_password(password);
    wipe(password);
    if (!hash) return fail("the password could not be hashed");
    return result_status(store.set_hash(name, *hash), store, name);
}

int user_list(const ServerConfig& config) {
    AccountStore store;
    std::string error;
    if (!open_accounts(config, store, error)) return fail(error);
    for (const Account& account : store.list()) {
        std::string keys;
        for (const std::string& key : account.keys)
            keys += (keys.empty() ? "" : ",") + key;
        // The keys come last because their length varies. An empty set prints "-", which keeps
        // five columns in every row.
        std::printf("%-29s %-5s %-5s %-5s %s\n", account.user_id.c_str(),
                    account.sysop ? "sysop" : "-", account.ansi ? "ansi" : "plain",
                    account.utf8 ? "utf8" : "cp437", keys.empty() ? "-" : keys.c_str());
    }
    return 0;
}

int user_grant(const ServerConfig& config, const std::string& name, const std::string& key,
               bool grant) {
    if (std::string problem = key_name_problem(key); !problem.empty()) return fail(problem);
    AccountStore store;
    std::string error;
    if (!open_accounts(config, store, error)) return fail(error);
    auto stored = store.find(name);
    if (!stored) return fail("there is no user " + name);
    // Works on a copy and stores the whole set back. Granting a held key or revoking an absent one
    // leaves the set as it was and still succeeds.
    std::set<std::string> keys = stored->account.keys;
    if (grant)
        keys.insert(upper_ascii(key));
    else
        keys.erase(upper_ascii(key));
    return result_status(store.set_keys(name, keys), store, name);
}

int user_delete(const ServerConfig& config, const std::string& name) {
    AccountStore store;
    std::string error;
    if (!open_accounts(config, store, error)) return fail(error);
    // No find() beforehand: an unknown name comes back as missing and is reported from there.
    return result_status(store.remove(name), store, name);
}

} // namespace bbs::server
