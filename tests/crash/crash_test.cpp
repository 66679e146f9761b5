// Crash consistency: a real bbshost killed with SIGKILL at random moments while sysops add and
// delete puzzles and players finish games onto the high-score list. After every kill both data
// files must pass `bbshost data check`, the puzzle numbers must run 1 to the count with no gap
// or duplicate, the score record must be whole and ordered, and every change a client saw
// acknowledged must be there.
//
// ZINNOW_CRASH_KILLS sets how many kills (default 4); the seed of the random moments is logged
// so that a failure can be replayed with ZINNOW_CRASH_SEED.
#include "link_player.h"
#include "served_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace bbs::proof {
namespace {

constexpr int PLAYERS = 3;
constexpr int SYSOPS = 1;

int env_int(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : fallback;
}

// What clients saw acknowledged, and what was under way when the host died.
struct Ledger {
    std::mutex mutex;
    std::set<std::string> present;   // phrases acknowledged as in the file
    std::set<std::string> deleted;   // phrases acknowledged as deleted
    std::set<std::string> uncertain; // an add or delete without its answer
    std::vector<int32_t> scores = std::vector<int32_t>(10, 0); // a lower bound per place
    int games = 0, changes = 0;
};

struct Puzzle {
    int32_t number = 0;
    std::string phrase, category;
};

// The puzzle file as exported; fails the test when the export does.
std::vector<Puzzle> read_puzzles(const ServedHost& host) {
    DataFileText done = host.export_file("TRAVEKPZ.DAT", "TRAVEKPZ");
    EXPECT_EQ(done.status, 0) << done.text;
    std::vector<Puzzle> puzzles;
    for (const auto& row : exported_rows(done.text))
        if (row.size() >= 3) puzzles.push_back({std::atoi(row[0].c_str()), row[1], row[2]});
    return puzzles;
}

void sysop_work(uint16_t port, int cycle, unsigned seed, std::vector<std::string> deletable,
                Ledger& ledger) {
    LinkSession session(port);
    if (!session.sign_on("OPERATOR")) return;
    std::mt19937 random(seed);
    for (int n = 0; n < 100000; ++n) {
        bool add = deletable.empty() || random() % 2 == 0;
        std::string phrase = add ? "CRASH " + std::to_string(cycle) + " " + std::to_string(n)
                                 : deletable[random() % deletable.size()];
        {
            std::lock_guard lock(ledger.mutex);
            ledger.uncertain.insert(phrase);
        }
        auto reply = add ? session.data("sau:add", "TEST\t" + phrase + "\t\t\t")
                         : session.data("sau:delete", phrase);
        if (!reply) return; // the host died with this change under way: it stays uncertain
        std::lock_guard lock(ledger.mutex);
        ledger.uncertain.erase(phrase);
        if (!marked(reply)) continue; // refused (in use): nothing changed
        ++ledger.changes;
        if (add) {
            ledger.present.insert(phrase);
            deletable.push_back(phrase);
        } else {
            ledger.present.erase(phrase);
            ledger.deleted.insert(phrase);
            deletable.erase(std::find(deletable.begin(), deletable.end(), phrase));
        }
    }
}

void player_work(uint16_t port, const std::string& user, const PuzzleBook& book, Ledger& ledger) {
    LinkSession session(port);
    if (!session.sign_on(user)) return;
    for (int game = 0; game < 10000; ++game) {
        GameResult result = play_game(session, book);
        if (!result.finished) return;
        std::lock_guard lock(ledger.mutex);
        ++ledger.games;
        if (!result.scores) continue;
        for (size_t i = 0; i < 10; ++i)
            ledger.scores[i] = std::max(ledger.scores[i], result.scores->scores[i]);
    }
}

void check_files(const ServedHost& host, Ledger& ledger, std::vector<Puzzle>& puzzles) {
    for (const char* file : {"TRAVEKPZ.DAT", "TRAVEK.DAT"}) {
        DataFileText done = host.check(file);
        EXPECT_EQ(done.status, 0) << file << ": " << done.text;
    }
    puzzles = read_puzzles(host);
    std::vector<int32_t> numbers;
    std::set<std::string> phrases;
    for (const Puzzle& p : puzzles) {
        numbers.push_back(p.number);
        phrases.insert(p.phrase);
    }
    std::sort(numbers.begin(), numbers.end());
    for (size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], static_cast<int32_t>(i + 1)) << "puzzle numbers have a gap or twin";

