// The runtime's state and the guarded call into module code.
#include "bbscore/input.h"
#include "bbscore/output.h"
#include "core/core_state.h"

#include <exception>
#include <string>

namespace bbs::core {

// Keeps the process-wide state in one function-local static that the rest of the code reaches
// through state(). Notes of new output are queued while module code runs and passed to the
// channels' peers once call_depth is back at zero. A close is only marked here, with its reason,
// and a safe point is asked for to carry it out.
State& state() {
    static State s;
    return s;
}

bool valid_channel(int16_t channel) {
    return channel >= 0 && static_cast<size_t>(channel) < state().channels.size();
}

Channel* channel_at(int16_t channel) {
    return valid_channel(channel) ? &state().channels[static_cast<size_t>(channel)] : nullptr;
}

void want_safe_point() {
    auto& s = state();
    if (s.safe_point_wanted) return;
    s.safe_point_wanted = true;
    if (s.schedule_safe_point) s.schedule_safe_point();
}

void note_output(int16_t channel) {
    Channel* c = channel_at(channel);
    // A cleared flag means the channel is already queued, so it enters the list once however often
    // output is noted.
    if (c == nullptr || !c->output_announced) return;
    c->output_announced = false;
    state().unannounced.push_back(channel);
    if (state().call_depth == 0) announce_output();
}

void announce_output() {
    auto& s = state();
    if (s.unannounced.empty()) return;
    // A peer may call start_send from output_ready: the list is taken first.
    std::vector<int16_t> channels;
    channels.swap(s.unannounced);
    for (int16_t channel : channels) {
        Channel* c = channel_at(channel);
        if (c == nullptr || !c->open || c->output_announced) continue;
        // Set before the callback: output noted from inside output_ready then queues the channel
        // again instead of being dropped.
        c->output_announced = true;
        if (c->peer != nullptr && !c->waiting.empty()) c->peer->output_ready();
    }
}

void request_close(int16_t channel, CloseReason why) {
    Channel* c = channel_at(channel);
    // The first close wins; a later request does not replace its reason.
    if (c == nullptr || !c->open || c->close_pending) return;
    c->close_pending = true;
    c->close_reason = why;
    if (why == CloseReason::hard_limit)
        log_line(LogLevel::warning,
                 "channel " + std::to_string(channel) + " passed the output limit and is closed");
    want_safe_point();
}

bool call_module(const char* what, const std::function<void()>& call, std::string* failure) {
    auto& s = state();
    ++s.call_depth;
    clear_output();
    std::string fault;
    try {
        call();
    } catch (const std::exception& e) {
        fault = std::string(what) + " failed: " + e.what();
    } catch (...) {
        fault = std::string(what) + " failed: unknown exception";
    }
    // Both handlers add fixed text to the fault, so empty means that nothing was thrown.
    bool normal = fault.empty();
    if (!normal) {
        log_line(LogLevel::error, fault);
        if (failure != nullptr) *failure = fault;
    }
    // A nested call goes from 2 to 1 and leaves the announcing to the outermost one.
    if (--s.call_depth == 0) {
        clear_output(); // what the module did not send goes to nobody, not to the next call
        announce_output();
    }
    return normal;
}

} // namespace bbs::core
