// The host's log as bbshost writes it (see host_log.h).
#include "server/host_log.h"

#include "core/runtime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace bbs::server {
namespace {

// Stamps log lines, writes them to standard error and to the log file, and folds repeated ones
// into counts. install_host_log() makes write_line() the sink; until open_log_file() succeeds,
// lines gather in early_lines, which it then writes out. RepeatLimiter stands in front of this:
// log_repeated() hands a line to the host's single limiter, which either counts it or passes it to
// log_line(). Counts whose period has ended come out with the next such line or with
// flush_repeated().
constexpr size_t MAX_EARLY_LINES = 1000;

// Takes the address's place in a key once the map is full, so the map can pass max_keys_ by one
// entry for each reason.
constexpr const char* OTHER_ADDRESSES = "other addresses";

std::FILE* log_file = nullptr;
std::filesystem::path log_path;
std::vector<std::string> early_lines;

std::string stamp() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

// The level is the index into names, so LogLevel must keep these four values in this order, from
// 0.
void write_line(LogLevel level, std::string_view text) {
    static const char* const names[] = {"debug", "info", "warning", "error"};
    std::string line = stamp() + " " + names[static_cast<int>(level)] + ": " + std::string(text);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (log_file != nullptr) {
        std::fprintf(log_file, "%s\n", line.c_str());
        // Lines past the limit reach standard error only. After close_log_file() lines gather here
        // again, for the next file opened.
        std::fflush(log_file);
    } else if (early_lines.size() < MAX_EARLY_LINES) {
        early_lines.push_back(std::move(line));
    }
}

} // namespace

void install_host_log() {
    set_log_sink(write_line);
}

bool open_log_file(const std::filesystem::path& file, std::string& error) {
    // The old file is closed before the new one is tried, so a failure leaves no file open; the
    // early lines are then still kept for another attempt.
    close_log_file();
    log_file = std::fopen(file.c_str(), "a");
    if (log_file == nullptr) {
        error = file.string() + ": cannot be opened for writing";
        return false;
    }
    log_path = file;
    for (const std::string& line : early_lines)
        std::fprintf(log_file, "%s\n", line.c_str());
    early_lines.clear();
    std::fflush(log_file);
    return true;
}

bool reopen_log_file(std::string& error) {
    if (log_file == nullptr) return true; // standard error only: nothing to reopen
    // The new file is opened before the old one is closed. Until the swap, lines go on into the
    // renamed file, because an open stream follows the file and not its name.
    std::FILE* fresh = std::fopen(log_path.c_str(), "a");
    if (fresh == nullptr) {
        error = log_path.string() + ": cannot be opened for writing";
        return false;
    }
    std::fclose(log_file);
    log_file = fresh;
    return true;
}

std::string log_safe(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return out;
}

void close_log_file() {
    if (log_file != nullptr) std::fclose(log_file);
    log_file = nullptr;
    log_path.clear();
}

RepeatLimiter::RepeatLimiter(std::chrono::seconds period, Clock clock, Writer write,
                             size_t max_keys)
    : period_(period), clock_(std::move(clock)), write_(std::move(write)), max_keys_(max_keys) {}

void RepeatLimiter::log(LogLevel level, std::string_view reason, std::string_view address,
                        std::string_view line) {
    auto now = clock_();
    Key key{std::string(reason), std::string(address)};
    auto found = entries_.find(key);
    // Only a new key needs room. Ended periods are written out and erased first; if that frees
    // nothing, the line is counted under the shared address instead.
    if (found == entries_.end() && entries_.size() >= max_keys_) {
        flush();
        if (entries_.size() >= max_keys_) {
            key.second = OTHER_ADDRESSES;
            found = entries_.find(key);
        }
    }
    // With a period of 60 s, a line at 0 s is written and those at 10 s and 20 s are counted. One
    // at 70 s first brings out "2 more ... in the last 60 s", then is written itself and starts a
    // new period.
    if (found != entries_.end() && now - found->second.start >= period_) {
        summarise(found->first, found->second, now);
        entries_.erase(found);
        found = entries_.end();
    }
    if (found != entries_.end()) {
        ++found->second.held;
        return;
    }
    entries_.emplace(std::move(key), Entry{now, level, 0});
    write_(level, std::string(line));
}

// With everything set, running periods end as well, so the next line of the same key is written at
// once.
void RepeatLimiter::flush(bool everything) {
    auto now = clock_();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!everything && now - it->second.start < period_) {
            ++it;
            continue;
        }
        summarise(it->first, it->second, now);
        it = entries_.erase(it);
    }
}

// Called while an iterator into entries_ is in use, so the writer must not call back into this
// limiter.
void RepeatLimiter::summarise(const Key& key, const Entry& entry,
                              std::chrono::steady_clock::time_point now) {
    if (entry.held == 0) return;
    // A summary written late (the timer's tick) still speaks of one period at most.
    auto seconds = std::chrono::ceil<std::chrono::seconds>(now - entry.start);
    // Rounded up and kept within bounds: 12.2 s reads as 13, 75 s of a 60 s period as 60, and no
    // time at all as 1.
    seconds = std::clamp(seconds, std::chrono::seconds(1), period_);
    write_(entry.level, std::to_string(entry.held) + " more " + key.first + " from " + key.second +
                            " in the last " + std::to_string(seconds.count()) + " s");
}

namespace {

// Built at the first use. Its destruction writes nothing, so counts still held at the end need
// flush_repeated(true) before then.
RepeatLimiter& host_limiter() {
    static RepeatLimiter limiter(
        std::chrono::seconds(60), [] { return std::chrono::steady_clock::now(); },
        [](LogLevel level, const std::string& line) { log_line(level, line); });
    return limiter;
}

} // namespace

void log_repeated(LogLevel level, std::string_view reason, std::string_view address,
                  std::string_view line) {
    host_limiter().log(level, reason, address, line);
}

void flush_repeated(bool everything) {
    host_limiter().flush(everything);
}

} // namespace bbs::server
