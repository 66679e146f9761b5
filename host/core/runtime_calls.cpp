// The Runtime's calls into modules: input lines, flags, status events, hang-ups and packets.
#include "bbscore/bbscore.h"
#include "core/core_state.h"

#include <algorithm>
#include <memory>
#include <string>

namespace bbs {

using core::Channel;
using core::channel_at;
using core::state;

namespace {

constexpr int16_t MAX_DATA_BLOCK = 32767;

UserRecord& user_of(int16_t channel) {
    return state().users[static_cast<size_t>(channel)];
}

// The module the channel's user is inside, or NULL (the host menu, or a number not in use).
ModuleRecord* module_of(int16_t channel) {
    int16_t n = user_of(channel).module_state;
    return n >= 1 && n <= module_count ? module_table[n] : nullptr;
}

void hang_up_in_module(int16_t channel) {
    ModuleRecord* module = module_of(channel);
    if (module == nullptr || module->hangup_handler == nullptr) return;
    core::select_channel(channel);
    core::call_module("hang-up handler", [&] {
        set_input_line(nullptr, 0);
        module->hangup_handler();
    });
}

// The user leaves the module: back at the host menu.
void leave_module(int16_t channel) {
    user_of(channel).module_state = 0;
    user_of(channel).substate = 0;
}

// Calls the input handler of the user's module with the line and the flags set for the call.
// A handler that throws is treated like a hang-up of the user inside the module.
bool call_input(int16_t channel, std::string_view line, uint32_t flags) {
    Channel* c = channel_at(channel);
    if (c == nullptr || !c->open) return false;
    ModuleRecord* module = module_of(channel);
    if (module == nullptr || module->input_handler == nullptr) {
        leave_module(channel);
        return false;
    }
    line = line.substr(0, static_cast<size_t>(c->input_limit));
    int16_t stay = 0;
    user_of(channel).runtime_flags |= flags;
    core::select_channel(channel);
    bool normal = core::call_module("input handler", [&] {
        set_input_line(line.data(), line.size());
        stay = module->input_handler();
    });
    user_of(channel).runtime_flags &= ~flags;
    if (!normal) {
        hang_up_in_module(channel);
        stay = 0;
    }
    if (stay == 0) leave_module(channel);
    return stay != 0;
}

void deliver_status(int16_t channel, int16_t code) {
    ModuleRecord* module = module_of(channel);
    if (module == nullptr || module->status_handler == nullptr) {
        log_line(LogLevel::debug, "status " + std::to_string(code) + " for channel " +
                                      std::to_string(channel) + " has no module to go to");
        return;
    }
    core::select_channel(channel);
    bool normal = core::call_module("status handler", [&] {
        set_input_line(nullptr, 0);
        status_code = code;
        module->status_handler();
    });
    if (!normal) {
        hang_up_in_module(channel);
        leave_module(channel);
    }
}

bool status_due(const Channel& c) {
    return c.open && !c.close_pending && c.queued() == 0 && !c.pending_status.empty();
}

void call_hook(int16_t channel, void (*hook)(), const char* what) {
    if (hook == nullptr) return;
    core::select_channel(channel);
    core::call_module(what, [&] {
        set_input_line(nullptr, 0);
        hook();
    });
}

ClientAppRecord* app_of(const Channel& c) {
    const auto& apps = state().apps;
    if (c.client_app < 0 || static_cast<size_t>(c.client_app) >= apps.size()) return nullptr;
    return apps[static_cast<size_t>(c.client_app)].record;
}

// Delivers one packet to the channel's application; what the module did decides the answer.
// A client's text as a log may show it: control bytes would let it forge log lines.
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

// The one packet under way, kept from call to call so that its texts keep their memory.
ClientPacket& fresh_packet(int16_t channel, std::string_view command, bool data_packet) {
    static ClientPacket packet;
    packet.channel = channel;
    packet.command.assign(command.substr(0, core::MAX_PACKET_TEXT));
    packet.data_packet = data_packet;
    packet.answered = false;
    packet.refused = false;
    packet.answer.kind = ClientAnswer::refused;
    packet.answer.bytes.clear();
    return packet;
}

const ClientAnswer& refusal() {
    static const ClientAnswer none;
    return none;
}

template <class Call> const ClientAnswer& deliver_packet(ClientPacket& packet, const Call& call) {
    auto& s = state();
    s.packet = &packet;
    core::select_channel(packet.channel);
    bool normal = core::call_module("client packet", [&] {
        set_input_line(nullptr, 0);
        call();
    });
    s.packet = nullptr;
    if (normal && packet.answered) return packet.answer;
    if (normal && !packet.refused)
        log_line(LogLevel::info, "packet \"" + printable(packet.command.substr(0, 40)) +
                                     "\" on channel " + std::to_string(packet.channel) +
                                     " neither answered nor refused: refused");
    return refusal();
}

} // namespace

void core::HostRuntime::close_channel(int16_t channel) {
    Channel* c = channel_at(channel);
    if (c == nullptr || !c->open) return;
    if (user_of(channel).module_state != 0) hang_up_in_module(channel);
    client_unregister(channel);
    // Built anew in place: assigning a temporary Channel makes GCC 12 see its empty key set as
    // maybe uninitialized.
    std::destroy_at(c);
    std::construct_at(c);
    user_of(channel) = UserRecord{};
    *account_of(channel) = AccountRecord{};
    log_line(LogLevel::info, "channel " + std::to_string(channel) + " closed");
}

bool core::HostRuntime::enter_module(int16_t channel, int16_t module_number,
                                     std::string_view line) {
    Channel* c = channel_at(channel);
    if (c == nullptr || !c->open || module_number < 1 || module_number > module_count ||
        module_table[module_number] == nullptr)
        return false;
    user_of(channel).module_state = module_number;
    user_of(channel).substate = 0;
    return call_input(channel, line, 0);
}

bool core::HostRuntime::deliver_line(int16_t channel, std::string_view line) {
    return call_input(channel, line, 0);
}

bool core::HostRuntime::redisplay(int16_t channel, bool stop) {
    if (stop) discard_output(channel);
    return call_input(channel, {}, RF_REDISPLAY | (stop ? RF_STOP : 0));
}

void core::HostRuntime::force_leave(int16_t channel) {
    if (!channel_open(channel)) return;
    call_input(channel, {}, RF_LEAVING);
    leave_module(channel);
}

std::string_view core::HostRuntime::start_send(int16_t channel) {
    Channel* c = channel_at(channel);
    if (c == nullptr) return {};
    // The transport has copied the last chunk by now: holding it too would double what a peer
    // that reads nothing costs.
    std::string().swap(c->handed);
    c->handed_pause = 0;
    if (!c->open || c->waiting.empty()) return {};
    size_t length = c->waiting.size();
    if (!c->pauses.empty()) {
        length = std::min(length, c->pauses.front().at);
        c->handed_pause = c->pauses.front().milliseconds;
        c->pauses.pop_front();
        for (auto& pause : c->pauses)
            pause.at -= length;
    }
    if (length == c->waiting.size()) {
        c->handed = std::move(c->waiting);
        c->waiting.clear();
    } else {
        c->handed.assign(c->waiting, 0, length);
        c->waiting.erase(0, length);
    }
    c->in_flight_bytes += length;
    c->in_flight.push_back(length);
    c->output_announced = true;
    return c->handed;
}

int16_t core::HostRuntime::send_pause(int16_t channel) const {
    const Channel* c = channel_at(channel);
    return c != nullptr ? c->handed_pause : 0;
}

void core::HostRuntime::finish_send(int16_t channel) {
    Channel* c = channel_at(channel);
    if (c == nullptr) return;
    std::string().swap(c->handed);
    if (c->in_flight.empty()) return;
    c->in_flight_bytes -= c->in_flight.front();
    c->in_flight.pop_front();
    if (status_due(*c)) core::want_safe_point();
}

size_t core::HostRuntime::queued(int16_t channel) const {
    const Channel* c = channel_at(channel);
    return c != nullptr ? c->queued() : 0;
}

void core::HostRuntime::run_safe_point() {
    auto& s = state();
    s.safe_point_wanted = false;
    for (size_t i = 0; i < s.channels.size(); ++i) {
        Channel& c = s.channels[i];
        if (!c.open || !c.close_pending || c.close_notified) continue;
        c.close_notified = true;
        if (c.peer != nullptr)
            c.peer->close_requested(c.close_reason);
        else
            close_channel(static_cast<int16_t>(i));
    }
    // One event per channel per safe point, so that a module asking again and again while
    // sending nothing cannot hold the loop.
    bool more = false;
    for (size_t i = 0; i < s.channels.size(); ++i) {
        Channel& c = s.channels[i];
        if (!status_due(c)) continue;
        int16_t code = c.pending_status.front();
        c.pending_status.pop_front();
        deliver_status(static_cast<int16_t>(i), code);
        more = more || status_due(s.channels[i]);
    }
    if (more) core::want_safe_point();
    core::announce_output();
}

bool core::HostRuntime::client_register(int16_t channel, std::string_view app_name) {
    Channel* c = channel_at(channel);
    if (c == nullptr || !c->open) return false;
    // A name that no record can hold (too long, or with a NUL that would hide its tail) names
    // no application.
    if (app_name.empty() || app_name.size() >= APP_NAME_SIZE ||
        app_name.find('\0') != std::string_view::npos)
        return false;
    const auto& apps = state().apps;
    auto found = std::find_if(apps.begin(), apps.end(), [&](const core::ClientApp& app) {
        return same_text(std::string(app_name).c_str(), app.record->app_name);
    });
    if (found == apps.end()) return false;
    client_unregister(channel);
    c->client_app = static_cast<int>(found - apps.begin());
    call_hook(channel, found->hook1, "client hook 1");
    return true;
}

void core::HostRuntime::client_unregister(int16_t channel) {
    Channel* c = channel_at(channel);
    if (c == nullptr || c->client_app < 0) return;
    void (*hook)() = state().apps[static_cast<size_t>(c->client_app)].hook2;
    call_hook(channel, hook, "client hook 2");
    c->client_app = -1;
}

const ClientAnswer& core::HostRuntime::client_command(int16_t channel, std::string_view command) {
    Channel* c = channel_at(channel);
    ClientAppRecord* app = c != nullptr && c->open ? app_of(*c) : nullptr;
    if (app == nullptr || app->on_command == nullptr) return refusal();
    ClientPacket& packet = fresh_packet(channel, command, false);
    return deliver_packet(packet, [&] { app->on_command(0, &packet); });
}

const ClientAnswer& core::HostRuntime::client_data(int16_t channel, std::string_view command,
                                                   std::string_view data) {
    Channel* c = channel_at(channel);
    ClientAppRecord* app = c != nullptr && c->open ? app_of(*c) : nullptr;
    if (app == nullptr || app->on_data_command == nullptr) return refusal();
    ClientPacket& packet = fresh_packet(channel, command, true);
    auto length = static_cast<int16_t>(std::min<size_t>(data.size(), MAX_DATA_BLOCK));
    const char* bytes = data.data() != nullptr ? data.data() : "";
    return deliver_packet(packet, [&] { app->on_data_command(&packet, length, bytes); });
}

} // namespace bbs
