// End-to-end test helpers (see host_process.h).
#include "host_process.h"

#include "test_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <utility>

namespace bbs::test {
namespace {

using Clock = std::chrono::steady_clock;

// The trees as the test host knows them: from the environment, or as they were at build time.
std::filesystem::path env_dir(const char* name) {
    return std::string(name) == "ZINNOW_SOURCE_DIR" ? TestHost::source_dir()
                                                    : TestHost::binary_dir();
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Forks bbshost in dir with its stdin, stdout and stderr on the given descriptors.
pid_t spawn(const std::filesystem::path& dir, std::vector<std::string> args, int in, int out,
            int err, bool sysop_password = true) {
    args.insert(args.begin(), bbshost_program().string());
    std::vector<char*> argv = argv_of(args);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (sysop_password)
            setenv("BBSHOST_SYSOP_PASSWORD", TEST_PASSWORD, 1);
        else
            unsetenv("BBSHOST_SYSOP_PASSWORD");
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    return out;
}

} // namespace

std::filesystem::path bbshost_program() {
    return env_dir("ZINNOW_BINARY_DIR") / "bin/bbshost";
}

std::filesystem::path echo_module() {
    return env_dir("ZINNOW_BINARY_DIR") / "lib/libserver_test_module.so";
}

int run_bbshost(const std::filesystem::path& dir, const std::vector<std::string>& args,
                const std::string& input, std::string* output) {
    int in[2], out[2];
    // Close-on-exec, so that the child holds no copy of the ends it must see closed.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return -1;
    pid_t pid = spawn(dir, args, in[0], out[1], out[1]);
    close(in[0]);
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);
    std::string printed = read_all(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output != nullptr) *output = printed;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HostProcess::HostProcess(std::map<std::string, std::string> settings, std::string modules) {
    char pattern[] = "/tmp/bbshost-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::filesystem::create_directories(dir_ / "etc");
    std::filesystem::create_directories(data_dir());
    ConfigTables tables{
        {"telnet", {{"address", "\"127.0.0.1\""}, {"port", "0"}}},
        {"link", {{"address", "\"127.0.0.1\""}, {"port", "0"}}},
        {"host",
         {{"channel_count", "8"},
          {"data_dir", "\"var/data\""},
          {"seed_dir",
           std::string("\"").append((env_dir("ZINNOW_SOURCE_DIR") / "data").string()) + "\""},
          {"log_file", "\"var/bbshost.log\""}}},
        {"sessions",
         {{"failure_delay_ms", "50"},
          {"ansi_probe_ms", "300"},
          {"shutdown_grace_ms", "1000"},
          {"hash_workers", "2"}}},
        {"accounts", {{"sign_up", "true"}}},
    };
    if (modules.empty())
        modules =
            "[[modules]]\npath = \"" + echo_module().string() + "\"\ninit = \"_INIT__ECHO\"\n";
    write_config(dir_ / "etc/bbshost.toml", std::move(tables), settings, modules);
}

void write_config(const std::filesystem::path& file, ConfigTables tables,
                  const std::map<std::string, std::string>& settings, const std::string& modules) {
    for (const auto& [name, value] : settings) {
        size_t dot = name.find('.');
        tables[name.substr(0, dot)][name.substr(dot + 1)] = value;
    }
    std::ofstream config(file);
    for (const auto& [table, values] : tables) {
        config << "[" << table << "]\n";
        for (const auto& [key, value] : values)
            config << key << " = " << value << "\n";
    }
    config << modules;
}

HostProcess::~HostProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void HostProcess::add_user(const std::string& name, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"user", "add", name};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string output;
    if (run_bbshost(dir_, args, std::string(TEST_PASSWORD) + "\n", &output) != 0)
        throw std::runtime_error("user add " + name + " failed: " + output);
}

void HostProcess::read_stderr(int fd) {
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        std::lock_guard lock(mutex_);
        log_.append(buffer, size_t(n));
    }
    close(fd);
}

