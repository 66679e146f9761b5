// Client-link sessions for the crash and soak tests: a signed-in desktop client of TRAVEK that
// sends one packet at a time and waits (bounded) for its answer, and a player that knows the
// puzzle list and solves each round at once.
#pragma once
#include "host_process.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bbs::proof {

class LinkSession {
  public:
    explicit LinkSession(uint16_t port) : link_(port) {}
    // LOGIN and REGAPP "TRAVEK"; false when either is not answered with its OK.
    bool sign_on(const std::string& user);
    // The answer to one packet; nullopt when the connection ended or the time ran out.
    std::optional<server::Frame> command(const std::string& text);
    std::optional<server::Frame> data(const std::string& text, const std::string& block);
    test::LinkClient& link() { return link_; }

  private:
    std::optional<server::Frame> answer();
    test::LinkClient link_;
    uint32_t next_id_ = 1;
};

// A text reply that begins with the reply mark (the module's "done, with data").
bool marked(const std::optional<server::Frame>& reply);
// The TAB-separated fields of a marked reply, the mark taken off.
std::vector<std::string> reply_fields(const server::Frame& reply);

// The ten scores and names of a "sau:high scores" reply; empty when it has not that form.
struct ScoreList {
    std::vector<int32_t> scores;
    std::vector<std::string> names;
};
std::optional<ScoreList> parse_scores(const server::Frame& reply);

// Phrases by (category, masked form), from an exported puzzle file or added since.
class PuzzleBook {
  public:
    void add(const std::string& category, const std::string& phrase);
    void remove(const std::string& phrase);
    // The phrase whose masked form (letters as the mark, lines split by TAB) and category
    // match a new round's; "" when none does.
    std::string solve(const std::string& category, const std::string& masked) const;

  private:
    static std::string mask_of(const std::string& phrase);
    std::multimap<std::pair<std::string, std::string>, std::string> phrases_;
};

// Plays whole games: new game, the right solution (when the book knows it), new rounds to the
// end. Returns false when the connection ended.
struct GameResult {
    bool finished = false;
    std::optional<ScoreList> scores; // fetched after the game ended
};
GameResult play_game(LinkSession& session, const PuzzleBook& book);

} // namespace bbs::proof
