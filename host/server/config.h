// The host's configuration: one TOML file, every setting checked before anything starts.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bbs::server {

struct ListenAddress {
    std::string address;
    uint16_t port = 0; // 0: any free port (the log names the one taken)
};

struct ModuleConfig {
    std::filesystem::path path; // relative: to the directory that holds the bbshost program
    std::string init = "_INIT__ZINNOW";
};

enum class AnsiDefault { ask, on, off };

// A board whose callers come in over RLogin and are signed in without a password.
struct RLoginBoard {
    std::string name;                                  // the account of caller NAME is NAME@name
    std::vector<std::string> addresses;                // addresses or networks (CIDR) it calls from
    std::string secret;                                // sent as the client user name; "" for none
    std::optional<std::set<std::string>> default_keys; // nullopt: accounts.default_keys
};

struct RLoginConfig {
    ListenAddress listen{"127.0.0.1", 2513}; // port 0, or no board: off
    bool start_in_game = false;              // the first module, not the host menu
    std::vector<RLoginBoard> boards;
};

struct ServerConfig {
    std::filesystem::path file; // the file it was read from
    ListenAddress telnet{"127.0.0.1", 2323};
    ListenAddress link{"127.0.0.1", 5151};
    ListenAddress ssh{"127.0.0.1", 2222}; // port 0: no SSH listener
    int ssh_max_unauthenticated = 10;     // connections in the handshake or sign-in at once
    // The browser's way in (off when the port is 0): the terminal page and its WebSocket.
    ListenAddress web{"127.0.0.1", 8023};
    // Origins a WebSocket upgrade may come from; empty: the page's own origin only.
    std::vector<std::string> web_allowed_origins;
    // Both set: HTTPS and wss only.
    std::filesystem::path web_tls_certificate, web_tls_key;
    // Peers whose X-Forwarded-For names the caller (a reverse proxy); anyone else's is ignored.
    std::vector<std::string> web_trusted_proxies;
    int channel_count = 64;
    std::filesystem::path data_dir = "var/data";
    std::filesystem::path seed_dir = "data";
    std::filesystem::path log_file; // empty: standard error only
    std::optional<int16_t> fixed_time;
    std::vector<ModuleConfig> modules;

    std::chrono::seconds idle_timeout{900}; // 0: none
    std::chrono::seconds idle_warning{60};  // before the idle timeout
    std::chrono::seconds sign_in_deadline{60};
    int max_per_address = 8;
    // Every sign-in verdict, right or wrong, is given this long after the password; see
    // SignInThrottle for how failures make it grow.
    std::chrono::milliseconds failure_delay{2000};
    int max_failures = 5;                              // per connection
    std::chrono::milliseconds max_delay{30000};        // the growing delay of one address
    std::chrono::milliseconds account_delay_max{5000}; // what failures on an account add
    int lockout_after = 20;                            // failures of one address; 0: never
    std::chrono::seconds lockout{900};
    std::chrono::seconds failure_window{900}; // a failure is forgotten after this much quiet
    std::chrono::milliseconds ansi_probe{1500};
    std::chrono::milliseconds shutdown_grace{2000}; // for goodbyes to reach slow peers
    int hash_workers = 2;

    bool sign_up = true;
    bool paced_output = true; // the module's short pauses in its output (the spinning wheel)
    std::set<std::string> default_keys;
    bool utf8 = true; // character set of new accounts
    AnsiDefault ansi = AnsiDefault::ask;
    RLoginConfig rlogin;
};

// Reads and checks the file. False with one line in error naming the file (and the line, for
// a syntax error) and what is wrong; config is then unchanged.
bool load_config(const std::filesystem::path& file, ServerConfig& config, std::string& error);

// A module's library path as the host opens it.
std::filesystem::path module_library_path(const ModuleConfig& module);

} // namespace bbs::server
