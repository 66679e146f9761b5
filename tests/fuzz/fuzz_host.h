// The in-process test host shared by the module's fuzz targets: set up once per fuzzing
// process with the shipped message files and part of the shipped puzzle list, and the
// module linked in. Its data directory is in memory (/dev/shm) when it can be.
//
// A sysop input may add or delete puzzles and a finished game may write the high scores. After
// an input that wrote to a data file (the count of rows the host's connection changed tells),
// the rows it wrote (SQLite's update hook names them) are copied back from a copy taken when the
// host started (a few hundred rows), and the module's view of the files (the puzzle count, its
// copy of the high scores) and its random-number generator are set back as well, so that every
// input starts from the same files and the same module state: a crash replays from its input
// alone, and the puzzle list cannot grow until listing it is all an input does. With
// ZINNOW_FUZZ_FRESH set, such an input is followed by a whole new host from the pristine files
// instead (the slower way, kept to check a replay against); with ZINNOW_FUZZ_CHECK set, every
// input is followed by a comparison of each file with its start. The puzzle list is cut to two
// listing batches, since listing all of it was most of what an input cost.
//
// The host is alone on its data files, so it opens them in SQLite's exclusive locking mode, as a
// host may that shares its files with no other process: a read then takes no file locks and
// the log's index lives in the heap (those locks and the shared memory were a sixth of what a
// client input cost). The copy and the putting back go through the host's own connection, since
// no second one could read the files then.
//
// The host's log is not kept (a long run would pile it up); a start-up that fails ends the
// process, since no input could then reach the module.
#pragma once
#include "bbscore/datafile.h"
#include "engine/module_state.h"
#include "engine/rng.h"
#include "testhost/test_host.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

extern "C" void _INIT__ZINNOW();

// AddressSanitizer records 30 frames of the stack at every allocation and free by default; an
// input allocates thousands of times, and those unwinds were a tenth of its time. Eight frames
// still show where a block came from (ASAN_OPTIONS=malloc_context_size=30 for more).
//
// Freed blocks wait in a quarantine of 16 MB instead of 256 before they are handed out again:
// an input frees 15 to 35 KB, so a use after free is still caught for the next few hundred
// inputs, and new blocks come from memory still in the cache instead of from a heap of 400 MB
// that was full after a few seconds of a run.
extern "C" const char* __asan_default_options() {
    return "malloc_context_size=8:quarantine_size_mb=16";
}

namespace bbs::fuzz {

// Rows of about 50 bytes: the sysop's listing of them takes two batches (145 rows, then 25).
constexpr size_t FUZZ_PUZZLES = 170;

class FuzzHost {
  public:
    static FuzzHost& instance() {
        static FuzzHost* made = new FuzzHost(); // lives until the process ends
        return *made;
    }

    bbs::test::TestHost& host() { return *host_; }

    // A new host from the pristine files, as at the start. After the start points are recorded,
    // so that the data files prepare their statements during inputs again, where the fuzzer
    // sees those paths.
    void renew() { restart(); }

    // Each input leaves the heap with as many blocks as it found: libFuzzer reruns an input that
    // ends with more, under a leak check that scans the whole heap (those were a third of the
    // client target's time), and after a thousand of them stops checking for leaks at all. The
    // data files' open walks and bound keys are what an input would otherwise leave. Then the
    // files and the module state go back to where the host started (or, with
    // ZINNOW_FUZZ_FRESH, a new host when the input wrote to a data file).
    // The input's end: the channel hangs up, which must free it (else the process aborts, a
    // finding), what it received is dropped (it would be freed by the next input), then
    // after_input().
    void hang_up(int16_t channel) {
        host_->hang_up(channel);
        if (host_->runtime().channel_open(channel) || host_->runtime().active_channels() != 0)
            std::abort();
        host_->forget(channel);
        after_input();
    }

    void after_input() {
        settle_data_files();
        bool wrote = false;
        for (Watch& watch : watches_)
            if (changes(watch) != watch.version) {
                wrote = true;
                if (!fresh_) restore(watch);
            }
        if (wrote && fresh_) {
            restart();
            return;
        }
        if (check_)
            for (const Watch& watch : watches_)
                check_restored(watch);
        restore_module_state();
    }

