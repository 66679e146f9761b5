// A real bbshost serving the game module from a scratch directory, for the crash and soak
// tests: seeded data, accounts made once, started, killed and restarted as often as a test
// wants, with every wait bounded.
#pragma once
#include "harness/process.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bbs::proof {

using namespace std::chrono_literals;

constexpr const char* PASSWORD = "secret-42"; // of every account these tests make

struct DataFileText {
    int status = -1;  // of `bbshost data ...`
    std::string text; // what it printed
};

class ServedHost {
  public:
    // settings: "table.key" -> TOML value, over loopback, ports 0, TRAVEK and short delays.
    explicit ServedHost(std::map<std::string, std::string> settings = {});
    ~ServedHost(); // kills a host still running, removes the directory
    ServedHost(const ServedHost&) = delete;
    ServedHost& operator=(const ServedHost&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // Runs `bbshost <args>` in the directory (not serve), input on stdin; safe from several
    // threads at once.
    DataFileText run(const std::vector<std::string>& args, const std::string& input = {}) const;
    bool add_user(const std::string& name, const std::vector<std::string>& extra = {});

    // Starts `bbshost serve` and waits for both listeners; false when it did not come up.
    bool start(std::chrono::milliseconds wait = 30s);
    bool running() const { return host_.has_value() && host_->pid() > 0; }
    uint16_t telnet_port() const { return telnet_port_; }
    uint16_t link_port() const { return link_port_; }
    pid_t pid() const { return host_ ? host_->pid() : -1; }
    // SIGKILL and reap.
    void kill_hard();
    // SIGTERM; the exit status, or -1 when it did not end within the time (it is then killed).
    int stop(std::chrono::milliseconds wait = 20s);
    // Everything the host wrote on standard error in its current (or last) run.
    std::string log() const;
    // The host's peak resident memory in kB (VmHWM), 0 when it cannot be read.
    long peak_memory_kb() const;

    // `bbshost data check FILE` and `bbshost data export FILE --layout L`.
    DataFileText check(const std::string& file) const;
    DataFileText export_file(const std::string& file, const std::string& layout) const;

  private:
    harness::Command command(std::vector<std::string> args) const; // bbshost args, in dir_

    std::filesystem::path dir_;
    std::optional<harness::Process> host_;
    int runs_ = 0;
    uint16_t telnet_port_ = 0, link_port_ = 0;
};

// ZINNOW_BINARY_DIR/bin/bbshost and ZINNOW_SOURCE_DIR (set by ctest).
std::filesystem::path bbshost_program();
std::filesystem::path source_dir();

// The records of an exported data file: one vector of fields per record line.
std::vector<std::vector<std::string>> exported_rows(const std::string& text);

} // namespace bbs::proof
