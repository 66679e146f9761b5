// End-to-end test helpers: a real bbshost started on loopback in a scratch directory, and
// blocking telnet and client-link clients with time limits on every wait.
#pragma once
#include "harness/blocking_client.h"
#include "harness/process.h"
#include "server/frame.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bbs::test {

using namespace std::chrono_literals;

using Settings = std::map<std::string, std::string>; // "table.key" -> TOML value

constexpr const char* TEST_PASSWORD = "secret-42";

std::filesystem::path bbshost_program();
std::filesystem::path echo_module();
// The whole file ("" when it cannot be read): a host's log or a data file after the run.
std::string file_text(const std::filesystem::path& path);

// The environment every bbshost of these tests gets: this process's, with the sysop's
// one-time password set to TEST_PASSWORD, or taken out.
harness::Environment host_environment(bool sysop_password = true);

// Runs a bbshost command (not serve) in dir with the input on stdin; returns its exit status
// (-1 when it did not end within two minutes) and fills output with what it printed on stdout
// and stderr.
int run_bbshost(const std::filesystem::path& dir, const std::vector<std::string>& args,
                const std::string& input, std::string* output = nullptr);

class HostProcess {
  public:
    // A scratch directory with etc/bbshost.toml: ports 0, the echo module, short delays;
    // settings ("table.key" -> TOML value) are laid over those, modules replaces the echo
    // module's entry. Throws when the directory cannot be made.
    explicit HostProcess(std::map<std::string, std::string> settings = {},
                         std::string modules = {});
    ~HostProcess(); // kills the host if it still runs, removes the directory
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path data_dir() const { return dir_ / "var/data"; }
    void add_user(const std::string& name, const std::vector<std::string>& extra = {});

    // Starts `bbshost serve` and waits for both listeners. False when it did not come up; the
    // host is then killed and log() tells why.
    bool start(std::chrono::milliseconds wait = 20s);
    uint16_t telnet_port() const { return telnet_port_; }
    uint16_t link_port() const { return link_port_; }
    pid_t pid() const { return host_ ? host_->pid() : -1; }
    void signal(int signal_number);
    // Waits for the process to end; nullopt when it did not within the time.
    std::optional<int> wait_exit(std::chrono::milliseconds wait = 15s);
    std::string log() const; // everything the last serve wrote on stdout and stderr so far
    // Off: the first start makes up the sysop's one-time password instead of taking
    // TEST_PASSWORD from the environment.
    bool sysop_password_from_env = true;
    // Set: serve starts with this open-file limit, soft and hard.
    std::optional<int> open_file_limit;
    bool wait_log(const std::string& fragment, std::chrono::milliseconds wait = 10s) const;

  private:
    std::filesystem::path dir_;
    std::optional<harness::Process> host_;
    std::string failed_; // why bbshost could not be started at all
    uint16_t telnet_port_ = 0, link_port_ = 0;
};

// A loopback client of the host with bounded waits (over harness::BlockingClient), which
// takes telnet commands out of what it shows when telnet is on.
class TcpClient {
  public:
    explicit TcpClient(uint16_t port, int receive_buffer = 0);
    bool connected() const { return connected_; }
    // A send that cannot finish within 10 s closes the connection.
    void send(std::string_view bytes);
    // Reads until the received text holds what (after telnet commands were taken out when
    // telnet is on), or the time is up. Returns everything received since the last take().
    bool wait_for(const std::string& what, std::chrono::milliseconds wait = 10s);
    // True when the host closed the connection within the time.
    bool wait_closed(std::chrono::milliseconds wait = 10s);
    std::string take(); // received text not yet taken
    // Waits for one piece of data; false when the time is up or the host closed.
    bool receive(std::chrono::milliseconds wait) { return read_some(wait); }
    const std::string& raw() const { return raw_; }
    bool telnet = true;

  private:
    bool read_some(std::chrono::milliseconds wait);
    harness::BlockingClient socket_;
    bool connected_ = false;
    std::string raw_;  // every byte received
    std::string text_; // not yet taken, telnet commands removed
    int iac_state_ = 0;
};

// Signs in at the telnet prompt and waits for the host menu.
bool telnet_sign_in(TcpClient& client, const std::string& user,
                    const std::string& password = TEST_PASSWORD);
// Signs in and enters the test module (the host menu's first entry), up to its prompt.
bool telnet_enter_echo(TcpClient& client, const std::string& user);

class LinkClient {
  public:
    explicit LinkClient(uint16_t port) : tcp_(port) { tcp_.telnet = false; }
    bool connected() const { return tcp_.connected(); }
    void send(uint8_t kind, std::string_view payload);
    void send_raw(std::string_view bytes) { tcp_.send(bytes); }
    // The next frame from the host, or nullopt (time up, closed, or a bad frame).
    std::optional<server::Frame> next(std::chrono::milliseconds wait = 10s);
    bool wait_closed(std::chrono::milliseconds wait = 10s) { return tcp_.wait_closed(wait); }
    bool login(const std::string& user, const std::string& password = TEST_PASSWORD);

  private:
    TcpClient tcp_;
    server::FrameDecoder decoder_{server::host_kinds()};
    std::vector<server::Frame> frames_;
    size_t consumed_ = 0;
};

// Tables of a bbshost configuration: table name -> key -> TOML value.
using ConfigTables = std::map<std::string, std::map<std::string, std::string>>;

// Writes the configuration file: the tables with every "table.key" of settings laid over them,
// then the modules text as it stands.
void write_config(const std::filesystem::path& file, ConfigTables tables,
                  const std::map<std::string, std::string>& settings, const std::string& modules);

} // namespace bbs::test
