// A cursor over a fuzz input: small numbers and byte pieces taken from the front, never past
// the end (what is missing reads as zero or empty).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bbs::fuzz {

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    bool empty() const { return rest_.empty(); }
    std::string_view rest() const { return rest_; }

    uint8_t byte() {
        if (rest_.empty()) return 0;
        auto b = static_cast<uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }

    // Up to n bytes.
    std::string_view take(size_t n) {
        std::string_view piece = rest_.substr(0, n);
        rest_.remove_prefix(piece.size());
        return piece;
    }
    // Everything up to the next delimiter (which is consumed), or the rest.
    std::string_view until(char delimiter) {
        size_t end = rest_.find(delimiter);
        std::string_view piece = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        return piece;
    }

  private:
    std::string_view rest_;
};

} // namespace bbs::fuzz
