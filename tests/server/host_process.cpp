// End-to-end test helpers (see host_process.h).
#include "host_process.h"

#include "common/scratch_dir.h"
#include "test_host.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace bbs::test {
namespace {

using Clock = std::chrono::steady_clock;

// The trees as the test host knows them: from the environment, or as they were at build time.
std::filesystem::path env_dir(const char* name) {
    // Only the source directory's name is compared; every other name gives the binary directory.
    return std::string(name) == "ZINNOW_SOURCE_DIR" ? TestHost::source_dir()
                                                    : TestHost::binary_dir();
}

harness::Command bbshost_command(const std::filesystem::path& dir, std::vector<std::string> args,
                                 bool sysop_password = true) {
    return {bbshost_program(), std::move(args), dir, host_environment(sysop_password)};
}

} // namespace

std::string file_text(const std::filesystem::path& path) {
    // A file that cannot be opened puts nothing into text, and neither does an empty one; both
    // come back as "", so a caller cannot tell them apart.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::filesystem::path bbshost_program() {
    return env_dir("ZINNOW_BINARY_DIR") / "bin/bbshost";
}

std::filesystem::path echo_module() {
    return env_dir("ZINNOW_BINARY_DIR") / "lib/libserver_test_module.so";
}

harness::Environment host_environment(bool sysop_password) {
    harness::Environment environment = harness::current_environment();
    // Both branches touch the inherited copy: without the erase, a value set in the shell that
    // runs the tests would still reach the host.
    if (sysop_password)
        environment["BBSHOST_SYSOP_PASSWORD"] = TEST_PASSWORD;
    else
        environment.erase("BBSHOST_SYSOP_PASSWORD");
    return environment;
}

int run_bbshost(const std::filesystem::path& dir, const std::vector<std::string>& args,
                const std::string& input, std::string* output) {
    harness::Finished done = harness::run(bbshost_command(dir, args), input);
    // All of stdout comes first, then all of stderr, so the order in which the two were written is
    // lost.
    if (output != nullptr) *output = done.output + done.error;
    return done.status;
}

