// The bbshost command line: serve, and the sysop's account and data-file commands.
//
// Every command reads the configuration first (etc/bbshost.toml in the working directory unless
// --config names another) and answers with an exit status: 0 done, 1 failed (one line on
// standard error says why), 2 a command line that does not parse.
#pragma once
#include "server/config.h"

#include <iosfwd>
#include <set>
#include <string>
#include <vector>

namespace bbs::server {

int run_command_line(int argc, char** argv);

int serve(const ServerConfig& config);

struct NewUser {
    std::string name;
    bool sysop = false;
    std::vector<std::string> keys;
    bool ansi = false;
    bool ansi_given = false;
};
int user_add(const ServerConfig& config, const NewUser& user, std::istream& in);
int user_passwd(const ServerConfig& config, const std::string& name, std::istream& in);
int user_list(const ServerConfig& config);
int user_grant(const ServerConfig& config, const std::string& name, const std::string& key,
               bool grant);
int user_delete(const ServerConfig& config, const std::string& name);
int user_key_add(const ServerConfig& config, const std::string& name, std::istream& in);
int user_key_list(const ServerConfig& config, const std::string& name);
int user_key_delete(const ServerConfig& config, const std::string& name, int number);
int ssh_fingerprints(const ServerConfig& config);

struct DataCommand {
    std::string file;     // a data file (a plain name: in the data directory)
    std::string layout;   // a layout path, or a name found in the seed directory
    std::string text;     // import: records from here; export: to here ("" or "-": stdin/out)
    bool replace = false; // import: drop the records first
    bool pack = false;    // import, export: the text is a puzzle pack (layout TRAVEKPZ by default)
    bool dry_run = false; // import: check only; the file stays as it was
};
int data_create(const ServerConfig& config, const DataCommand& command);
int data_import(const ServerConfig& config, const DataCommand& command);
int data_export(const ServerConfig& config, const DataCommand& command);
int data_check(const ServerConfig& config, const DataCommand& command);
int data_seed(const ServerConfig& config);

// Reads one password line from in (without echo when in is a terminal); false at its end.
bool read_password(std::istream& in, const char* prompt, std::string& password);
// Prints "bbshost: text" on standard error and returns 1.
int fail(const std::string& text);

} // namespace bbs::server
