// A real bbshost for the crash and soak tests (see served_host.h).
#include "served_host.h"
#include "host_process.h"

#include "common/scratch_dir.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bbs::proof {
namespace {

std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path(".");
}

// A file that cannot be opened reads as empty text, which is what log() gives before the first
// start.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::filesystem::path bbshost_program() {
    return env_path("ZINNOW_BINARY_DIR") / "bin/bbshost";
}

std::filesystem::path source_dir() {
    return env_path("ZINNOW_SOURCE_DIR");
}

// Every bbshost run gets this process's environment plus the password entry, and dir_ as its
// working directory, so relative paths such as var/data stay inside the scratch directory.
harness::Command ServedHost::command(std::vector<std::string> args) const {
    harness::Environment environment = harness::current_environment();
    environment["BBSHOST_SYSOP_PASSWORD"] = PASSWORD;
    return {bbshost_program(), std::move(args), dir_, std::move(environment)};
}

ServedHost::ServedHost(std::map<std::string, std::string> settings) {
    dir_ = test_common::make_scratch_dir("bbshost-proof");
    std::filesystem::create_directories(dir_ / "etc");
    // Port 0 for telnet and link lets the system pick free ports, so several hosts can run side by
    // side. start() learns the real numbers.
    test::ConfigTables tables{
        {"telnet", {{"address", "\"127.0.0.1\""}, {"port", "0"}}},
        {"link", {{"address", "\"127.0.0.1\""}, {"port", "0"}}},
        {"ssh", {{"port", "0"}}},
        {"web", {{"port", "0"}}}, // off: a test that wants it picks a port
        {"host",
         {{"channel_count", "64"},
          {"data_dir", "\"var/data\""},
          {"seed_dir", std::string("\"").append((source_dir() / "data").string()) + "\""},
          {"log_file", "\"\""}}},
        {"sessions",
         {{"failure_delay_ms", "50"},
          {"ansi_probe_ms", "200"},
          {"shutdown_grace_ms", "500"},
          {"max_per_address", "4096"}}},
        {"accounts", {{"ansi", "\"off\""}}},
    };
    test::write_config(dir_ / "etc/bbshost.toml", std::move(tables), settings,
                       "[[modules]]\npath = \"" +
                           (env_path("ZINNOW_BINARY_DIR") / "lib/libtravek.so").string() +
                           "\"\ninit = \"_INIT__ZINNOW\"\n");
    // Seeding comes last because the data and seed directories are named in the configuration just
    // written.
    run({"data", "seed"});
}

ServedHost::~ServedHost() {
    host_.reset(); // killed before its directory goes
    // The form with an error code does not throw on a file system error, which in a destructor
    // would end the whole test program.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

DataFileText ServedHost::run(const std::vector<std::string>& args, const std::string& input) const {
    harness::Finished done = harness::run(command(args), input);
    // Standard error is put after all of standard output, so the text does not show how the two
    // were interleaved.
    return {done.status, done.output + done.error};
}

// The password goes in as one line on standard input. Any failure is retried, not just a busy
// database, so a name that is refused costs five runs before false comes back.
bool ServedHost::add_user(const std::string& name, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"user", "add", name};
    args.insert(args.end(), extra.begin(), extra.end());
    // Several adds at once may find the account database busy; a retry then succeeds.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (run(args, std::string(PASSWORD) + "\n").status == 0) return true;
    return false;
}

bool ServedHost::start(std::chrono::milliseconds wait) {
    // Counted before the attempt, so a start that fails has its own log too and log() shows that
    // one: the second start writes serve-2.log.
    ++runs_;
    std::string error;
    auto host = harness::start_host(
        command({"serve"}), dir_ / ("serve-" + std::to_string(runs_) + ".log"), wait, error);
    if (!host) return false;
    // The ports may change with each start, so clients must ask for them again after a restart.
    telnet_port_ = host->ports.telnet;
    link_port_ = host->ports.link;
    host_ = std::move(host->process);
    return true;
}

// Dropping the process object kills the host and does nothing when none is held. The directory
// stays, so the next start() works on the files just as the kill left them.
void ServedHost::kill_hard() {
    host_.reset();
}

int ServedHost::stop(std::chrono::milliseconds wait) {
    if (!running()) return -1;
    std::optional<int> status;
    host_->signal(SIGTERM);
    status = host_->wait(wait);
    host_.reset(); // killed when it did not end in time
    // The status was copied out before the reset. -1 stands both for a host that was not running
    // and for one that overran the wait.
    return status.value_or(-1);
}

std::string ServedHost::log() const {
    return read_text(dir_ / ("serve-" + std::to_string(runs_) + ".log"));
}

long ServedHost::peak_memory_kb() const {
    return host_ ? harness::peak_memory_kb(host_->pid()) : 0;
}

DataFileText ServedHost::check(const std::string& file) const {
    return run({"data", "check", file});
}

DataFileText ServedHost::export_file(const std::string& file, const std::string& layout) const {
    std::filesystem::path text = dir_ / (file + ".txt");
    DataFileText done = run({"data", "export", file, "--layout", layout, "--text", text.string()});
    // On success the exported records replace the command's own output; on failure that output
    // stays, so a test can print the reason.
    if (done.status == 0) done.text = read_text(text);
    return done;
}

std::vector<std::vector<std::string>> exported_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        // The last field is kept even when empty, unlike in reply_fields, so the number of columns
        // holds: "7", tab, "TEA", tab gives three fields.
        fields.push_back(line.substr(start));
        rows.push_back(std::move(fields));
    }
    return rows;
}

} // namespace bbs::proof
