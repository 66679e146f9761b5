// The Runtime's set-up, module loading and channel table.
#include "bbscore/bbscore.h"
#include "core/core_state.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace bbs {

using core::state;

namespace {

// Builds and tears down the state that the rest of the runtime works on: configure sizes the
// channel, user and account tables, modules are loaded and their init entries run, users are given
// free channels, and reset undoes it all. One index names the same channel in all three tables.
// configure has to come first, since open_channel finds no free slot in an empty table. The two
// constants let the getters return a reference when there is no open account or no such channel.
const Account no_account;
const std::string no_text;

void fill_account_record(AccountRecord& record, const Account& account) {
    std::memset(&record, 0, sizeof record);
    bounded_copy(record.user_id, account.user_id.c_str(), sizeof record.user_id);
    record.account_flags =
        static_cast<uint16_t>((account.ansi ? ACC_GRAPHICS : 0) | (account.utf8 ? ACC_UTF8 : 0) |
                              (account.sysop ? ACC_SYSOP : 0));
}

// Cuts the user id to what the fixed record can hold with its NUL, and the keys to 64 capitals.
// Keys that become equal merge in the set: "edit" and "Edit" leave one "EDIT".
Account bounded_account(const Account& given) {
    Account account = given;
    if (account.user_id.size() > USER_ID_SIZE - 1) account.user_id.resize(USER_ID_SIZE - 1);
    std::set<std::string> keys;
    for (std::string key : given.keys) {
        if (key.size() > 64) key.resize(64);
        std::transform(key.begin(), key.end(), key.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
        keys.insert(std::move(key));
    }
    account.keys = std::move(keys);
    return account;
}

// Runs a module's init entry; a fault it records, or an exception, fails the load.
bool run_init(void (*init)(), const std::string& what, std::string& error) {
    auto& s = state();
    // Init code runs with channel 0 selected, or with none (-1) when the table is empty.
    core::select_channel(s.channels.empty() ? -1 : 0);
    std::string failure;
    bool normal = core::call_module(what.c_str(), init, &failure);
    // An init that returns normally can still have recorded a fault, so both outcomes are checked.
    // Nothing here clears earlier faults, so one recorded before this call fails the load as well.
    s.first_fault = first_startup_fault();
    if (!normal) {
        error = failure;
        return false;
    }
    if (!s.first_fault.empty()) {
        error = s.first_fault;
        return false;
    }
    log_line(LogLevel::info, what + " started");
    return true;
}

} // namespace

void core::HostRuntime::configure(const RuntimeConfig& config) {
    auto& s = state();
    // Configuring again starts with a full reset, which also unloads the modules loaded so far.
    if (s.configured) reset();
    s.config = config;
    // The count is forced into 1 to MAX_CHANNELS, so a configured 0 still gives one channel.
    s.config.channels = std::clamp<int16_t>(config.channels, 1, MAX_CHANNELS);
    auto count = static_cast<size_t>(s.config.channels);
    s.channels.assign(count, core::Channel{});
    s.users.assign(count, UserRecord{});
    s.accounts.assign(count, AccountRecord{});
    channel_count = s.config.channels;
    // This pointer goes into the vector's own storage, so the users vector must not be resized
    // until reset clears the pointer.
    user_table = s.users.data();
    set_data_directory(s.config.data_dir.c_str());
    s.configured = true;
    core::select_channel(0);
}

void core::HostRuntime::reset() {
    auto& s = state();
    close_all_messages();
    close_all_data_files();
    clear_startup_faults();
    reset_format_warnings();
    set_data_directory(nullptr);
    clear_output();
    set_input_line(nullptr, 0);
    // The table is emptied before the libraries are closed, because a record may lie in a
    // library's memory and its pointer would dangle after dlclose.
    std::fill(std::begin(module_table), std::end(module_table), nullptr);
    module_count = 0;
    for (void* library : s.libraries)
        dlclose(library);
    // A module's start-up drops every pointer into host memory it held, so a module linked
    // into the program starts clean after this.
    free_host_memory();
    s = core::State{}; // the scheduler too: whoever configures next sets its own
    channel_count = 0;
    user_table = nullptr;
    // The tables are gone by now, so no channel may stay selected.
    core::select_channel(-1);
}

const RuntimeConfig& core::HostRuntime::config() const {
    return state().config;
}

bool core::HostRuntime::load_module(const std::filesystem::path& library,
                                    const std::string& init_name, std::string& error) {
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a later call;
    // RTLD_LOCAL keeps a module's symbols from resolving those of libraries loaded later.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = "cannot load module " + library.string() + ": " + (why ? why : "unknown error");
        return false;
    }
    dlerror();
    void* entry = dlsym(handle, init_name.c_str());
    if (entry == nullptr) {
        error = "module " + library.string() + " has no entry " + init_name;
        dlclose(handle);
        return false;
    }
    // The module stays loaded even when its init fails: its records may already be registered.
    state().libraries.push_back(handle);
    auto init = reinterpret_cast<void (*)()>(entry);
    return run_init(init, init_name + " of " + library.string(), error);
}

