// SSH end-to-end helpers (see ssh_fixture.h).
#include "ssh_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace bbs::test {

namespace {

Settings with_ssh(Settings settings, uint16_t port) {
    // The address value carries its own quotes inside the string, while the port is passed bare.
    settings.emplace("ssh.port", std::to_string(port));
    settings.emplace("ssh.address", "\"127.0.0.1\"");
    return settings;
}

} // namespace

// Picks the port once and delegates, so the host's settings and ssh_port hold the same number.
SshHost::SshHost(Settings settings) : SshHost(std::move(settings), free_port()) {}

// host is declared before ssh_port and so is built first; its settings must come from the
// parameter, as the member is not yet set.
SshHost::SshHost(Settings settings, uint16_t port)
    : host(with_ssh(std::move(settings), port)), ssh_port(port) {}

// With accept-new the first connection records the host's key without a prompt, and a changed key
// is refused later. The destination is left out, so callers append it after any options of their
// own.
std::vector<std::string> SshHost::ssh_options(const std::string& user) const {
    return {"-F", "/dev/null",
            "-p", std::to_string(ssh_port),
            "-o", "UserKnownHostsFile=" + (host.dir() / "known_hosts").string(),
            "-o", "StrictHostKeyChecking=accept-new",
            "-o", "IdentityAgent=none",
            "-o", "ConnectTimeout=10",
            "-l", user};
}

// A failed start leaves program_ empty. Check running() before waiting, since the wait methods use
// program_ unchecked.
Terminal::Terminal(const std::string& program, const std::vector<std::string>& args) {
    program_ = harness::Process::start_on_terminal({program, args}, &master_, error_);
}

Terminal::~Terminal() {
    // Goes before the close: closing the master first would hang up the terminal under a program
    // still using it.
    program_.reset();
    if (master_ >= 0) ::close(master_);
}

void Terminal::type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) < 0) return;
}

// False covers a timeout, the end of output and a read error alike, so callers ask program_
// whether more can come.
bool Terminal::read_some(std::chrono::milliseconds wait) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen_.append(buffer, static_cast<size_t>(n));
    return true;
}

// Each match moves seen_ past itself, so successive waits match in order and never reuse text.
// With "a> a> " on screen, waiting for "> " sets seen_ to 3, and a second wait finds the next one
// at 4. A failed wait leaves seen_ alone.
bool Terminal::wait_for(const std::string& what, std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (screen_.find(what, seen_) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Slices of at most 100 ms let an early exit be noticed long before the full wait is over.
        if (!read_some(std::min(left, std::chrono::milliseconds(100))) && !program_->running() &&
            screen_.find(what, seen_) == std::string::npos) {
            // The program may have written its last output between the failed read and the exit
            // check, so drain that before giving up.
            while (read_some(std::chrono::milliseconds(50))) {
            }
            if (screen_.find(what, seen_) == std::string::npos) return false;
        }
    }
    seen_ = screen_.find(what, seen_) + what.size();
    return true;
}

std::optional<int> Terminal::wait_exit(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (program_->running()) {
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        // Reading goes on during the wait, because a program blocked on a full terminal buffer
        // would never exit.
        read_some(std::chrono::milliseconds(20));
    }
    while (read_some(std::chrono::milliseconds(20))) {
    }
    return program_->exit_status();
}

SshClient::SshClient(uint16_t port, const std::string& user) {
    session_ = ssh_new();
    long timeout = 10;
    // libssh reads the port through a pointer to a full int, so the 16-bit value is widened first.
    int port_number = port;
    bool no = false;
    ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session_, SSH_OPTIONS_PORT, &port_number);
    ssh_options_set(session_, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    connected_ = ssh_connect(session_) == SSH_OK;
}

SshClient::~SshClient() {
    ssh_disconnect(session_);
    ssh_free(session_);
}

bool SshClient::password(const std::string& password) {
    return ssh_userauth_password(session_, nullptr, password.c_str()) == SSH_AUTH_SUCCESS;
}

ssh_channel SshClient::shell(int columns, int rows, const char* terminal) {
    ssh_channel channel = ssh_channel_new(session_);
    if (channel == nullptr) return nullptr;
    if (ssh_channel_open_session(channel) != SSH_OK ||
        ssh_channel_request_pty_size(channel, terminal, columns, rows) != SSH_OK ||
        ssh_channel_request_shell(channel) != SSH_OK) {
        // One failed step gives up the whole channel; on success it stays tied to the session and
        // must not be used after this client is gone.
        ssh_channel_free(channel);
        return nullptr;
    }
    return channel;
}

// Searches all of text from its start, unlike Terminal::wait_for, so something received earlier
// matches at once. Clear text first to wait for a repeat.
bool SshClient::wait_for(ssh_channel channel, const std::string& what,
                         std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (text.find(what) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= until) return false;
        char buffer[4096];
        int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 100);
        // Zero bytes can also mean the 100 ms slice ran out; only together with end-of-file does
        // it end the wait.
        if (n == SSH_ERROR || (n == 0 && ssh_channel_is_eof(channel))) return false;
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool SshClient::wait_closed(std::chrono::milliseconds wait) {
    auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        // Any packet to make libssh notice the end.
        ssh_send_ignore(session_, "x");
        ssh_blocking_flush(session_, 100);
        if (!ssh_is_connected(session_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string SshClient::farewell(std::chrono::milliseconds wait) {
    ssh_event event = ssh_event_new();
    ssh_event_add_session(event, session_);
    auto until = std::chrono::steady_clock::now() + wait;
    while (ssh_is_connected(session_) && std::chrono::steady_clock::now() < until)
        ssh_event_dopoll(event, 100);
    ssh_event_remove_session(event, session_);
    ssh_event_free(event);
    if (ssh_is_connected(session_)) return "(still connected)";
    std::string error = ssh_get_error(session_);
    const std::string said = "Received SSH_MSG_DISCONNECT: 11:";
    // "Received SSH_MSG_DISCONNECT: 11:Goodbye." gives "Goodbye."; an error without exactly that
    // prefix comes back whole inside "(not told: ...)", so a comparison with the expected message
    // fails and shows the cause.
    return error.rfind(said, 0) == 0 ? error.substr(said.size()) : "(not told: " + error + ")";
}

} // namespace bbs::test
