// The soak's hostile callers (see hostile_caller.h).
#include "hostile_caller.h"

#include "harness/screen_text.h"
#include "server/frame.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <string_view>

namespace bbs::proof {
namespace {

using namespace std::chrono_literals;
namespace kind = bbs::server::kind;
using bbs::server::encode_frame;

// What a caller may have waiting to go out; past it, what it writes is dropped (a host that
// stopped reading a flooding caller is doing its job).
constexpr size_t WRITE_BOUND = 1 << 20;
constexpr double LONGEST_LIFE_S = 10;

// At a prompt, told by how its text ends, a caller types one of these lines. "@user" and
// the like are filled in (see fill); "@nothing" leaves the prompt waiting.
struct PromptAnswers {
    const char* end;
    std::vector<const char*> lines;
};
const std::vector<PromptAnswers>& prompt_answers() {
    static const std::vector<PromptAnswers> table = {
        {"sign up): ", {"@user", "@user", "@user", "@user", "NEW", "", "nobody-here", "@long"}},
        {"Password: ", {"@password", "@password", "@password", "wrong", ""}},
        {"(Y/N) ", {"Y", "N", "y", "maybe"}},
        {"Your choice: ", {"1", "1", "1", "1", "1 P", "W", "A", "C", "P", "?", "X", "Z", "\x12"}},
        {"for the menu. ", {""}},
        {"or X): ", {"P", "P", "P", "I", "T", "X", "?"}},
        {"for help): ", {"P", "P", "I", "T", "X", "?", "Q"}},
        {"[G]: ", {"G", "G", "G", "", "V", "S", "R", "X", "?", "Q", "GGGG"}},
        {"a letter: ", {"@letter", "@letter", "@letter", "", "5", "@long"}},
        {"points)? ", {"@letter", "E", "A", "", "X"}},
        {"goes back): ", {"@words", "", "@long"}},
        {"(y/N)? ", {"Y", "N", "", "y"}},
        {"More --", {" ", "", "N", "@nothing"}},
    };
    return table;
}

// What a client-link caller asks once its application is registered; sysop commands among
// them, which a player's channel must be refused.
const std::vector<const char*>& link_commands() {
    static const std::vector<const char*> commands = {
        "sau:spin",      "sau:spin",
        "sau:new game",  "sau:new round",
        "sau:guess T",   "sau:guess e",
        "sau:guess 7",   "sau:quit",
        "sau:keys",      "sau:high scores",
        "sau:beglist",   "sau:nxtlist",
        "sau:edit 1",    "sau:delete 1",
        "sau:add",       "sau:update",
        "sau:reset",     "sau:cancel edit",
        "sau:",          "sau:spin spin",
        "not a command", "",
    };
    return commands;
}

const std::vector<const char*>& words() {
    static const std::vector<const char*> list = {"A",     "DENIM", "JACKET", "THE",  "OF",
                                                  "WHEEL", "é",     "ÿÿ",     "%s%n", "'; --"};
    return list;
}

class HostileCaller : public std::enable_shared_from_this<HostileCaller> {
  public:
    explicit HostileCaller(Callers& callers)
        : c_(callers), socket_(callers.io), act_timer_(callers.io), life_timer_(callers.io) {}

    void start() {
        ++c_.live;
        static constexpr Wire by_share[] = {Wire::telnet, Wire::telnet, Wire::telnet, Wire::telnet,
                                            Wire::link,   Wire::link,   Wire::link,   Wire::web,
                                            Wire::web,    Wire::ssh};
        wire_ = by_share[pick(10)];
        ++c_.tally.by_wire[static_cast<size_t>(wire_)];
        net::error_code ec;
        socket_.open(asio::ip::tcp::v4(), ec);
        if (!ec) socket_.bind({source_address(), 0}, ec);
        if (ec) return finish();
        asio::ip::tcp::endpoint host(asio::ip::address_v4::loopback(), port());
        socket_.async_connect(host, [self = shared_from_this()](const net::error_code& e) {
            if (e) return self->finish();
            self->connected();
        });
    }

