// A real bbshost for the crash and soak tests (see served_host.h).
#include "served_host.h"
#include "host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace bbs::proof {
namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path(".");
}

// Forks bbshost in dir with stdin from a pipe (returned in *input, or /dev/null) and stdout
// and stderr to the file out.
pid_t spawn(const std::filesystem::path& dir, std::vector<std::string> args,
            const std::filesystem::path& out, int* input) {
    args.insert(args.begin(), bbshost_program().string());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2] = {-1, -1};
    if (input != nullptr && pipe(in) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDONLY);
        dup2(input != nullptr ? in[0] : null, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("BBSHOST_SYSOP_PASSWORD", PASSWORD, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (input != nullptr) {
        close(in[0]);
        *input = in[1];
    }
    return pid;
}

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

ServedHost::ServedHost(std::map<std::string, std::string> settings) {
    char pattern[] = "/tmp/bbshost-proof-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::filesystem::create_directories(dir_ / "etc");
    test::ConfigTables tables{
        {"telnet", {{"address", "\"127.0.0.1\""}, {"port", "0"}}},
        {"link", {{"address", "\"127.0.0.1\""}, {"port", "0"}}},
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
    run({"data", "seed"});
}

ServedHost::~ServedHost() {
    if (pid_ > 0) kill_hard();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

DataFileText ServedHost::run(const std::vector<std::string>& args, const std::string& input) const {
    static std::atomic<int> runs{0}; // commands may run from several threads at once
    std::filesystem::path out = dir_ / ("command-" + std::to_string(++runs) + ".out");
    int in = -1;
    pid_t pid = spawn(dir_, args, out, &in);
    if (pid < 0) return {};
    if (!input.empty() && write(in, input.data(), input.size()) < 0) {
        // the command reads nothing; its status tells
    }
    close(in);
    int status = 0;
    waitpid(pid, &status, 0);
    DataFileText done{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out)};
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    return done;
}

bool ServedHost::add_user(const std::string& name, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"user", "add", name};
    args.insert(args.end(), extra.begin(), extra.end());
    // Several adds at once may find the account database busy; a retry then succeeds.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (run(args, std::string(PASSWORD) + "\n").status == 0) return true;
    return false;
}

bool ServedHost::start(std::chrono::milliseconds wait) {
    ++runs_;
    pid_ = spawn(dir_, {"serve"}, dir_ / ("serve-" + std::to_string(runs_) + ".log"), nullptr);
    if (pid_ < 0) return false;
    static const std::regex telnet(R"(telnet listening on [0-9.]+:([0-9]+))");
    static const std::regex link(R"(client link listening on [0-9.]+:([0-9]+))");
    for (auto until = Clock::now() + wait; Clock::now() < until;
         std::this_thread::sleep_for(20ms)) {
        std::string text = log();
        std::smatch t, l;
        if (text.find("host started") != std::string::npos && std::regex_search(text, t, telnet) &&
            std::regex_search(text, l, link)) {
            telnet_port_ = static_cast<uint16_t>(std::stoi(t[1]));
            link_port_ = static_cast<uint16_t>(std::stoi(l[1]));
            return true;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
    }
    kill_hard();
    return false;
}

void ServedHost::kill_hard() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int ServedHost::stop(std::chrono::milliseconds wait) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    for (auto until = Clock::now() + wait; Clock::now() < until;
         std::this_thread::sleep_for(20ms)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    kill_hard();
    return -1;
}

std::string ServedHost::log() const {
    return read_text(dir_ / ("serve-" + std::to_string(runs_) + ".log"));
}

long ServedHost::peak_memory_kb() const {
    if (pid_ <= 0) return 0;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

DataFileText ServedHost::check(const std::string& file) const {
    return run({"data", "check", file});
}

DataFileText ServedHost::export_file(const std::string& file, const std::string& layout) const {
    std::filesystem::path text = dir_ / (file + ".txt");
    DataFileText done = run({"data", "export", file, "--layout", layout, "--text", text.string()});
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
        fields.push_back(line.substr(start));
        rows.push_back(std::move(fields));
    }
    return rows;
}

} // namespace bbs::proof
