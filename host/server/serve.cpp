// `bbshost serve`: start-up checks, the one event loop, and the orderly end.
#include "bbscore/messages.h"
#include "server/account_rules.h"
#include "server/accounts.h"
#include "server/commands.h"
#include "server/hash_pool.h"
#include "server/host_log.h"
#include "server/passwords.h"
#include "server/server.h"

#include "records/data_tool.h"

#include <sodium.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace bbs::server {
namespace {

// Every channel is a socket; the listeners, the data files, the log and the loop's own
// descriptors come beside them.
constexpr rlim_t DESCRIPTORS_BESIDE_CHANNELS = 256;

// The soft limit is raised as far as the channels need, the hard limit allows; a host whose
// hard limit is lower says so at once rather than when the callers come.
void raise_descriptor_limit(int channels) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = rlim_t(channels) + DESCRIPTORS_BESIDE_CHANNELS;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur =
            limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (raised.rlim_cur > limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted)
        log_line(LogLevel::warning,
                 "the open-file limit is " + std::to_string(limit.rlim_cur) + ", below the " +
                     std::to_string(wanted) + " that " + std::to_string(channels) +
                     " channels need: callers past it are told that all lines are busy (raise "
                     "the hard limit: ulimit -Hn, or LimitNOFILE= for systemd)");
}

constexpr const char* SYSOP_ID = "SYSOP";
constexpr const char* SYSOP_PASSWORD_VARIABLE = "BBSHOST_SYSOP_PASSWORD";

bool load_modules(const ServerConfig& config) {
    for (const ModuleConfig& module : config.modules) {
        std::filesystem::path library = module_library_path(module);
        std::string error;
        if (!Runtime::instance().load_module(library, module.init, error)) {
            fail(library.string() + ": " + error);
            return false;
        }
    }
    if (!Runtime::instance().first_fault().empty()) {
        fail(Runtime::instance().first_fault());
        return false;
    }
    return true;
}

// With no sysop account yet, one named SYSOP is made. Its password comes from the environment,
// or is made up and shown once on standard output, never in the log; a made-up one is good
// for one sign-in only.
bool ensure_sysop(const ServerConfig& config, AccountStore& accounts) {
    if (accounts.has_sysop()) return true;
    if (accounts.find(SYSOP_ID)) {
        fail("there is no sysop account and the user ID SYSOP is taken; make one with "
             "`bbshost user add NAME --sysop`");
        return false;
    }
    const char* given = std::getenv(SYSOP_PASSWORD_VARIABLE);
    std::string password = given != nullptr ? given : random_password();
    if (std::string problem = password_problem(password); !problem.empty()) {
        fail(std::string(SYSOP_PASSWORD_VARIABLE) + ": " + problem);
        return false;
    }
    std::optional<std::string> hash = hash_password(password);
    Account sysop;
    sysop.user_id = SYSOP_ID;
    sysop.sysop = true;
    sysop.utf8 = config.utf8;
    sysop.ansi = config.ansi == AnsiDefault::on;
    if (!hash || accounts.add(sysop, *hash, given == nullptr) != AccountStore::Result::ok) {
        wipe(password);
        fail("the sysop account could not be made: " + accounts.last_error());
        return false;
    }
    log_line(LogLevel::info, "sysop account SYSOP created");
    if (given == nullptr) {
        std::printf("The sysop account SYSOP has the one-time password %s\n"
                    "The first sign-in with it (by telnet or SSH) chooses a new one.\n",
                    password.c_str());
        std::fflush(stdout);
    }
    wipe(password);
    return true;
}

// False with the reason when the shipped layouts, which the data files are held to, do not parse.
bool runtime_config(const ServerConfig& config, RuntimeConfig& runtime, std::string& error) {
    runtime.channels = static_cast<int16_t>(config.channel_count);
    runtime.data_dir = config.data_dir;
    runtime.fixed_time = config.fixed_time;
    runtime.paced_output = config.paced_output;
    std::map<std::string, records::Layout> layouts;
    if (!records::shipped_layouts(config.seed_dir, layouts, error)) return false;
    for (const auto& [name, layout] : layouts)
        runtime.data_files[name] = {layout.definition, layout.max_records};
    return true;
}

// Everything that can fail is checked before the loop runs; nothing is written before the
// listeners are bound and the modules have started.
int start_and_run(const ServerConfig& config) {
    Runtime& runtime = Runtime::instance();
    raise_descriptor_limit(config.channel_count);
    // One thread runs the loop; only the hashing workers' posts need the scheduler's lock.
    asio::io_context loop(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO);
    HashPool hashes(loop, config.hash_workers);
    AccountStore accounts;
    Server server(loop, config, accounts, hashes);
    std::string error;
    if (!server.start(error)) return fail(error);
    if (!load_modules(config)) return 1;
    if (std::vector<std::string> changed = tighten_modes(config.data_dir); !changed.empty()) {
        std::string list;
        for (const std::string& one : changed)
            list += (list.empty() ? "" : ", ") + one;
        log_line(LogLevel::warning, "readable by others, now by the owner only: " + list);
    }
    if (!accounts.open(config.data_dir / ACCOUNTS_FILE, error)) return fail(error);
    if (!ensure_sysop(config, accounts)) return 1;
    if (!config.log_file.empty() && !open_log_file(config.log_file, error)) return fail(error);
    // The safe point is a part of the server's end-of-turn step, not a handler of its own.
    runtime.set_safe_point_scheduler([&server] { server.want_safe_point(); });
    log_line(LogLevel::info,
             "host started with " + std::to_string(config.channel_count) + " channels");
    loop.run();
    hashes.stop();
    runtime.set_safe_point_scheduler(nullptr);
    runtime.shutdown_modules();
    return 0;
}

} // namespace

int serve(const ServerConfig& config) {
    if (sodium_init() < 0) return fail("libsodium cannot start");
    // A console or log reader that went away must not end the host in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);
    if (!std::filesystem::is_directory(config.data_dir))
        return fail("data directory " + config.data_dir.string() +
                    " does not exist; `bbshost data seed` creates it");
    RuntimeConfig runtime;
    std::string error;
    if (!runtime_config(config, runtime, error)) return fail(error);
    install_host_log();
    // The first fault ends the start with its own line; the log keeps every one at debug level.
    set_startup_fault_sink([](const char* line) {
        log_line(LogLevel::debug, std::string("start-up fault: ") + line);
    });
    log_line(LogLevel::info, "bbshost starting with " + config.file.string());
    Runtime::instance().configure(runtime);
    int status = start_and_run(config);
    Runtime::instance().reset();
    close_log_file();
    set_log_sink(nullptr);
    return status;
}

} // namespace bbs::server
