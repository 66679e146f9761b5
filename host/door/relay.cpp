// bbsdoor's link to the host (see relay.h).
#include "door/relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace bbs::door {
namespace {

using Clock = std::chrono::steady_clock;
// Connects to the host, introduces the caller, waits for a one-byte answer and then copies bytes
// both ways from a single poll loop. What the host sends is written to the caller at once, while
// typed bytes and window sizes queue in to_host and leave as the socket takes them. The loop ends
// when either side closes or fails, or when caller.ends passes. Up to the host's acceptance a
// failure gives NO_HOST, afterwards the result is ENDED.
constexpr auto CONNECT_TIME = std::chrono::seconds(5);
// The host holds a refusal back as long as a failed sign-in's verdict, at most its max_delay.
constexpr auto ANSWER_TIME = std::chrono::seconds(60);
constexpr size_t HOST_BACKLOG = 64 * 1024; // typed bytes held while the host does not read

// The handler only sets this flag, because ioctl and string work do not belong in a signal
// handler. The signal also interrupts poll, so relay's loop sees the flag promptly.
volatile std::sig_atomic_t window_changed = 0;
void on_window_change(int) {
    window_changed = 1;
}

// The farewell lines wait this long at most for a caller who stopped reading.
constexpr auto SAY_TIME = std::chrono::seconds(2);
// A piece no larger than the room a pipe's POLLOUT promises, so that a write never blocks.
constexpr size_t PIPE_PIECE = 512;

void say(const Caller& caller, const std::string& text) {
    // The result is ignored: the call ends in the same way whether or not the caller could read
    // the text.
    write_all(caller.out, text.data(), text.size(), Clock::now() + SAY_TIME);
}

void log_line(const std::string& text) {
    std::fprintf(stderr, "bbsdoor: %s\n", text.c_str());
}

int remaining_ms(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // A negative timeout would make poll wait without limit, so a deadline in the past gives 0.
    if (left.count() <= 0) return 0;
    // 31 days are 2678400000 ms, more than an int holds. The cap of about 12 days only makes poll
    // return early, and the callers' deadlines still decide.
    return static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

int connect_to(const HostAddress& host, std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string port = std::to_string(host.port);
    if (int rc = getaddrinfo(host.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        error = gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    error = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // Non-blocking, so that connect returns at once and the wait below can be limited. The
        // limit holds for each address: two silent ones take up to 10 seconds. The socket stays
        // non-blocking afterwards, which is why later calls must expect EAGAIN.
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int waited =
                poll(&p, 1, static_cast<int>(std::chrono::milliseconds(CONNECT_TIME).count()));
            int so_error = 0;
            socklen_t len = sizeof so_error;
            // POLLOUT only says that the attempt is over; a refused connection wakes poll too.
            // SO_ERROR tells which it was, and the code goes into errno for the message below.
            if (waited == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0)
                rc = so_error == 0 ? 0 : (errno = so_error, -1);
            else if (waited == 0)
                errno = ETIMEDOUT;
        }
        if (rc == 0) break;
        // Read before close, which may change errno.
        error = std::strerror(errno);
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        int one = 1;
        // Single keystrokes go out at once instead of waiting for earlier bytes to be
        // acknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

// Reads one byte within the time; -1 on an end, a fault or the time running out.
int read_byte(int fd, Clock::time_point until) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // until is a point in time, so retries after a signal do not lengthen the wait.
        int rc = poll(&p, 1, remaining_ms(until));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return -1;
        unsigned char c = 0;
        // One byte only: screen data that follows the host's answer stays in the socket for
        // relay's loop.
        ssize_t n = recv(fd, &c, 1, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // c is unsigned, so a byte of 0xFF gives 255 and is not mistaken for -1.
        return n == 1 ? c : -1;
    }
}

std::string window_sequence(const Caller& caller) {
    auto word = [](int v) {
        // High byte first: 25 rows become 00 19 and 300 columns 01 2C. With the 4 bytes in front,
        // the whole sequence is 12 bytes long.
        return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
    };
    return std::string("\xff\xffss", 4) + word(caller.rows) + word(caller.columns) + word(0) +
           word(0);
}

void read_terminal_size(Caller& caller) {
    winsize size{};
    // A terminal that reports 0 rows or columns does not know its size, and the values held so far
    // stay.
    if (ioctl(caller.in, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        caller.columns = size.ws_col;
        caller.rows = size.ws_row;
    }
}

} // namespace

bool write_all(int fd, const char* data, size_t size, Clock::time_point until) {
    while (size > 0) {
        pollfd p{fd, POLLOUT, 0};
        int rc = poll(&p, 1, remaining_ms(until));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) return false;
        // A blocking socket inherited from the board would block a whole send, past the time.
        ssize_t n = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        // A pipe or terminal cannot take send. There, 8192 bytes go out in pieces of at most 512,
        // with a poll before each, so the deadline is checked in between.
        if (n < 0 && errno == ENOTSOCK) n = write(fd, data, std::min(size, PIPE_PIECE));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int relay(Caller& caller, const HostAddress& host) {
    // send can suppress the signal itself, but write to a closed pipe would end the process;
    // ignored, it returns an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    int fd = connect_to(host, error);
    if (fd < 0) {
        log_line("the host at " + host.host + ":" + std::to_string(host.port) +
                 " cannot be reached: " + error);
        say(caller,
            "\r\nZinnow! is not running on this board just now. Please try again later.\r\n");
        return NO_HOST;
    }
    std::string hello(1, '\0');
    // The fields each end in a NUL, after a first one on its own: NUL, "BBS", NUL, the caller's
    // name, NUL, "ansi-bbs/38400", NUL. A baud of 0 is sent as 38400.
    hello += host.client_user + '\0' + caller.name + '\0' + (caller.ansi ? "ansi-bbs" : "dumb") +
             "/" + std::to_string(caller.baud > 0 ? caller.baud : 38400) + '\0';
    int answer = write_all(fd, hello.data(), hello.size(), Clock::now() + CONNECT_TIME)
                     ? read_byte(fd, Clock::now() + ANSWER_TIME)
                     : -1;
    if (answer != 0) {
        // A refusal is one byte of 1 and a line of text.
        std::string text;
        // Reading goes on only after an answer of 1; otherwise text stays empty and the stock
        // sentence is used. Control characters are left out, so the line cannot disturb the
        // caller's screen.
        for (int c; answer == 1 && text.size() < 512 &&
                    (c = read_byte(fd, Clock::now() + std::chrono::seconds(5))) >= 0 && c != '\n';)
            if (c >= 0x20) text += static_cast<char>(c);
        if (text.empty()) text = "The game host did not answer.";
        log_line("the host turned the call of " + caller.name + " away: " + text);
        say(caller, "\r\n" + text + "\r\n");
        close(fd);
        return NO_HOST;
    }
    if (caller.terminal) {
        // Must come before the first window sequence, so that the real size replaces the one from
        // the drop file.
        read_terminal_size(caller);
        std::signal(SIGWINCH, on_window_change);
    }
    std::string window = window_sequence(caller);
    std::string to_host = window; // sent without being asked: our host reads it at any time
    char buffer[8192];
    bool caller_open = true;
    for (;;) {
        if (window_changed) {
            // Cleared before the size is read: a change during the reading sets it again and is
            // picked up on the next round.
            window_changed = 0;
            read_terminal_size(caller);
            to_host += window_sequence(caller);
        }
        if (Clock::now() >= caller.ends) {
            say(caller, "\r\n\r\nYour time on this call is up. Back to the board you go!\r\n");
            break;
        }
        // POLLOUT is asked for only with bytes waiting, because an idle socket is nearly always
        // writable and poll would return without pause. From 65536 waiting bytes on, the caller's
        // input is left unread until the host has taken some.
        pollfd p[2] = {
            {fd, static_cast<short>(POLLIN | POLLPRI | (to_host.empty() ? 0 : POLLOUT)), 0},
            {caller.in,
             static_cast<short>(caller_open && to_host.size() < HOST_BACKLOG ? POLLIN : 0), 0}};
        // Less than a millisecond before the end, remaining_ms gives 0; waiting at least 1 ms
        // avoids a busy loop.
        int rc = poll(p, 2, std::max(1, remaining_ms(caller.ends)));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) break;
        if ((p[0].revents & POLLPRI) != 0) {
            unsigned char urgent = 0;
            // The request comes as an urgent byte outside the normal stream, so the plain recv
            // below does not deliver it.
            if (recv(fd, &urgent, 1, MSG_OOB) == 1 && (urgent & 0x80) != 0)
                to_host += window_sequence(caller); // the host asks for the window size
        }
        // A hang-up or fault also goes to recv, which first hands over any data still held and
        // then reports the end.
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break; // the host ended the call
            // A caller who stops reading holds the host back, but not past their time.
            if (!write_all(caller.out, buffer, static_cast<size_t>(n), caller.ends)) {
                // When time ran out, the top of the loop gives the farewell; any other failure
                // means that the caller is gone.
                if (Clock::now() >= caller.ends) continue;
                break;
            }
        }
        if ((p[0].revents & POLLOUT) != 0 && !to_host.empty()) {
            ssize_t n = send(fd, to_host.data(), to_host.size(), MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR && errno != EAGAIN) break;
            // send may take only a part; the rest stays in order for the next round.
            if (n > 0) to_host.erase(0, static_cast<size_t>(n));
        }
        if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t n = read(caller.in, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break; // the caller hung up
            to_host.append(buffer, static_cast<size_t>(n));
        }
    }
    // Only the host's socket was opened here; the caller's descriptors came from outside and stay
    // open.
    close(fd);
    return ENDED;
}

} // namespace bbs::door
