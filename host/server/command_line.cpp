// The bbshost command line (see commands.h): parsing and dispatch to the commands.
#include "server/commands.h"

#include <CLI/CLI.hpp>
#include <sodium.h>

#include <filesystem>
#include <functional>
#include <iostream>

namespace bbs::server {
namespace {

// Turns the program's arguments into one chosen action and runs it. The subcommands are registered
// with options that write into a shared Choices object; parsing fills it, and the chosen
// subcommand's callback stores a function there. Only after parsing are libsodium started and the
// configuration loaded, and then the stored function runs with that configuration. Its result is
// the exit status, while a command line that can't be parsed gives 2.
constexpr const char* DEFAULT_CONFIG = "etc/bbshost.toml";

// An installed host keeps its file in /etc (ZINNOW_SYSTEM_CONFIG, from the build); a checkout's
// own file, when there is one, wins, so ./run and the tests never pick up a package's settings.
std::string default_config_file() {
    // The error_code overloads don't throw: a path that cannot be examined counts as absent.
    std::error_code ec;
    if (!std::filesystem::exists(DEFAULT_CONFIG, ec) &&
        std::filesystem::exists(ZINNOW_SYSTEM_CONFIG, ec))
        return ZINNOW_SYSTEM_CONFIG;
    // Also the answer when neither file exists. The path is relative, so it depends on the
    // directory the host is started in.
    return DEFAULT_CONFIG;
}

// CLI11 keeps references to these fields and the callbacks capture the object, so it must stay in
// place until the chosen command has run. Subcommands share name and key without clashing because
// a command line picks just one of them.
struct Choices {
    std::string config_file = default_config_file();
    NewUser user;
    std::string name, key;
    int number = 0;
    DataCommand data;
    // Empty until a subcommand's callback sets it during parsing.
    std::function<int(const ServerConfig&)> run;
};

void add_user_commands(CLI::App& app, Choices& c) {
    CLI::App* user = app.add_subcommand("user", "accounts")->require_subcommand(1);
    CLI::App* add = user->add_subcommand("add", "add an account; the password is read from stdin");
    add->add_option("NAME", c.user.name)->required();
    add->add_flag("--sysop", c.user.sysop, "the account is a sysop's");
    add->add_option("--keys", c.user.keys, "keys to hold, K1,K2,...")->delimiter(',');
    // The '!' makes --no-ansi store false in the same variable.
    add->add_flag("--ansi,!--no-ansi", c.user.ansi, "ANSI colours on or off");
    // The pointer add is captured by value, since the local variable is gone when parsing calls
    // this; the subcommand itself belongs to app.
    add->callback([&c, add] {
        // The bool alone can't tell "not given" from a value that was asked for, so the count of
        // the flags is kept beside it.
        c.user.ansi_given = add->count("--ansi") + add->count("--no-ansi") > 0;
        // Stored rather than called: there is no configuration yet while parsing, and stdin is
        // left unread until the command runs.
        c.run = [&c](const ServerConfig& config) { return user_add(config, c.user, std::cin); };
    });
    CLI::App* passwd = user->add_subcommand("passwd", "set a password, read from stdin");
    passwd->add_option("NAME", c.name)->required();
    passwd->callback([&c] {
        c.run = [&c](const ServerConfig& config) { return user_passwd(config, c.name, std::cin); };
    });
    user->add_subcommand("list", "list the accounts")->callback([&c] {
        c.run = [](const ServerConfig& config) { return user_list(config); };
    });
    // One pass makes "grant", the other "revoke". Both end in user_grant, told apart by the flag,
    // which the lambdas copy because the loop variable doesn't outlive its pass.
    for (bool grant : {true, false}) {
        CLI::App* sub = user->add_subcommand(grant ? "grant" : "revoke",
                                             grant ? "give a key" : "take a key away");
        sub->add_option("NAME", c.name)->required();
        sub->add_option("KEY", c.key)->required();
        sub->callback([&c, grant] {
            c.run = [&c, grant](const ServerConfig& config) {
                return user_grant(config, c.name, c.key, grant);
            };
        });
    }
    CLI::App* keys = user->add_subcommand("key", "SSH public keys")->require_subcommand(1);
    CLI::App* key_add = keys->add_subcommand("add", "add an OpenSSH public key line from stdin");
    key_add->add_option("NAME", c.name)->required();
    key_add->callback([&c] {
        c.run = [&c](const ServerConfig& config) { return user_key_add(config, c.name, std::cin); };
    });
    CLI::App* key_list = keys->add_subcommand("list", "list an account's keys, numbered");
    key_list->add_option("NAME", c.name)->required();
    key_list->callback([&c] {
        c.run = [&c](const ServerConfig& config) { return user_key_list(config, c.name); };
    });
    CLI::App* key_delete = keys->add_subcommand("delete", "delete key N of an account");
    key_delete->add_option("NAME", c.name)->required();
    // A word that is not an integer is a parse error; the range is not checked here.
    key_delete->add_option("N", c.number)->required();
    key_delete->callback([&c] {
        c.run = [&c](const ServerConfig& config) {
            return user_key_delete(config, c.name, c.number);
        };
    });
    CLI::App* remove = user->add_subcommand("delete", "delete an account");
    remove->add_option("NAME", c.name)->required();
    remove->callback(
        [&c] { c.run = [&c](const ServerConfig& config) { return user_delete(config, c.name); }; });
}

// The subcommands that work on a file come from a table, so a new one needs an entry rather than
// its own code. They share one DataCommand, and a field whose option was not offered or not given
// keeps its initial value.
void add_data_commands(CLI::App& app, Choices& c) {
    CLI::App* data = app.add_subcommand("data", "data files")->require_subcommand(1);
    using Command = int (*)(const ServerConfig&, const DataCommand&);
    struct Entry {
        const char* name;
        const char* help;
        Command run;
        // Which groups of options the subcommand offers; replace brings --dry-run along with
        // --replace.
        bool layout, text, replace;
    };
    static const Entry entries[] = {
        {"create", "create an empty data file", data_create, true, false, false},
        {"import", "add records from their text form", data_import, true, true, true},
        {"export", "write the records in their text form", data_export, true, true, false},
        {"check", "check a data file", data_check, false, false, false},
    };
    for (const Entry& entry : entries) {
        CLI::App* sub = data->add_subcommand(entry.name, entry.help);
        sub->add_option("FILE", c.data.file, "a name in the data directory, or a path")->required();
        if (entry.layout) {
            CLI::Option* layout = sub->add_option("--layout", c.data.layout, "the file's layout");
            // Only "create" has a layout but no text form, so it alone must be told the layout;
            // "import" and "export" may go without.
            if (!entry.text) layout->required();
        }
        if (entry.text) {
            sub->add_option("--text", c.data.text, "records file (default: stdin/stdout)");
            sub->add_flag("--pack", c.data.pack,
                          "the text is a puzzle pack: CATEGORY<TAB>PHRASE a line");
        }
        if (entry.replace) {
            sub->add_flag("--replace", c.data.replace, "drop the records first");
            sub->add_flag("--dry-run", c.data.dry_run, "check everything, change nothing");
        }
        // The function pointer is copied so that the callbacks hold it by value.
        Command run = entry.run;
        sub->callback([&c, run] {
            c.run = [&c, run](const ServerConfig& config) { return run(config, c.data); };
        });
    }
    // Takes no FILE, which each table entry requires, so it is added by itself.
    data->add_subcommand("seed", "create the shipped files that are missing")->callback([&c] {
        c.run = [](const ServerConfig& config) { return data_seed(config); };
    });
}

} // namespace

// Ties the steps together; c is declared here so that it outlives both parsing and the command.
int run_command_line(int argc, char** argv) {
    CLI::App app{"bbshost: the Zinnow! bulletin-board host"};
    // Exactly one subcommand must be given; without one, parsing fails and the status is 2.
    app.require_subcommand(1);
    Choices c;
    app.add_option("--config", c.config_file, "configuration file")->capture_default_str();
    app.add_subcommand("serve", "run the host")->callback([&c] { c.run = serve; });
    add_user_commands(app, c);
    add_data_commands(app, c);
    CLI::App* ssh = app.add_subcommand("ssh", "the SSH listener")->require_subcommand(1);
    ssh->add_subcommand("fingerprints", "print the host keys' fingerprints")->callback([&c] {
        c.run = [](const ServerConfig& config) { return ssh_fingerprints(config); };
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help, with status 0 after printing the text. Its various error
        // codes are all folded into 2.
        int status = app.exit(e);
        return status == 0 ? 0 : 2;
    }
    // libsodium must be initialised before its other functions are used. It returns 1 when that
    // was done already, so only a negative value is a failure.
    if (sodium_init() < 0) return fail("libsodium cannot start");
    ServerConfig config;
    std::string error;
    // Loaded for whichever command was chosen, but after parsing, so --config takes effect and
    // --help works without a readable file.
    if (!load_config(c.config_file, config, error)) return fail(error);
    // Calling an empty std::function would throw, so a missing action gives the same status as a
    // wrong command line.
    return c.run ? c.run(config) : 2;
}

} // namespace bbs::server
