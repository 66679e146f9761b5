// Starting and watching child programs (see process.h).
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

// Starts child programs with posix_spawnp and follows them to their end in one of two ways. A
// Process sends its child's output to a file or a pseudo-terminal and is polled through running(),
// which also reaps; wait(), stop() and wait_output() are built on that. run() instead holds both
// pipes itself and moves input and output in one poll loop under a deadline. spawn() sits under
// both and puts the child at the head of its own group or session, which the kills by negative pid
// rely on. In a Process, a positive pid_ means a child not yet reaped, and signals are sent only
// then.
extern char** environ;

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137. A program
// that itself exits with 137 looks the same.
int status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// The strings posix_spawn takes, kept alive beside their pointers.
struct Strings {
    std::vector<std::string> owned;
    std::vector<char*> pointers;
    // Rebuilds the pointers on each call, because adding to owned may move the strings. Call it
    // once the list is complete; the result ends in the null pointer that exec expects and holds
    // until either vector changes.
    char** get() {
        pointers.clear();
        for (std::string& s : owned)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

// Where a child's standard descriptors come from.
struct Streams {
    int in_fd = -1;                 // -1: /dev/null
    int out_fd = -1;                // -1: out_file
    std::filesystem::path out_file; // stdout and stderr, truncated first
    std::string terminal;           // a pseudo-terminal's slave for all three, in a new session
};

// Spawns the command with the given streams. The parent's descriptors are all close-on-exec,
// so no other child holds a copy of them.
pid_t spawn(const Command& command, const Streams& streams, std::string& error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Whatever this process blocks or ignores (a test thread's mask, SIGPIPE), the child
    // starts as from a shell.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (!streams.terminal.empty()) {
        // Opened after setsid, the terminal becomes the new session's controlling terminal.
        flags |= POSIX_SPAWN_SETSID;
    } else {
        // A group of its own, so that a kill takes whatever it started too.
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means that the child's own pid becomes its group id, so kill(-pid) reaches the
        // group.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    if (!streams.terminal.empty()) {
        // File actions run in the child in the order they are added here, after the new session is
        // made. O_NOCTTY is left out on purpose: with it the terminal would not become the
        // controlling one.
        posix_spawn_file_actions_addopen(&actions, 0, streams.terminal.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
    } else {
        // The pipe ends are close-on-exec, but the copy that dup2 makes is not, so the child keeps
        // only descriptors 0 and 1 of them.
        if (streams.in_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams.in_fd, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (streams.out_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams.out_fd, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, streams.out_file.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // Comes after 1 is settled. Both descriptors then share one open file and its offset, so
    // errors and normal output land in the order written instead of overwriting each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Added after the opens, so a relative out_file is taken from this process's directory and not
    // from cwd.
    if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());

    Strings argv, envp;
    argv.owned.push_back(command.program.string());
    argv.owned.insert(argv.owned.end(), command.args.begin(), command.args.end());
    for (const auto& [name, value] : command.environment)
        envp.owned.push_back(name + "=" + value);
    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(failed)
    // below.
    int failed =
        posix_spawnp(&pid, command.program.c_str(), &actions, &attributes, argv.get(), envp.get());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        error = "cannot start " + command.program.string() + ": " + std::strerror(failed);
        return -1;
    }
    return pid;
}

// write(2) to a pipe whose reader is gone gives EPIPE here instead of a SIGPIPE that would end
// this whole process: the signal is blocked on this thread for the call and a pending one
// taken.
ssize_t write_without_sigpipe(int fd, std::string_view bytes) {
    sigset_t pipe_signal, saved;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &saved);
    ssize_t n = write(fd, bytes.data(), bytes.size());
    // The SIGPIPE raised by the failed write is still pending on this thread. It must be taken
    // before the old mask returns, or it would be delivered at that moment. The zero timeout makes
    // sigtimedwait a mere check.
    if (n < 0 && errno == EPIPE) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
        }
        // The last sigtimedwait, finding nothing, has overwritten errno; the caller decides by it.
        errno = EPIPE;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return n;
}

} // namespace

Environment current_environment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text = *entry;
        // Splits at the first equals sign, so "A=b=c" gives the name A and the value "b=c". An
        // entry without one is dropped, and of two entries with the same name emplace keeps the
        // first.
        size_t equals = text.find('=');
        if (equals != std::string_view::npos)
            environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

// Does nothing for a Process that was never started, was moved from or has been reaped, since pid_
// is -1 in these cases.
Process::~Process() {
    kill();
}

// Taking the pid out of other leaves one owner; otherwise the destructor of the emptied object
// would kill the child.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), output_(std::move(other.output_)),
      exit_status_(other.exit_status_) {}

// The child held so far is killed and reaped before its pid is overwritten. Without the self
// check, assigning an object to itself would kill its own child.
Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        kill();
        pid_ = std::exchange(other.pid_, -1);
        output_ = std::move(other.output_);
        exit_status_ = other.exit_status_;
    }
    return *this;
}

