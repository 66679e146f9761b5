// The host's core: the channel table, the loaded modules and every call into them.
//
// Transports (the telnet and client-link servers, the in-process test host) own connections
// and hand the runtime what their users do; the runtime sets current_channel, current_user and
// the account, calls the module, and keeps each channel's outgoing queue. Everything runs on one
// thread; nothing here is thread-safe and nothing needs to be.
//
// Runtime is an interface: libbbscore implements it and hands it out through one exported entry,
// bbscore_host_runtime, which this header declares and the module's headers (host/bbscore/) do
// not. So the host drives the one copy of the runtime inside libbbscore, and a module sees
// nothing of it.
#pragma once
#include "bbscore/bbscore.h"
#include "records/definition.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bbs {

// The host's log. Lines carry no line end; below the minimum level (default info) they are
// dropped. An empty sink restores the default, which writes "level: text" to stderr. The
// functions below reach the runtime's log (Runtime::log_line and its setters).
enum class LogLevel { debug, info, warning, error };
inline void set_log_sink(std::function<void(LogLevel, std::string_view)> sink);
inline void set_log_level(LogLevel minimum);
inline void log_line(LogLevel level, std::string_view text);

// A signed-in user as the host's account store knows them.
struct Account {
    std::string user_id;        // 1 to 29 characters
    bool sysop = false;         // a sysop holds every key
    std::set<std::string> keys; // key names in capitals
    bool ansi = false;          // the graphics bit
    bool utf8 = false;          // convert CP437 output to UTF-8
};

// too_many_failures: failed sign-ins, on the connection or from its address (a lock-out).
enum class CloseReason {
    peer_closed,
    hard_limit,
    idle,
    sysop,
    shutdown,
    protocol_error,
    too_many_failures,
};

// What the runtime needs from the connection behind a channel.
class ChannelPeer {
  public:
    virtual ~ChannelPeer() = default;
    // The channel's queue has bytes that no send has taken yet (see Runtime::start_send).
    virtual void output_ready() = 0;
    // The runtime wants the connection closed; called only at a safe point, never inside a
    // module call. The transport calls Runtime::close_channel when it has closed.
    virtual void close_requested(CloseReason why) = 0;
};

// One answer to a client packet.
struct ClientAnswer {
    enum Kind { refused, text, binary } kind = refused;
    std::string bytes; // text without its NUL, or the exact binary bytes
};

struct RuntimeConfig {
    int16_t channels = 64;
    std::filesystem::path data_dir = ".";
    std::optional<int16_t> fixed_time; // host_time16() returns this when set
    size_t hard_output_limit = 1024 * 1024;
    bool paced_output = true; // pause_output is kept; off, every pause is dropped
    // What the shipped layouts ask of the data files they name (by file name): a file opened
    // under such a name must carry exactly that definition and no more records than the limit.
    std::map<std::string, records::FileExpectation> data_files;
};

class Runtime {
  public:
    // The process's one runtime, inside libbbscore.
    static Runtime& instance();
    virtual ~Runtime() = default;

    // Sets up the channel table and data directory; call once before anything else (a test may
    // call reset() and configure again).
    virtual void configure(const RuntimeConfig& config) = 0;
    virtual void reset() = 0;
    virtual const RuntimeConfig& config() const = 0;

    // Modules. A fault during init (a message file that does not parse, an option out of
    // range, a missing data file...) is recorded with record_fault; load fails with it.
    virtual bool load_module(const std::filesystem::path& library, const std::string& init_name,
                             std::string& error) = 0;
    virtual bool init_linked_module(void (*init)(), const std::string& what,
                                    std::string& error) = 0;
    virtual void record_fault(const std::string& text) = 0; // first fault wins; logged
    virtual const std::string& first_fault() const = 0;
    // Calls each module's shutdown handler once, in load order.
    virtual void shutdown_modules() = 0;

    // Channels. open_channel returns -1 when every channel is taken.
    virtual int16_t open_channel(ChannelPeer* peer, const Account& account,
                                 uint32_t runtime_flags) = 0;
    // Hang-up: the module's hang-up handler (when the user is inside a module), client hook 2
    // (when an application is registered), then the channel is free again.
    virtual void close_channel(int16_t channel) = 0;
    virtual bool channel_open(int16_t channel) const = 0;
    virtual const Account& account(int16_t channel) const = 0;
    virtual int16_t active_channels() const = 0;

