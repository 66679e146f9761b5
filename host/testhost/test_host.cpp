// The in-process test host: the runtime driven by a test, with a scratch data directory.
#include "test_host.h"

#include "bbscore/bbscore.h"
#include "records/data_tool.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace bbs::test {

namespace fs = std::filesystem;

// The test's end of one channel: the runtime's callbacks only note what they were told, and
// TestHost acts on the notes later. drain() moves the channel's queue into received, pump()
// repeats drains and safe points until nothing moves, and close_requested_channels() carries out a
// noted close. The object outlives the hang-up, so a test can still read its output until forget()
// drops it.
class TestHost::Peer : public ChannelPeer {
  public:
    void output_ready() override { ++ready_calls; }
    void close_requested(CloseReason why) override { close = why; }

    std::string received;
    std::vector<size_t> pauses; // offsets in received where the queue asked for a pause
    // While set, drain() takes nothing and the output stays in the runtime's queue.
    bool held = false;
    bool closed = false;
    int ready_calls = 0;
    std::optional<CloseReason> close;
};

namespace {

// mkdtemp writes the unique letters over the X's in pattern's own buffer, so the string returned
// names the directory just made.
fs::path make_scratch_dir() {
    std::string pattern = (fs::temp_directory_path() / "zinnow-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch directory from " + pattern);
    return pattern;
}

// A variable set to an empty string counts as unset and gives the built-in path.
fs::path env_dir(const char* name, const char* built) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? fs::path(value) : fs::path(built);
}

TestHost* active_host = nullptr; // where the C-style sinks of the host services report

// Indexed by the enum's value, so the names must stay in LogLevel's order.
const char* level_name(LogLevel level) {
    static const char* const names[] = {"debug", "info", "warning", "error"};
    return names[static_cast<int>(level)];
}

} // namespace

// Drops escape sequences and turns CR, with or without an LF after it, into one newline; a lone LF
// stays as it is. For example ESC "[1;31mHi" CR LF becomes "Hi" and a newline.
std::string readable(std::string_view bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\x1b') {
            size_t n = i + 1;
            // An ESC without '[' is dropped alone, and what follows it is kept as text.
            if (n < bytes.size() && bytes[n] == '[') {
                ++n;
                // Parameter and intermediate bytes run up to the final byte. If the input ends
                // first, or the next byte cannot be a final one, only the part scanned so far is
                // dropped.
                while (n < bytes.size() && bytes[n] >= 0x20 && bytes[n] <= 0x3F)
                    ++n;
                if (n < bytes.size() && bytes[n] >= 0x40 && bytes[n] <= 0x7E) ++n;
                // n is the first byte after the sequence; the loop's own ++i steps onto it.
                i = n - 1;
            }
            continue;
        }
        if (c == '\r') {
            out += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            continue;
        }
        out += c;
    }
    return out;
}

TestHost::TestHost() : TestHost(TestHostOptions{}) {}

// The runtime outlives each host, so it is reset before use. The sinks are set before configure(),
// so that what is logged from there on reaches log_.
TestHost::TestHost(const TestHostOptions& options) : data_dir_(make_scratch_dir()) {
    Runtime& rt = runtime();
    rt.reset();
    set_log_level(LogLevel::debug);
    set_log_sink([this](LogLevel level, std::string_view text) {
        log_.push_back(std::string(level_name(level)) + ": " + std::string(text));
        if (level >= LogLevel::warning) std::fprintf(stderr, "%s\n", log_.back().c_str());
    });
    active_host = this;
    // A C-style sink cannot capture this, so active_host tells whether a host is there to report
    // to.
    set_format_warning_sink([](const char* line) {
        if (active_host != nullptr) log_line(LogLevel::warning, line);
    });
    set_startup_fault_sink([](const char* line) {
        if (active_host != nullptr)
            log_line(LogLevel::error, std::string("start-up fault: ") + line);
    });
    RuntimeConfig config;
    config.channels = options.channels;
    config.data_dir = data_dir_;
    config.fixed_time = options.fixed_time;
    config.hard_output_limit = options.hard_output_limit;
    config.paced_output = options.paced_output;
    rt.configure(config);
    // Only raises a flag: the safe point itself is run by pump() or drain_once(), not from inside
    // the runtime call that asked for it.
    rt.set_safe_point_scheduler([this] { safe_point_wanted_ = true; });
    // Sized after configure(), which is given the number of channels; a slot's index is its
    // channel number.
    peers_.resize(static_cast<size_t>(channel_count));
}

