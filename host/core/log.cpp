// The host's log: one line per event, to stderr unless the host names another sink.
#include "core/core_state.h"

#include <cstdio>
#include <utility>

namespace bbs {
namespace {

std::function<void(LogLevel, std::string_view)> log_sink;
LogLevel minimum_level = LogLevel::info;

const char* level_name(LogLevel level) {
    static const char* const names[] = {"debug", "info", "warning", "error"};
    return names[static_cast<int>(level)];
}

} // namespace

void core::HostRuntime::set_log_sink(std::function<void(LogLevel, std::string_view)> sink) {
    log_sink = std::move(sink);
}

void core::HostRuntime::set_log_level(LogLevel minimum) {
    minimum_level = minimum;
}

void core::HostRuntime::log_line(LogLevel level, std::string_view text) {
    if (level < minimum_level) return;
    if (log_sink) {
        log_sink(level, text);
        return;
    }
    std::fprintf(stderr, "%s: %.*s\n", level_name(level), static_cast<int>(text.size()),
                 text.data());
}

} // namespace bbs
