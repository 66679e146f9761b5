// A progress line for long data-file work, redrawn in place on a terminal a few times a second.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace records {

class Progress {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds INTERVAL{250};

    // what: the work ("importing"); terminal: where the line is drawn (NULL: nowhere, only the
    // summary is kept); clock: steady_clock::now when empty.
    explicit Progress(std::string what, std::FILE* terminal = nullptr, Clock clock = {});
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // total: the units of work to do (bytes to read, records to visit); 0 when unknown.
    void set_total(int64_t total) { total_ = total; }
    // count: records so far; done: units of work done. Redraws when INTERVAL has passed.
    void update(int64_t count, int64_t done);
    // "importing 352112 records, 117371/s, 35%, 0:05 left" (no share and time without a total).
    std::string line() const;
    // "1000000 records in 8.5 s, 117647/s", the time up to now: for the closing line.
    std::string summary() const;
    // Takes the line off the terminal, when one was drawn.
    void finish();

  private:
    double elapsed() const;

    std::string what_;
    std::FILE* terminal_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_, now_, drawn_at_;
    int64_t total_ = 0, count_ = 0, done_ = 0;
    size_t drawn_ = 0; // width of the line on the terminal, 0: none
};

} // namespace records