std::optional<Process> Process::start(const Command& command, const std::filesystem::path& output,
                                      std::string& error) {
    Process child;
    child.output_ = output;
    child.pid_ = spawn(command, {-1, -1, output, {}}, error);
    if (child.pid_ < 0) return std::nullopt;
    return child;
}

std::optional<Process> Process::start_on_terminal(const Command& command, int* terminal,
                                                  std::string& error) {
    // The slave can be opened only after grantpt and unlockpt, so these come before the spawn.
    // O_NOCTTY keeps the terminal from becoming this process's own controlling one.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slave[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slave, sizeof slave) != 0) {
        error = std::string("no pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) close(master);
        return std::nullopt;
    }
    // output_ stays empty here: what the child prints is read from the master, and output() gives
    // an empty string.
    Process child;
    child.pid_ = spawn(command, {-1, -1, {}, slave}, error);
    if (child.pid_ < 0) {
        close(master);
        return std::nullopt;
    }
    *terminal = master;
    return child;
}

// WNOHANG makes waitpid return 0 while the child runs. Once it is reaped the system may reuse the
// number, so pid_ is cleared to keep later signals from reaching a stranger.
bool Process::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exit_status_ = status_of(status);
    pid_ = -1;
    return false;
}

std::string Process::output() const {
    return read_text(output_);
}

// Goes to the child alone, unlike kill(), which takes its whole group.
void Process::signal(int signal_number) const {
    if (pid_ > 0) ::kill(pid_, signal_number);
}

// The child is checked before the clock, so even a wait of zero reports one that has already
// ended. For a Process that was never started the result is nullopt at once.
std::optional<int> Process::wait(std::chrono::milliseconds wait) {
    for (auto until = Clock::now() + wait; running();) {
        if (Clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return exit_status_;
}

int Process::stop(std::chrono::milliseconds wait) {
    signal(SIGTERM);
    if (auto status = this->wait(wait)) return *status;
    kill();
    // After the SIGKILL this is normally 137; -1 stands for a Process with no status at all, such
    // as one never started.
    return exit_status_.value_or(-1);
}

void Process::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL); // the child leads its group (or session)
    int status = 0;
    // Blocks until the killed child is reaped, so no zombie stays behind and exit_status() is set
    // on return.
    if (waitpid(pid_, &status, 0) == pid_) exit_status_ = status_of(status);
    pid_ = -1;
}

