// The terminal's line assembler and editor (see line_editor.h).
#include "server/line_editor.h"

#include "wire/cp437.h"

#include <algorithm>

namespace bbs::server {
namespace {

constexpr unsigned char NUL = 0x00, CTRL_C = 0x03, BS = 0x08, LF = 0x0A, CR = 0x0D, CTRL_R = 0x12,
                        CTRL_U = 0x15, CTRL_X = 0x18, ESC = 0x1B, DEL = 0x7F;
constexpr size_t MAX_SEQUENCE = 16; // longer escape sequences are abandoned

size_t utf8_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

} // namespace

void LineEditor::set_limit(size_t limit) {
    limit_ = std::max<size_t>(limit, 1);
    bell_rung_ = false;
}

void LineEditor::feed(std::string_view bytes, std::vector<EditEvent>& out) {
    for (char c : bytes)
        take(static_cast<unsigned char>(c), out);
}

void LineEditor::take(unsigned char byte, std::vector<EditEvent>& out) {
    switch (state_) {
    case State::after_cr:
        state_ = State::text;
        if (byte == LF || byte == NUL) return; // the second half of CR LF or CR NUL
        take_text(byte, out);
        return;
    case State::escape:
        state_ = State::text;
        if (byte == '[') {
            state_ = State::csi;
            sequence_.clear();
        } else if (byte == 'O') {
            state_ = State::ss3;
        } else {
            take_text(byte, out); // a lone ESC is dropped, what follows it is not
        }
        return;
    case State::csi: take_csi(byte, out); return;
    case State::ss3: state_ = State::text; return;
    case State::utf8: take_utf8(byte, out); return;
    case State::text: take_text(byte, out); return;
    }
}

void LineEditor::take_text(unsigned char byte, std::vector<EditEvent>& out) {
    if (byte < 0x20 || byte == DEL) {
        take_control(byte, out);
    } else if (byte < 0x80) {
        char shown = static_cast<char>(byte);
        add_char(byte, std::string_view(&shown, 1), out);
    } else if (!utf8_) {
        char shown = static_cast<char>(byte);
        add_char(byte, std::string_view(&shown, 1), out);
    } else if ((utf8_needed_ = utf8_length(byte)) != 0) {
        sequence_.assign(1, static_cast<char>(byte));
        state_ = State::utf8;
    }
}

void LineEditor::take_control(unsigned char byte, std::vector<EditEvent>& out) {
    switch (byte) {
    case CR:
        end_line(out);
        state_ = State::after_cr;
        return;
    case LF: end_line(out); return;
    case BS:
    case DEL: erase_last(out); return;
    case CTRL_U:
        while (!line_.empty())
            erase_last(out);
        return;
    case CTRL_C:
    case CTRL_X: out.push_back({EditEvent::interrupt, {}}); return;
    case CTRL_R: out.push_back({EditEvent::redisplay, {}}); return;
    case ESC: state_ = State::escape; return;
    default: return; // other control bytes are not for the line
    }
}

void LineEditor::take_csi(unsigned char byte, std::vector<EditEvent>& out) {
    if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::text;
        if (byte == 'R') out.push_back({EditEvent::cursor_report, sequence_});
        return;
    }
    if (byte < 0x20 || byte > 0x3F || sequence_.size() >= MAX_SEQUENCE) {
        state_ = State::text; // not a sequence after all: drop what was gathered
        if (byte < 0x20 || byte == DEL) take_control(byte, out);
        return;
    }
    sequence_.push_back(static_cast<char>(byte));
}

void LineEditor::take_utf8(unsigned char byte, std::vector<EditEvent>& out) {
    if ((byte & 0xC0) != 0x80) {
        state_ = State::text; // a broken sequence is dropped; the new byte stands on its own
        take_text(byte, out);
        return;
    }
    sequence_.push_back(static_cast<char>(byte));
    if (sequence_.size() < utf8_needed_) return;
    state_ = State::text;
    size_t pos = 0;
    char32_t code_point = 0;
    if (!next_utf8(sequence_, pos, code_point)) return;
    // A character the host's code page lacks (or one it would store as a control byte) still
    // takes its place in the line, as a question mark, so the user sees what was lost.
    int cp437 = unicode_to_cp437(code_point);
    if (cp437 >= 0x80) {
        add_char(static_cast<unsigned char>(cp437), sequence_, out);
        return;
    }
    size_t at = line_.size();
    add_char('?', "?", out);
    if (line_.size() > at) replaced_at_.push_back(at);
}

void LineEditor::add_char(unsigned char cp437, std::string_view shown,
                          std::vector<EditEvent>& out) {
    if (line_.size() >= limit_) {
        if (!bell_rung_) show("\a", out);
        bell_rung_ = true;
        return;
    }
    line_.push_back(static_cast<char>(cp437));
    if (echo_) show(shown, out);
}

void LineEditor::end_line(std::vector<EditEvent>& out) {
    // A line of nothing but such question marks would be a command ("?" is help) that nobody
    // typed: it is taken back instead, and the prompt stays as it was. A password is not a
    // command, and taking back what was not shown would look like a hung line.
    if (echo_ && !line_.empty() && replaced_at_.size() == line_.size()) {
        while (!line_.empty())
            erase_last(out);
        return;
    }
    replaced_at_.clear();
    show("\r\n", out);
    out.push_back({EditEvent::line, std::move(line_)});
    line_.clear();
    bell_rung_ = false;
}

void LineEditor::erase_last(std::vector<EditEvent>& out) {
    if (line_.empty()) return;
    line_.pop_back();
    if (!replaced_at_.empty() && replaced_at_.back() == line_.size()) replaced_at_.pop_back();
    bell_rung_ = false;
    if (echo_) show("\b \b", out);
}

void LineEditor::show(std::string_view bytes, std::vector<EditEvent>& out) {
    if (!out.empty() && out.back().kind == EditEvent::echo)
        out.back().text.append(bytes);
    else
        out.push_back({EditEvent::echo, std::string(bytes)});
}

} // namespace bbs::server
