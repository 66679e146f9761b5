// A module's internal error reports and the preparation of paged text.
#include "bbscore/output.h"
#include "bbscore/users.h"
#include "core/core_state.h"

#include <cstring>
#include <string>

// Logs a module's error text, cut to MAX_REPORT_TEXT, and keeps it as the current channel's last
// report; separately, it makes sure that paged text ends inside its buffer.
void report_to_host(const char* text) {
    std::string report(text != nullptr ? text : "");
    if (report.size() > bbs::core::MAX_REPORT_TEXT) report.resize(bbs::core::MAX_REPORT_TEXT);
    bbs::log_line(bbs::LogLevel::error, "module error: " + report);
    bbs::core::Channel* c = bbs::core::channel_at(current_channel);
    if (c != nullptr) c->last_report = std::move(report);
}

void prepare_page_text(char* text, int32_t capacity) {
    if (text == nullptr || capacity <= 0) return;
    auto size = static_cast<size_t>(capacity);
    // strnlen returns size only when the buffer holds no NUL, so shorter text keeps its last
    // character.
    if (strnlen(text, size) == size) text[size - 1] = '\0';
}
