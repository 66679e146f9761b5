// Latency samples of one kind of command, and their percentiles.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace loadgen {

class Recorder {
  public:
    void add(std::chrono::nanoseconds latency) { samples_.push_back(latency.count()); }
    size_t count() const { return samples_.size(); }
    // The latency below which the fraction q (0 to 1) of the samples lie, in microseconds; 0
    // without samples.
    double percentile_us(double q) const {
        if (samples_.empty()) return 0;
        std::vector<int64_t> sorted = samples_;
        size_t index = std::min(sorted.size() - 1, static_cast<size_t>(q * double(sorted.size())));
        std::nth_element(sorted.begin(), sorted.begin() + long(index), sorted.end());
        return double(sorted[index]) / 1000.0;
    }
    void clear() { samples_.clear(); }
    void merge(const Recorder& other) {
        samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
    }

  private:
    std::vector<int64_t> samples_;
};

} // namespace loadgen