  private:
    struct Watch {
        sqlite3* db = nullptr; // the host's, with the rows as the host started in "start"
        long long version = 0; // rows the connection has changed
        std::vector<sqlite3_stmt*> restore_steps;
        std::vector<sqlite3_stmt*> row_steps; // ROW_STEPS, for one position
        std::vector<sqlite3_int64> changed;   // positions of the rows written since the start
        bool other_table = false;             // a write to a table other than the records
        bool restoring = false;               // the writes of restore() are not the input's
    };

    FuzzHost() {
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&on_open));
        // Every write the module commits is synced, which on a disk costs more than the input.
        if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0)
            setenv("TMPDIR", "/dev/shm", 1);
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zinnow-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) fail("cannot make " + pattern);
        pristine_ = pattern;
        {
            bbs::test::TestHost maker;
            std::string error;
            if (!maker.install_travek(&error)) fail(error);
            std::filesystem::remove(maker.data_dir() / "TRAVEKPZ.DAT");
            if (!maker.create_data_file("TRAVEKPZ.DAT", "TRAVEKPZ.layout", longest_puzzles(),
                                        &error))
                fail(error);
            for (const auto& entry : std::filesystem::directory_iterator(maker.data_dir()))
                std::filesystem::copy_file(entry.path(), pristine_ / entry.path().filename());
        }
        restart();
        std::atexit([] { instance().remove_files(); });
    }

    [[noreturn]] static void fail(const std::string& why) {
        std::fprintf(stderr, "fuzz host: %s\n", why.c_str());
        std::abort();
    }

    // The FUZZ_PUZZLES puzzles of the shipped list with the longest phrases (the fewest rows
    // that fill more than one listing batch), numbered anew, in the list's text form, and one
    // whose phrase the seeds name. Every input starts from these files, and the client selects
    // a puzzle to change or delete by its whole phrase, which the fuzzer cannot guess for a
    // shipped one (the comparison is SQLite's, without hooks); runs whose files kept what
    // earlier inputs added had their own short phrases for that.
    static std::string longest_puzzles() {
        std::ifstream in(bbs::test::TestHost::source_dir() / "data" / "puzzles.txt");
        std::vector<std::pair<size_t, std::string>> puzzles; // phrase length, the rest of the row
        std::string line;
        while (std::getline(in, line)) {
            size_t number_end = line.find('\t');
            if (line.empty() || line[0] == '#' || number_end == std::string::npos) continue;
            size_t phrase_end = line.find('\t', number_end + 1);
            puzzles.emplace_back(phrase_end - number_end - 1, line.substr(number_end));
        }
        if (puzzles.size() < FUZZ_PUZZLES) fail("data/puzzles.txt has too few puzzles");
        std::stable_sort(puzzles.begin(), puzzles.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::string rows;
        for (size_t n = 0; n < FUZZ_PUZZLES; ++n)
            rows += std::to_string(n + 1) + puzzles[n].second + "\n";
        rows += std::to_string(FUZZ_PUZZLES + 1) + "\tHOLE IN ONE\tSPORTS\t0\t0\t0\t0\n";
        return rows;
    }

    // Every connection SQLite opens passes here; those of the host's start-up to its data files
    // are made exclusive before their first read and kept to be watched.
    static int on_open(sqlite3* db, char**, const sqlite3_api_routines*) {
        FuzzHost* self = starting_;
        const char* file = sqlite3_db_filename(db, "main");
        if (self == nullptr || file == nullptr || std::filesystem::path(file).extension() != ".DAT")
            return SQLITE_OK;
        if (!exec(db, "PRAGMA locking_mode = EXCLUSIVE"))
            fail(std::string("cannot lock ") + file + ": " + sqlite3_errmsg(db));
        self->opened_.push_back(db);
        return SQLITE_OK;
    }

    void restart() {
        unwatch();
        host_.reset(); // one test host at a time: the old one goes first
        bbs::test::TestHostOptions options;
        options.channels = 2;
        host_ = std::make_unique<bbs::test::TestHost>(options);
        for (const auto& entry : std::filesystem::directory_iterator(pristine_))
            std::filesystem::copy_file(entry.path(), host_->data_dir() / entry.path().filename());
        std::string error;
        starting_ = this;
        bool loaded = host_->load_linked(_INIT__ZINNOW, &error);
        starting_ = nullptr;
        if (!loaded) fail(error);
        set_log_sink([](LogLevel, std::string_view) {});
        set_format_warning_sink([](const char*) {});
        for (sqlite3* db : opened_)
            watch(db);
        opened_.clear();
        start_puzzle_count_ = puzzle_count;
        if (score_table != nullptr) std::memcpy(&start_scores_, score_table, sizeof start_scores_);
        start_rng_ = rng_state();
    }

    // The module-wide state an input can change, as it was when the host started; the rest
    // (options, files, messages) is set at start-up and only read afterwards.
    void restore_module_state() {
        puzzle_count = start_puzzle_count_;
        if (score_table != nullptr) std::memcpy(score_table, &start_scores_, sizeof start_scores_);
        set_rng_state(start_rng_);
    }

    // Only the rows that differ, rather than with SQLite's backup, which would count as a change
    // of the schema and make the host prepare every statement of the file again. Positions are
    // never reused, so a row added since the start lies past the last one of the start.
    static constexpr const char* RESTORE_STEPS[] = {
        "BEGIN",
        "DELETE FROM records WHERE position > (SELECT coalesce(max(position), 0) FROM "
        "start.records)",
        "INSERT OR REPLACE INTO records SELECT * FROM start.records AS s WHERE NOT EXISTS "
        "(SELECT 1 FROM records AS r WHERE r.position = s.position AND r.data = s.data)",
        "UPDATE sqlite_sequence SET seq = (SELECT seq FROM start.sequence AS s WHERE s.name = "
        "sqlite_sequence.name) WHERE seq IS NOT (SELECT seq FROM start.sequence AS s WHERE "
        "s.name = sqlite_sequence.name)",
        "COMMIT",
    };
    // The steps a putting back of single rows shares with the whole one.
    static constexpr size_t BEGIN_STEP = 0, SEQUENCE_STEP = 3, COMMIT_STEP = 4;
    static_assert(std::size(RESTORE_STEPS) == COMMIT_STEP + 1);

    // Only the rows the input wrote, as SQLite's update hook named them; comparing every row
    // with its copy was a fifth of what a client input cost. The sequence goes back as well
    // (SQLite names no write to it). A write to another table puts back every row instead.
    static constexpr const char* ROW_STEPS[] = {
        "DELETE FROM records WHERE position = ?1",
        "INSERT INTO records SELECT * FROM start.records WHERE position = ?1",
    };

    void restore(Watch& w) {
        w.restoring = true;
        if (w.other_table || w.changed.empty()) { // empty: written unseen, as a truncation is
            for (sqlite3_stmt* step : w.restore_steps)
                run_step(w, step);
        } else {
            run_step(w, w.restore_steps[BEGIN_STEP]);
            for (sqlite3_int64 position : w.changed)
                for (sqlite3_stmt* step : w.row_steps) {
                    sqlite3_bind_int64(step, 1, position);
                    run_step(w, step);
                }
            run_step(w, w.restore_steps[SEQUENCE_STEP]);
            run_step(w, w.restore_steps[COMMIT_STEP]);
        }
        w.restoring = false;
        w.changed.clear();
        w.other_table = false;
        w.version = changes(w);
    }

    void run_step(const Watch& w, sqlite3_stmt* step) {
        int status = sqlite3_step(step);
        sqlite3_reset(step);
        if (status != SQLITE_DONE)
            fail(std::string("cannot restore a data file: ") + sqlite3_errmsg(w.db));
    }

    static void on_write(void* watch, int, const char* database, const char* table,
                         sqlite3_int64 row) {
        auto& w = *static_cast<Watch*>(watch);
        if (w.restoring || std::strcmp(database, "main") != 0) return;
        if (std::strcmp(table, "records") == 0)
            w.changed.push_back(row);
        else
            w.other_table = true;
    }

    // With ZINNOW_FUZZ_CHECK set: the rows and the sequence equal those of the start, else abort.
    static void check_restored(const Watch& w) {
        static constexpr const char* DIFFERENCES =
            "SELECT (SELECT count(*) FROM (SELECT * FROM main.records EXCEPT SELECT * FROM "
            "start.records)) + (SELECT count(*) FROM (SELECT * FROM start.records EXCEPT SELECT * "
            "FROM main.records)) + (SELECT count(*) FROM (SELECT * FROM main.sqlite_sequence "
            "EXCEPT SELECT * FROM start.sequence))";
        long long differences = -1;
        auto read = [](void* out, int, char** values, char**) {
            *static_cast<long long*>(out) = values[0] != nullptr ? std::atoll(values[0]) : -1;
            return 0;
        };
        if (sqlite3_exec(w.db, DIFFERENCES, read, &differences, nullptr) != SQLITE_OK ||
            differences != 0)
            fail(std::string("a data file differs from its start: ") +
                 sqlite3_db_filename(w.db, "main"));
    }

    static bool exec(sqlite3* db, const char* sql) {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    // The start rows go into an attached database of the host's connection: attaching one, unlike
    // a temporary table, leaves the host's prepared statements valid.
    void watch(sqlite3* db) {
        Watch w;
        w.db = db;
        watches_.push_back(w); // its statements are finalized by unwatch() whatever fails below
        Watch& made = watches_.back();
        std::string file = sqlite3_db_filename(db, "main");
        // The copy is found by position, as the file is (a copy made by CREATE TABLE AS has no
        // key of its own).
        if (!exec(db, "ATTACH ':memory:' AS start; CREATE TABLE start.records AS SELECT * FROM "
                      "records; CREATE UNIQUE INDEX start.by_position ON records (position); "
                      "CREATE TABLE start.sequence AS SELECT * FROM sqlite_sequence"))
            fail("cannot watch " + file + ": " + sqlite3_errmsg(db));
        auto prepare = [&](const char* sql, std::vector<sqlite3_stmt*>& steps) {
            sqlite3_stmt* step = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &step, nullptr) != SQLITE_OK)
                fail("cannot watch " + file + ": " + sqlite3_errmsg(db));
            steps.push_back(step);
        };
        for (const char* sql : RESTORE_STEPS)
            prepare(sql, made.restore_steps);
        for (const char* sql : ROW_STEPS)
            prepare(sql, made.row_steps);
        made.changed.reserve(64); // an input's writes then allocate nothing
        made.version = changes(made);
        sqlite3_update_hook(db, on_write, &made);
    }

    static long long changes(const Watch& w) { return sqlite3_total_changes64(w.db); }

    // Before the host closes its connections: a statement left open would keep one open.
    void unwatch() {
        for (Watch& w : watches_) {
            sqlite3_update_hook(w.db, nullptr, nullptr);
            for (sqlite3_stmt* step : w.restore_steps)
                sqlite3_finalize(step);
            for (sqlite3_stmt* step : w.row_steps)
                sqlite3_finalize(step);
        }
        watches_.clear();
    }

    void remove_files() {
        unwatch();
        std::error_code ignored;
        if (host_) std::filesystem::remove_all(host_->data_dir(), ignored);
        std::filesystem::remove_all(pristine_, ignored);
    }

    const bool fresh_ = std::getenv("ZINNOW_FUZZ_FRESH") != nullptr;
    const bool check_ = std::getenv("ZINNOW_FUZZ_CHECK") != nullptr;
    std::filesystem::path pristine_;
    std::unique_ptr<bbs::test::TestHost> host_;
    std::deque<Watch> watches_;                  // the update hooks hold their addresses
    std::vector<sqlite3*> opened_;               // by the host's start-up under way
    static inline FuzzHost* starting_ = nullptr; // set while the host starts
    int32_t start_puzzle_count_ = 0;
    ScoreTable start_scores_{};
    RngState start_rng_{};
};

} // namespace bbs::fuzz
