// ssh_bench: what SSH callers cost the host, against telnet callers on the same host and
// OpenSSH's sshd running a forced command, all in one run on loopback.
//
//   ssh_bench BBSHOST ECHO_MODULE SEED_DIR SCRATCH_DIR [SECONDS]
//
// The module is the tests' echo module (lib/libserver_test_module.so): a command is one line,
// answered by "You said: LINE". Clients are libssh sessions and plain sockets, a few threads
// of them; the host is the one measured.
#include "harness/free_port.h"
#include "harness/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts a host in a scratch directory with one account that has both a password and a key, then
// times callers against it: sign-in rates, a telnet player's latency with and without bursts of
// SSH sign-ins, 200 players by each protocol, and the time to the first prompt beside sshd's. SSH
// and telnet callers share one polling interface, so the same measuring code drives both. The key
// must exist before the host starts, because it is registered with the account, and starting the
// host fills in the ports that callers connect to. Received text gathers in each caller until a
// wait or the player loop consumes it.
constexpr const char* USER = "bench";
constexpr const char* PASSWORD = "bench-password";
constexpr const char* MENU = "Your choice: ";

// Filled in by main and start_host(). The callers' factories hold it by reference and read the
// ports when a caller is made, not before. main frees the key at the end.
struct Setup {
    fs::path bbshost, module, seed_dir, dir;
    std::chrono::seconds seconds{5};
    uint16_t ssh_port = 0, telnet_port = 0;
    ssh_key key = nullptr; // the bench account's, and the sshd user's
};

// Builds an authorized_keys line: type, base64 key, comment. The type is written out, so the key
// passed in must be Ed25519.
std::string public_line(ssh_key key) {
    ssh_key pub = nullptr;
    char* base64 = nullptr;
    ssh_pki_export_privkey_to_pubkey(key, &pub);
    ssh_pki_export_pubkey_base64(pub, &base64);
    std::string line = std::string("ssh-ed25519 ") + base64 + " bench";
    ssh_string_free_char(base64);
    ssh_key_free(pub);
    return line;
}

