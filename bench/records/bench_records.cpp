// The record manager's point reads and key walk against the same queries on the SQLite C API,
// measured in one run, the module's start-up count over a million puzzles and the damage check
// that opening the file runs first.
//
// At the end the speed of each manager benchmark is printed as a share of its direct
// counterpart's (goal: 0.8 or more), and the count's time against its goal of 2 s. The direct
// walk is one ordered statement that yields what the manager's walk yields, each record's
// position and bytes; DirectDataWalkKey0 leaves the positions out, to show what they cost in
// SQLite itself, and DirectStepsKey0 issues the module's step-and-read queries one by one, as a
// record manager without a held walk would.
#include "bbscore/bbscore.h"
#include "records/record_store.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int32_t PUZZLES = 1000000;
constexpr int16_t LENGTH = 109;

// The phrase of puzzle n: distinct, and in an order unrelated to the numbers.
std::string phrase_of(int32_t n) {
    uint32_t x = static_cast<uint32_t>(n) * 2654435761u;
    std::string text = "PUZZLE ";
    for (int i = 0; i < 8; ++i, x >>= 4)
        text += static_cast<char>('A' + (x & 15));
    return text + " " + std::to_string(n);
}

// The benchmark file, made once per run in a scratch directory.
struct BenchFile {
    std::filesystem::path dir;
    std::string path;
    DataFile* file = nullptr;
    sqlite3* direct = nullptr;

    BenchFile() {
        char pattern[] = "/tmp/bench_records_XXXXXX";
        dir = mkdtemp(pattern);
        path = (dir / "BENCH.DAT").string();
        records::FileDefinition definition{
            LENGTH, {{0, 4, records::KeyKind::int32}, {4, 76, records::KeyKind::text}}};
        std::string error;
        if (!records::RecordStore::create(path, definition, error)) std::abort();
        set_data_directory(dir.c_str());
        file = open_data_file("BENCH.DAT", LENGTH);
        if (file == nullptr) std::abort();
        std::printf("making %d puzzles in %s ...\n", PUZZLES, path.c_str());
        begin_file_transaction();
        char record[LENGTH];
        for (int32_t n = 1; n <= PUZZLES; ++n) {
            std::memset(record, 0, sizeof record);
            std::memcpy(record, &n, 4);
            std::string phrase = phrase_of(n);
            std::memcpy(record + 4, phrase.data(), phrase.size());
            std::memcpy(record + 80, "BENCH", 5);
            insert_record(record);
        }
        end_file_transaction();
        // Opened afresh, as the module finds it at start-up: the last close has moved the
        // write-ahead log into the file, so the first benchmark does not wait on that work.
        close_data_file(file);
        file = open_data_file("BENCH.DAT", LENGTH);
        if (file == nullptr) std::abort();
        // The direct side is opened as the record manager opens its files: one thread, no
        // connection mutex, so the two differ only in what the manager does on top.
        sqlite3_open_v2(path.c_str(), &direct, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    ~BenchFile() {
        sqlite3_close(direct);
        close_all_data_files();
        std::filesystem::remove_all(dir);
    }
};

BenchFile& bench_file() {
    static BenchFile file;
    return file;
}

sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(bench_file().direct, sql, -1, &statement, nullptr) != SQLITE_OK)
        std::abort();
    return statement;
}

// Random keys of existing puzzles, the same sequence for every benchmark. Few enough that
// their pages stay in SQLite's default page cache: the point reads measure the lookup's own
// work, not the kernel's file reads.
std::vector<int32_t> sample_numbers() {
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> pick(1, PUZZLES);
    std::vector<int32_t> numbers(128);
    for (int32_t& n : numbers)
        n = pick(random);
    return numbers;
}

void ManagerKey0(benchmark::State& state) {
    use_data_file(bench_file().file);
    std::vector<int32_t> numbers = sample_numbers();
    char record[LENGTH];
    size_t i = 0;
    for (auto _ : state) {
        int32_t n = numbers[i++ % numbers.size()];
        if (!read_by_key(record, &n, 0, GET_EQUAL, 0)) state.SkipWithError("not found");
        benchmark::DoNotOptimize(record);
    }
}

