// The terminal's answers to one burst of questions, weighed with its TERMINAL-TYPE and NAWS.
#include "server/terminal_detector.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace bbs::server {
namespace {

constexpr unsigned char ESC = 0x1B;
constexpr size_t MAX_SEQUENCE = 40;

// Save the cursor; the window's far corner and its position; the start of that line and its
// position; a two-byte UTF-8 character (U+00E9) and the position after it; the line wiped and
// the cursor back; the device attributes last, so that their answer is the last to come.
constexpr std::string_view BURST = "\x1b[s\x1b[255;255H\x1b[6n\r\x1b[6n\xc3\xa9\x1b[6n\r\x1b[K"
                                   "\x1b[u\x1b[c";

bool digits_and_semicolons(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
}

// "r;c" as numbers; a missing or empty one is 1, as terminals mean it.
std::array<int, 2> two_numbers(std::string_view text) {
    std::array<int, 2> n{1, 1};
    size_t semi = text.find(';');
    std::string_view parts[2] = {text.substr(0, semi),
                                 semi == std::string_view::npos ? "" : text.substr(semi + 1)};
    for (int i = 0; i < 2; ++i) {
        if (parts[i].empty()) continue;
        int value = 0;
        for (char c : parts[i].substr(0, 5))
            if (c != ';') value = value * 10 + (c - '0');
        n[static_cast<size_t>(i)] = value;
    }
    return n;
}

} // namespace

TerminalDetector::TerminalDetector(Clock clock, std::chrono::milliseconds wait)
    : clock_(std::move(clock)), wait_(std::min(wait, MAX_WAIT)) {}

std::string TerminalDetector::start() {
    started_ = clock_();
    running_ = true;
    return std::string(BURST);
}

std::string TerminalDetector::feed(std::string_view bytes) {
    std::string typed;
    for (char c : bytes) {
        if (done_)
            typed += c;
        else
            typed += take(static_cast<unsigned char>(c));
    }
    return typed;
}

std::string TerminalDetector::tick() {
    if (done_ || !running_ || clock_() < *deadline()) return {};
    finish();
    return std::exchange(sequence_, {});
}

std::optional<TerminalDetector::time_point> TerminalDetector::deadline() const {
    if (done_ || !running_) return std::nullopt;
    time_point last = started_ + wait_;
    if (reports_.empty() && !have_attributes_) return last;
    return std::min(last, last_answer_ + SETTLE);
}

std::string TerminalDetector::take(unsigned char byte) {
    auto typed = [this](unsigned char b) {
        std::string out = std::exchange(sequence_, {});
        out += static_cast<char>(b);
        finish(); // the user has started typing: answers after this are not waited for
        return out;
    };
    if (sequence_.empty()) {
        if (byte != ESC) return typed(byte);
        sequence_ += static_cast<char>(byte);
        return {};
    }
    if (sequence_.size() == 1) {
        if (byte != '[') return typed(byte);
        sequence_ += static_cast<char>(byte);
        return {};
    }
    if (byte >= 0x30 && byte <= 0x3F && sequence_.size() < MAX_SEQUENCE) {
        sequence_ += static_cast<char>(byte);
        return {};
    }
    std::string_view params = std::string_view(sequence_).substr(2);
    if (byte == 'R' && digits_and_semicolons(params)) {
        auto n = two_numbers(params);
        if (reports_.size() < 3) reports_.push_back({n[0], n[1]});
    } else if (byte == 'c' && (params.empty() || params[0] == '?' || params[0] == '=' ||
                               params[0] == '>' || digits_and_semicolons(params))) {
        attributes_ = std::string(params);
        have_attributes_ = true;
    } else {
        return typed(byte); // a key's sequence (an arrow, a function key)
    }
    sequence_.clear();
    answered();
    return {};
}

void TerminalDetector::answered() {
    last_answer_ = clock_();
    // The attributes were asked for last: nothing more is coming.
    if (have_attributes_) finish();
}

void TerminalDetector::finish() {
    if (done_) return;
    done_ = true;
    finished_ = clock_();
}

TerminalVerdict TerminalDetector::verdict(std::string_view terminal_type, int columns,
                                          int rows) const {
    TerminalVerdict v;
    v.answered = !reports_.empty() || have_attributes_;
    if (v.answered) v.ansi = true;
    auto end = done_ ? finished_ : clock_();
    v.took = std::chrono::duration_cast<std::chrono::milliseconds>(end - started_);
    // The start of a line is column 1, or 0 for a terminal that counts from there.
    v.zero_based = (reports_.size() >= 2 && reports_[1].column == 0) ||
                   std::any_of(reports_.begin(), reports_.end(),
                               [](const Report& r) { return r.row == 0 || r.column == 0; });
    int origin = v.zero_based ? 1 : 0;
    if (reports_.size() >= 3) {
        int moved = reports_[2].column - reports_[1].column;
        if (moved == 1) v.utf8 = true;
        if (moved == 2) v.utf8 = false;
    }
    // SyncTERM's form of the attributes: its screen is CP437.
    if (!v.utf8 && have_attributes_ && !attributes_.empty() && attributes_[0] == '=')
        v.utf8 = false;
    if (!v.utf8) v.utf8 = utf8_of_terminal_type(terminal_type);
    auto fits = [](int side) { return side >= 1 && side <= MAX_SIDE; };
    if (fits(columns) && fits(rows)) {
        v.columns = columns;
        v.rows = rows;
    } else if (!reports_.empty() && fits(reports_[0].column + origin) &&
               fits(reports_[0].row + origin)) {
        v.columns = reports_[0].column + origin;
        v.rows = reports_[0].row + origin;
    }
    return v;
}

} // namespace bbs::server