// Reads one field of /proc/PID/status. The field name includes its colon: for "VmRSS:" the line
// "VmRSS:   5120 kB" gives 5120, as atol skips the blanks and stops at the unit. A missing field
// or a process that is gone gives 0.
long memory_kb(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// Percentiles of latencies in microseconds.
struct Latencies {
    // The report's samples are microseconds, but first_prompt() stores milliseconds here; at()
    // answers in whatever unit was put in.
    std::vector<double> us;
    // Sorts in place, so the samples lose their order of arrival. No samples give 0.
    double at(double share) {
        if (us.empty()) return 0;
        std::sort(us.begin(), us.end());
        // Of 10 samples, share 0.5 picks index 5 and 0.999 picks index 9. The minimum keeps a
        // share of 1 inside the vector.
        return us[std::min(us.size() - 1, static_cast<size_t>(share * us.size()))];
    }
};

// One caller: a signed-in SSH or telnet session at the host menu or in the module.
class Caller {
  public:
    // Owners hold callers through this base, so hanging up depends on the virtual destructor.
    virtual ~Caller() = default;
    virtual bool send(const std::string& bytes) = 0;
    virtual bool receive(std::string& into) = 0; // without waiting; false when it broke
    // Reads until text holds what; false at the time limit or a break.
    bool wait_for(const std::string& what, std::chrono::milliseconds wait = 20s) {
        auto until = Clock::now() + wait;
        // Looks at the text already held before reading, since an earlier read may have brought
        // more than was waited for.
        while (text.find(what) == std::string::npos) {
            if (Clock::now() > until || !receive(text)) return false;
            // receive() does not wait, so this pause keeps the loop from taking a whole core. It
            // also follows the read that completes the text, so a wait that had to read includes
            // at least one pause.
            std::this_thread::sleep_for(50us);
        }
        // Consumes everything through the match and keeps what follows, so a later wait for the
        // same prompt needs a new one: waiting for "echo> " in "a echo> b" leaves "b".
        text.erase(0, text.find(what) + what.size());
        return true;
    }
    // Received and not yet consumed. wait_for() trims it; play() searches and clears it directly.
    std::string text;
};

// The constructor returns early at the first step that fails, leaving ok() false and perhaps no
// channel. Check ok() before sending or receiving.
class SshCaller : public Caller {
  public:
    // Signs in by key (or password) and opens the shell; ok() tells whether the menu came.
    SshCaller(uint16_t port, ssh_key key, bool by_password = false, const char* user = USER) {
        session_ = ssh_new();
        // libssh reads the port through a pointer to int, so the 16-bit value must be widened
        // first. The timeout is likewise read as a long.
        int port_number = port;
        long timeout = 30;
        // Keeps the user's and the system's ssh configuration files out of the run.
        bool no = false;
        ssh_options_set(session_, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(session_, SSH_OPTIONS_PORT, &port_number);
        ssh_options_set(session_, SSH_OPTIONS_USER, user);
        ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
        ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
        // Without it Nagle holds the client's second packet of a burst for the delayed ACK.
        int nodelay = 1;
        ssh_options_set(session_, SSH_OPTIONS_NODELAY, &nodelay);
        if (ssh_connect(session_) != SSH_OK) return;
        int auth = by_password ? ssh_userauth_password(session_, nullptr, PASSWORD)
                               : ssh_userauth_publickey(session_, nullptr, key);
        if (auth != SSH_AUTH_SUCCESS) return;
        channel_ = ssh_channel_new(session_);
        // The order is the protocol's: an open channel, then the terminal, then the shell that
        // uses it.
        if (ssh_channel_open_session(channel_) != SSH_OK ||
            ssh_channel_request_pty_size(channel_, "xterm", 80, 24) != SSH_OK ||
            ssh_channel_request_shell(channel_) != SSH_OK)
            return;
        // The shell has been granted, but the menu's text is still to be read: follow ok() with
        // wait_for(MENU).
        ok_ = true;
    }
    // Freeing the session frees its channels too, so channel_ needs no call of its own.
    ~SshCaller() override {
        ssh_disconnect(session_);
        ssh_free(session_);
    }
    bool ok() const { return ok_; }
    bool send(const std::string& bytes) override {
        // A partial write counts as failure; the rest is not sent again.
        return ssh_channel_write(channel_, bytes.data(), static_cast<uint32_t>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    bool receive(std::string& into) override {
        char buffer[4096];
        int n = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0);
        // Zero bytes usually mean nothing has come yet; only together with end of file do they
        // mean the shell is over.
        if (n < 0 || (n == 0 && ssh_channel_is_eof(channel_))) return false;
        into.append(buffer, static_cast<size_t>(n));
        return true;
    }

  private:
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
    bool ok_ = false;
};

// Signs in by typing at the prompts. Telnet negotiation bytes stay in the text, which does no harm
// as prompts are searched for anywhere in it.
class TelnetCaller : public Caller {
  public:
    explicit TelnetCaller(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Connecting happens while the socket still blocks, so it is finished on return. The
        // socket is made non-blocking after that, because receive() must not wait.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        // Each answer is typed only after its prompt has come, and the first failure ends the
        // chain. As with SSH, the menu is left for the caller to await.
        ok_ = wait_for("User ID") && send(std::string(USER) + "\r\n") && wait_for("Password: ") &&
              send(std::string(PASSWORD) + "\r\n");
    }
    ~TelnetCaller() override { ::close(fd_); }
    bool ok() const { return ok_; }
    bool send(const std::string& bytes) override {
        // Without MSG_NOSIGNAL, writing to a connection the host has closed would raise SIGPIPE
        // and end the whole benchmark.
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool receive(std::string& into) override {
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0) return false;
        // Nothing to read yet is no failure; any other error is a break.
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        into.append(buffer, static_cast<size_t>(n));
        return true;
    }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

// Writes the configuration, creates the account with its password and key, starts the host and
// waits for its ports. Needs setup.key; gives nothing when the host does not start or reports no
// ports within 60 s.
std::optional<harness::Process> start_host(Setup& setup) {
    // The SSH port is picked beforehand and written into the configuration. Telnet is given port
    // 0, and its real port is learned from the running host below.
    setup.ssh_port = harness::free_port();
    fs::create_directories(setup.dir / "etc");
    fs::create_directories(setup.dir / "var/data");
    std::ofstream config(setup.dir / "etc/bbshost.toml");
    config << "[telnet]\naddress = \"127.0.0.1\"\nport = 0\n"
           << "[link]\naddress = \"127.0.0.1\"\nport = 0\n"
           << "[web]\nport = 0\n" // off: its fixed port would meet another host's
           << "[ssh]\naddress = \"127.0.0.1\"\nport = " << setup.ssh_port
           << "\nmax_unauthenticated = 100\n"
           << "[host]\nchannel_count = 1024\ndata_dir = \"var/data\"\nseed_dir = \""
           << setup.seed_dir.string() << "\"\nlog_file = \"\"\n"
           << "[sessions]\nidle_timeout = 0\nmax_per_address = 4096\nfailure_delay_ms = 0\n"
           << "ansi_probe_ms = 0\npaced_output = false\nlockout_after = 0\n"
           << "[accounts]\nansi = \"off\"\n"
           << "[[modules]]\npath = \"" << setup.module.string() << "\"\ninit = \"_INIT__ECHO\"\n";
    // Flushes the file before the commands below start and may read it.
    config.close();
    // The account must exist before a key can be added to it. The password and the key line are
    // passed as the commands' input.
    harness::run({setup.bbshost, {"user", "add", USER}, setup.dir}, std::string(PASSWORD) + "\n");
    harness::run({setup.bbshost, {"user", "key", "add", USER}, setup.dir},
                 public_line(setup.key) + "\n");
    std::string error;
    auto host = harness::Process::start({setup.bbshost, {"serve"}, setup.dir},
                                        setup.dir / "serve.out", error);
    if (!host) return std::nullopt;
    auto ports = harness::wait_host_ports(*host, 60s);
    if (!ports) return std::nullopt;
    setup.telnet_port = ports->telnet;
    return host;
}

// Sign-ins completed a second by threads that sign in, reach the menu and hang up in a loop.
// The phase's time runs to the end of the last sign-in, so one that hangs lowers the rate:
// the slowest is shown beside it.
template <class MakeCaller> double sign_in_rate(int threads, Setup& setup, MakeCaller make) {
    std::atomic<int> done{0}, failed{0};
    std::mutex slowest_mutex;
    double slowest_ms = 0;
    auto until = Clock::now() + setup.seconds;
    std::vector<std::thread> workers;
    auto started = Clock::now();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            // The time is checked only between sign-ins: one begun just before the end is
            // completed and counted.
            while (Clock::now() < until) {
                auto began = Clock::now();
                auto caller = make();
                if (caller->ok() && caller->wait_for(MENU))
                    ++done;
                else
                    ++failed;
                // Taken before the caller is destroyed, so hanging up is not in this figure,
                // though it is in the overall rate. Failed sign-ins count towards the slowest too.
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
                // Declared after the caller and so released before it: the hang-up does not hold
                // up the other threads.
                std::lock_guard<std::mutex> lock(slowest_mutex);
                slowest_ms = std::max(slowest_ms, ms);
            }
        });
    for (auto& worker : workers)
        worker.join();
    // Measured after the joins: 400 sign-ins that took 5.2 s in all give 77 a second, not the 80
    // that a planned 5 s would suggest.
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (failed > 0) std::printf("  (%d sign-ins failed)\n", failed.load());
    std::printf("  (%d in %.2f s, the slowest %.0f ms)\n", done.load(), seconds, slowest_ms);
    return done / seconds;
}

// Open loop: each caller sends a line at rate per second (a random phase); a command's latency
// runs from when it was due to its answer. Callers are shared out over threads.
Latencies play(std::vector<std::unique_ptr<Caller>>& callers, double rate,
               std::chrono::seconds seconds, int threads) {
    Latencies all;
    std::mutex merge;
    std::vector<std::thread> workers;
    // The time between one caller's commands: a rate of 50 gives 20 ms, 10 gives 100 ms.
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            struct State {
                Caller* caller;
                Clock::time_point due;
                // The due time of the command in flight, not its sending time; empty when none is.
                std::optional<Clock::time_point> outstanding;
                int sequence = 0;
                std::string expect;
            };
            std::vector<State> mine;
            // Seeded by the thread's number, so the random phases repeat from run to run.
            std::mt19937 random(static_cast<unsigned>(t));
            auto start = Clock::now();
            // Thread t takes callers t, t + threads and so on: 200 callers over 4 threads make 50
            // each. No caller belongs to two threads, so callers need no lock.
            for (size_t i = t; i < callers.size(); i += threads)
                mine.push_back(
                    {callers[i].get(),
                     start + std::chrono::duration_cast<Clock::duration>(
                                 interval * std::uniform_real_distribution<>(0, 1)(random)),
                     std::nullopt,
                     0,
                     {}});
            // Collected without locking and merged once at the end, so threads do not disturb each
            // other while measuring.
            Latencies local;
            auto until = start + seconds;
            // A command still unanswered when the time is up is not recorded.
            while (Clock::now() < until) {
                bool busy = false;
                auto now = Clock::now();
                for (State& s : mine) {
                    // One command at a time per caller. If an answer is late, commands that fell
                    // due meanwhile go out one by one after it.
                    if (!s.outstanding && now >= s.due) {
                        s.expect = "You said: c" + std::to_string(++s.sequence);
                        s.caller->send("c" + std::to_string(s.sequence) + "\r");
                        // Due at 100 ms, sent at 130 and answered at 131, a command counts as 31
                        // ms, not 1.
                        s.outstanding = s.due;
                        // Advances from the due time rather than from now, so a delay does not
                        // lower the offered rate: at 20 ms intervals the next one is due at 120,
                        // already late at 130.
                        s.due += interval;
                        busy = true;
                    }
                    if (s.outstanding) {
                        s.caller->receive(s.caller->text);
                        // The answer must be followed by the next prompt, which shows that the
                        // module is ready for another line. The search for the prompt starts at
                        // the answer, so an older prompt does not count.
                        size_t at = s.caller->text.find(s.expect);
                        if (at != std::string::npos &&
                            s.caller->text.find("echo> ", at) != std::string::npos) {
                            local.us.push_back(std::chrono::duration<double, std::micro>(
                                                   Clock::now() - *s.outstanding)
                                                   .count());
                            // With one command outstanding, nothing else in the text is awaited,
                            // and clearing keeps the searches short.
                            s.caller->text.clear();
                            s.outstanding.reset();
                            busy = true;
                        }
                    }
                }
                // Sleeps only after a pass that neither sent nor completed anything, so a backlog
                // is worked off at full speed.
                if (!busy) std::this_thread::sleep_for(20us);
            }
            std::lock_guard<std::mutex> lock(merge);
            all.us.insert(all.us.end(), local.us.begin(), local.us.end());
        });
    for (auto& worker : workers)
        worker.join();
    return all;
}

