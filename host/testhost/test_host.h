// The in-process test host: the real runtime and host services, driven by a test instead of
// sockets.
//
// A TestHost owns the process's Runtime while it lives: it configures it with a scratch data
// directory (removed again at the end), loads a module, opens channels, feeds lines, status
// events and client packets, and captures what each channel receives exactly as a transport is
// handed it (module bytes, CR line ends not yet converted). One TestHost at a time.
#pragma once
#include "core/runtime.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bbs::test {

struct TestHostOptions {
    int16_t channels = 4;
    std::optional<int16_t> fixed_time = int16_t{4242}; // replayable random numbers by default
    size_t hard_output_limit = 1024 * 1024;
    bool paced_output = true;
};

class TestHost {
  public:
    TestHost();
    explicit TestHost(const TestHostOptions& options);
    ~TestHost(); // hangs up every channel, shuts the modules down, resets the runtime
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // The scratch data directory and its files.
    const std::filesystem::path& data_dir() const { return data_dir_; }
    void put_file(const std::string& name, std::string_view bytes);
    // Copies data/<name> of the source tree (ZINNOW_SOURCE_DIR) into the data directory.
    void copy_data(const std::string& name);
    std::string read_file(const std::string& name) const; // "" when it cannot be read
    // Creates the data file name with the layout data/<layout> of the source tree and imports
    // rows (the data-file tool's text form; empty: the file starts empty).
    bool create_data_file(const std::string& name, const std::string& layout,
                          std::string_view rows = {}, std::string* error = nullptr);
    // The shipped data files as a first start makes them (data/seed.list), when missing.
    bool seed_data(std::string* error = nullptr);
    // Everything TRAVEK reads: its message, description and document files, and seed_data().
    bool install_travek(std::string* error = nullptr);
    // ZINNOW_SOURCE_DIR and ZINNOW_BINARY_DIR, or the tree and build the test host was built in.
    static std::filesystem::path source_dir();
    static std::filesystem::path binary_dir();

    // Modules. Each returns false with the reason in error (when given) and the log.
    bool load_travek(std::string* error = nullptr); // <binary dir>/lib/libtravek.so
    bool load_library(const std::filesystem::path& library, const std::string& init_name,
                      std::string* error = nullptr);
    bool load_linked(void (*init)(), std::string* error = nullptr);
    int16_t module_number() const { return module_number_; } // registered by the last load

    // Channels. open_* return the channel, or -1 when every channel is taken.
    static Account player(const std::string& user_id, std::set<std::string> keys = {});
    static Account sysop(const std::string& user_id);
    int16_t open_terminal(const Account& account);
    int16_t open_client(const Account& account);
    int16_t open_channel(const Account& account, uint32_t runtime_flags);
    void hang_up(int16_t channel);
    // Drops what a hung-up channel received, at once instead of when the channel opens again
    // (for the fuzz targets, whose inputs must end with as many heap blocks as they began).
    void forget(int16_t channel);
    // Makes the channel the one being served, for tests that call module routines directly.
    void serve(int16_t channel) { runtime().serve(channel); }

    // Terminal input; each returns whether the user is still inside the module. enter uses
    // module_number() when module is 0.
    bool enter(int16_t channel, std::string_view line = {}, int16_t module = 0);
    bool line(int16_t channel, std::string_view text);
    bool redisplay(int16_t channel, bool stop = false);
    void leave(int16_t channel);

    // Output. output() runs pump() and returns every byte the channel received since the last
    // output() of it. screen() is output() made readable: ANSI escapes removed, CR LF and lone
    // CR as "\n". A held channel's queue is not drained, so its status events wait (pacing).
    std::string output(int16_t channel);
    std::string screen(int16_t channel);
    // output() cut where the queue paused (pause_output): one stretch more than there were
    // pauses. The pauses themselves take no time here.
    std::vector<std::string> output_stretches(int16_t channel);
    void hold(int16_t channel, bool held);
    // Drains every channel that is not held and runs safe points until nothing moves (at most
    // max_rounds rounds; returns false when that did not settle it).
    bool pump(int max_rounds = 100000);
    // One round for one channel: hands over what its queue holds, marks it sent and runs one
    // safe point. Returns the bytes handed over (they are not kept for output()).
    std::string drain_once(int16_t channel);
    // The close the runtime asked for on the channel, if any. The test host then closes it as a
    // transport would (during pump).
    std::optional<CloseReason> close_requested(int16_t channel) const;

    // Client link.
    bool client_register(int16_t channel, std::string_view app_name = "TRAVEK");
    void client_unregister(int16_t channel);
    ClientAnswer command(int16_t channel, std::string_view text);
    ClientAnswer data(int16_t channel, std::string_view command, std::string_view block);

    void shutdown(); // the modules' shutdown handlers, once
    Runtime& runtime() { return Runtime::instance(); }
    // Every host log line since the start, "level: text", with the formatter's warnings and the
    // start-up faults among them.
    const std::vector<std::string>& log() const { return log_; }
    bool logged(std::string_view fragment) const;

  private:
    class Peer;
    Peer& peer(int16_t channel);
    void close_requested_channels();
    bool drain(int16_t channel);

    std::filesystem::path data_dir_;
    std::vector<std::unique_ptr<Peer>> peers_;
    std::vector<std::string> log_;
    bool safe_point_wanted_ = false;
    bool shut_down_ = false;
    int16_t module_number_ = 0;
};

// Readable form of terminal output: ANSI escapes removed, CR LF and lone CR become "\n".
std::string readable(std::string_view bytes);

} // namespace bbs::test