void DirectKey0(benchmark::State& state) {
    sqlite3_stmt* statement = prepare("SELECT data FROM records WHERE k0 = ?1");
    std::vector<int32_t> numbers = sample_numbers();
    char record[LENGTH];
    size_t i = 0;
    for (auto _ : state) {
        sqlite3_bind_int64(statement, 1, numbers[i++ % numbers.size()]);
        if (sqlite3_step(statement) != SQLITE_ROW) state.SkipWithError("not found");
        std::memcpy(record, sqlite3_column_blob(statement, 0), LENGTH);
        sqlite3_reset(statement);
        benchmark::DoNotOptimize(record);
    }
    sqlite3_finalize(statement);
}

std::vector<std::string> sample_phrases() {
    std::vector<std::string> phrases;
    for (int32_t n : sample_numbers())
        phrases.push_back(phrase_of(n));
    return phrases;
}

void ManagerKey1(benchmark::State& state) {
    use_data_file(bench_file().file);
    std::vector<std::string> phrases = sample_phrases();
    char record[LENGTH];
    size_t i = 0;
    for (auto _ : state) {
        const std::string& phrase = phrases[i++ % phrases.size()];
        if (!read_by_key(record, phrase.c_str(), 1, GET_EQUAL, 0)) state.SkipWithError("not found");
        benchmark::DoNotOptimize(record);
    }
}

void DirectKey1(benchmark::State& state) {
    sqlite3_stmt* statement = prepare("SELECT data FROM records WHERE k1 = ?1");
    std::vector<std::string> phrases = sample_phrases();
    char record[LENGTH];
    size_t i = 0;
    for (auto _ : state) {
        const std::string& phrase = phrases[i++ % phrases.size()];
        sqlite3_bind_blob(statement, 1, phrase.data(), static_cast<int>(phrase.size()),
                          SQLITE_STATIC);
        if (sqlite3_step(statement) != SQLITE_ROW) state.SkipWithError("not found");
        std::memcpy(record, sqlite3_column_blob(statement, 0), LENGTH);
        sqlite3_reset(statement);
        benchmark::DoNotOptimize(record);
    }
    sqlite3_finalize(statement);
}

// The module's start-up count: seek 62, then read_at_position and step 56 per record.
void ManagerWalkKey0(benchmark::State& state) {
    use_data_file(bench_file().file);
    int32_t count = 0;
    for (auto _ : state) {
        count = 0;
        for (bool more = seek_key(nullptr, 0, KEY_FIRST); more; more = step_key(KEY_NEXT)) {
            read_at_position(nullptr, record_position, 0, 0);
            ++count;
        }
        benchmark::DoNotOptimize(record_buffer);
    }
    if (count != PUZZLES) state.SkipWithError("wrong count");
    state.counters["records"] = count;
}

// The direct walk in key order. With positions it yields what step_key and read_at_position
// hand the module, each record's position and bytes; without them it shows what the second
// result column costs SQLite alone.
void direct_walk(benchmark::State& state, bool with_positions) {
    sqlite3_stmt* statement =
        prepare(with_positions ? "SELECT data, position FROM records ORDER BY k0"
                               : "SELECT data FROM records ORDER BY k0");
    char record[LENGTH];
    int64_t position = 0;
    int32_t count = 0;
    for (auto _ : state) {
        count = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::memcpy(record, sqlite3_column_blob(statement, 0), LENGTH);
            if (with_positions) position = sqlite3_column_int64(statement, 1);
            ++count;
        }
        sqlite3_reset(statement);
        benchmark::DoNotOptimize(record);
        benchmark::DoNotOptimize(position);
    }
    sqlite3_finalize(statement);
    if (count != PUZZLES) state.SkipWithError("wrong count");
    state.counters["records"] = count;
}

void DirectWalkKey0(benchmark::State& state) {
    direct_walk(state, true);
}

void DirectDataWalkKey0(benchmark::State& state) {
    direct_walk(state, false);
}

