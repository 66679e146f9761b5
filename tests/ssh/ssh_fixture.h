// SSH end-to-end helpers: a bbshost with its SSH listener on a free loopback port, programs
// run on a pseudo-terminal, and a blocking libssh client.
#pragma once
#include "harness/free_port.h"
#include "host_process.h"

#include <libssh/libssh.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bbs::test {

using harness::free_port;

// A host with SSH on; settings as for HostProcess.
class SshHost {
  public:
    explicit SshHost(Settings settings = {});
    HostProcess host;
    uint16_t ssh_port = 0;
    // ssh's options that keep it to this test: its own known_hosts, no agent, no config.
    std::vector<std::string> ssh_options(const std::string& user) const;

  private:
    SshHost(Settings settings, uint16_t port);
};

// A program on a pseudo-terminal, typed at like a user would.
class Terminal {
  public:
    Terminal(const std::string& program, const std::vector<std::string>& args);
    ~Terminal();
    bool running() const { return program_.has_value() && master_ >= 0; }
    const std::string& error() const { return error_; }
    void type(const std::string& keys);
    bool wait_for(const std::string& what, std::chrono::milliseconds wait = 15s);
    // Its exit status once it ended within the time.
    std::optional<int> wait_exit(std::chrono::milliseconds wait = 15s);
    const std::string& screen() const { return screen_; }

  private:
    bool read_some(std::chrono::milliseconds wait);
    std::optional<harness::Process> program_;
    std::string error_;
    int master_ = -1;
    std::string screen_;
    size_t seen_ = 0;
};

// A libssh client in this process, blocking with a time limit.
class SshClient {
  public:
    explicit SshClient(uint16_t port, const std::string& user = "alice");
    ~SshClient();
    bool connected() const { return connected_; }
    ssh_session session() { return session_; }
    bool password(const std::string& password); // true when signed in
    // A session channel with a pty of that size and a shell; nullptr when refused.
    ssh_channel shell(int columns = 80, int rows = 24, const char* terminal = "xterm");
    // Reads from the channel until the text holds what, or the time is up.
    bool wait_for(ssh_channel channel, const std::string& what,
                  std::chrono::milliseconds wait = 10s);
    // True when the host ended the connection within the time.
    bool wait_closed(std::chrono::milliseconds wait = 10s);
    // Waits, sending nothing, for the host to end the connection: what its disconnect message
    // said, or why there was none. (Output of the client's own that libssh still held when the
    // message came would overwrite the reason with the failed write's.)
    std::string farewell(std::chrono::milliseconds wait = 10s);
    std::string text;

  private:
    ssh_session session_ = nullptr;
    bool connected_ = false;
};

} // namespace bbs::test