bool HostProcess::start(std::chrono::milliseconds wait) {
    int err[2];
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (pipe2(err, O_CLOEXEC) != 0) return false;
    pid_ = spawn(dir_, {"serve"}, devnull, err[1], err[1], sysop_password_from_env);
    close(err[1]);
    close(devnull);
    reader_ = std::thread([this, fd = err[0]] { read_stderr(fd); });
    static const std::regex telnet(R"(telnet listening on [0-9.]+:([0-9]+))");
    static const std::regex link(R"(client link listening on [0-9.]+:([0-9]+))");
    auto until = Clock::now() + wait;
    while (Clock::now() < until) {
        std::string text = log();
        std::smatch t, l;
        if (std::regex_search(text, t, telnet) && std::regex_search(text, l, link) &&
            text.find("host started") != std::string::npos) {
            telnet_port_ = static_cast<uint16_t>(std::stoi(t[1]));
            link_port_ = static_cast<uint16_t>(std::stoi(l[1]));
            return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            if (reader_.joinable()) reader_.join();
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

void HostProcess::signal(int signal_number) {
    if (pid_ > 0) kill(pid_, signal_number);
}

std::optional<int> HostProcess::wait_exit(std::chrono::milliseconds wait) {
    if (pid_ <= 0) return exit_status_;
    auto until = Clock::now() + wait;
    while (pid_ > 0 && Clock::now() < until) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            if (reader_.joinable()) reader_.join();
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

std::string HostProcess::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

bool HostProcess::wait_log(const std::string& fragment, std::chrono::milliseconds wait) const {
    auto until = Clock::now() + wait;
    while (Clock::now() < until) {
        if (log().find(fragment) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TcpClient::TcpClient(uint16_t port, int receive_buffer) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

TcpClient::~TcpClient() {
    if (fd_ >= 0) close(fd_);
}

void TcpClient::send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(size_t(n));
    }
}

bool TcpClient::read_some(std::chrono::milliseconds wait) {
    if (fd_ < 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<int64_t>(wait.count(), 0))) <= 0) return false;
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    raw_.append(buffer, size_t(n));
    for (ssize_t i = 0; i < n; ++i) {
        auto byte = static_cast<unsigned char>(buffer[i]);
        if (!telnet) {
            text_.push_back(char(byte));
            continue;
        }
        // Telnet commands are taken out: IAC IAC is a data byte, negotiations and
        // subnegotiations are skipped.
        switch (iac_state_) {
        case 0:
            if (byte == 255)
                iac_state_ = 1;
            else
                text_.push_back(char(byte));
            break;
        case 1:
            if (byte == 255) {
                text_.push_back(char(byte));
                iac_state_ = 0;
            } else if (byte >= 251)
                iac_state_ = 2;
            else if (byte == 250)
                iac_state_ = 3;
            else
                iac_state_ = 0;
            break;
        case 2: iac_state_ = 0; break;
        case 3:
            if (byte == 255) iac_state_ = 4;
            break;
        case 4: iac_state_ = byte == 240 ? 0 : 3; break;
        }
    }
    return true;
}

bool TcpClient::wait_for(const std::string& what, std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    while (text_.find(what) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || !read_some(left)) {
            if (eof_ || Clock::now() >= until) return text_.find(what) != std::string::npos;
        }
    }
    return true;
}

bool TcpClient::wait_closed(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    while (!eof_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        read_some(left);
    }
    return true;
}

std::string TcpClient::take() {
    return std::exchange(text_, {});
}

bool telnet_sign_in(TcpClient& client, const std::string& user, const std::string& password) {
    if (!client.wait_for("User ID")) return false;
    client.send(user + "\r\n");
    if (!client.wait_for("Password: ")) return false;
    client.send(password + "\r\n");
    bool ok = client.wait_for("Your choice: ");
    client.take();
    return ok;
}

void LinkClient::send(uint8_t kind, std::string_view payload) {
    tcp_.send(server::encode_frame(kind, payload));
}

std::optional<server::Frame> LinkClient::next(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    std::string error;
    while (consumed_ >= frames_.size()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || !tcp_.receive(left)) return std::nullopt;
        if (!decoder_.feed(tcp_.take(), frames_, error)) return std::nullopt;
    }
    return frames_[consumed_++];
}

bool LinkClient::login(const std::string& user, const std::string& password) {
    send(server::kind::LOGIN, server::login_payload(user, password));
    auto reply = next();
    return reply && reply->kind == server::kind::LOGIN_OK;
}

} // namespace bbs::test
