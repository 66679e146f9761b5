// Starting and watching the load generator's processes (see processes.h).
#include "processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace loadgen {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int PARALLEL_ACCOUNTS = 8;

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t fork_exec(const std::filesystem::path& program, std::vector<std::string> args,
                const std::filesystem::path& cwd, int in, int out) {
    args.insert(args.begin(), program.string());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

} // namespace

Child spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& cwd, const std::filesystem::path& output) {
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    Child child{fork_exec(program, args, cwd, in, out), output};
    close(out);
    close(in);
    return child;
}

std::optional<std::string> wait_output(const Child& child, const std::string& pattern,
                                       std::chrono::milliseconds wait) {
    std::regex re(pattern);
    for (auto until = Clock::now() + wait; Clock::now() < until;) {
        std::string text = read_text(child.output);
        std::smatch m;
        if (std::regex_search(text, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
        if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

void stop(Child& child, std::chrono::milliseconds wait) {
    if (child.pid <= 0) return;
    kill(child.pid, SIGTERM);
    for (auto until = Clock::now() + wait; Clock::now() < until;) {
        if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) {
            child.pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    child.pid = -1;
}

long peak_memory_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

int run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& cwd, const std::string& input, std::string* output) {
    int in[2], out[2];
    if (pipe(in) != 0) return -1;
    if (pipe(out) != 0) return -1;
    pid_t pid = fork_exec(program, args, cwd, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        // the program reads nothing; its status tells
    }
    close(in[1]);
    std::string printed;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output != nullptr) *output = printed;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string account_name(const std::string& prefix, int n) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", n);
    return prefix + digits;
}

bool prepare(const HostSetup& setup, const std::vector<std::pair<std::string, int>>& accounts) {
    std::filesystem::create_directories(setup.dir / "etc");
    std::ofstream config(setup.dir / "etc/bbshost.toml");
    config << "[telnet]\naddress = \"127.0.0.1\"\nport = 0\n"
           << "[link]\naddress = \"127.0.0.1\"\nport = 0\n"
           << "[host]\nchannel_count = 4096\ndata_dir = \"var/data\"\nseed_dir = \""
           << setup.seed_dir.string() << "\"\nlog_file = \"\"\nfixed_time = 4242\n"
           << "[sessions]\nidle_timeout = 0\nsign_in_deadline = 3600\nmax_per_address = 4096\n"
           << "failure_delay_ms = 50\n"
           << "[accounts]\nansi = \"off\"\ncharset = \"cp437\"\n"
           << "[[modules]]\npath = \"" << setup.module.string() << "\"\n";
    config.close();
    std::string output;
    if (run_program(setup.bbshost, {"data", "seed"}, setup.dir, "", &output) != 0) {
        std::fprintf(stderr, "loadgen: data seed failed: %s\n", output.c_str());
        return false;
    }
    std::string known;
    run_program(setup.bbshost, {"user", "list"}, setup.dir, "", &known);
    std::vector<std::string> missing;
    for (const auto& [prefix, count] : accounts)
        for (int n = 1; n <= count; ++n)
            if (known.find(account_name(prefix, n)) == std::string::npos)
                missing.push_back(account_name(prefix, n));
    if (!missing.empty()) std::fprintf(stderr, "loadgen: making %zu accounts\n", missing.size());
    for (size_t first = 0; first < missing.size(); first += PARALLEL_ACCOUNTS) {
        std::vector<std::thread> workers;
        std::atomic<bool> ok = true;
        for (size_t i = first; i < std::min(missing.size(), first + PARALLEL_ACCOUNTS); ++i)
            workers.emplace_back([&, i] {
                for (int attempt = 0; attempt < 5; ++attempt)
                    if (run_program(setup.bbshost, {"user", "add", missing[i], "--no-ansi"},
                                    setup.dir, std::string(PASSWORD) + "\n") == 0)
                        return;
                ok = false;
            });
        for (std::thread& w : workers)
            w.join();
        if (!ok) {
            std::fprintf(stderr, "loadgen: an account could not be made\n");
            return false;
        }
    }
    return true;
}

std::optional<Host> start_host(const HostSetup& setup, std::chrono::milliseconds wait) {
    Host host;
    host.child = spawn(setup.bbshost, {"serve"}, setup.dir, setup.dir / "serve.log");
    if (!wait_output(host.child, "host started", wait)) {
        stop(host.child);
        return std::nullopt;
    }
    auto telnet = wait_output(host.child, R"(telnet listening on [0-9.]+:([0-9]+))", wait);
    auto link = wait_output(host.child, R"(client link listening on [0-9.]+:([0-9]+))", wait);
    if (!telnet || !link) {
        stop(host.child);
        return std::nullopt;
    }
    host.telnet_port = static_cast<uint16_t>(std::stoi(*telnet));
    host.link_port = static_cast<uint16_t>(std::stoi(*link));
    return host;
}

} // namespace loadgen
