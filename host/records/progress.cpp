// The progress line of the data-file tool.
#include "records/progress.h"

#include <algorithm>
#include <cmath>

namespace records {
namespace {

// Draws a progress line that is written over itself, and words the closing summary. update stores
// the counts and the time, and line works from these stored values alone, while summary reads the
// clock again. drawn_, the width of the text on the terminal, ties drawing to erasing: a shorter
// line is padded up to it, and finish blanks that many columns.
std::string clock_time(double seconds) {
    // Rounded up, so that a fraction of a second left does not show as 0:00. 3725 seconds become
    // 1:02:05.
    auto total = static_cast<int64_t>(std::ceil(seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                      static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(total / 60),
                      static_cast<long long>(total % 60));
    return text;
}

} // namespace

Progress::Progress(std::string what, std::FILE* terminal, Clock clock)
    : what_(std::move(what)), terminal_(terminal),
      clock_(clock ? std::move(clock) : Clock(std::chrono::steady_clock::now)), start_(clock_()),
      now_(start_), drawn_at_(start_) {}

Progress::~Progress() {
    finish();
}

double Progress::elapsed() const {
    return std::chrono::duration<double>(now_ - start_).count();
}

void Progress::update(int64_t count, int64_t done) {
    count_ = count;
    done_ = done;
    now_ = clock_();
    // The counts are stored before this return, so the summary is right even when nothing is
    // drawn.
    if (terminal_ == nullptr || now_ - drawn_at_ < INTERVAL) return;
    drawn_at_ = now_;
    std::string text = line();
    // Blanks over the rest of a longer line before, so that any terminal shows one clean line.
    size_t width = text.size();
    if (width < drawn_) text.append(drawn_ - width, ' ');
    std::fprintf(terminal_, "\r%s", text.c_str());
    std::fflush(terminal_);
    drawn_ = width;
}

std::string Progress::line() const {
    double seconds = elapsed();
    std::string text = what_ + " " + std::to_string(count_) + " records";
    if (seconds > 0) text += ", " + std::to_string(static_cast<int64_t>(count_ / seconds)) + "/s";
    if (total_ > 0 && done_ > 0) {
        double share = std::min(1.0, static_cast<double>(done_) / static_cast<double>(total_));
        text += ", " + std::to_string(static_cast<int>(share * 100)) + "%";
        // The rest is taken to go at the speed so far: a share of 0.25 after 10 seconds gives 10 *
        // 0.75 / 0.25, "0:30 left".
        if (seconds > 0) text += ", " + clock_time(seconds * (1 - share) / share) + " left";
    }
    return text;
}

std::string Progress::summary() const {
    // Up to now, so that what follows the last record (a commit) counts too.
    double seconds = std::chrono::duration<double>(clock_() - start_).count();
    char text[96];
    if (seconds > 0)
        std::snprintf(text, sizeof text, "%lld records in %.1f s, %lld/s",
                      static_cast<long long>(count_), seconds,
                      static_cast<long long>(static_cast<double>(count_) / seconds));
    else
        std::snprintf(text, sizeof text, "%lld records", static_cast<long long>(count_));
    return text;
}

void Progress::finish() {
    // A second call, such as the destructor's, finds a width of 0 and does nothing.
    if (terminal_ == nullptr || drawn_ == 0) return;
    std::fprintf(terminal_, "\r%s\r", std::string(drawn_, ' ').c_str());
    std::fflush(terminal_);
    drawn_ = 0;
}

} // namespace records