  private:
    // Somewhere in 127.1.0.1 to 127.254.255.254.
    asio::ip::address_v4 source_address() {
        uint32_t a = 0x7f000000u | uint32_t(1 + pick(254)) << 16 | uint32_t(pick(256)) << 8 |
                     uint32_t(1 + pick(254));
        return asio::ip::address_v4(a);
    }

    uint16_t port() const {
        switch (wire_) {
        case Wire::telnet: return c_.ports.telnet;
        case Wire::link: return c_.ports.link;
        case Wire::web: return c_.ports.web;
        case Wire::ssh: return c_.ports.ssh;
        }
        return 0;
    }

    void connected() {
        ++c_.tally.connected;
        // Most calls are short; some stay the longest life allowed.
        double life_s = LONGEST_LIFE_S * std::pow(uniform(), 2.0);
        life_timer_.expires_after(std::chrono::milliseconds(long(life_s * 1000)));
        life_timer_.async_wait([self = shared_from_this()](const net::error_code& ec) {
            if (!ec) self->hang_up();
        });
        opening();
        read();
        act_soon();
    }

    void opening() {
        switch (wire_) {
        case Wire::telnet:
            if (chance(0.2)) send(terminal_junk());
            return;
        case Wire::link:
            if (chance(0.85)) return send(login());
            return send(link_junk());
        case Wire::web:
            if (chance(0.75)) return send(upgrade_request());
            return send(chance(0.5) ? "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                                    : "GET /" + std::string(size_t(pick(20000)), 'a') + " HTTP");
        case Wire::ssh:
            if (chance(0.7)) send("SSH-2.0-soak_1.0\r\n");
            return send(random_bytes(1 + pick(chance(0.1) ? 200000 : 2000)));
        }
    }

    std::string login() {
        std::string user = c_.users[size_t(pick(int(c_.users.size())))];
        std::string password = chance(0.85) ? c_.password : "wrong";
        return encode_frame(kind::LOGIN, bbs::server::login_payload(user, password));
    }

    std::string upgrade_request() const {
        std::string origin = "http://127.0.0.1:" + std::to_string(c_.ports.web);
        return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(c_.ports.web) +
               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
               "Origin: " +
               origin + "\r\n\r\n";
    }

    void read() {
        if (done_ || vanished_ || reading_) return;
        reading_ = true;
        socket_.async_read_some(asio::buffer(buffer_),
                                [self = shared_from_this()](const net::error_code& ec, size_t n) {
                                    self->reading_ = false;
                                    if (self->done_) return;
                                    if (ec) {
                                        ++self->c_.tally.closed_by_host;
                                        return self->finish();
                                    }
                                    self->received(std::string_view(self->buffer_.data(), n));
                                    if (!self->read_paused_) self->read();
                                });
    }

    void received(std::string_view bytes) {
        switch (wire_) {
        case Wire::telnet: return terminal_text(bytes);
        case Wire::link: return link_frames(bytes);
        case Wire::web: return web_bytes(bytes);
        case Wire::ssh: return;
        }
    }

    void terminal_text(std::string_view bytes) {
        screen_.feed(bytes);
        for (const PromptAnswers& p : prompt_answers()) {
            if (!screen_.ends_with(p.end)) continue;
            screen_.clear();
            std::string_view end(p.end);
            if (end == "Your choice: " && !signed_in_) signed_in_ = (++c_.tally.signed_in, true);
            if (end == "[G]: " && !in_game_) in_game_ = (++c_.tally.in_game, true);
            std::string line = p.lines[size_t(pick(int(p.lines.size())))];
            if (line == "@nothing") return;
            return answer_later(fill(line));
        }
    }

    // A think time, mostly short; now and then a caller types ahead at once.
    void answer_later(std::string line) {
        auto think = chance(0.2) ? 0ms : std::chrono::milliseconds(pick(400));
        auto timer = std::make_shared<asio::steady_timer>(c_.io, think);
        timer->async_wait([self = shared_from_this(), timer, line](const net::error_code& ec) {
            if (!ec && !self->done_ && !self->hanging_up_) self->type(line);
        });
    }

    std::string fill(const std::string& line) {
        if (line == "@user") return c_.users[size_t(pick(int(c_.users.size())))];
        if (line == "@password") return c_.password;
        if (line == "@letter") return std::string(1, char('A' + pick(26)));
        if (line == "@long") return std::string(size_t(100 + pick(3000)), char('A' + pick(26)));
        if (line == "@words") {
            std::string out;
            for (int i = 0, n = 1 + pick(3); i < n; ++i)
                out += std::string(i ? " " : "") + words()[size_t(pick(int(words().size())))];
            return out;
        }
        return line;
    }

    void type(const std::string& line) {
        if (wire_ == Wire::web) return send(web_frame(0x2, line + "\r", true));
        send(line + "\r\n");
    }

    void link_frames(std::string_view bytes) {
        frames_.clear();
        std::string error;
        if (!decoder_.feed(bytes, frames_, error)) {
            ++c_.tally.bad_frames;
            return hang_up();
        }
        for (const bbs::server::Frame& frame : frames_) {
            if (frame.kind == kind::LOGIN_OK && !signed_in_) {
                signed_in_ = (++c_.tally.signed_in, true);
                send(encode_frame(kind::REGAPP, chance(0.9) ? "TRAVEK" : "NOSUCH"));
            } else if (frame.kind == kind::REGAPP_OK && !in_game_) {
                in_game_ = (++c_.tally.in_game, true);
            }
        }
    }

    // The server's WebSocket frames: the binary messages' bytes are the terminal's.
    void web_bytes(std::string_view bytes) {
        web_in_.append(bytes);
        if (!upgraded_) {
            size_t end = web_in_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (web_in_.size() > 16384) web_in_.clear();
                return;
            }
            upgraded_ = web_in_.rfind("HTTP/1.1 101", 0) == 0;
            web_in_.erase(0, end + 4);
            if (!upgraded_) return web_in_.clear();
        }
        for (;;) {
            if (web_in_.size() < 2) return;
            auto b = [&](size_t i) { return static_cast<unsigned char>(web_in_[i]); };
            size_t length = b(1) & 0x7f, header = 2;
            if (length == 126) {
                if (web_in_.size() < 4) return;
                length = size_t(b(2)) << 8 | b(3);
                header = 4;
            } else if (length == 127) {
                if (web_in_.size() < 10) return;
                length = 0;
                for (size_t i = 2; i < 10; ++i)
                    length = length << 8 | b(i);
                header = 10;
            }
            if (length > (1u << 24)) return hang_up(); // no host sends such a message
            if (web_in_.size() < header + length) return;
            if ((b(0) & 0x0f) == 0x2)
                terminal_text(std::string_view(web_in_).substr(header, length));
            web_in_.erase(0, header + length);
        }
    }

