// Client-link sessions and a player that solves at once (see link_player.h).
#include "link_player.h"

#include <algorithm>
#include <cstring>

namespace bbs::proof {
namespace {

// One byte serves two ends here: after the request id it marks a reply that carries data, and
// inside a phrase it stands for a hidden letter. The masks built for the book must use the byte
// the host sends, or no lookup matches.
constexpr char MARK = '\x01';
constexpr auto REPLY_WAIT = std::chrono::seconds(15);
constexpr int MAX_ROUNDS = 32; // a game has a handful; this only bounds a confused loop

} // namespace

bool LinkSession::sign_on(const std::string& user) {
    if (!link_.connected() || !link_.login(user)) return false;
    link_.send(server::kind::REGAPP, "TRAVEK");
    auto reply = link_.next(REPLY_WAIT);
    return reply && reply->kind == server::kind::REGAPP_OK;
}

std::optional<server::Frame> LinkSession::answer() {
    auto reply = link_.next(REPLY_WAIT);
    if (!reply) return std::nullopt;
    // The frame is used up and looks to the caller just like a timeout. Both mean the session is
    // finished.
    if (reply->kind == server::kind::EVENT || reply->kind == server::kind::ERROR)
        return std::nullopt; // the host is going away
    return reply;
}

// The id rises with each packet but is not compared with the reply's. Pairing rests on one packet
// being under way at a time, so a session that gave nullopt must be dropped: a late reply would be
// taken for the next answer.
std::optional<server::Frame> LinkSession::command(const std::string& text) {
    link_.send(server::kind::COMMAND, server::command_payload(next_id_++, text));
    return answer();
}

std::optional<server::Frame> LinkSession::data(const std::string& text, const std::string& block) {
    link_.send(server::kind::DATA, server::data_payload(next_id_++, text, block));
    return answer();
}

bool marked(const std::optional<server::Frame>& reply) {
    // Four bytes of request id come first, so the mark sits at offset 4 and the payload needs at
    // least five bytes.
    return reply && reply->kind == server::kind::REPLY_TEXT && reply->payload.size() > 4 &&
           reply->payload[4] == MARK;
}

std::vector<std::string> reply_fields(const server::Frame& reply) {
    std::vector<std::string> fields;
    std::string_view text(reply.payload);
    text.remove_prefix(std::min<size_t>(5, text.size())); // request id and mark
    for (size_t tab; (tab = text.find('\t')) != std::string_view::npos; text.remove_prefix(tab + 1))
        fields.emplace_back(text.substr(0, tab));
    // Empty fields between tabs are kept, but a tab at the end adds none: "A", tab, tab, "B", tab
    // gives "A", "" and "B".
    if (!text.empty()) fields.emplace_back(text);
    return fields;
}

std::optional<ScoreList> parse_scores(const server::Frame& reply) {
    // 44 is the request id (4 bytes) plus ten scores of 4 bytes; the names follow.
    if (reply.kind != server::kind::REPLY_BINARY || reply.payload.size() < 44) return std::nullopt;
    std::string_view bytes(reply.payload);
    bytes.remove_prefix(4);
    ScoreList list;
    for (int i = 0; i < 10; ++i) {
        uint32_t v = 0;
        // Scores come low byte first, so the loop starts at the highest: 2C 01 00 00 gives 300.
        for (int b = 3; b >= 0; --b)
            v = v << 8 | static_cast<unsigned char>(bytes[static_cast<size_t>(i * 4 + b)]);
        list.scores.push_back(static_cast<int32_t>(v));
    }
    std::string_view names = bytes.substr(40);
    // A name counts when a tab ends it; text after the last tab is dropped.
    for (size_t tab; (tab = names.find('\t')) != std::string_view::npos;
         names.remove_prefix(tab + 1))
        list.names.emplace_back(names.substr(0, tab));
    return list;
}

void PuzzleBook::add(const std::string& category, const std::string& phrase) {
    // Phrases of one category and the same shape share a key and are all kept; solve may then
    // return any of them.
    phrases_.emplace(std::make_pair(category, mask_of(phrase)), phrase);
}

void PuzzleBook::remove(const std::string& phrase) {
    for (auto it = phrases_.begin(); it != phrases_.end();)
        it = it->second == phrase ? phrases_.erase(it) : std::next(it);
}

std::string PuzzleBook::mask_of(const std::string& phrase) {
    std::string mask = phrase;
    // Digits, blanks and punctuation stay readable, so "NO. 1 HIT" keeps its point and its 1,
    // which helps to tell phrases apart.
    for (char& c : mask)
        if (c >= 'A' && c <= 'Z') c = MARK;
    return mask;
}

std::string PuzzleBook::solve(const std::string& category, const std::string& masked) const {
    std::string flat = masked;
    std::replace(flat.begin(), flat.end(), '\t', ' '); // stored lines are joined by spaces
    auto found = phrases_.find({category, flat});
    return found == phrases_.end() ? std::string() : found->second;
}

GameResult play_game(LinkSession& session, const PuzzleBook& book) {
    GameResult result;
    auto state = session.command("sau:new game");
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        if (!state) return result;
        if (!marked(state)) break; // the game is over (or could not start)
        std::vector<std::string> fields = reply_fields(*state);
        // round, wheel values, step, vowel price, category, then the masked lines.
        std::string category = fields.size() > 4 ? fields[4] : "";
        std::string masked;
        // reply_fields split the puzzle's lines at their tabs, so they are joined again into the
        // form solve expects.
        for (size_t i = 5; i < fields.size(); ++i)
            masked += (i > 5 ? "\t" : "") + fields[i];
        std::string phrase = book.solve(category, masked);
        // What the answer says is not looked at: right or wrong, the next "new round" shows
        // whether the game goes on.
        if (!session.data("sau:answer", phrase.empty() ? "NOT KNOWN" : phrase)) return result;
        state = session.command("sau:new round");
    }
    auto scores = session.command("sau:high scores");
    if (!scores) return result;
    // Finished means that the connection lasted to here. It is also set when the game could not
    // start or the round limit was reached.
    result.finished = true;
    result.scores = parse_scores(*scores);
    return result;
}

} // namespace bbs::proof
