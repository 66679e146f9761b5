// bbslink: signs in over the client link, registers an application, sends command (and data)
// packets and prints each reply readably.
//
//     bbslink -u NAME [--password-stdin] [--host H] [--port P] [--app TRAVEK] [--data] PACKET...
//
// The password is read from standard input, never taken from the command line, where every
// local user could read it in the process list: at a terminal after a prompt without echo,
// with --password-stdin (for scripts) as the first line and no prompt. Each PACKET is a command
// text; with
// --data, one of the form COMMAND=DATA goes as a data packet. \t, \r, \n, \\ and \xNN in a
// packet stand for those bytes. Exit status: 0 every packet answered, 1 otherwise.
#include "server/frame.h"
#include "server/passwords.h"

#include "harness/blocking_client.h"
#include "wire/cp437.h"

#include <CLI/CLI.hpp>

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>

namespace {

using namespace bbs::server;

using namespace std::chrono_literals;

constexpr auto CONNECT_WAIT = 30s, SEND_WAIT = 30s, REPLY_WAIT = 30s;

std::string unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        char c = text[++i];
        if (c == 't')
            out.push_back('\t');
        else if (c == 'r')
            out.push_back('\r');
        else if (c == 'n')
            out.push_back('\n');
        else if (c == 'x' && i + 2 < text.size() &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else
            out.push_back(c);
    }
    return out;
}

// Control bytes as <XX> (the reply mark shows as <01>), the rest as UTF-8 for the shell.
std::string readable(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (b == '\t') {
            out += "<TAB>";
        } else if (b < 0x20 || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", b);
            out += hex;
        } else {
            append_cp437_as_utf8(out, std::string_view(&c, 1));
        }
    }
    return out;
}

std::string hex_dump(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", static_cast<unsigned char>(c));
        out += hex;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

class Link {
  public:
    bool open(const std::string& host, uint16_t port, std::string& error) {
        if (socket_.connect(host, port, CONNECT_WAIT)) return true;
        error = socket_.error();
        return false;
    }
    void send(uint8_t kind, std::string_view payload) {
        socket_.write(encode_frame(kind, payload), SEND_WAIT);
    }
    // The next frame, or nullopt when the link ended, broke or stayed silent too long.
    std::optional<Frame> next() {
        std::string error;
        while (frames_.empty()) {
            std::string bytes;
            if (!socket_.read_some(bytes, REPLY_WAIT)) return std::nullopt;
            std::vector<Frame> got;
            if (!decoder_.feed(bytes, got, error)) {
                std::fprintf(stderr, "bbslink: %s\n", error.c_str());
                return std::nullopt;
            }
            for (Frame& f : got)
                frames_.push_back(std::move(f));
        }
        Frame f = std::move(frames_.front());
        frames_.erase(frames_.begin());
        return f;
    }

  private:
    harness::BlockingClient socket_;
    FrameDecoder decoder_{host_kinds()};
    std::vector<Frame> frames_;
};

std::string read_password(bool no_prompt) {
    bool terminal = !no_prompt && isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "Password: ");
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    while (!password.empty() && (password.back() == '\r' || password.back() == '\n'))
        password.pop_back();
    return password;
}

// Prints the answer to one packet; false when none came.
bool print_answer(Link& link, uint32_t request_id) {
    for (;;) {
        std::optional<Frame> f = link.next();
        if (!f) return false;
        std::string_view payload = f->payload;
        if (f->kind == kind::EVENT) {
            std::printf("EVENT %s\n", readable(payload).c_str());
            continue;
        }
        if (f->kind == kind::ERROR) {
            std::printf("ERROR %s\n", readable(payload).c_str());
            return false;
        }
        if (payload.size() < 4 || get_u32(payload) != request_id) {
            std::printf("unexpected frame of kind %u\n", f->kind);
            return false;
        }
        payload.remove_prefix(4);
        if (f->kind == kind::REPLY_TEXT)
            std::printf("TEXT %s\n", readable(payload).c_str());
        else if (f->kind == kind::REPLY_BINARY)
            std::printf("BINARY %zu bytes: %s\n", payload.size(), hex_dump(payload).c_str());
        else
            std::printf("REFUSED\n");
        return true;
    }
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"bbslink: talk to bbshost over the client link"};
    std::string user, password, host = "127.0.0.1", application = "TRAVEK";
    uint16_t port = 5151;
    bool data = false, password_stdin = false;
    std::vector<std::string> packets;
    app.add_option("-u,--user", user, "user ID")->required();
    // Still known, so that an old script is told why instead of sending its password as a packet.
    auto* given = app.add_option("-p,--password", password)->group("");
    app.add_flag("--password-stdin", password_stdin,
                 "read the password as the first line of standard input, without a prompt");
    app.add_option("--host", host, "host")->capture_default_str();
    app.add_option("--port", port, "client-link port")->capture_default_str();
    app.add_option("--app", application, "application to register")->capture_default_str();
    app.add_flag("--data", data, "send COMMAND=DATA arguments as data packets");
    app.add_option("PACKET", packets, "command texts, sent in order");
    CLI11_PARSE(app, argc, argv);
    if (given->count() != 0) {
        wipe(password);
        std::fprintf(stderr, "bbslink: -p is not taken: a password on the command line shows in "
                             "the process list; give it on standard input (--password-stdin)\n");
        return 2;
    }
    password = read_password(password_stdin);

    Link link;
    std::string error;
    if (!link.open(host, port, error)) {
        std::fprintf(stderr, "bbslink: %s\n", error.c_str());
        return 1;
    }
    std::string login_frame = login_payload(user, password);
    link.send(kind::LOGIN, login_frame);
    wipe(password);
    wipe(login_frame);
    std::optional<Frame> login = link.next();
    if (!login || login->kind != kind::LOGIN_OK) {
        std::fprintf(stderr, "bbslink: sign-in failed: %s\n",
                     login ? readable(login->payload).c_str() : "no answer");
        return 1;
    }
    link.send(kind::REGAPP, application);
    std::optional<Frame> registered = link.next();
    if (!registered || registered->kind != kind::REGAPP_OK) {
        std::fprintf(stderr, "bbslink: %s\n",
                     registered ? readable(registered->payload).c_str() : "no answer");
        return 1;
    }
    bool all_answered = true;
    uint32_t request_id = 0;
    for (const std::string& packet : packets) {
        ++request_id;
        size_t equals = packet.find('=');
        std::printf("%s\n", packet.c_str());
        if (data && equals != std::string::npos)
            link.send(kind::DATA, data_payload(request_id, unescape(packet.substr(0, equals)),
                                               unescape(packet.substr(equals + 1))));
        else
            link.send(kind::COMMAND, command_payload(request_id, unescape(packet)));
        if (!print_answer(link, request_id)) {
            all_answered = false;
            break;
        }
    }
    link.send(kind::BYE, "");
    return all_answered ? 0 : 1;
}