    // A client's frame: masked unless told otherwise.
    std::string web_frame(uint8_t opcode, std::string_view payload, bool masked) {
        std::string out(1, char(0x80 | opcode));
        uint8_t mask_bit = masked ? 0x80 : 0;
        if (payload.size() < 126) {
            out.push_back(char(mask_bit | payload.size()));
        } else if (payload.size() < 65536) {
            out.push_back(char(mask_bit | 126));
            out.push_back(char(payload.size() >> 8));
            out.push_back(char(payload.size() & 0xff));
        } else {
            out.push_back(char(mask_bit | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                out.push_back(char((uint64_t(payload.size()) >> shift) & 0xff));
        }
        std::array<char, 4> mask{char(pick(256)), char(pick(256)), char(pick(256)),
                                 char(pick(256))};
        if (masked) out.append(mask.data(), mask.size());
        for (size_t i = 0; i < payload.size(); ++i)
            out.push_back(masked ? char(payload[i] ^ mask[i % 4]) : payload[i]);
        return out;
    }

    // Now and then, unasked: junk, a burst of keys, a pause in reading, or no reading at all.
    void act_soon() {
        act_timer_.expires_after(std::chrono::milliseconds(50 + pick(2000)));
        act_timer_.async_wait([self = shared_from_this()](const net::error_code& ec) {
            if (ec || self->done_ || self->hanging_up_) return;
            self->act();
            self->act_soon();
        });
    }

    void act() {
        int what = pick(100);
        if (what < 4) return pause_reading();
        if (what < 6) {
            vanished_ = true; // reads nothing more, and stays until its life is up
            return;
        }
        switch (wire_) {
        case Wire::telnet:
            if (what < 30) return send(terminal_junk());
            if (what < 40) return type_burst();
            return;
        case Wire::link:
            if (!in_game_ && what < 90) return;
            if (what < 25) return send(link_junk());
            return send(link_command());
        case Wire::web:
            if (!upgraded_) return;
            if (what < 20) return send(web_junk());
            if (what < 35) return send(web_frame(0x2, terminal_junk(), true));
            return;
        case Wire::ssh:
            if (what < 30) return send(random_bytes(1 + pick(4000)));
            return;
        }
    }

    void pause_reading() {
        read_paused_ = true;
        auto timer = std::make_shared<asio::steady_timer>(
            c_.io, std::chrono::milliseconds(1000 + pick(7000)));
        timer->async_wait([self = shared_from_this(), timer](const net::error_code& ec) {
            if (ec || self->done_ || !self->read_paused_) return;
            self->read_paused_ = false;
            self->read();
        });
    }

    void type_burst() {
        std::string keys;
        for (int i = 0, n = 5 + pick(60); i < n; ++i)
            keys += std::string(1, "GVSRX?PNY1 "[pick(11)]) + "\r\n";
        send(keys);
    }

    std::string terminal_junk() {
        static constexpr char IAC = char(255), SB = char(250), SE = char(240);
        switch (pick(9)) {
        case 0: return random_bytes(1 + pick(64));
        case 1: return std::string{IAC, char(251 + pick(4)), char(pick(256))};
        case 2: // a window size, sometimes absurd
            return std::string{IAC,
                               SB,
                               char(31),
                               char(pick(256)),
                               char(pick(256)),
                               char(pick(256)),
                               char(pick(256)),
                               IAC,
                               SE};
        case 3:
            return std::string{IAC, SB, char(24), char(0)} + fill("@long") + std::string{IAC, SE};
        case 4: return std::string{IAC, SB, char(pick(256))} + random_bytes(size_t(pick(600)));
        case 5: return fill("@long") + "\r\n";
        case 6: return chance(0.5) ? "\x1b[24;80R" : "\x1b[" + random_bytes(size_t(pick(20)));
        case 7: {
            static constexpr char controls[] = {3, 8, 0x12, 0x18, 0x7f, 0x1b, 0, '\r', '\n', 4};
            std::string out;
            for (int i = 0, n = 1 + pick(8); i < n; ++i)
                out.push_back(controls[pick(int(sizeof controls))]);
            return out;
        }
        default: {
            static const char* const texts[] = {"\xc3\xa9\r\n", "\xe2\x82", "\xf0\x9f\x98\x80\r\n",
                                                "\xff\xfe\xfd", "\xc0\xaf"};
            return texts[pick(5)];
        }
        }
    }

    std::string link_command() {
        std::string text = link_commands()[size_t(pick(int(link_commands().size())))];
        if (text == "sau:guess T") text = std::string("sau:guess ") + char('A' + pick(26));
        if (chance(0.15))
            return encode_frame(
                kind::DATA, bbs::server::data_payload(request_id_++, "sau:answer", fill("@words")));
        return encode_frame(kind::COMMAND, bbs::server::command_payload(request_id_++, text));
    }

    std::string link_junk() {
        std::string out;
        switch (pick(8)) {
        case 0: return random_bytes(1 + pick(100));
        case 1: return encode_frame(uint8_t(pick(256)), random_bytes(size_t(pick(100))));
        case 2: // a length no frame may have
            bbs::server::put_u32(
                out, chance(0.5) ? 0 : bbs::server::MAX_FRAME + 1 + uint32_t(pick(1000)));
            return out + char(kind::COMMAND);
        case 3: { // half a frame
            std::string whole = encode_frame(
                kind::COMMAND, bbs::server::command_payload(request_id_++, "sau:spin"));
            return whole.substr(0, size_t(1 + pick(int(whole.size()) - 1)));
        }
        case 4:
            return encode_frame(
                kind::COMMAND,
                bbs::server::command_payload(request_id_++, std::string(size_t(pick(60000)), 'x')));
        case 5: return encode_frame(kind::DATA, random_bytes(size_t(pick(4))));
        case 6: return login();
        default: return encode_frame(chance(0.5) ? kind::UNRAPP : kind::REGAPP, fill("@words"));
        }
    }

    std::string web_junk() {
        switch (pick(6)) {
        case 0: return web_frame(0x2, "unmasked", false);
        case 1: return web_frame(0x2, std::string(size_t(8200 + pick(10000)), 'k'), true);
        case 2: return web_frame(uint8_t(3 + pick(5)), "odd opcode", true);
        case 3: // a ping in fragments, which no control frame may be
            return std::string{char(0x09), char(0x80 | 5), 0, 0, 0, 0} + "hello";
        case 4: return web_frame(0x1, "{\"what\":\"nonsense\"}", true);
        default: return web_frame(0x9, "ping", true);
        }
    }

    std::string random_bytes(size_t n) {
        std::string out(n, '\0');
        for (char& ch : out)
            ch = char(pick(256));
        return out;
    }

    void send(std::string bytes) {
        if (done_ || bytes.empty() || queued_ + bytes.size() > WRITE_BOUND) return;
        queued_ += bytes.size();
        writes_.push_back(std::move(bytes));
        if (writes_.size() == 1) write_next();
    }

    void write_next() {
        asio::async_write(socket_, asio::buffer(writes_.front()),
                          [self = shared_from_this()](const net::error_code& ec, size_t) {
                              if (self->done_) return;
                              self->queued_ -= self->writes_.front().size();
                              self->writes_.pop_front();
                              if (ec) return self->finish();
                              if (!self->writes_.empty()) self->write_next();
                          });
    }

    // The end of the call: a reset, a close, or a half close that waits for the host's.
    void hang_up() {
        if (done_ || hanging_up_) return;
        hanging_up_ = true;
        act_timer_.cancel();
        net::error_code ignored;
        int how = pick(10);
        if (how < 4) {
            socket_.set_option(asio::socket_base::linger(true, 0), ignored);
            ++c_.tally.reset;
            return finish();
        }
        if (how < 8) return finish();
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        if (vanished_ || read_paused_) return finish();
        life_timer_.expires_after(3s);
        life_timer_.async_wait([self = shared_from_this()](const net::error_code& ec) {
            if (!ec) self->finish();
        });
    }

    void finish() {
        if (done_) return;
        done_ = true;
        act_timer_.cancel();
        life_timer_.cancel();
        net::error_code ignored;
        socket_.close(ignored);
        --c_.live;
    }

    int pick(int n) { return n <= 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(c_.random); }
    double uniform() { return std::uniform_real_distribution<double>(0, 1)(c_.random); }
    bool chance(double p) { return uniform() < p; }

    Callers& c_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer act_timer_, life_timer_;
    Wire wire_ = Wire::telnet;
    std::array<char, 8192> buffer_{};
    std::deque<std::string> writes_;
    size_t queued_ = 0;
    harness::ScreenText screen_;
    bbs::server::FrameDecoder decoder_{bbs::server::host_kinds()};
    std::vector<bbs::server::Frame> frames_;
    std::string web_in_;
    uint32_t request_id_ = 1;
    bool upgraded_ = false, signed_in_ = false, in_game_ = false;
    bool reading_ = false, read_paused_ = false, vanished_ = false, hanging_up_ = false;
    bool done_ = false;
};

} // namespace

void start_hostile_caller(Callers& callers) {
    std::make_shared<HostileCaller>(callers)->start();
}

} // namespace bbs::proof
