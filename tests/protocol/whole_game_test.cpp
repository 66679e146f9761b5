// A whole graphical game played through the host's packet entries, as the desktop client plays
// it: spins, letter calls, vowels and solutions round after round, up to the high-score list.
#include "protocol_fixture.h"

#include <set>

namespace protocol_test {
namespace {

using WholeGame = ProtocolTest;

// The fields of a sealed reply (REPLY_MARK, then TAB-separated fields).
std::vector<std::string> split(const std::string& reply) {
    std::vector<std::string> out(1);
    for (char c : reply.substr(1)) {
        if (c == '\t')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

TEST_F(WholeGame, ThreeRoundsToTheHighScoreList) {
    start();
    int16_t ch = player("ALICE");
    std::set<int32_t> seen;

    ClientAnswer state = cmd(ch, "sau:new game");
    for (int round = 1; round <= 3; ++round) {
        // The state reply: round, options, category and a masked board as long as the phrase.
        ASSERT_EQ(state.kind, ClientAnswer::text);
        std::vector<std::string> s = split(bytes(state));
        ASSERT_GE(s.size(), 6u);
        EXPECT_EQ(s[0], std::to_string(round));
        EXPECT_EQ(s[1], "8");
        const PlayerRecord& p = record(ch);
        EXPECT_TRUE(seen.insert(p.puzzle.number).second) << "no puzzle twice in one game";
        const std::string phrase = p.puzzle.phrase;
        EXPECT_EQ(s[4], p.puzzle.category);
        std::string masked = phrase;
        for (char& c : masked)
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) c = '\x01';
        EXPECT_EQ(bytes(state).substr(bytes(state).size() - masked.size()), masked);

        // Spin and call each consonant of the phrase in turn while one is left.
        for (char letter : phrase) {
            if (letter < 'A' || letter > 'Z' ||
                std::string("AEIOU").find(letter) != std::string::npos)
                continue;
            if (called(ch, letter)) continue;
            ClientAnswer spun = cmd(ch, "sau:spin");
            ASSERT_EQ(spun.kind, ClientAnswer::binary);
            int32_t value;
            std::memcpy(&value, bytes(spun).data(), 4);
            if (value == 0) continue; // bankrupt: this consonant waits for the next pass
            ClientAnswer call = cmd(ch, std::string("sau:guess ") + letter);
            std::vector<std::string> g = split(bytes(call));
            ASSERT_GE(g.size(), 7u) << bytes(call);
            const int found = std::stoi(g[3]);
            EXPECT_GT(found, 0);
            EXPECT_EQ(std::stol(g[0]), static_cast<long>(found) * value);
            EXPECT_EQ(g[6].size(), 2u * found) << "two digits per place";
            EXPECT_EQ(phrase[std::stoi(g[6].substr(0, 2)) - 1], letter);
        }
        // Buy the first vowel of the phrase when the round can pay for it.
        for (char letter : phrase) {
            if (std::string("AEIOU").find(letter) == std::string::npos || called(ch, letter))
                continue;
            if (record(ch).round_score < 250) break;
            const int32_t round_before = record(ch).round_score;
            std::vector<std::string> g = split(bytes(cmd(ch, std::string("sau:guess ") + letter)));
            ASSERT_GE(g.size(), 7u);
            EXPECT_EQ(g[0], "0");
            EXPECT_EQ(std::stol(g[1]), round_before - 250);
            EXPECT_GT(std::stoi(g[3]), 0);
            break;
        }

        // Solve with the phrase, its lines joined by spaces.
        std::string solution = phrase;
        for (char& c : solution)
            if (c == '\t') c = ' ';
        const int32_t before = record(ch).game_score;
        ClientAnswer answer = data(ch, "sau:answer", solution);
        const std::string reply = bytes(answer);
        EXPECT_EQ(reply.substr(0, reply.find('\t')), std::to_string(record(ch).game_score));
        EXPECT_GE(record(ch).game_score, before);
        EXPECT_TRUE(refused(cmd(ch, "sau:spin"))) << "the round is over";

        state = cmd(ch, "sau:new round");
    }

    // The end of the game: the game-over and high-score messages, and an idle player.
    const int32_t final_score = [&] {
        // the record was cleared: take the score from the game-over message
        const std::string text = bytes(state);
        EXPECT_EQ(text.rfind("<26:", 0), 0u) << text;
        return std::stoi(text.substr(4));
    }();
    EXPECT_EQ(state.kind, ClientAnswer::text);
    EXPECT_NE(bytes(state).find("<28>"), std::string::npos) << "entered in the list";
    EXPECT_EQ(record(ch).flags, 0);
    EXPECT_EQ(record(ch).round_no, 0);
    EXPECT_TRUE(refused(cmd(ch, "sau:new round")));

    ASSERT_GT(final_score, 0);
    EXPECT_EQ(bytes(cmd(ch, "sau:high scores")),
              le32(final_score) + std::string(36, '\0') + "ALICE\t");
    EXPECT_EQ(score_file_record().substr(0, 6), std::string("ALICE\0", 6));
}

} // namespace
} // namespace protocol_test
