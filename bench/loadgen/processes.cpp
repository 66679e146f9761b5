// Starting and watching the load generator's processes (see processes.h).
#include "processes.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace loadgen {
namespace {

// Turns the harness's process calls into the steps of a load run. prepare writes the
// configuration, seeds the data and adds the absent accounts through run_program; start_host then
// serves from the same directory, so prepare has to succeed first. Long-lived processes from spawn
// and start_host pass through pinned, which reads the shared CPU list, while run_program's short
// commands do not. Failures are printed to stderr and handed back as an empty value, false or a
// status.
constexpr int PARALLEL_ACCOUNTS = 8;
constexpr auto PROGRAM_WAIT = std::chrono::minutes(30);

// Read at each start, so a change does not move a process that already runs. It has no lock: set
// it before starting servers from other threads.
std::string server_cpus;

// taskset execs the program, so the pid watched is the server's own.
harness::Command pinned(const std::filesystem::path& program, std::vector<std::string> args,
                        const std::filesystem::path& cwd) {
    // With no list the program is started directly, so taskset need not be installed.
    if (server_cpus.empty()) return {program, std::move(args), cwd};
    // Goes in front of the program's own arguments: with CPUs "12", {"serve"} becomes taskset -c
    // 12 <program> serve.
    args.insert(args.begin(), {"-c", server_cpus, program.string()});
    return {"taskset", std::move(args), cwd};
}

} // namespace

void set_server_cpus(std::string cpus) {
    server_cpus = std::move(cpus);
}

Child spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& cwd, const std::filesystem::path& output) {
    std::string error;
    auto child = harness::Process::start(pinned(program, args, cwd), output, error);
    if (!child) {
        std::fprintf(stderr, "loadgen: %s\n", error.c_str());
        return {};
    }
    return std::move(*child);
}

void stop(Child& child, std::chrono::milliseconds wait) {
    child.stop(wait);
}

long peak_memory_kb(pid_t pid) {
    return harness::peak_memory_kb(pid);
}

int run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& cwd, const std::string& input, std::string* output) {
    harness::Finished done = harness::run({program, args, cwd}, input, PROGRAM_WAIT);
    // Standard output comes first and the error text after it, not interleaved as they were
    // written.
    if (output != nullptr) *output = done.output + done.error;
    return done.status;
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    // The fallback serves only an unset PATH; one that is set but empty yields no directories, so
    // nothing is found.
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry leaves the bare name, which is looked up in the current directory.
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string account_name(const std::string& prefix, int n) {
    char digits[8];
    // Pads to at least four digits: 7 gives "0007", 12345 stays "12345".
    std::snprintf(digits, sizeof digits, "%04d", n);
    return prefix + digits;
}

bool prepare(const HostSetup& setup, const std::vector<std::pair<std::string, int>>& accounts) {
    std::filesystem::create_directories(setup.dir / "etc");
    // Opening truncates, so each call replaces the configuration of an earlier run.
    std::ofstream config(setup.dir / "etc/bbshost.toml");
    config << "[telnet]\naddress = \"127.0.0.1\"\nport = 0\n"
           << "[link]\naddress = \"127.0.0.1\"\nport = 0\n[ssh]\nport = 0\n"
           << "[web]\nport = 0\n"
           << "[host]\nchannel_count = 4096\ndata_dir = \"var/data\"\nseed_dir = \""
           << setup.seed_dir.string() << "\"\nlog_file = \"\"\nfixed_time = 4242\n"
           << "[sessions]\nidle_timeout = 0\nsign_in_deadline = 3600\nmax_per_address = 4096\n"
           << "failure_delay_ms = 50\n"
           // The wheel's paced ticks are a second of display by design, not host latency.
           << "paced_output = false\n"
           << "[accounts]\nansi = \"off\"\ncharset = \"cp437\"\n"
           << "[[modules]]\npath = \"" << setup.module.string() << "\"\n";
    // Flushes the text to disk before the next command starts; left to the destructor, it could
    // still sit in the buffer while bbshost runs.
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
    // Works in batches: 20 missing accounts run as indexes 0-7, 8-15 and 16-19, each batch ending
    // before the next begins.
    for (size_t first = 0; first < missing.size(); first += PARALLEL_ACCOUNTS) {
        std::vector<std::thread> workers;
        std::atomic<bool> ok = true;
        // Each worker copies i, which the loop goes on changing; the rest is captured by reference
        // and outlives the workers because they are joined below.
        for (size_t i = first; i < std::min(missing.size(), first + PARALLEL_ACCOUNTS); ++i)
            workers.emplace_back([&, i] {
                // A success returns at once, so ok turns false only after five failed attempts.
                for (int attempt = 0; attempt < 5; ++attempt)
                    if (run_program(setup.bbshost, {"user", "add", missing[i], "--no-ansi"},
                                    setup.dir, std::string(PASSWORD) + "\n") == 0)
                        return;
                ok = false;
            });
        // Joining comes before ok is read, and before the vector is destroyed: destroying a
        // joinable thread ends the process.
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
    std::string error;
    // The configuration asks for port 0, so the real port numbers are known only from the started
    // host's result.
    auto host = harness::start_host(pinned(setup.bbshost, {"serve"}, setup.dir),
                                    setup.dir / "serve.log", wait, error);
    if (!host) {
        std::fprintf(stderr, "loadgen: %s\n", error.c_str());
        return std::nullopt;
    }
    return Host{std::move(host->process), host->ports.telnet, host->ports.link};
}

} // namespace loadgen
