// The processes a load-generator run starts: bbshost in its scratch directory, the echo and
// ping-pong baselines, redis-server when it is installed; and the scratch directory's set-up.
#pragma once
#include "harness/process.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace loadgen {

// Started with this process's environment; its stdout and stderr go to the output file. A
// child that could not start has pid() -1 (the reason is on stderr).
using Child = harness::Process;

// The CPUs (a taskset list such as "12") the servers started from now on run on; empty: the
// generator's own.
void set_server_cpus(std::string cpus);

Child spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& cwd, const std::filesystem::path& output);
// Waits until the child's output holds a match of pattern (see harness::wait_output).
using harness::wait_output;
// SIGTERM, then SIGKILL when it has not ended within the time.
void stop(Child& child, std::chrono::milliseconds wait = std::chrono::seconds(20));
// VmHWM of a running process in kB; 0 when it cannot be read.
long peak_memory_kb(pid_t pid);
// Runs a program to its end with input on stdin; its exit status and output. One that has not
// ended within half an hour is killed (status -1).
int run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& cwd, const std::string& input,
                std::string* output = nullptr);
std::optional<std::filesystem::path> find_program(const std::string& name);

constexpr const char* PASSWORD = "load-test-42";

struct HostSetup {
    std::filesystem::path bbshost, module, seed_dir, dir;
};
// Writes etc/bbshost.toml (loopback, ports 0, 4096 channels, no time-outs), seeds the data
// files, and makes the accounts prefix0001.. that are missing (password PASSWORD), several at
// a time since hashing is slow by design. False with a message on stderr.
bool prepare(const HostSetup& setup, const std::vector<std::pair<std::string, int>>& accounts);
std::string account_name(const std::string& prefix, int n);

// bbshost serve in the set-up directory, with the two ports it took.
struct Host {
    Child child;
    uint16_t telnet_port = 0, link_port = 0;
};
std::optional<Host> start_host(const HostSetup& setup, std::chrono::milliseconds wait);

} // namespace loadgen