Finished run(const Command& command, const std::string& input, std::chrono::milliseconds wait) {
    Finished done;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
        done.error = std::string("pipe: ") + std::strerror(errno);
        return done;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        done.error = std::string("pipe: ") + std::strerror(errno);
        close(in[0]);
        close(in[1]);
        return done;
    }
    pid_t pid = spawn(command, {in[0], out[1], {}, {}}, done.error);
    // The child has its own copies by now. Were out[1] kept open here, the read below would never
    // see the end of the output; were in[0] kept, a child that closed its input would go
    // unnoticed.
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return done;
    }
    // Input and output move together, so that neither side can fill a pipe and stall.
    std::string_view to_write = input;
    int writer = in[1];
    // POLLOUT promises only some room. A blocking write of a longer input could stall here while
    // the child waits for its output to be read.
    fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) | O_NONBLOCK);
    // With no input the pipe is closed at once, so the child reads end of file instead of waiting.
    if (to_write.empty()) {
        close(writer);
        writer = -1;
    }
    bool timed_out = false;
    for (auto until = Clock::now() + wait;;) {
        // Recomputed on each pass, so interrupted polls and partial transfers do not extend the
        // bound. Less than a whole millisecond left rounds to 0 and counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd fds[2] = {{out[0], POLLIN, 0}, {writer, POLLOUT, 0}};
        // Once the input is closed only the first entry is polled.
        int ready = poll(fds, writer >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (writer >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            ssize_t n = write_without_sigpipe(writer, to_write);
            if (n > 0) to_write.remove_prefix(static_cast<size_t>(n));
            // A full pipe or an interrupted call keeps the rest of the input for the next pass;
            // other errors give up on the input but go on collecting output.
            bool full = n < 0 && (errno == EAGAIN || errno == EINTR);
            if ((n < 0 && !full) || to_write.empty()) { // one that reads nothing closed its end
                close(writer);
                writer = -1;
            }
        }
        // A hangup is handled by reading too, because output may still lie in the pipe; only a
        // read of 0 ends the loop.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break; // every copy of the write end is closed: the program ended
            done.output.append(buffer, static_cast<size_t>(n));
        }
    }
    if (writer >= 0) close(writer);
    close(out[0]);
    // Must come before waitpid, which would otherwise block for as long as the program runs.
    if (timed_out) ::kill(-pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (timed_out) {
        done.error = command.program.filename().string() + " did not end within " +
                     std::to_string(wait.count()) + " ms";
        return done;
    }
    // Unlike Process, a death by signal is not given as 128 + n here: the status is -1 and error
    // names the signal.
    done.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done.status < 0) done.error = "ended by signal " + std::to_string(WTERMSIG(status));
    return done;
}

std::optional<std::string> wait_output(Process& child, const std::string& pattern,
                                       std::chrono::milliseconds wait) {
    const std::regex re(pattern);
    for (auto until = Clock::now() + wait;; std::this_thread::sleep_for(10ms)) {
        // Read before checking whether it still runs, so that its last words count.
        bool was_running = child.running();
        std::string text = child.output();
        std::smatch m;
        // With the pattern "port ([0-9]+)", the text "port 4000" gives "4000"; without the
        // parentheses it would give "port 4000". The whole output is searched each time, so a
        // match may span what arrived in separate writes.
        if (std::regex_search(text, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
        if (!was_running || Clock::now() >= until) return std::nullopt;
    }
}

std::optional<HostPorts> wait_host_ports(Process& host, std::chrono::milliseconds wait) {
    static const std::regex telnet(R"(telnet listening on [0-9.]+:([0-9]+))");
    static const std::regex link(R"(client link listening on [0-9.]+:([0-9]+))");
    if (!wait_output(host, "host started", wait)) return std::nullopt;
    // The listeners are named before "host started".
    std::string text = host.output();
    // The matches point into text, which must therefore stay alive and unchanged until the numbers
    // are taken.
    std::smatch t, l;
    if (!std::regex_search(text, t, telnet) || !std::regex_search(text, l, link))
        return std::nullopt;
    return HostPorts{static_cast<uint16_t>(std::stoi(t[1])),
                     static_cast<uint16_t>(std::stoi(l[1]))};
}

std::optional<Host> start_host(const Command& serve, const std::filesystem::path& output,
                               std::chrono::milliseconds wait, std::string& error) {
    auto process = Process::start(serve, output, error);
    if (!process) return std::nullopt;
    auto ports = wait_host_ports(*process, wait);
    if (!ports) {
        // Asked before the kill, which would make the two cases look alike. running() also reaps
        // an ended host, so its exit status is there for the message; the output is read after the
        // kill, when the host can add no more.
        bool ended = !process->running();
        process->kill();
        error = (ended ? "bbshost ended (status " +
                             std::to_string(process->exit_status().value_or(-1)) + ")"
                       : "bbshost did not say it started within " + std::to_string(wait.count()) +
                             " ms") +
                "; its output:\n" + process->output();
        return std::nullopt;
    }
    return Host{std::move(*process), *ports};
}

long peak_memory_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

} // namespace harness