HostProcess::HostProcess(std::map<std::string, std::string> settings, std::string modules) {
    dir_ = test_common::make_scratch_dir("bbshost-test");
    std::filesystem::create_directories(dir_ / "etc");
    std::filesystem::create_directories(data_dir());
    // Values go into the file as they stand, so a string carries its own quotes while a number or
    // true does not. Port 0 lets the system pick free ports for telnet and link; start() learns
    // which.
    ConfigTables tables{
        {"telnet", {{"address", "\"127.0.0.1\""}, {"port", "0"}}},
        {"link", {{"address", "\"127.0.0.1\""}, {"port", "0"}}},
        {"ssh", {{"port", "0"}}}, // off unless a test turns it on
        {"web", {{"port", "0"}}}, // off: a test that wants it picks a port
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
    // Empty text means the echo module, so a host without modules needs text that is not empty,
    // such as a lone newline.
    if (modules.empty())
        modules =
            "[[modules]]\npath = \"" + echo_module().string() + "\"\ninit = \"_INIT__ECHO\"\n";
    write_config(dir_ / "etc/bbshost.toml", std::move(tables), settings, modules);
}

void write_config(const std::filesystem::path& file, ConfigTables tables,
                  const std::map<std::string, std::string>& settings, const std::string& modules) {
    for (const auto& [name, value] : settings) {
        // The first dot splits the name: "telnet.port" has it at 6, giving table "telnet" and key
        // "port". A name must have one; without it npos + 1 wraps to 0 and the whole name becomes
        // both table and key. A table or key not there yet is created.
        size_t dot = name.find('.');
        tables[name.substr(0, dot)][name.substr(dot + 1)] = value;
    }
    std::ofstream config(file);
    for (const auto& [table, values] : tables) {
        config << "[" << table << "]\n";
        for (const auto& [key, value] : values)
            config << key << " = " << value << "\n";
    }
    // The modules come last because a TOML header claims every key up to the next header; the
    // stream is flushed and closed on return, before a host can read the file.
    config << modules;
}

HostProcess::~HostProcess() {
    host_.reset(); // killed before its directory goes
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void HostProcess::add_user(const std::string& name, const std::vector<std::string>& extra) {
    std::vector<std::string> args{"user", "add", name};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string output;
    // The password goes in as one line on stdin and is the default of telnet_sign_in() and
    // LinkClient::login(), so a user added here can sign in without naming it.
    if (run_bbshost(dir_, args, std::string(TEST_PASSWORD) + "\n", &output) != 0)
        throw std::runtime_error("user add " + name + " failed: " + output);
}

bool HostProcess::start(std::chrono::milliseconds wait) {
    // A second start ends the previous host first and keeps the directory, so accounts and data
    // carry over. After a failure the port members still hold their earlier values; read them only
    // after true.
    host_.reset();
    failed_.clear();
    harness::Command serve = bbshost_command(dir_, {"serve"}, sysop_password_from_env);
    if (open_file_limit) { // the shell execs the host: the pid stays the host's
        // The argument after the -c script becomes its $0, so the path needs no quoting in the
        // script. It must be copied into args before program is replaced by the shell.
        serve.args = {"-c",
                      "ulimit -n " + std::to_string(*open_file_limit) + " && exec \"$0\" serve",
                      serve.program.string()};
        serve.program = "/bin/sh";
    }
    host_ = harness::Process::start(serve, dir_ / "serve.out", failed_);
    if (!host_) return false;
    auto ports = harness::wait_host_ports(*host_, wait);
    if (!ports) {
        host_->kill(); // one that ended by itself keeps its exit status for wait_exit()
        return false;
    }
    telnet_port_ = ports->telnet;
    link_port_ = ports->link;
    return true;
}

void HostProcess::signal(int signal_number) {
    if (host_) host_->signal(signal_number);
}

std::optional<int> HostProcess::wait_exit(std::chrono::milliseconds wait) {
    if (!host_) return std::nullopt;
    // A status already collected is returned at once, so this can be asked again after the host
    // has ended. Without a process there is nothing to wait for.
    if (auto status = host_->exit_status()) return status;
    return host_->wait(wait);
}

std::string HostProcess::log() const {
    if (!host_) return failed_;
    return host_->output();
}

bool HostProcess::wait_log(const std::string& fragment, std::chrono::milliseconds wait) const {
    // The whole log is searched each time, so a fragment written before the call matches at once.
    // The last look after the loop catches what arrived during the final sleep.
    for (auto until = Clock::now() + wait; Clock::now() < until; std::this_thread::sleep_for(20ms))
        if (log().find(fragment) != std::string::npos) return true;
    return log().find(fragment) != std::string::npos;
}

TcpClient::TcpClient(uint16_t port, int receive_buffer) {
    connected_ = socket_.connect("127.0.0.1", port, 10s, receive_buffer);
}

void TcpClient::send(std::string_view bytes) {
    socket_.write(bytes, 10s);
}

bool TcpClient::read_some(std::chrono::milliseconds wait) {
    std::string got;
    if (!socket_.read_some(got, wait)) return false;
    // raw_ takes the bytes before any filtering. A piece made up of telnet commands alone returns
    // true yet adds nothing to text_.
    raw_ += got;
    const size_t n = got.size();
    const char* buffer = got.data();
    for (size_t i = 0; i < n; ++i) {
        auto byte = static_cast<unsigned char>(buffer[i]);
        // Link frames are binary, and a 255 in them is data.
        if (!telnet) {
            text_.push_back(char(byte));
            continue;
        }
        // Telnet commands are taken out: IAC IAC is a data byte, negotiations and
        // subnegotiations are skipped.
        switch (iac_state_) {
        // The state outlives the call, so a command split between two reads is still removed. For
        // example 255 251 1 'A' goes through states 1, 2 and 0, and only 'A' reaches text_.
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
        // A subnegotiation ends only at 255 240; a 255 followed by anything else returns to
        // skipping, so a doubled 255 inside it does not end it early.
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
    // The search covers all text not yet taken, so a match may span two reads, and an old prompt
    // matches at once unless take() removed it. A match stays in text_.
    while (text_.find(what) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || !read_some(left)) {
            // A failed read alone does not end the wait; only a closed connection or the deadline
            // does.
            if (socket_.closed() || Clock::now() >= until)
                return text_.find(what) != std::string::npos;
        }
    }
    return true;
}

bool TcpClient::wait_closed(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    while (!socket_.closed()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        // Reading is how the close gets noticed; what arrives meanwhile stays available to take().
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
    // The menu prompt is dropped so that a later wait for "Your choice: " needs a new one.
    client.take();
    return ok;
}

bool telnet_enter_echo(TcpClient& client, const std::string& user) {
    if (!telnet_sign_in(client, user)) return false;
    client.send("1\r\n");
    return client.wait_for("echo> ");
}

void LinkClient::send(uint8_t kind, std::string_view payload) {
    tcp_.send(server::encode_frame(kind, payload));
}

std::optional<server::Frame> LinkClient::next(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    std::string error;
    // One read may bring part of a frame or several. If it completes two, this call returns the
    // first and the next call returns the second without reading; consumed_ marks the next to hand
    // out.
    while (consumed_ >= frames_.size()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || !tcp_.receive(left)) return std::nullopt;
        if (!decoder_.feed(tcp_.take(), frames_, error)) return std::nullopt;
    }
    return frames_[consumed_++];
}

bool LinkClient::login(const std::string& user, const std::string& password) {
    send(server::kind::LOGIN, server::login_payload(user, password));
    // Only the first frame not yet handed out is looked at, and it is used up whatever its kind,
    // so log in before expecting other frames.
    auto reply = next();
    return reply && reply->kind == server::kind::LOGIN_OK;
}

} // namespace bbs::test