template <class MakeCaller>
std::vector<std::unique_ptr<Caller>> players(int count, MakeCaller make, bool enter_module) {
    // Callers sign in one after another, and one that fails is reported and left out. The result
    // may be shorter than count, so use its size.
    std::vector<std::unique_ptr<Caller>> callers;
    for (int i = 0; i < count; ++i) {
        auto caller = make();
        if (!caller->ok() || !caller->wait_for(MENU)) {
            std::fprintf(stderr, "ssh_bench: caller %d did not reach the menu\n", i);
            continue;
        }
        if (enter_module) {
            // Picks the first entry of the host menu, the echo module, and waits for its prompt so
            // that play() starts from an idle caller.
            caller->send("1\r");
            caller->wait_for("echo> ");
        }
        callers.push_back(std::move(caller));
    }
    return callers;
}

// Prints one table row: the number of commands, then the median, p99 and p99.9. Not const, because
// at() sorts the samples.
void report(const char* what, Latencies& latencies) {
    size_t count = latencies.us.size();
    std::printf("| %s | %zu | %.0f | %.0f | %.0f |\n", what, count, latencies.at(0.5),
                latencies.at(0.99), latencies.at(0.999));
}

// Connect to the first prompt, median and p90 of sequential runs.
template <class Connect> std::pair<double, double> first_prompt(int runs, Connect connect) {
    Latencies latencies;
    for (int i = 0; i < runs; ++i) {
        auto began = Clock::now();
        // Failed attempts are left out of the percentiles. The callers passed in here are local to
        // connect(), so the time includes their hang-up.
        if (!connect()) continue;
        latencies.us.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }
    return {latencies.at(0.5), latencies.at(0.9)};
}