    std::lock_guard lock(ledger.mutex);
    for (const std::string& p : ledger.present)
        EXPECT_TRUE(ledger.uncertain.count(p) || phrases.count(p)) << "lost: " << p;
    for (const std::string& p : ledger.deleted)
        EXPECT_TRUE(ledger.uncertain.count(p) || !phrases.count(p)) << "back: " << p;

    DataFileText scores = host.export_file("TRAVEK.DAT", "TRAVEK");
    ASSERT_EQ(scores.status, 0) << scores.text;
    auto rows = exported_rows(scores.text);
    ASSERT_EQ(rows.size(), 1u) << "the score file holds one record";
    ASSERT_GE(rows[0].size(), 20u);
    for (size_t i = 0; i < 10; ++i) {
        int32_t score = std::atoi(rows[0][10 + i].c_str());
        EXPECT_GE(score, ledger.scores[i]) << "an acknowledged score is lost at place " << i + 1;
        if (i > 0) {
            EXPECT_LE(score, std::atoi(rows[0][9 + i].c_str())) << "scores out of order";
        }
    }
}

TEST(CrashConsistency, KilledHostKeepsWholeFilesAndEveryAcknowledgedChange) {
    const int kills = env_int("ZINNOW_CRASH_KILLS", 4);
    const unsigned seed =
        static_cast<unsigned>(env_int("ZINNOW_CRASH_SEED", int(std::random_device{}())));
    std::printf("crash seed %u, %d kills\n", seed, kills);
    std::mt19937 random(seed);

    ServedHost host;
    ASSERT_TRUE(host.add_user("OPERATOR", {"--sysop"}));
    std::vector<std::string> players;
    for (int i = 0; i < PLAYERS; ++i) {
        players.push_back("PLAYER" + std::to_string(i + 1));
        ASSERT_TRUE(host.add_user(players.back()));
    }
    Ledger ledger;
    std::vector<Puzzle> puzzles = read_puzzles(host);
    ASSERT_FALSE(puzzles.empty());
    for (const Puzzle& p : puzzles)
        ledger.present.insert(p.phrase);

    for (int cycle = 1; cycle <= kills; ++cycle) {
        PuzzleBook book;
        std::vector<std::string> deletable;
        for (const Puzzle& p : puzzles) {
            book.add(p.category, p.phrase);
            deletable.push_back(p.phrase);
        }
        ASSERT_TRUE(host.start()) << host.log();
        std::vector<std::thread> clients;
        for (int i = 0; i < SYSOPS; ++i)
            clients.emplace_back(sysop_work, host.link_port(), cycle, unsigned(random()), deletable,
                                 std::ref(ledger));
        for (const std::string& user : players)
            clients.emplace_back(player_work, host.link_port(), user, std::cref(book),
                                 std::ref(ledger));
        std::this_thread::sleep_for(std::chrono::milliseconds(400 + random() % 1600));
        host.kill_hard();
        for (std::thread& t : clients)
            t.join();
        check_files(host, ledger, puzzles);
        if (HasFatalFailure()) return;
        std::printf("kill %d: %zu puzzles, %d changes and %d games acknowledged so far\n", cycle,
                    puzzles.size(), ledger.changes, ledger.games);
    }
    std::lock_guard lock(ledger.mutex);
    EXPECT_GT(ledger.changes, 0) << "no change was acknowledged: the test proved nothing";
    EXPECT_GT(ledger.games, 0) << "no game was finished: the test proved nothing";
    EXPECT_GT(ledger.scores[0], 0) << "no score reached the list: the test proved nothing";
}

} // namespace
} // namespace bbs::proof