    // Terminal users. enter_module puts the user into the module (substate 0) and hands it the
    // line that chose it. Both return true while the user stays in the module; false means
    // the module let the user go (module_state is 0 again: the host menu's turn).
    virtual bool enter_module(int16_t channel, int16_t module_number, std::string_view line) = 0;
    virtual bool deliver_line(int16_t channel, std::string_view line) = 0;
    // Redisplay (Ctrl-R, a broadcast...) and, with stop, Ctrl-X / Ctrl-C during output: the
    // unsent output is dropped first. Calls the input handler once with the flags set.
    virtual bool redisplay(int16_t channel, bool stop) = 0;
    // Takes the user out of the module with the leaving flag (sysop command, time limit).
    virtual void force_leave(int16_t channel) = 0;
    virtual int16_t input_limit(int16_t channel) const = 0;

    // Output queue. start_send hands the transport every byte not yet taken and marks them in
    // flight; finish_send says they reached the socket. When the queue is empty after that,
    // pending status events are delivered at the next safe point. Each finish_send completes the
    // oldest start_send not yet finished. The bytes a start_send returned stay valid only until
    // the next start_send or finish_send of that channel (or close_channel): the transport
    // copies them at once, and the runtime keeps only their count. After close_channel the old
    // connection must not call either again.
    virtual std::string_view start_send(int16_t channel) = 0;
    virtual void finish_send(int16_t channel) = 0;
    // A queue with pauses (pause_output) is handed out one stretch at a time: start_send stops
    // at the next pause, and send_pause gives its length in ms (0: none) until the next
    // start_send. The transport waits that long after those bytes are out before taking more.
    virtual int16_t send_pause(int16_t channel) const = 0;
    virtual size_t queued(int16_t channel) const = 0; // in flight and waiting

    // Client link. A registration calls hook 1 of that application; unregistering, or closing
    // the channel, calls hook 2.
    virtual bool client_register(int16_t channel, std::string_view app_name) = 0;
    virtual void client_unregister(int16_t channel) = 0;
    // The answer stays valid until the next packet is delivered.
    virtual const ClientAnswer& client_command(int16_t channel, std::string_view command) = 0;
    virtual const ClientAnswer& client_data(int16_t channel, std::string_view command,
                                            std::string_view data) = 0;

    // The safe point: delivers due status events and carries out requested closes. The server
    // calls it after each batch of events; set_safe_point_scheduler tells the runtime how to
    // ask for one (the server posts to its loop, the test host pumps by hand).
    virtual void run_safe_point() = 0;
    virtual void set_safe_point_scheduler(std::function<void()> schedule) = 0;

    // The module records, for the host menu.
    virtual std::vector<std::pair<int16_t, std::string>> modules() const = 0;

    // Sets current_channel, current_user and current_account as before a module call, for code
    // that calls module routines directly (tests, benchmarks). A channel outside the table gets
    // an all-zero user and account.
    virtual void serve(int16_t channel) = 0;

    // For tests and the operator: the last error report a module made while serving the
    // channel ("" when none), and how often a module left a status event to the host.
    virtual const std::string& last_report(int16_t channel) const = 0;
    virtual long default_status_calls() const = 0;

    // The host's log (see set_log_sink above).
    virtual void set_log_sink(std::function<void(LogLevel, std::string_view)> sink) = 0;
    virtual void set_log_level(LogLevel minimum) = 0;
    virtual void log_line(LogLevel level, std::string_view text) = 0;
};

} // namespace bbs

// libbbscore's one export beside the services: the runtime, for the host that drives it. The
// pointer stays valid until the process ends.
extern "C" BBS_API bbs::Runtime* bbscore_host_runtime();

namespace bbs {

inline Runtime& Runtime::instance() {
    return *bbscore_host_runtime();
}

inline void set_log_sink(std::function<void(LogLevel, std::string_view)> sink) {
    Runtime::instance().set_log_sink(std::move(sink));
}

inline void set_log_level(LogLevel minimum) {
    Runtime::instance().set_log_level(minimum);
}

inline void log_line(LogLevel level, std::string_view text) {
    Runtime::instance().log_line(level, text);
}

} // namespace bbs
