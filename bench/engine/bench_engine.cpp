// One complete game through the engine on a 10,000-puzzle file, measured against the baseline
// of a single puzzle read from the same file in the same run.
#include "engine/board.h"
#include "engine/module_state.h"
#include "engine/player.h"
#include "engine/puzzle.h"
#include "engine/scores.h"
#include "engine/wheel.h"
#include "testhost/test_host.h"

#include "bbscore/bbscore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" void _INIT__ZINNOW();

namespace {

using bbs::test::TestHost;

constexpr int PUZZLES = 10000;
constexpr const char* CONSONANTS = "TNSRLDHCMPGBFYWKVXZJQ";
constexpr const char* VOWELS = "EAOIU";
const char* const WORDS[] = {"APPLE",  "BRIGHT", "CASTLE", "DANCING", "EVENING", "FOREST",
                             "GOLDEN", "HARBOR", "ISLAND", "JOURNEY", "KITCHEN", "LANTERN",
                             "MEADOW", "NORTH",  "OCEAN",  "PILLOW",  "QUIET",   "RIVER",
                             "SILVER", "TOWER",  "UNDER",  "VALLEY",  "WINTER",  "YELLOW"};
constexpr int WORD_COUNT = sizeof WORDS / sizeof WORDS[0];

// Three lines per puzzle, distinct by their number; breaks in entries 1 and 2.
std::string puzzle_rows() {
    std::string rows;
    for (int n = 1; n <= PUZZLES; ++n) {
        const std::string one = WORDS[n % WORD_COUNT];
        const std::string two = WORDS[(n / WORD_COUNT) % WORD_COUNT];
        const std::string three = "NO " + std::to_string(n);
        rows += std::to_string(n) + "\t" + one + " " + two + " " + three + "\tBENCH\t" +
                std::to_string(one.size()) + "\t" + std::to_string(one.size() + 1 + two.size()) +
                "\t0\t0\n";
    }
    return rows;
}

// The host and the module for the whole run (one test host per process).
TestHost& host() {
    static std::unique_ptr<TestHost> instance = [] {
        setenv("ZINNOW_SOURCE_DIR", ZINNOW_BENCH_SOURCE_DIR, 0);
        auto h = std::make_unique<TestHost>();
        std::string error;
        if (!h->create_data_file("TRAVEKPZ.DAT", "TRAVEKPZ.layout", puzzle_rows(), &error) ||
            !h->install_travek(&error) || !h->load_linked(_INIT__ZINNOW, &error)) {
            std::fprintf(stderr, "bench_engine: %s\n", error.c_str());
            std::exit(1);
        }
        const int16_t ch = h->open_client(TestHost::player("BENCH"));
        h->serve(ch);
        current_player = player_of(ch);
        use_messages(message_file);
        return h;
    }();
    return *instance;
}

// Calls consonants after each spin until none is hidden, buys the vowels it can afford, and
// solves. The calls are those of the desktop client's commands.
void play_round() {
    PlayerRecord& p = *current_player;
    for (const char* c = CONSONANTS; *c != '\0' && !only_vowels_left(); ++c) {
        do
            spin_wheel();
        while (p.spin_value == 0);
        mark_letter_used(*c);
        const int16_t places = count_letters(COUNT_MATCH, *c);
        if (places > 0)
            add_points(true, places * p.spin_value);
        else
            charge_points(miss_penalty);
        p.spin_value = 0;
    }
    for (const char* v = VOWELS; *v != '\0' && vowel_cost <= p.round_score; ++v)
        if (charge_points(vowel_cost)) mark_letter_used(*v);
    char answer[PHRASE_SIZE];
    std::memcpy(answer, p.puzzle.phrase, sizeof answer);
    for (char& c : answer)
        if (c == '\t') c = ' ';
    solve_puzzle(answer);
    clear_output();
}

void play_game() {
    new_game();
    while (true) {
        play_round();
        current_player->flags &= static_cast<uint16_t>(~PF_ROUND_OVER);
        if (new_round() != ROUND_STARTED) break;
    }
    enter_high_score();
    clear_output();
}

void BM_PuzzleRead(benchmark::State& state) {
    host();
    int32_t n = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_puzzle(&n, 0));
        n = n % PUZZLES + 1;
    }
}
BENCHMARK(BM_PuzzleRead);

void BM_WholeGame(benchmark::State& state) {
    host();
    for (auto _ : state)
        play_game();
    state.counters["rounds"] = rounds_per_game;
    state.counters["puzzles"] = puzzle_count;
}
BENCHMARK(BM_WholeGame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
