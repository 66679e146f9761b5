// The in-process test host shared by the module's fuzz targets: set up once per fuzzing
// process with the shipped message files and part of the shipped puzzle list, and the
// module linked in. Its data directory is in memory (/dev/shm) when it can be.
//
// A sysop input may add or delete puzzles and a finished game may write the high scores, so a
// run wanders through files earlier inputs changed. With ZINNOW_FUZZ_FRESH set, an input that
// wrote to a data file is followed by a new host from the pristine copy, so that every input
// starts from the same files and a crash replays from its input alone; that halves the
// executions a second (one input in ten to twenty writes, and a new host costs a leak check),
// so it is for replaying, not the default. The puzzle list is cut to two listing batches,
// since listing all of it was most of what an input cost.
//
// The host's log is not kept (a long run would pile it up); a start-up that fails ends the
// process, since no input could then reach the module.
#pragma once
#include "bbscore/datafile.h"
#include "testhost/test_host.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

extern "C" void _INIT__ZINNOW();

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

    // Each input leaves the heap with as many blocks as it found: libFuzzer reruns an input that
    // ends with more, under a leak check that scans the whole heap (those were a third of the
    // client target's time), and after a thousand of them stops checking for leaks at all. The
    // data files' open walks and bound keys are what an input would otherwise leave. With
    // ZINNOW_FUZZ_FRESH: a new host when the input wrote to a data file (one PRAGMA data_version
    // per file tells).
    void after_input() {
        settle_data_files();
        if (!fresh_) return;
        for (Watch& watch : watches_)
            if (data_version(watch) != watch.version) {
                restart();
                return;
            }
    }

  private:
    struct Watch {
        sqlite3* db = nullptr;
        sqlite3_stmt* version_query = nullptr;
        long long version = 0;
    };

    FuzzHost() {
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
    // that fill more than one listing batch), numbered anew, in the list's text form.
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
        return rows;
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
        if (!host_->load_linked(_INIT__ZINNOW, &error)) fail(error);
        set_log_sink([](LogLevel, std::string_view) {});
        set_format_warning_sink([](const char*) {});
        if (!fresh_) return;
        for (const auto& entry : std::filesystem::directory_iterator(host_->data_dir()))
            if (entry.path().extension() == ".DAT") watch(entry.path());
    }

    void watch(const std::filesystem::path& file) {
        Watch w;
        if (sqlite3_open_v2(file.c_str(), &w.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(w.db, "PRAGMA data_version", -1, &w.version_query, nullptr) !=
                SQLITE_OK)
            fail("cannot watch " + file.string());
        w.version = data_version(w);
        watches_.push_back(w);
    }

    static long long data_version(Watch& w) {
        long long version = -1;
        if (sqlite3_step(w.version_query) == SQLITE_ROW)
            version = sqlite3_column_int64(w.version_query, 0);
        sqlite3_reset(w.version_query); // holds no read transaction between inputs
        return version;
    }

    void unwatch() {
        for (Watch& w : watches_) {
            sqlite3_finalize(w.version_query);
            sqlite3_close(w.db);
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
    std::filesystem::path pristine_;
    std::unique_ptr<bbs::test::TestHost> host_;
    std::vector<Watch> watches_;
};

} // namespace bbs::fuzz
