// The output side of the host services: channel queues, input limits and status requests.
#include "bbscore/input.h"
#include "bbscore/output.h"
#include "bbscore/users.h"
#include "core/core_state.h"

#include <algorithm>
#include <cstring>
#include <string>

// Moves text from the shared output buffer into per-channel queues and keeps the pauses and status
// codes tied to them. A module formats text, sends it, may then add a pause, and may request a
// status event for when the queue has drained. Calls for a channel number outside the table do
// nothing to a channel.
const int32_t output_capacity = 16384;
int16_t status_code = 0;

using bbs::core::channel_at;

void send_output(int16_t channel) {
    output_buffer[OUTPUT_BUFFER_SIZE - 1] = '\0';
    size_t length = std::strlen(output_buffer);
    bbs::core::Channel* c = channel_at(channel);
    if (c != nullptr && c->open && !c->close_pending && length > 0) {
        // This limit comes from the configuration and is separate from output_capacity, which
        // send_output does not check. A module that wants to stay within capacity must ask
        // output_room first.
        size_t limit = bbs::core::state().config.hard_output_limit;
        if (c->queued() + length > limit) {
            // The peer has read nothing for too long: it is cut off, not fed without bound.
            bbs::core::request_close(channel, bbs::CloseReason::hard_limit);
        } else {
            c->waiting.append(output_buffer, length);
            bbs::core::note_output(channel);
        }
    }
    // Runs even when the text was not queued, so it cannot leak into the next send.
    clear_output();
}

void pause_output(int16_t channel, int16_t milliseconds) {
    bbs::core::Channel* c = channel_at(channel);
    if (c == nullptr || !c->open || c->waiting.empty() || milliseconds <= 0) return;
    if (!bbs::Runtime::instance().config().paced_output) return;
    // A client program reads packets, not a display: waiting would only slow its link.
    if ((user_table[channel].runtime_flags & RF_CLIENT) != 0) return;
    auto& pauses = c->pauses;
    // A second pause at the same position extends the first: 1500 ms and then 1000 ms become one
    // pause of 2000 ms, the maximum. The sum is taken in int so that it cannot overflow int16_t.
    if (!pauses.empty() && pauses.back().at == c->waiting.size()) {
        int total = pauses.back().milliseconds + milliseconds;
        pauses.back().milliseconds = static_cast<int16_t>(std::min<int>(total, MAX_OUTPUT_PAUSE));
        return;
    }
    pauses.push_back({c->waiting.size(), std::min(milliseconds, MAX_OUTPUT_PAUSE)});
}

int32_t output_room(int16_t channel) {
    const bbs::core::Channel* c = channel_at(channel);
    if (c == nullptr || !c->open) return 0;
    auto used = static_cast<int64_t>(c->queued());
    // An empty queue gives 16383, the longest text output_buffer can hold. A queue at or over
    // capacity would give a negative number, hence the floor of 0.
    return static_cast<int32_t>(std::max<int64_t>(0, int64_t{output_capacity} - used - 1));
}

void discard_output(int16_t channel) {
    bbs::core::Channel* c = channel_at(channel);
    if (c == nullptr) return;
    // Bytes already in flight stay counted in queued(). The pauses must go too, since their
    // positions are offsets into waiting.
    c->waiting.clear();
    c->pauses.clear();
    // An event that waited for this queue may be due now.
    if (c->queued() == 0 && !c->pending_status.empty()) bbs::core::want_safe_point();
}

void set_input_limit(int16_t channel, int16_t n) {
    bbs::core::Channel* c = channel_at(channel);
    if (c == nullptr) return;
    c->input_limit = std::clamp<int16_t>(n, 1, INPUT_CAPACITY - 1);
}

void request_status(int16_t channel, int16_t code) {
    bbs::core::Channel* c = channel_at(channel);
    if (c == nullptr || !c->open) return;
    auto& pending = c->pending_status;
    // A code already waiting is not added again, so repeated requests lead to one event.
    if (std::find(pending.begin(), pending.end(), code) != pending.end()) return;
    if (pending.size() >= bbs::core::MAX_PENDING_STATUS) {
        bbs::log_line(bbs::LogLevel::warning, "status " + std::to_string(code) + " for channel " +
                                                  std::to_string(channel) +
                                                  " dropped: too many waiting");
        return;
    }
    pending.push_back(code);
    // With nothing queued, no send is left to finish and trigger the event, so a safe point is
    // asked for now.
    if (c->queued() == 0) bbs::core::want_safe_point();
}

void default_status() {
    ++bbs::core::state().default_status_calls;
    bbs::log_line(bbs::LogLevel::debug, "status " + std::to_string(status_code) + " for channel " +
                                            std::to_string(current_channel) + " left to the host");
}
