// Child programs started with posix_spawn and an explicit environment, waited for with a bound,
// and bbshost serve started in a directory with the ports read from its log.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

using namespace std::chrono_literals;

// A child's whole environment, name -> value.
using Environment = std::map<std::string, std::string>;
// The environment of this process as it is now.
Environment current_environment();

struct Command {
    std::filesystem::path program;      // a bare name is looked up on PATH
    std::vector<std::string> args = {}; // after the program's own name
    std::filesystem::path cwd = {};     // empty: this process's
    Environment environment = current_environment();
};

// One started child. Its standard input is /dev/null; its standard output and error both go
// to the output file, so the file holds what it printed in order. Destroying a child that
// still runs kills it.
class Process {
  public:
    Process() = default;
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // nullopt with the reason in error when it could not be started.
    static std::optional<Process> start(const Command& command, const std::filesystem::path& output,
                                        std::string& error);
    // Starts it in a session of its own on a new pseudo-terminal, as a user's shell would run
    // it; *terminal is the master side (close-on-exec, the caller closes it).
    static std::optional<Process> start_on_terminal(const Command& command, int* terminal,
                                                    std::string& error);

    pid_t pid() const { return pid_; }
    bool running(); // reaps it when it has ended
    const std::filesystem::path& output_file() const { return output_; }
    std::string output() const; // what it printed so far
    void signal(int signal_number) const;
    // Its exit status (128 + the signal when a signal ended it), or nullopt when it still
    // runs after the time.
    std::optional<int> wait(std::chrono::milliseconds wait);
    // SIGTERM, and SIGKILL when it has not ended within the time; the exit status as wait()
    // gives it (that of the SIGKILL when it came to that).
    int stop(std::chrono::milliseconds wait = 20s);
    void kill(); // SIGKILL and reap
    // The exit status once it has ended and was reaped.
    std::optional<int> exit_status() const { return exit_status_; }

  private:
    pid_t pid_ = -1;
    std::filesystem::path output_;
    std::optional<int> exit_status_;
};

struct Finished {
    int status = -1;    // exit status; -1 when it could not start or was killed at the bound
    std::string output; // standard output and error together
    std::string error;  // why status is -1
};
// Runs a program to its end with input on its standard input; killed when it has not ended
// within the time.
Finished run(const Command& command, const std::string& input = {},
             std::chrono::milliseconds wait = 120s);

// Waits until the child's output holds a match of the pattern: the first group (the whole
// match when there is none), or nullopt when the child ended or the time ran out.
std::optional<std::string> wait_output(Process& child, const std::string& pattern,
                                       std::chrono::milliseconds wait);

struct HostPorts {
    uint16_t telnet = 0, link = 0;
};
// The two listeners of a started bbshost as its log names them, once it says "host started";
// nullopt when it ended first or the time ran out.
std::optional<HostPorts> wait_host_ports(Process& host, std::chrono::milliseconds wait);

// A started `bbshost serve` in the command's directory, with the ports it took.
struct Host {
    Process process;
    HostPorts ports;
};
// Starts the command (bbshost with its arguments ending in serve) and waits for its ports.
// nullopt with error holding why (and the host's output) when it did not come up; the host
// is then killed.
std::optional<Host> start_host(const Command& serve, const std::filesystem::path& output,
                               std::chrono::milliseconds wait, std::string& error);

// VmHWM of a running process in kB; 0 when it cannot be read.
long peak_memory_kb(pid_t pid);

} // namespace harness
