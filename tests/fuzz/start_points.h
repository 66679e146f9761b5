// Module states that an input of the module targets may start from instead of typing its way
// there: each is a channel's game record and dialogue substate, taken once per process while a
// fixed session (a game, a sysop's edits) runs through the target's own input path.
//
// An input that picks one enters the module as usual and then has its channel's record and
// substate set to the copy, so that a few lines reach what took a dozen; the record is all of
// the module's per-channel state, and a hang-up clears it again, so nothing else needs undoing.
#pragma once
#include "bbscore/users.h"
#include "engine/player.h"
#include "fuzz_host.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace bbs::fuzz {

struct StartPoint {
    bool sysop = false;
    int16_t substate = 0;
    PlayerRecord player{};
};

class StartPoints {
  public:
    // Keeps the channel's state after a line of a recording session. A state with a document
    // open holds a stream of its own and is left out (so are the paged displays' substates,
    // which wait on the host's status events).
    void record(int16_t channel, bool sysop, std::initializer_list<int16_t> paged) {
        const PlayerRecord* player = player_of(channel);
        int16_t substate = user_table[channel].substate;
        if (player == nullptr || player->doc_stream != nullptr) return;
        for (int16_t s : paged)
            if (s == substate) return;
        StartPoint point;
        point.sysop = sysop;
        point.substate = substate;
        std::memcpy(&point.player, player, sizeof point.player);
        points_.push_back(point);
    }

    // The start point an input's number picks: none for 0 or before any were recorded.
    const StartPoint* pick(int number) const {
        if (number == 0 || points_.empty()) return nullptr;
        return &points_[static_cast<size_t>(number - 1) % points_.size()];
    }

    // Puts the channel into the state; false (nothing changed) when what entering the module
    // left holds a document stream that the copy would lose.
    static bool apply(int16_t channel, const StartPoint& point) {
        PlayerRecord* player = player_of(channel);
        if (player == nullptr || player->doc_stream != nullptr) return false;
        std::memcpy(player, &point.player, sizeof *player);
        user_table[channel].substate = point.substate;
        return true;
    }

  private:
    std::vector<StartPoint> points_;
};

// Runs the fixed sessions through a target's own input path with recording on, then gives the
// inputs a new host, so that the data files' first statements are still prepared (and their
// edges counted) during an input.
template <size_t N, typename Run>
void record_sessions(const std::string_view (&sessions)[N], Run run) {
    for (std::string_view session : sessions)
        run(reinterpret_cast<const uint8_t*>(session.data()), session.size(), true);
    FuzzHost::instance().renew();
}

} // namespace bbs::fuzz

// A module target's entry points: the sessions recorded once, then run(data, size, false) for
// every input.
#define MODULE_FUZZ_TARGET(sessions, run)                                                          \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                                           \
        bbs::fuzz::record_sessions(sessions, run);                                                 \
        return 0;                                                                                  \
    }                                                                                              \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                      \
        run(data, size, false);                                                                    \
        return 0;                                                                                  \
    }
