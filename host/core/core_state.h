// The runtime's own state, shared by the files of host/core and by nothing else.
//
// One instance lives for the whole process; Runtime::reset empties it. The host's C-style data
// (user_table, module_table, ...) points into it.
#pragma once
#include "core/runtime.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct ClientPacket {
    int16_t channel = -1;
    std::string command; // NUL-terminated through std::string; at most MAX_PACKET_TEXT bytes
    bool data_packet = false;
    bool answered = false;
    bool refused = false;
    bbs::ClientAnswer answer;
};

namespace bbs::core {

constexpr size_t MAX_PACKET_TEXT = 16383; // longest command text handed to a module
constexpr size_t MAX_TEXT_ANSWER = 65000; // longest text answer taken from module memory
constexpr size_t MAX_PENDING_STATUS = 16; // distinct status codes waiting per channel
constexpr size_t MAX_REPORT_TEXT = 1024;  // bytes of a module's error report kept and logged
constexpr int MAX_CLIENT_APPS = 16;

struct Channel {
    bool open = false;
    ChannelPeer* peer = nullptr;
    Account account;
    int16_t input_limit = DEFAULT_INPUT_LIMIT;
    // Sizes of the chunks handed out by start_send, oldest first. Their bytes live on in the
    // transport's own buffer; the runtime keeps only the last one, until its next send call.
    std::deque<size_t> in_flight;
    size_t in_flight_bytes = 0;
    std::string handed;
    std::string waiting; // queued, not yet taken by a send
    // Pauses in waiting, in order: each follows its first `at` bytes (never 0: a pause with
    // nothing before it is merged into the one before or dropped).
    struct Pause {
        size_t at = 0;
        int16_t milliseconds = 0;
    };
    std::deque<Pause> pauses;
    int16_t handed_pause = 0; // the pause that follows the chunk start_send handed out last
    std::deque<int16_t> pending_status; // distinct codes in request order
    bool close_pending = false;         // a close was decided; the peer is told at a safe point
    bool close_notified = false;
    CloseReason close_reason = CloseReason::peer_closed;
    bool output_announced = true; // the peer knows of every waiting byte
    int client_app = -1;          // index into State::apps, -1 when none registered
    std::string last_report;

    size_t queued() const { return in_flight_bytes + waiting.size(); }
};

struct ClientApp {
    ClientAppRecord* record = nullptr;
    void (*hook1)() = nullptr;
    void (*hook2)() = nullptr;
};

struct State {
    RuntimeConfig config;
    bool configured = false;
    std::vector<Channel> channels;
    std::vector<UserRecord> users;
    std::vector<AccountRecord> accounts;
    std::vector<void*> libraries;     // dlopen handles, closed by reset
    std::vector<int16_t> unannounced; // channels whose peer has not heard of new output
    bool modules_shut_down = false;
    std::vector<ClientApp> apps;
    ClientPacket* packet = nullptr; // the packet being delivered, if any
    int call_depth = 0;
    bool safe_point_wanted = false;
    std::function<void()> schedule_safe_point;
    std::string first_fault;
    long default_status_calls = 0;
};

State& state();

// The runtime's implementation; bbscore_host_runtime hands out its one instance.
class HostRuntime final : public Runtime {
  public:
    void configure(const RuntimeConfig& config) override;
    void reset() override;
    const RuntimeConfig& config() const override;
    bool load_module(const std::filesystem::path& library, const std::string& init_name,
                     std::string& error) override;
    bool init_linked_module(void (*init)(), const std::string& what, std::string& error) override;
    void record_fault(const std::string& text) override;
    const std::string& first_fault() const override;
    void shutdown_modules() override;
    int16_t open_channel(ChannelPeer* peer, const Account& account,
                         uint32_t runtime_flags) override;
    void close_channel(int16_t channel) override;
    bool channel_open(int16_t channel) const override;
    const Account& account(int16_t channel) const override;
    int16_t active_channels() const override;
    bool enter_module(int16_t channel, int16_t module_number, std::string_view line) override;
    bool deliver_line(int16_t channel, std::string_view line) override;
    bool redisplay(int16_t channel, bool stop) override;
    void force_leave(int16_t channel) override;
    int16_t input_limit(int16_t channel) const override;
    std::string_view start_send(int16_t channel) override;
    void finish_send(int16_t channel) override;
    int16_t send_pause(int16_t channel) const override;
    size_t queued(int16_t channel) const override;
    bool client_register(int16_t channel, std::string_view app_name) override;
    void client_unregister(int16_t channel) override;
    const ClientAnswer& client_command(int16_t channel, std::string_view command) override;
    const ClientAnswer& client_data(int16_t channel, std::string_view command,
                                    std::string_view data) override;
    void run_safe_point() override;
    void set_safe_point_scheduler(std::function<void()> schedule) override;
    std::vector<std::pair<int16_t, std::string>> modules() const override;
    void serve(int16_t channel) override;
    const std::string& last_report(int16_t channel) const override;
    long default_status_calls() const override;
    void set_log_sink(std::function<void(LogLevel, std::string_view)> sink) override;
    void set_log_level(LogLevel minimum) override;
    void log_line(LogLevel level, std::string_view text) override;
};

bool valid_channel(int16_t channel);
Channel* channel_at(int16_t channel); // NULL when the number is outside the table

// Asks for a safe point once; repeated requests before it runs are folded into one.
void want_safe_point();
// Notes that the channel's queue gained bytes; the peer is told outside module calls.
void note_output(int16_t channel);
// Tells each peer whose queue gained bytes; only outside module calls.
void announce_output();
// Decides that the channel must close; the peer hears of it at the next safe point.
void request_close(int16_t channel, CloseReason why);

// Makes channel the one being served: current_channel, current_user, current_account.
void select_channel(int16_t channel);
// Runs one call into module code: output buffer emptied first, no exception escapes (it is
// logged with what, its text stored in failure when given, and the result is false).
bool call_module(const char* what, const std::function<void()>& call,
                 std::string* failure = nullptr);

} // namespace bbs::core