// The order matters: channels close while the modules are still up, and the log sink goes only
// after the runtime is reset, because it writes to this object's log_.
TestHost::~TestHost() {
    for (int16_t ch = 0; ch < static_cast<int16_t>(peers_.size()); ++ch)
        hang_up(ch);
    shutdown();
    runtime().reset();
    set_format_warning_sink(nullptr);
    set_startup_fault_sink(nullptr);
    active_host = nullptr;
    set_log_sink({});
    set_log_level(LogLevel::info);
    // With an error code remove_all reports a failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    fs::remove_all(data_dir_, ignored);
}

void TestHost::put_file(const std::string& name, std::string_view bytes) {
    std::ofstream file(data_dir_ / name, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + (data_dir_ / name).string());
}

void TestHost::copy_data(const std::string& name) {
    fs::copy_file(source_dir() / "data" / name, data_dir_ / name,
                  fs::copy_options::overwrite_existing);
}

// A missing file reads as an empty string, the same as an empty one.
std::string TestHost::read_file(const std::string& name) const {
    std::ifstream file(data_dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

namespace {

// True means failure. The report's lines are joined into one text, so "a" and "b" give "a; b"; on
// success error is left untouched.
bool tool_failed(const records::ToolReport& report, std::string* error) {
    if (report.ok) return false;
    if (error != nullptr) {
        error->clear();
        for (const auto& line : report.lines)
            *error += (error->empty() ? "" : "; ") + line;
    }
    return true;
}

} // namespace

// The layout comes from the source tree and the file goes into the scratch directory. Empty rows
// leave the file as created, with nothing imported.
bool TestHost::create_data_file(const std::string& name, const std::string& layout,
                                std::string_view rows, std::string* error) {
    records::Layout parsed;
    std::string why;
    if (!records::load_layout(source_dir() / "data" / layout, parsed, why)) {
        if (error != nullptr) *error = why;
        return false;
    }
    if (tool_failed(records::create_file(data_dir_ / name, parsed), error)) return false;
    if (rows.empty()) return true;
    std::istringstream in{std::string(rows)};
    return !tool_failed(records::import_file(data_dir_ / name, parsed, in), error);
}

bool TestHost::seed_data(std::string* error) {
    return !tool_failed(records::seed_files(data_dir_, source_dir() / "data"), error);
}

// A failed copy throws; it is caught here so that the caller gets false and the reason, as with
// the other set-up calls.
bool TestHost::install_travek(std::string* error) {
    try {
        for (const char* name : {"TRAVEK.MCV", "TRAVEK.MDF", "TRAVEK.DOC"})
            copy_data(name);
    } catch (const std::exception& e) {
        if (error != nullptr) *error = e.what();
        return false;
    }
    return seed_data(error);
}

fs::path TestHost::source_dir() {
    return env_dir("ZINNOW_SOURCE_DIR", ZINNOW_BUILT_SOURCE_DIR);
}

fs::path TestHost::binary_dir() {
    return env_dir("ZINNOW_BINARY_DIR", ZINNOW_BUILT_BINARY_DIR);
}

bool TestHost::load_travek(std::string* error) {
    return load_library(binary_dir() / "lib" / "libtravek.so", "_INIT__ZINNOW", error);
}

bool TestHost::load_library(const fs::path& library, const std::string& init_name,
                            std::string* error) {
    int16_t before = module_count;
    std::string why;
    bool loaded = runtime().load_module(library, init_name, why);
    // The count, not the result, decides: a module that was added gets its number remembered even
    // if loading reports failure. When the count goes from 2 to 3, enter() without a module number
    // then uses 3.
    if (module_count > before) module_number_ = module_count;
    if (!loaded) log_.push_back("load failed: " + why);
    if (error != nullptr) *error = why;
    return loaded;
}

bool TestHost::load_linked(void (*init)(), std::string* error) {
    int16_t before = module_count;
    std::string why;
    bool loaded = runtime().init_linked_module(init, "linked module", why);
    if (module_count > before) module_number_ = module_count;
    if (!loaded) log_.push_back("load failed: " + why);
    if (error != nullptr) *error = why;
    return loaded;
}

Account TestHost::player(const std::string& user_id, std::set<std::string> keys) {
    Account account;
    account.user_id = user_id;
    account.keys = std::move(keys);
    return account;
}

Account TestHost::sysop(const std::string& user_id) {
    Account account = player(user_id);
    account.sysop = true;
    return account;
}

int16_t TestHost::open_terminal(const Account& account) {
    return open_channel(account, 0);
}

int16_t TestHost::open_client(const Account& account) {
    return open_channel(account, RF_CLIENT);
}

// The runtime is given the Peer's bare address, which stays the same when the unique_ptr moves
// into its slot. If no channel was opened, the Peer is destroyed on return; a reused channel
// number replaces the earlier caller's Peer and its output.
int16_t TestHost::open_channel(const Account& account, uint32_t runtime_flags) {
    auto fresh = std::make_unique<Peer>();
    int16_t channel = runtime().open_channel(fresh.get(), account, runtime_flags);
    if (channel >= 0) peers_[static_cast<size_t>(channel)] = std::move(fresh);
    return channel;
}

// Throws for a channel that was not opened or has been forgotten; a closed one is still found.
TestHost::Peer& TestHost::peer(int16_t channel) {
    if (channel < 0 || static_cast<size_t>(channel) >= peers_.size() ||
        !peers_[static_cast<size_t>(channel)])
        throw std::out_of_range("no test channel " + std::to_string(channel));
    return *peers_[static_cast<size_t>(channel)];
}

// Harmless to repeat: an unknown, empty or already closed slot is left alone, so the runtime is
// told of each close once.
void TestHost::hang_up(int16_t channel) {
    if (channel < 0 || static_cast<size_t>(channel) >= peers_.size()) return;
    auto& slot = peers_[static_cast<size_t>(channel)];
    if (!slot || slot->closed) return;
    runtime().close_channel(channel);
    slot->closed = true;
}

// Frees a closed Peer only; for an open channel the runtime still holds its address.
void TestHost::forget(int16_t channel) {
    if (channel < 0 || static_cast<size_t>(channel) >= peers_.size()) return;
    auto& slot = peers_[static_cast<size_t>(channel)];
    if (slot && slot->closed) slot.reset();
}

bool TestHost::enter(int16_t channel, std::string_view text, int16_t module) {
    return runtime().enter_module(channel, module != 0 ? module : module_number_, text);
}

bool TestHost::line(int16_t channel, std::string_view text) {
    return runtime().deliver_line(channel, text);
}

bool TestHost::redisplay(int16_t channel, bool stop) {
    return runtime().redisplay(channel, stop);
}

void TestHost::leave(int16_t channel) {
    runtime().force_leave(channel);
}

// Takes chunks until the queue gives an empty one; true when at least one was taken. A closed or
// held channel gives false and is not touched.
bool TestHost::drain(int16_t channel) {
    Peer& p = peer(channel);
    if (p.closed || p.held) return false;
    // Pauses cost a test no time: the stretches between them are taken at once, one after the
    // other, and only their places are kept (output_stretches).
    bool moved = false;
    for (;;) {
        std::string_view bytes = runtime().start_send(channel);
        if (bytes.empty()) return moved;
        p.received.append(bytes);
        // The offset is the end of the chunk just appended, so the pause falls after those bytes.
        if (runtime().send_pause(channel) > 0) p.pauses.push_back(p.received.size());
        runtime().finish_send(channel);
        moved = true;
    }
}

void TestHost::close_requested_channels() {
    for (int16_t ch = 0; ch < static_cast<int16_t>(peers_.size()); ++ch) {
        auto& slot = peers_[static_cast<size_t>(ch)];
        if (slot && slot->close && !slot->closed) hang_up(ch);
    }
}

// A round drains the channels, runs a wanted safe point and carries out closes. True means a round
// passed with nothing moved and no safe point wanted; false means max_rounds ran out first.
bool TestHost::pump(int max_rounds) {
    for (int round = 0; round < max_rounds; ++round) {
        bool moved = false;
        // drain() stands left of the ||, so it runs for every channel even when an earlier one has
        // already moved something.
        for (int16_t ch = 0; ch < static_cast<int16_t>(peers_.size()); ++ch)
            if (peers_[static_cast<size_t>(ch)]) moved = drain(ch) || moved;
        bool wanted = safe_point_wanted_;
        // Cleared before the safe point runs, so a request made during it survives into the next
        // round.
        safe_point_wanted_ = false;
        if (wanted) runtime().run_safe_point();
        close_requested_channels();
        if (!moved && !wanted && !safe_point_wanted_) return true;
    }
    return false;
}

// One drain, even of a held channel, then one safe point whether wanted or not. The new bytes are
// returned and taken out of received again, so output() will not give them a second time.
std::string TestHost::drain_once(int16_t channel) {
    Peer& p = peer(channel);
    size_t before = p.received.size();
    bool held = p.held;
    p.held = false;
    drain(channel);
    p.held = held;
    std::string bytes = p.received.substr(before);
    p.received.resize(before);
    // Pauses among the removed bytes go with them. With before at 10, a pause at 14 is dropped and
    // one at 10 stays, since it ends the earlier bytes.
    while (!p.pauses.empty() && p.pauses.back() > before)
        p.pauses.pop_back();
    safe_point_wanted_ = false;
    runtime().run_safe_point();
    close_requested_channels();
    return bytes;
}

std::string TestHost::output(int16_t channel) {
    pump();
    Peer& p = peer(channel);
    std::string bytes = std::move(p.received);
    // A moved-from string has no promised content, so it is emptied explicitly.
    p.received.clear();
    std::vector<size_t>().swap(p.pauses); // keeps no memory: a fuzz input ends as it began
    return bytes;
}

// Cuts the output at its pauses, giving one string more than there are pauses: "abcde" with pauses
// at 2 and 5 gives "ab", "cde" and an empty last one.
std::vector<std::string> TestHost::output_stretches(int16_t channel) {
    pump();
    Peer& p = peer(channel);
    std::vector<std::string> stretches;
    size_t from = 0;
    for (size_t at : p.pauses) {
        stretches.push_back(p.received.substr(from, at - from));
        from = at;
    }
    stretches.push_back(p.received.substr(from));
    p.received.clear();
    p.pauses.clear();
    return stretches;
}

std::string TestHost::screen(int16_t channel) {
    return readable(output(channel));
}

void TestHost::hold(int16_t channel, bool held) {
    peer(channel).held = held;
}

// Unlike peer(), answers nullopt for an unknown channel. A noted close can still be read after the
// hang-up, until forget().
std::optional<CloseReason> TestHost::close_requested(int16_t channel) const {
    if (channel < 0 || static_cast<size_t>(channel) >= peers_.size() ||
        !peers_[static_cast<size_t>(channel)])
        return std::nullopt;
    return peers_[static_cast<size_t>(channel)]->close;
}

bool TestHost::client_register(int16_t channel, std::string_view app_name) {
    return runtime().client_register(channel, app_name);
}

void TestHost::client_unregister(int16_t channel) {
    runtime().client_unregister(channel);
}

ClientAnswer TestHost::command(int16_t channel, std::string_view text) {
    return runtime().client_command(channel, text);
}

ClientAnswer TestHost::data(int16_t channel, std::string_view command, std::string_view block) {
    return runtime().client_data(channel, command, block);
}

// Runs once: a test may call it early, and the destructor's call then does nothing.
void TestHost::shutdown() {
    if (shut_down_) return;
    shut_down_ = true;
    runtime().shutdown_modules();
}

// Each line begins with its level, so a fragment such as "error: " finds lines by level too.
bool TestHost::logged(std::string_view fragment) const {
    for (const auto& line : log_)
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

} // namespace bbs::test
