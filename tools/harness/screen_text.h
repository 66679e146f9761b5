// What a terminal caller sees: the text the host sent with telnet commands and ANSI escapes
// taken out, enough of its end to tell which prompt is waiting.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace harness {

// Telnet commands and ANSI escapes out, the text kept.
class ScreenText {
  public:
    static constexpr size_t KEEP = 256; // of the screen text, enough to see the prompt
    void feed(std::string_view bytes) {
        for (char c : bytes)
            take(static_cast<unsigned char>(c));
        if (text_.size() > KEEP) text_.erase(0, text_.size() - KEEP);
    }
    bool ends_with(std::string_view end) const {
        return text_.size() >= end.size() &&
               text_.compare(text_.size() - end.size(), end.size(), end) == 0;
    }
    void clear() { text_.clear(); }

  private:
    void take(unsigned char b) {
        switch (state_) {
        case 0:
            if (b == 255)
                state_ = 1;
            else if (b == 0x1b)
                state_ = 5;
            else
                text_.push_back(char(b));
            return;
        case 1:
            state_ = b == 255 ? (text_.push_back(char(b)), 0) : b >= 251 ? 2 : b == 250 ? 3 : 0;
            return;
        case 2: state_ = 0; return;
        case 3: state_ = b == 255 ? 4 : 3; return;
        case 4: state_ = b == 240 ? 0 : 3; return;
        case 5: state_ = b == '[' ? 6 : 0; return;
        case 6: state_ = b >= 0x40 && b <= 0x7e ? 0 : 6; return;
        }
    }
    std::string text_;
    int state_ = 0;
};

} // namespace harness
