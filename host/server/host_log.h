// The host's log as bbshost writes it: time-stamped lines on standard error and, once the host
// has started, in the configured log file too.
//
// Lines logged before the file is opened are kept and written to it first, so the file holds
// the whole start-up; nothing is written to it when the start-up fails.
#pragma once
#include "core/runtime.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace bbs::server {

// Routes the host's log here. Call once, early.
void install_host_log();
// Opens (appends to) the log file. False with the reason.
bool open_log_file(const std::filesystem::path& file, std::string& error);
// Opens the log file again under its name, for a rotation that renamed it. False with the
// reason; the old file then stays in use.
bool reopen_log_file(std::string& error);
void close_log_file();

// Text from outside made safe for one log line: control bytes and bytes from 0x7F up become
// '?', so that a user ID or a terminal type can never forge a line of its own.
std::string log_safe(std::string_view text);

// Keeps lines that a peer can cause at will from flooding the log. The first line of a reason
// from an address is written at once; more of the same within the period are only counted,
// and one line at the period's end says how many. A flood thus costs at most two lines a
// period for each reason and address, and at most max_keys addresses are told apart: the rest
// are counted together as "other addresses", so that many addresses cannot flood it either.
class RepeatLimiter {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Writer = std::function<void(LogLevel, const std::string&)>;

    RepeatLimiter(std::chrono::seconds period, Clock clock, Writer write,
                  size_t max_keys = DEFAULT_MAX_KEYS);

    // reason names what is counted, as a plural ("connections refused (per-address limit)").
    void log(LogLevel level, std::string_view reason, std::string_view address,
             std::string_view line);
    // Writes the counts of the periods that have ended, or of all (at the end). Call it now
    // and then.
    void flush(bool everything = false);
    size_t keys() const { return entries_.size(); }

    static constexpr size_t DEFAULT_MAX_KEYS = 1000;

  private:
    struct Entry {
        std::chrono::steady_clock::time_point start;
        LogLevel level = LogLevel::info;
        long long held = 0; // counted, not written
    };
    using Key = std::pair<std::string, std::string>; // reason, address
    void summarise(const Key& key, const Entry& entry, std::chrono::steady_clock::time_point now);

    std::chrono::seconds period_;
    Clock clock_;
    Writer write_;
    size_t max_keys_;
    std::map<Key, Entry> entries_;
};

// The host's own RepeatLimiter (one minute, the steady clock) in front of log_line.
void log_repeated(LogLevel level, std::string_view reason, std::string_view address,
                  std::string_view line);
// Writes the host limiter's counts of ended periods (or of all, at shutdown); the server calls
// it on a timer.
void flush_repeated(bool everything = false);

} // namespace bbs::server