bool core::HostRuntime::init_linked_module(void (*init)(), const std::string& what,
                                           std::string& error) {
    if (init == nullptr) {
        error = what + ": no init entry";
        return false;
    }
    return run_init(init, what, error);
}

void core::HostRuntime::record_fault(const std::string& text) {
    record_startup_fault(text.c_str());
    state().first_fault = first_startup_fault();
}

const std::string& core::HostRuntime::first_fault() const {
    auto& s = state();
    // Refreshes the stored copy on each call, since register_module records faults without going
    // through record_fault. The reference returned is to that copy, so a later call can change its
    // text.
    s.first_fault = first_startup_fault();
    return s.first_fault;
}

void core::HostRuntime::shutdown_modules() {
    auto& s = state();
    if (s.modules_shut_down) return;
    // Set before the loop, so a second call, even one made from a shutdown handler, does nothing.
    s.modules_shut_down = true;
    for (int16_t n = 1; n <= module_count; ++n) {
        ModuleRecord* module = module_table[n];
        if (module == nullptr || module->shutdown_handler == nullptr) continue;
        // Selected anew for each handler, so that none depends on what the one before left
        // selected. The result of the call is ignored, and the remaining handlers still run after
        // a failure.
        core::select_channel(s.channels.empty() ? -1 : 0);
        core::call_module("shutdown handler", module->shutdown_handler);
    }
}

int16_t core::HostRuntime::open_channel(ChannelPeer* peer, const Account& account,
                                        uint32_t runtime_flags) {
    auto& s = state();
    // The lowest free slot is taken: with channels 0 and 2 open, the next user gets 1.
    auto free = std::find_if(s.channels.begin(), s.channels.end(),
                             [](const core::Channel& c) { return !c.open; });
    if (free == s.channels.end()) return -1;
    auto channel = static_cast<int16_t>(free - s.channels.begin());
    *free = core::Channel{};
    free->open = true;
    free->peer = peer;
    free->account = bounded_account(account);
    auto& user = s.users[static_cast<size_t>(channel)];
    user = UserRecord{};
    user.user_class = USER_ACTIVE;
    user.runtime_flags = runtime_flags | (account.sysop ? RF_SYSOP : 0);
    // Filled from the bounded copy, not from the caller's account, so the record and the channel
    // agree on the user id.
    fill_account_record(s.accounts[static_cast<size_t>(channel)], free->account);
    log_line(LogLevel::info,
             "channel " + std::to_string(channel) + " opened for " + free->account.user_id);
    return channel;
}

bool core::HostRuntime::channel_open(int16_t channel) const {
    const core::Channel* c = core::channel_at(channel);
    return c != nullptr && c->open;
}

const Account& core::HostRuntime::account(int16_t channel) const {
    const core::Channel* c = core::channel_at(channel);
    // A closed channel gives the empty account, which has no keys and is no sysop.
    return c != nullptr && c->open ? c->account : no_account;
}

int16_t core::HostRuntime::active_channels() const {
    const auto& channels = state().channels;
    return static_cast<int16_t>(std::count_if(channels.begin(), channels.end(),
                                              [](const core::Channel& c) { return c.open; }));
}

int16_t core::HostRuntime::input_limit(int16_t channel) const {
    const core::Channel* c = core::channel_at(channel);
    return c != nullptr ? c->input_limit : DEFAULT_INPUT_LIMIT;
}

std::vector<std::pair<int16_t, std::string>> core::HostRuntime::modules() const {
    std::vector<std::pair<int16_t, std::string>> list;
    // Each name keeps its table number, so the numbers in the list are the ones enter_module
    // takes.
    for (int16_t n = 1; n <= module_count; ++n)
        if (module_table[n] != nullptr) list.emplace_back(n, module_table[n]->display_name);
    return list;
}

const std::string& core::HostRuntime::last_report(int16_t channel) const {
    const core::Channel* c = core::channel_at(channel);
    return c != nullptr ? c->last_report : no_text;
}

void core::HostRuntime::serve(int16_t channel) {
    core::select_channel(channel);
}

long core::HostRuntime::default_status_calls() const {
    return state().default_status_calls;
}

void core::HostRuntime::set_safe_point_scheduler(std::function<void()> schedule) {
    state().schedule_safe_point = std::move(schedule);
}

} // namespace bbs

bbs::Runtime* bbscore_host_runtime() {
    // Built on the first call and returned by every later one, so all callers share one runtime.
    static bbs::core::HostRuntime runtime;
    return &runtime;
}