// The module's queries one by one on the C API: a search for the next key, then a read by
// position, for every record.
void DirectStepsKey0(benchmark::State& state) {
    sqlite3_stmt* step = prepare("SELECT position, k0 FROM records WHERE (k0, position) > (?1, ?2) "
                                 "ORDER BY k0, position LIMIT 1");
    sqlite3_stmt* read = prepare("SELECT data FROM records WHERE position = ?1");
    char record[LENGTH];
    int32_t count = 0;
    for (auto _ : state) {
        count = 0;
        int64_t key = INT64_MIN, position = 0;
        for (;;) {
            sqlite3_bind_int64(step, 1, key);
            sqlite3_bind_int64(step, 2, position);
            if (sqlite3_step(step) != SQLITE_ROW) break;
            position = sqlite3_column_int64(step, 0);
            key = sqlite3_column_int64(step, 1);
            sqlite3_reset(step);
            sqlite3_bind_int64(read, 1, position);
            if (sqlite3_step(read) == SQLITE_ROW)
                std::memcpy(record, sqlite3_column_blob(read, 0), LENGTH);
            sqlite3_reset(read);
            ++count;
        }
        sqlite3_reset(step);
        benchmark::DoNotOptimize(record);
    }
    sqlite3_finalize(step);
    sqlite3_finalize(read);
    if (count != PUZZLES) state.SkipWithError("wrong count");
    state.counters["records"] = count;
}

// What opening a data file adds to the start-up to find damage: SQLite's quick check and a
// count of each index, against the file as the count above finds it.
void StartupCheck(benchmark::State& state) {
    std::string error;
    auto store = records::RecordStore::open(bench_file().path, error, true);
    if (store == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        std::string damage = store->damage();
        if (!damage.empty()) state.SkipWithError(damage.c_str());
    }
}

BENCHMARK(ManagerKey0);
BENCHMARK(DirectKey0);
BENCHMARK(ManagerKey1);
BENCHMARK(DirectKey1);
BENCHMARK(ManagerWalkKey0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DirectWalkKey0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DirectDataWalkKey0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DirectStepsKey0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StartupCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps each benchmark's time per iteration (in seconds) for the summary: the median when it
// was repeated (--benchmark_repetitions), else its one run.
class Summary : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate ? !median : run.iterations <= 0) continue;
            const std::string& name = run.run_name.function_name;
            if (!median && medians.count(name) != 0) continue;
            seconds[name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (median) medians.insert(name);
        }
    }
    std::map<std::string, double> seconds;
    std::set<std::string> medians;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench_file();
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    std::printf("\nspeed of the record manager as a share of direct SQLite (goal >= 0.80):\n");
    for (const char* what : {"Key0", "Key1", "WalkKey0"}) {
        double manager = summary.seconds["Manager" + std::string(what)];
        double direct = summary.seconds["Direct" + std::string(what)];
        if (manager > 0 && direct > 0)
            std::printf("  %-9s %.2f%s\n", what, direct / manager,
                        direct / manager >= 0.8 ? "" : "  (below the goal)");
    }
    double steps = summary.seconds["DirectStepsKey0"], walk = summary.seconds["ManagerWalkKey0"];
    double data_only = summary.seconds["DirectDataWalkKey0"];
    if (data_only > 0 && walk > 0)
        std::printf("  the walk against a direct walk without positions: %.2f\n", data_only / walk);
    if (steps > 0 && walk > 0)
        std::printf("  the walk against the module's queries one by one: %.2f\n", steps / walk);
    double count = summary.seconds["ManagerWalkKey0"];
    if (count > 0)
        std::printf("start-up count of %d puzzles: %.3f s (goal < 2 s)%s\n", PUZZLES, count,
                    count < 2.0 ? "" : "  (above the goal)");
    double check = summary.seconds["StartupCheck"];
    if (check > 0 && count > 0)
        std::printf("start-up damage check of %d puzzles: %.3f s; count and check %.3f s (goal "
                    "< 1 s)%s\n",
                    PUZZLES, check, count + check, count + check < 1.0 ? "" : "  (above the goal)");
    benchmark::Shutdown();
    return 0;
}