// OpenSSH's sshd as this user on a free port, by key only, with a forced command that prints
// the same prompt.
std::optional<harness::Process> start_sshd(const Setup& setup, uint16_t port) {
    fs::path dir = setup.dir / "sshd";
    fs::create_directories(dir);
    fs::path host_key = dir / "host_key";
    // ssh-keygen would ask before overwriting, so an existing key is kept.
    if (!fs::exists(host_key))
        harness::run({"ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", host_key.string()}});
    // The temporary stream closes at the end of the statement, so the file is complete before sshd
    // starts.
    std::ofstream(dir / "authorized_keys") << public_line(setup.key) << "\n";
    std::ofstream config(dir / "sshd_config");
    // The forced command sleeps after printing so that the session stays open while the client
    // reads the prompt. StrictModes is off because the scratch directory's owner and modes need
    // not meet sshd's rules.
    config << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << host_key.string()
           << "\nAuthorizedKeysFile " << (dir / "authorized_keys").string()
           << "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
           << "StrictModes no\nPidFile none\nForceCommand printf 'Your choice: '; sleep 5\n";
    config.close();
    std::string error;
    // With -D sshd stays in the foreground, so the started process is the one to stop later; -e
    // sends its log to standard error.
    auto sshd = harness::Process::start(
        {"/usr/sbin/sshd", {"-D", "-e", "-f", (dir / "sshd_config").string()}}, dir / "sshd.out",
        error);
    // Nothing here reports when sshd is listening, so it gets a fixed time to start, outside the
    // measured part.
    std::this_thread::sleep_for(500ms);
    return sshd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: ssh_bench BBSHOST ECHO_MODULE SEED_DIR SCRATCH_DIR [SECONDS]\n");
        return 2;
    }
    Setup setup;
    setup.bbshost = fs::absolute(argv[1]);
    setup.module = fs::absolute(argv[2]);
    setup.seed_dir = fs::absolute(argv[3]);
    setup.dir = fs::absolute(argv[4]);
    if (argc > 5) setup.seconds = std::chrono::seconds(std::atoi(argv[5]));
    // Deletes the whole scratch directory with all it holds, so SCRATCH_DIR must not name a
    // directory worth keeping.
    fs::remove_all(setup.dir);
    ssh_init();
    // Comes before start_host(), which registers the public half with the account.
    ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &setup.key);
    auto host = start_host(setup);
    if (!host) {
        std::fprintf(stderr, "ssh_bench: the host did not start\n");
        return 1;
    }
    auto ssh_key_caller = [&] { return std::make_unique<SshCaller>(setup.ssh_port, setup.key); };
    auto ssh_password_caller = [&] {
        return std::make_unique<SshCaller>(setup.ssh_port, setup.key, true);
    };
    auto telnet_caller = [&] { return std::make_unique<TelnetCaller>(setup.telnet_port); };

    std::printf("sign-ins a second (8 callers signing in, reaching the menu, hanging up):\n");
    std::printf("| ssh, key | %.0f |\n", sign_in_rate(8, setup, ssh_key_caller));
    std::printf("| ssh, password | %.0f |\n", sign_in_rate(8, setup, ssh_password_caller));
    std::printf("| telnet, password | %.0f |\n", sign_in_rate(8, setup, telnet_caller));

    std::printf("\none telnet player, 50 commands a second (us):\n");
    {
        // The same signed-in player is used for both measurements, so the two rows differ in the
        // load around it and not in the session.
        auto alone = players(1, telnet_caller, true);
        Latencies quiet = play(alone, 50, setup.seconds, 1);
        report("alone", quiet);
        // Three bursts of 50 SSH callers connecting at once, as the link's sign-in flood.
        std::atomic<bool> stop{false};
        // Written only by the flood thread and read only after it is joined, so it needs no lock.
        std::vector<double> bursts;
        std::thread flood([&] {
            // Lets the player run undisturbed for a moment before the first burst.
            std::this_thread::sleep_for(300ms);
            // stop is looked at only between rounds: a burst under way is finished, and the join
            // below waits for it.
            for (int round = 0; round < 3 && !stop; ++round) {
                std::atomic<int> ok{0};
                auto began = Clock::now();
                std::vector<std::thread> callers;
                for (int i = 0; i < 50; ++i)
                    callers.emplace_back([&] {
                        // Each caller lives in its own thread and hangs up as the thread ends, so
                        // a burst's time includes the hang-ups.
                        SshCaller caller(setup.ssh_port, setup.key);
                        if (caller.ok() && caller.wait_for(MENU)) ++ok;
                    });
                for (auto& thread : callers)
                    thread.join();
                bursts.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - began).count());
                if (ok != 50) std::printf("(%d of 50 signed in)\n", ok.load());
                std::this_thread::sleep_for(500ms);
            }
        });
        Latencies busy = play(alone, 50, setup.seconds, 1);
        stop = true;
        flood.join();
        report("while 50 ssh callers sign in at once, three times", busy);
        for (double ms : bursts)
            std::printf("(a burst of 50 all at the menu after %.0f ms)\n", ms);
    }

    std::printf("\n200 players offering 2,000 commands a second (us):\n");
    for (bool ssh : {false, true}) {
        // Read anew for each protocol, so memory the host kept from the round before is not
        // charged to this one.
        long before = memory_kb(host->pid(), "VmRSS:");
        // The players stay at the menu at first, so that memory is measured before the module is
        // entered.
        auto callers =
            ssh ? players(200, ssh_key_caller, false) : players(200, telnet_caller, false);
        // Gives the host time to settle before its memory is read again.
        std::this_thread::sleep_for(300ms);
        long after = memory_kb(host->pid(), "VmRSS:");
        for (auto& caller : callers) {
            caller->send("1\r");
            caller->wait_for("echo> ");
        }
        // 200 callers at 10 commands a second each make the 2,000 offered, shared by 4 client
        // threads.
        Latencies latencies = play(callers, 10, setup.seconds, 4);
        report(ssh ? "ssh" : "telnet", latencies);
        // Growth in resident memory over the callers that really signed in: 20,000 KiB more for
        // 200 callers is 100 KiB each.
        std::printf("host memory per idle caller at the menu: %.1f KiB (%zu callers, %s)\n",
                    static_cast<double>(after - before) / static_cast<double>(callers.size()),
                    callers.size(), ssh ? "ssh" : "telnet");
        // Hangs up before the next protocol's first memory reading, with a pause for the host to
        // let the sessions go.
        callers.clear();
        std::this_thread::sleep_for(500ms);
    }

    std::printf("\nconnect to the first prompt, key sign-in, 30 in a row (ms, median and p90):\n");
    auto ours = first_prompt(30, [&] {
        SshCaller caller(setup.ssh_port, setup.key);
        return caller.ok() && caller.wait_for(MENU);
    });
    std::printf("| bbshost | %.2f | %.2f |\n", ours.first, ours.second);
    uint16_t sshd_port = harness::free_port();
    if (!fs::is_directory("/run/sshd")) {
        std::printf("(sshd skipped: its privilege separation directory /run/sshd is missing)\n");
    } else if (auto sshd = start_sshd(setup, sshd_port)) {
        auto theirs = first_prompt(30, [&] {
            // sshd runs as the user who started the benchmark and knows no bench account, so the
            // caller signs in under that user's own name.
            SshCaller caller(sshd_port, setup.key, false, getpwuid(getuid())->pw_name);
            return caller.ok() && caller.wait_for(MENU, 10s);
        });
        std::printf("| OpenSSH sshd, forced command | %.2f | %.2f |\n", theirs.first,
                    theirs.second);
        sshd->stop(5s);
    }
    // By now the callers are gone, as each phase destroys its own, so the host stops with no
    // sessions of this program left open.
    host->stop(20s);
    ssh_key_free(setup.key);
    return 0;
}
