// loadgen: plays real games against bbshost on loopback and reports commands per second,
// latency percentiles and the host's peak memory, each beside baselines measured in turns with
// it in the same phase (a bare Asio echo server, redis-server answering inline PINGs, and a
// blocking ping-pong for one connection), with the generator's own CPU share beside every
// figure. Several threads, one Asio loop each; every phase is bounded in time.
#include "processes.h"
#include "sessions.h"

#include <CLI/CLI.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace loadgen {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// A figure taken while the generator was busier than this may show the generator's limit.
constexpr double CPU_LIMIT = 80;

// Filled by main from the command line. The initialisers are the defaults, and capture_default_str
// shows them in the help. A rate is commands per second for a whole group of sessions;
// interval_for turns it into the pace of one.
struct Options {
    std::filesystem::path bbshost, module, echo, seed_dir, dir;
    double seconds = 3; // each side's share of one comparison, over its turns
    int turns = 3, repeats = 3, threads = 0;
    std::string server_cpus;
    int link = 500, link_few = 50, link_rate = 5000, link_rate_high = 20000;
    int telnet = 200, telnet_rate = 2000, idle = 1000;
    // flood is the sign-ins of one burst. flood_bursts has no command-line option.
    int flood = 50, flood_players = 200, flood_rate = 2000, flood_bursts = 3;
    // crowd is the total signed in and includes crowd_players, so by default 4096 - 200 = 3896
    // idle users join. The phase is skipped unless crowd is larger than crowd_players.
    int crowd = 4096, crowd_players = 200, crowd_rate = 2000;
    int puzzles = 1000000;
    bool startup = true, redis = true, only_crowd = false;
    bool only_closed = false; // the closed loops alone: a quick look at the host's speed
    bool only_telnet = false; // the telnet phase alone
};

// One row of the printed table. The percentiles are in microseconds.
struct Figures {
    std::string what;
    size_t commands = 0;
    double per_second = 0, p50 = 0, p99 = 0, p999 = 0;
    long failed = 0;
    double cpu = 0; // the generator's CPU share, percent of what it may use
};

// Counts the CPUs in the affinity mask, not those of the machine, so a generator confined by
// taskset gets its true share. An unreadable mask counts as one CPU.
int usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// Reads a CPU-time clock, so a thread asleep in its loop adds nothing. t starts at zero, which
// makes a failed read come out as 0.
double thread_cpu_seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// One of the generator's loops and the thread that runs it.
struct Worker {
    // guard and run are built from io, so io has to be declared first. The guard keeps io.run()
    // from returning while the loop has no sessions yet.
    explicit Worker(unsigned seed) : guard(asio::make_work_guard(io)), run(io, seed) {}
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    Run run;
    std::thread thread;
    // The thread's CPU clock, which other threads can read. Driver sets it once the thread exists,
    // before any CpuWatch uses it.
    clockid_t clock{};
};

// The CPU the generator's loops took over a stretch of time: the busier of their share of the
// CPUs they may use and the busiest loop's share of its one thread.
class CpuWatch {
  public:
    // Keeps only a reference to the workers, so a watch must not outlive its Driver. Copies watch
    // the same workers but add up their own times.
    explicit CpuWatch(const std::vector<std::unique_ptr<Worker>>& workers) : workers_(workers) {}
    void start() {
        began_ = Clock::now();
        at_start_.clear();
        for (const auto& w : workers_)
            at_start_.push_back(thread_cpu_seconds(w->clock));
    }
    // Adds to the totals instead of replacing them, so a group measured over several turns calls
    // start() and stop() once a turn and the pauses between are left out. Each stop() needs its
    // own start() before it.
    void stop() {
        double wall = Seconds(Clock::now() - began_).count();
        wall_ += wall;
        for (size_t i = 0; i < workers_.size(); ++i) {
            if (used_.size() <= i) used_.push_back(0);
            used_[i] += thread_cpu_seconds(workers_[i]->clock) - at_start_[i];
        }
    }
    // The average alone would hide one overloaded loop. With four loops on four CPUs over 10 s
    // using 9, 1, 1 and 1 s, the average is 12 / 40 = 30 %, but the busiest loop is at 9 / 10 = 90
    // %, and 90 is returned.
    double percent() const {
        if (wall_ <= 0) return 0;
        double total = 0, busiest = 0;
        for (double u : used_) {
            total += u;
            busiest = std::max(busiest, u);
        }
        // Two loops can use no more than two CPUs however many there are, and eight loops on four
        // CPUs no more than four.
        int cores = std::min(int(workers_.size()), usable_cpus());
        return 100 * std::max(total / (wall_ * cores), busiest / wall_);
    }

  private:
    const std::vector<std::unique_ptr<Worker>>& workers_;
    Clock::time_point began_;
    std::vector<double> at_start_, used_;
    double wall_ = 0;
};

using Sessions = std::vector<std::shared_ptr<Session>>;
using RecorderOf = Recorder Run::*;

// Owns the loops and their threads. Its methods are called from the controlling thread, which
// reaches sessions and recorders by posting work to the loops and otherwise sleeps while they
// play.
class Driver {
  public:
    explicit Driver(int threads) {
        // The seeds are fixed and differ from loop to loop, so they are the same in every run of
        // the program.
        for (int i = 0; i < threads; ++i) {
            auto w = std::make_unique<Worker>(4242u + unsigned(i));
            // The thread keeps a plain pointer to io. It stays valid when w is moved into
            // workers_, because that moves the unique_ptr and not the Worker.
            w->thread = std::thread([io = &w->io] { io->run(); });
            pthread_getcpuclockid(w->thread.native_handle(), &w->clock);
            workers_.push_back(std::move(w));
        }
    }
    // Every loop is told to stop before the first join, so they wind down together. Dropping the
    // guard alone would let run() go on until the pending operations end; stop() makes it return
    // without them. The joins must come before the Workers are destroyed, since destroying a
    // joinable std::thread ends the program.
    ~Driver() {
        for (auto& w : workers_) {
            w->guard.reset();
            w->io.stop();
        }
        for (auto& w : workers_)
            w->thread.join();
    }
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // The loops take the sessions in turn.
    Run& next_run() { return workers_[next_++ % workers_.size()]->run; }
    // Summed over all loops for every kind of session. A phase that starts sessions in stages
    // takes the value first and waits for the increase.
    long ready() const {
        long n = 0;
        for (const auto& w : workers_)
            n += w->run.ready;
        return n;
    }
    long failed() const {
        long n = 0;
        for (const auto& w : workers_)
            n += w->run.failed;
        return n;
    }
    void set_measuring(bool on) {
        for (auto& w : workers_)
            w->run.measuring = on;
    }
    // f on every loop's own thread; returns when all have run it.
    void on_every_loop(const std::function<void(Run&)>& f) {
        // Each loop gets one posted task and one promise, and the waits below block until all are
        // kept. Because f runs on the thread that owns the Run, it can touch the recorders between
        // that loop's handlers without a lock. Never call this from a loop's own thread: it would
        // wait for a task that only it can run.
        std::vector<std::future<void>> done;
        for (auto& w : workers_) {
            auto p = std::make_shared<std::promise<void>>();
            done.push_back(p->get_future());
            asio::post(w->io, [p, f, run = &w->run] {
                f(*run);
                p->set_value();
            });
        }
        for (auto& d : done)
            d.wait();
    }
    // Done on the loops' threads so that no sample is added while the vector is being emptied. On
    // return the old samples are gone from every loop.
    void clear(RecorderOf r) {
        on_every_loop([r](Run& run) { (run.*r).clear(); });
    }
    // Merges copies, so the loops keep their samples until clear() is called.
    Recorder collect(RecorderOf r) {
        Recorder all;
        std::mutex m;
        // The loops run this at the same time and all append to one vector, hence the lock.
        // Capturing locals by reference is fine because on_every_loop returns only after the last
        // call.
        on_every_loop([&](Run& run) {
            std::lock_guard lock(m);
            all.merge(run.*r);
        });
        return all;
    }
    // Hands f to each session through its post() and does no waiting of its own. Callers that need
    // the effect to have settled pump for a while afterwards.
    static void each(const Sessions& sessions, const std::function<void(Session&)>& f) {
        for (const auto& s : sessions)
            s->post(f);
    }
    static void hold(const Sessions& s) {
        each(s, [](Session& x) { x.hold(); });
    }
    static void resume(const Sessions& s) {
        each(s, [](Session& x) { x.resume(); });
    }
    // An interval of zero makes the sessions closed loops again, each sending its next command as
    // soon as the last is answered.
    static void pace(const Sessions& s, std::chrono::nanoseconds interval) {
        each(s, [interval](Session& x) { x.set_interval(interval); });
    }

    // Only sleeps: the loops run on their own threads and need no help from the caller.
    static void pump(Seconds time) { std::this_thread::sleep_for(time); }
    // Waits until done() or the time is up; false on the time.
    static bool pump_until(const std::function<bool()>& done, Seconds limit) {
        // Looks every 10 ms, so the wait can end that much after the condition holds. The check
        // after the loop catches a condition that came true during the last sleep.
        for (auto until = Clock::now() + limit; Clock::now() < until;) {
            if (done()) return true;
            pump(10ms);
        }
        return done();
    }
    // Starts the sessions a batch at a time (so the listen queue never overflows).
    static void launch(const Sessions& sessions) {
        for (size_t i = 0; i < sessions.size(); ++i) {
            sessions[i]->post([](Session& s) { s.start(); });
            // A 20 ms pause follows every hundredth session: 1,500 sessions make 15 pauses, or 300
            // ms in all.
            if (i % 100 == 99) pump(20ms);
        }
    }
    // Measures sessions that are already playing; it neither resumes nor holds them. Without until
    // it runs for the full time; with until, time is only the upper limit. The old samples are
    // cleared before measuring is switched on, and the failures are the increase over all loops,
    // whichever sessions they came from.
    Figures measure(const std::string& what, RecorderOf r, Seconds time,
                    const std::function<bool()>& until = {}) {
        clear(r);
        long failed_before = failed();
        CpuWatch cpu(workers_);
        auto began = Clock::now();
        cpu.start();
        set_measuring(true);
        if (until)
            pump_until(until, time);
        else
            pump(time);
        set_measuring(false);
        cpu.stop();
        Figures f = figures(what, collect(r), Seconds(Clock::now() - began).count(),
                            failed() - failed_before);
        f.cpu = cpu.percent();
        return f;
    }

    // Several loads in turns: in every turn each plays alone for its share while the others
    // are held. A shared machine's speed drifts over minutes, and figures taken in turns see
    // the same machine. A load is sessions on the loops, or a blocking exchange on this thread.
    struct Group {
        std::string what;
        // Set together with recorder for a load on the loops; both stay null for a blocking
        // exchange. The vector belongs to the caller and must live until in_turns returns.
        const Sessions* sessions = nullptr;
        RecorderOf recorder = nullptr;
        // Runs for the time given, adding every exchange's latency.
        std::function<void(Seconds, Recorder&)> blocking = {};
    };
    // time is what each group gets over all turns together. With 3 s and 3 turns a group on the
    // loops is counted for 1 s a turn, with 200 ms before and 300 ms after it, so three such
    // groups take 3 x 3 x 1.5 s = 13.5 s plus the first pause. The figures come back in the order
    // of the groups, which ratios() relies on.
    std::vector<Figures> in_turns(const std::vector<Group>& groups, Seconds time, int turns) {
        for (const Group& g : groups)
            if (g.sessions != nullptr) {
                // Cleared once, before the first turn, so the samples of all turns add up in the
                // recorder.
                clear(g.recorder);
                hold(*g.sessions);
            }
        pump(300ms); // the answers still outstanding come in
        long failed_before = failed();
        std::vector<double> seconds(groups.size());
        std::vector<Recorder> blocking(groups.size());
        // Each group gets its own copy, which adds up only the stretches in which that group
        // played.
        std::vector<CpuWatch> cpu(groups.size(), CpuWatch(workers_));
        // A blocking exchange runs on this thread, which CpuWatch does not see, so its CPU and
        // wall time are kept apart.
        std::vector<double> own_cpu(groups.size()), own_wall(groups.size());
        for (int turn = 0; turn < turns; ++turn)
            for (size_t i = 0; i < groups.size(); ++i) {
                const Group& g = groups[i];
                Seconds share = time / turns;
                if (g.blocking) {
                    // Thrown away: only the exchanges after the warm-up reach the counted
                    // recorder.
                    Recorder warming;
                    g.blocking(200ms, warming); // up to speed before it counts
                    Recorder counted;
                    // The clock of the calling thread, the one that runs the exchange.
                    double cpu_before = thread_cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
                    auto began = Clock::now();
                    g.blocking(share, counted);
                    double wall = Seconds(Clock::now() - began).count();
                    seconds[i] += wall;
                    own_wall[i] += wall;
                    own_cpu[i] += thread_cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - cpu_before;
                    blocking[i].merge(counted);
                    continue;
                }
                // The order matters: resume, warm up, measure, stop measuring, then hold and
                // drain. Holding earlier would count a load that is fading out, and without the
                // drain the last answers would arrive in the next group's turn.
                resume(*g.sessions);
                pump(200ms); // the loops are up to speed before it counts
                auto began = Clock::now();
                cpu[i].start();
                set_measuring(true);
                pump(share);
                set_measuring(false);
                cpu[i].stop();
                // Only the counted stretches are summed, so the rate is not diluted by warm-ups
                // and pauses.
                seconds[i] += Seconds(Clock::now() - began).count();
                hold(*g.sessions);
                pump(300ms);
            }
        std::vector<Figures> out;
        for (size_t i = 0; i < groups.size(); ++i) {
            const Group& g = groups[i];
            Figures f;
            if (g.blocking) {
                f = figures(g.what, blocking[i], seconds[i], 0);
                // The share of one CPU, since the exchange has a single thread.
                f.cpu = own_wall[i] > 0 ? 100 * own_cpu[i] / own_wall[i] : 0;
            } else {
                // The failures are those of all loops since in_turns began, not of this group
                // alone.
                f = figures(g.what, collect(g.recorder), seconds[i], failed() - failed_before);
                f.cpu = cpu[i].percent();
            }
            out.push_back(f);
        }
        return out;
    }
    // Posts the stops, empties the caller's vector and then gives the loops 200 ms to act on them.
    // Copies of the vector made earlier still share the sessions.
    void stop_all(Sessions& sessions) {
        each(sessions, [](Session& s) { s.stop(); });
        sessions.clear();
        pump(200ms);
    }

  private:
    // 15,000 samples over 3 s give 5,000 per second; a stretch of no length gives 0. The CPU share
    // is left at 0 for the caller to fill in.
    static Figures figures(const std::string& what, const Recorder& r, double seconds,
                           long failed) {
        return {what,
                r.count(),
                seconds > 0 ? double(r.count()) / seconds : 0,
                r.percentile_us(0.50),
                r.percentile_us(0.99),
                r.percentile_us(0.999),
                failed,
                0};
    }
    // Held by pointer so that a Worker never moves: its thread and its sessions keep addresses
    // inside it.
    std::vector<std::unique_ptr<Worker>> workers_;
    size_t next_ = 0;
};

asio::ip::tcp::endpoint loopback(uint16_t port) {
    return {asio::ip::make_address("127.0.0.1"), port};
}

// The time between two commands of one session, so that all of them together reach the rate: 500
// sessions at 5,000/s send every 100 ms each, at 20,000/s every 25 ms. rate is the divisor and
// must be above zero.
std::chrono::nanoseconds interval_for(int sessions, int rate) {
    return std::chrono::nanoseconds(int64_t(1e9 * sessions / rate));
}

// The columns are in the order in which print() fills them.
void print_header() {
    std::printf("| what | run | commands | per second | p50 µs | p99 µs | p99.9 µs | failed | "
                "generator CPU %% |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
}

// A run of 0 marks a figure taken only once and prints a dash.
void print(const Figures& f, int run) {
    std::string cpu = std::to_string(int(f.cpu + 0.5));
    // Tests the unrounded share: 79.6 prints as a plain 80, while 80.4 prints as 80 with the mark.
    if (f.cpu > CPU_LIMIT) cpu += " (above 80)";
    std::printf("| %s | %s | %zu | %.0f | %.0f | %.0f | %.0f | %ld | %s |\n", f.what.c_str(),
                run > 0 ? std::to_string(run).c_str() : "–", f.commands, f.per_second, f.p50, f.p99,
                f.p999, f.failed, cpu.c_str());
    // Each row shows at once even when the output goes to a pipe or a file, where stdout is
    // buffered in blocks.
    std::fflush(stdout);
}

HostSetup host_setup(const Options& o, const std::filesystem::path& dir) {
    return {o.bbshost, o.module, o.seed_dir, dir};
}

// A server that prints "listening on PORT": its port, or nullopt when it did not come up.
std::optional<uint16_t> start_listening(const Options& o, Child& child,
                                        const std::vector<std::string>& args, const char* log) {
    // The child is stored in the caller's variable before the wait, so the caller holds the
    // process even when no port comes. No port is passed, so the server binds port 0, the system
    // picks a free one, and the bracketed part of the pattern brings it back.
    child = spawn(o.echo, args, o.dir, o.dir / log);
    auto port = wait_output(child, R"(listening on ([0-9]+))", 10s);
    if (!port) return std::nullopt;
    return static_cast<uint16_t>(std::stoi(*port));
}

uint16_t free_port() {
    // Binding port 0 makes the system choose an unused port. The acceptor closes on return, which
    // frees the number for redis-server to bind.
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, loopback(0));
    return a.local_endpoint().port();
}

// redis-server on loopback without persistence; its port, or nullopt.
std::optional<uint16_t> start_redis(const Options& o, Child& redis) {
    // A missing redis-server is not an error: as with --no-redis, the comparisons are made without
    // it.
    auto server = find_program("redis-server");
    if (!o.redis || !server) return std::nullopt;
    uint16_t port = free_port();
    // Snapshots and the append-only file are both switched off, so no disk writes disturb the
    // baseline.
    redis = spawn(*server,
                  {"--port", std::to_string(port), "--bind", "127.0.0.1", "--save", "",
                   "--appendonly", "no", "--maxclients", "10000"},
                  o.dir, o.dir / "redis.log");
    if (!wait_output(redis, "Ready to accept connections", 10s)) return std::nullopt;
    return port;
}

// One blocking connection to the ping-pong server, sending the echo clients' message.
class PingPong {
  public:
    // When the connection fails fd_ is left at -1; ok() then tells the caller, and play() returns
    // at once without samples.
    explicit PingPong(uint16_t port) : message_(echo_message()) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Without this, Nagle's algorithm could hold a small message back while earlier data is
        // unacknowledged, and the wait would count as latency.
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~PingPong() {
        if (fd_ >= 0) close(fd_);
    }
    // The object owns the descriptor; a copy would close it a second time.
    PingPong(const PingPong&) = delete;
    PingPong& operator=(const PingPong&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Sends one message at a time and starts the next only when the whole answer is in. The time
    // is checked between exchanges, so the last one may end a little after it. A failed or short
    // write ends the play.
    void play(Seconds time, Recorder& r) {
        std::array<char, 256> buffer{};
        for (auto until = Clock::now() + time; fd_ >= 0 && Clock::now() < until;) {
            auto sent = Clock::now();
            if (write(fd_, message_.data(), message_.size()) != ssize_t(message_.size())) break;
            // TCP may deliver the echo in pieces, so bytes are counted until the full length is
            // back. An exchange cut off by an error or a closed connection returns before it is
            // recorded.
            for (size_t got = 0; got < message_.size();) {
                ssize_t n = read(fd_, buffer.data(), buffer.size());
                if (n <= 0) return;
                got += size_t(n);
            }
            r.add(Clock::now() - sent);
        }
    }

  private:
    std::string message_;
    int fd_ = -1;
};

// The figures of every run of one comparison, the host's first.
struct Comparison {
    // run_suite chooses the ratios and goals by how this name begins.
    std::string name;
    // Indexed by run, then by group in the order given to compare().
    std::vector<std::vector<Figures>> runs;
};

// The comparison's runs, printed as they come.
Comparison compare(const Options& o, Driver& d, const std::string& name,
                   const std::vector<Driver::Group>& groups) {
    Comparison c{name, {}};
    for (int run = 1; run <= o.repeats; ++run) {
        // o.seconds applies to each run, so at the defaults each side is counted for 3 x 3 s = 9 s
        // in a comparison.
        c.runs.push_back(d.in_turns(groups, Seconds(o.seconds), o.turns));
        for (const Figures& f : c.runs.back())
            print(f, run);
    }
    return c;
}

// Copies the pointers, not the sessions, so holding or pacing the result acts on the originals.
// Fewer than n are returned when there are not enough, and none from an empty list.
Sessions first(const Sessions& all, int n) {
    return Sessions(all.begin(), all.begin() + std::min<long>(n, long(all.size())));
}

// When the phase cannot start, it comes back with no comparisons and no floods, and run_suite then
// prints no ratios for it.
struct LinkResults {
    std::vector<Comparison> comparisons;
    std::vector<Figures> floods;
    long peak_kb = 0;
    // Whether the comparisons of many and of few have a third group to take ratios against.
    bool redis = false;
};

// Link players beside echo and redis clients on the same loops: closed loops of many and of
// few, open loops at two rates and one connection against the ping-pong, all in turns; then
// fewer players alone with sign-in floods.
LinkResults link_phase(const Options& o, Driver& d) {
    LinkResults out;
    auto host = start_host(host_setup(o, o.dir), 30s);
    if (!host) {
        std::fprintf(stderr, "loadgen: bbshost did not start (%s)\n",
                     (o.dir / "serve.log").c_str());
        return out;
    }
    Child echo, redis, pong;
    auto echo_port = start_listening(o, echo, {}, "echo.log");
    auto pong_port = start_listening(o, pong, {"--ping-pong"}, "ping-pong.log");
    auto redis_port = start_redis(o, redis);
    out.redis = redis_port.has_value();
    if (!echo_port || !pong_port) {
        std::fprintf(stderr, "loadgen: the echo server did not start\n");
        return out;
    }
    Sessions players, echoes, pings;
    for (int i = 1; i <= o.link; ++i) {
        players.push_back(link_player(d.next_run(), loopback(host->link_port), account_name("L", i),
                                      PASSWORD, {}));
        echoes.push_back(echo_client(d.next_run(), loopback(*echo_port), {}));
        if (redis_port) pings.push_back(redis_client(d.next_run(), loopback(*redis_port), {}));
    }
    // Shares the sessions with the three lists, so that one call can hold, launch or pace them
    // all.
    Sessions everyone = players;
    everyone.insert(everyone.end(), echoes.begin(), echoes.end());
    everyone.insert(everyone.end(), pings.begin(), pings.end());
    // Held before they start, so that they connect and get ready without playing; in_turns resumes
    // one group at a time.
    Driver::hold(everyone);
    Driver::launch(everyone);
    // Too few sessions after five minutes only gives a warning, and the comparisons go on with
    // those that are ready.
    if (!Driver::pump_until([&] { return d.ready() >= long(everyone.size()); }, 300s))
        std::fprintf(stderr, "loadgen: only %ld of %zu sessions ready\n", d.ready(),
                     everyone.size());
    Driver::pump(1s);

    // The order of the groups is a contract with run_suite: host 0, echo 1 and, when it runs,
    // redis 2. The lists are locals, which is enough because compare() returns before they go.
    auto run = [&](const std::string& name, const std::string& how, int n) {
        std::string count = std::to_string(n);
        Sessions p = first(players, n), e = first(echoes, n), r = first(pings, n);
        std::vector<Driver::Group> g{{"client link, " + count + " players, " + how, &p, &Run::link},
                                     {"echo, " + count + " connections, " + how, &e, &Run::echo}};
        if (!r.empty())
            g.push_back({"redis PING, " + count + " connections, " + how, &r, &Run::redis});
        out.comparisons.push_back(compare(o, d, name, g));
    };
    run("closed loop, " + std::to_string(o.link), "closed loop", o.link);
    Driver::hold(everyone); // the rest wait while the few play
    run("closed loop, " + std::to_string(o.link_few), "closed loop", o.link_few);
    // The pace is worked out for o.link sessions, the number that plays in each of these
    // comparisons.
    for (int rate : {o.link_rate, o.link_rate_high}) {
        if (o.only_closed) break;
        Driver::pace(everyone, interval_for(o.link, rate));
        run("open loop, " + std::to_string(o.link) + " at " + std::to_string(rate) + "/s",
            "offering " + std::to_string(rate) + "/s", o.link);
    }
    // Back to closed loops for the single-connection comparison.
    Driver::pace(everyone, {});
    Driver::hold(everyone);
    {
        // The scope ends the connection before the server is stopped. The ping-pong server handles
        // one connection at a time, so a single client is all it can serve.
        PingPong bare(*pong_port);
        if (!bare.ok()) std::fprintf(stderr, "loadgen: the ping-pong server did not answer\n");
        Sessions one = first(players, 1), one_echo = first(echoes, 1);
        // Here the ping-pong is group 1 and echo is group 2, unlike the comparisons above; the
        // last branch of the ratio loop in run_suite depends on it.
        std::vector<Driver::Group> g{{"client link, 1 player, closed loop", &one, &Run::link},
                                     {"ping-pong between two processes, blocking", nullptr, nullptr,
                                      [&](Seconds t, Recorder& r) { bare.play(t, r); }},
                                     {"echo, 1 connection, closed loop", &one_echo, &Run::echo}};
        out.comparisons.push_back(compare(o, d, "one connection", g));
    }
    d.stop_all(echoes);
    d.stop_all(pings);
    stop(echo);
    stop(pong);
    if (redis_port) stop(redis);
    // The closed loops and the single connection are done by now; only the flood part is skipped.
    // The peak is read while the host still runs, because it is looked up by process id.
    if (o.only_closed) {
        out.peak_kb = peak_memory_kb(host->child.pid());
        d.stop_all(players);
        stop(host->child);
        return out;
    }

    // Fewer players at the same pace each; then sign-in floods while they play.
    Sessions few = first(players, o.flood_players);
    // At the defaults 200 players at 2,000/s send every 100 ms each, the same as 500 at 5,000/s.
    Driver::pace(few, interval_for(o.flood_players, o.flood_rate));
    Driver::resume(few);
    Driver::pump(2s);
    Seconds t(o.seconds);
    // The figure without floods comes first; run_suite reads the one taken during the floods as
    // floods[1].
    out.floods.push_back(d.measure("client link, " + std::to_string(o.flood_players) +
                                       " players offering " + std::to_string(o.flood_rate) + "/s",
                                   &Run::link, t));
    Sessions flood;
    int burst = 0;
    long answered_before = 0;
    // Counts the sign-ins recorded so far. The loops add their counts at the same time, hence the
    // atomic; each call waits for every loop, so it belongs on this thread only.
    auto answered = [&] {
        std::atomic<long> n{0};
        d.on_every_loop([&](Run& r) { n += long(r.sign_in.count()); });
        return n.load();
    };
    // Every burst uses the same accounts in new sessions; the earlier sessions stay in the list
    // until stop_all.
    auto next_burst = [&] {
        for (int i = 1; i <= o.flood; ++i) {
            flood.push_back(sign_in_once(d.next_run(), loopback(host->link_port),
                                         account_name("F", i), PASSWORD));
            flood.back()->post([](Session& s) { s.start(); });
        }
        ++burst;
    };
    d.clear(&Run::sign_in);
    next_burst();
    // A new burst starts only once the last is fully answered. With 3 bursts of 50, the second
    // starts at 50 answers, the third at 100, and the measurement ends at 150. If answers are
    // missing, it ends after 120 s instead.
    Figures during = d.measure("client link, the same, " + std::to_string(o.flood_bursts) +
                                   " floods of " + std::to_string(o.flood) + " sign-ins",
                               &Run::link, 120s, [&] {
                                   long now = answered();
                                   if (now - answered_before >= o.flood) {
                                       if (burst >= o.flood_bursts) return true;
                                       answered_before = now;
                                       next_burst();
                                   }
                                   return false;
                               });
    // measure() clears only the players' recorder; the sign-ins of every burst are kept.
    Recorder sign_ins = d.collect(&Run::sign_in);
    out.floods.push_back(during);
    // The p99.9 column holds the slowest sign-in here, as percentile_us(1.0) picks the largest
    // sample. No rate is given, so it stays 0.
    out.floods.push_back({"sign-in (LOGIN to LOGIN_OK) during the floods", sign_ins.count(), 0,
                          sign_ins.percentile_us(0.5), sign_ins.percentile_us(0.99),
                          sign_ins.percentile_us(1.0), 0, 0});
    for (const Figures& f : out.floods)
        print(f, 0);
    out.peak_kb = peak_memory_kb(host->child.pid());
    d.stop_all(flood);
    d.stop_all(players);
    stop(host->child);
    return out;
}

struct TelnetResults {
    // Empty when the host or the echo server did not come up; the telnet ratio and memory goal are
    // then left out.
    std::optional<Comparison> comparison;
    long peak_kb = 0;
};

// Terminal players at the offered rate beside idle connections, in turns with as many echo
// clients at the same rate; the host's peak memory.
TelnetResults telnet_phase(const Options& o, Driver& d) {
    TelnetResults out;
    auto host = start_host(host_setup(o, o.dir), 30s);
    if (!host) return out;
    Child echo;
    auto echo_port = start_listening(o, echo, {}, "echo.log");
    if (!echo_port) return out;
    auto interval = interval_for(o.telnet, o.telnet_rate);
    Sessions idle, players, echoes;
    for (int i = 1; i <= o.idle; ++i)
        idle.push_back(
            idle_user(d.next_run(), loopback(host->telnet_port), account_name("I", i), PASSWORD));
    for (int i = 1; i <= o.telnet; ++i) {
        players.push_back(telnet_player(d.next_run(), loopback(host->telnet_port),
                                        account_name("T", i), PASSWORD, interval));
        echoes.push_back(echo_client(d.next_run(), loopback(*echo_port), interval));
    }
    // Taken before anything is launched, so that want counts only this phase's sessions: at the
    // defaults 1,000 idle users, 200 players and 200 echo clients make 1,400 more.
    long ready = d.ready();
    // The idle users are not held and stay connected through the turns of both groups, so host and
    // echo are measured with the same users present.
    Driver::hold(players);
    Driver::hold(echoes);
    Driver::launch(idle);
    Driver::launch(players);
    Driver::launch(echoes);
    long want = ready + o.idle + 2L * o.telnet;
    if (!Driver::pump_until([&] { return d.ready() >= want; }, 300s))
        std::fprintf(stderr, "loadgen: only %ld of %ld telnet sessions ready\n", d.ready() - ready,
                     want - ready);
    Driver::pump(1s);
    std::string rate = std::to_string(o.telnet_rate);
    std::string n = std::to_string(o.telnet);
    out.comparison = compare(
        o, d, "telnet, " + n + " at " + rate + "/s beside " + std::to_string(o.idle) + " idle",
        {{"telnet, " + n + " players offering " + rate + "/s, " + std::to_string(o.idle) +
              " idle users",
          &players, &Run::telnet},
         {"echo, " + n + " connections offering " + rate + "/s", &echoes, &Run::echo}});
    // This phase started its own host, so the peak has nothing of the client-link phase in it.
    out.peak_kb = peak_memory_kb(host->child.pid());
    d.stop_all(idle);
    d.stop_all(players);
    d.stop_all(echoes);
    stop(echo);
    stop(host->child);
    return out;
}

// VmRSS of a running process in kB; 0 when it cannot be read.
long resident_kb(pid_t pid) {
    // A line such as "VmRSS:   5120 kB" gives 5120: the label is six characters long, and stol
    // skips the blanks and stops at the unit.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// signed_in counts the players as well as the idle users.
struct CrowdResults {
    Figures alone, crowded;
    long alone_kb = 0, crowded_kb = 0, peak_kb = 0;
    long signed_in = 0;
};

// Client-link players at the offered rate with only themselves signed in, then with idle
// telnet users signed in beside them up to o.crowd in all: the players' latency and the host's
// memory, one after the other (an idle user once signed in stays).
std::optional<CrowdResults> crowd_phase(const Options& o, Driver& d) {
    auto host = start_host(host_setup(o, o.dir), 30s);
    if (!host) return std::nullopt;
    CrowdResults out;
    Sessions players, idle;
    auto interval = interval_for(o.crowd_players, o.crowd_rate);
    for (int i = 1; i <= o.crowd_players; ++i)
        players.push_back(link_player(d.next_run(), loopback(host->link_port), account_name("L", i),
                                      PASSWORD, interval));
    // These players are not held and start at their pace as soon as they are ready, since they are
    // the only load.
    long ready = d.ready();
    Driver::launch(players);
    Driver::pump_until([&] { return d.ready() >= ready + o.crowd_players; }, 300s);
    Driver::pump(2s);
    std::string what = "client link, " + std::to_string(o.crowd_players) + " players offering " +
                       std::to_string(o.crowd_rate) + "/s, ";
    // Each of the two measurements is one unbroken stretch, 3 s x 3 turns = 9 s at the defaults.
    Seconds t(o.seconds * o.turns);
    out.alone = d.measure(what + std::to_string(o.crowd_players) + " signed in", &Run::link, t);
    // Read before the idle users arrive, so the later reading shows what they add.
    out.alone_kb = resident_kb(host->child.pid());
    // Above zero, because run_suite runs this phase only when crowd is larger than crowd_players.
    int idle_count = o.crowd - o.crowd_players;
    for (int i = 1; i <= idle_count; ++i)
        idle.push_back(
            idle_user(d.next_run(), loopback(host->telnet_port), account_name("I", i), PASSWORD));
    // Taken again so that the wait below counts the idle users alone.
    ready = d.ready();
    Driver::launch(idle);
    if (!Driver::pump_until([&] { return d.ready() >= ready + idle_count; }, 900s))
        std::fprintf(stderr, "loadgen: only %ld of %d idle users signed in\n", d.ready() - ready,
                     idle_count);
    // Uses the number that really got in, so the labels stay true when some did not.
    out.signed_in = d.ready() - ready + o.crowd_players;
    Driver::pump(2s);
    out.crowded = d.measure(what + std::to_string(out.signed_in) + " signed in", &Run::link, t);
    out.crowded_kb = resident_kb(host->child.pid());
    out.peak_kb = peak_memory_kb(host->child.pid());
    // Both rows are printed after the second measurement, next to each other.
    print(out.alone, 0);
    print(out.crowded, 0);
    d.stop_all(idle);
    d.stop_all(players);
    stop(host->child);
    return out;
}

// Start-up time with a puzzle file of o.puzzles records (made once per directory).
double startup_seconds(const Options& o) {
    // Works in a folder of its own, so the large puzzle file never reaches the hosts of the other
    // phases. Any failure returns -1, and run_suite then prints no start-up time.
    std::filesystem::path dir = o.dir / "startup";
    if (!prepare(host_setup(o, dir), {})) return -1;
    // The count is part of the name, so a number of puzzles not tried before in this folder causes
    // an import. The marker is written only after the import succeeded, so a failed one is tried
    // again next time.
    std::filesystem::path marker = dir / ("puzzles-" + std::to_string(o.puzzles));
    if (!std::filesystem::exists(marker)) {
        std::filesystem::path rows = dir / "puzzles.txt";
        {
            // The inner scope closes the stream, which writes out the last rows before the import
            // program reads the file.
            std::ofstream out(rows);
            for (int n = 1; n <= o.puzzles; ++n)
                out << n << "\tPUZZLE " << n << "\tLOAD\t0\t0\t0\t0\n";
        }
        std::string text;
        if (run_program(o.bbshost,
                        {"data", "import", "TRAVEKPZ.DAT", "--layout", "TRAVEKPZ", "--text",
                         rows.string(), "--replace"},
                        dir, "", &text) != 0) {
            std::fprintf(stderr, "loadgen: import failed: %s\n", text.c_str());
            return -1;
        }
        std::filesystem::remove(rows);
        std::ofstream{marker};
    }
    std::vector<double> times;
    // Each round times start_host from the call to its return; stopping the host is not counted.
    // The middle of the three sorted times is the result, so one slow start does not decide it.
    for (int i = 0; i < 3; ++i) {
        auto began = Clock::now();
        auto host = start_host(host_setup(o, dir), 60s);
        if (!host) return -1;
        times.push_back(Seconds(Clock::now() - began).count());
        stop(host->child);
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

// The ratio of two figures of a comparison in each of its runs.
Spread ratios(const Comparison& c, size_t a, size_t b, double Figures::*field) {
    // The ratio is taken inside each run, where both sides had the machine in turns, and only then
    // spread over the runs. Runs without one of the groups or with a zero divisor are left out; if
    // none remains, all three values are 0.
    std::vector<double> r;
    for (const auto& run : c.runs)
        if (run.size() > std::max(a, b) && run[b].*field > 0)
            r.push_back(run[a].*field / (run[b].*field));
    if (r.empty()) return {};
    std::sort(r.begin(), r.end());
    // Runs of 0.95, 0.88 and 0.91 give 0.88, 0.91 and 0.95. With an even number of runs the upper
    // of the two middle values is taken.
    return {r.front(), r[r.size() / 2], r.back()};
}

// Looks at every group of every run, so a generator that was busy on the baseline's side counts
// too.
double busiest_generator(const Comparison& c) {
    double most = 0;
    for (const auto& run : c.runs)
        for (const Figures& f : run)
            most = std::max(most, f.cpu);
    return most;
}

// higher: the goal is a ratio of at least bound; otherwise at most.
void report(const char* figure, Spread s, double bound, bool higher, const std::string& note = {}) {
    // The smallest and largest ratios bound all the others, so testing these two covers every run.
    // For a goal of at least 0.90, a spread of 0.88, 0.91 and 0.95 gives "median only".
    auto meets = [&](double x) { return higher ? x >= bound : x <= bound; };
    const char* met = meets(s.min) && meets(s.max) ? "yes, every run"
                      : meets(s.median)            ? "median only"
                                                   : "no";
    std::printf("| %s | %.2f | %.2f | %.2f | %s %.2f | %s%s |\n", figure, s.min, s.median, s.max,
                higher ? "≥" : "≤", bound, met, note.c_str());
}

int run_suite(const Options& o) {
    const bool with_link = !o.only_crowd && !o.only_telnet;
    const bool with_telnet = !o.only_crowd && !o.only_closed;
    const bool with_crowd = o.crowd > o.crowd_players && !o.only_closed && !o.only_telnet;
    // Accounts are made once per scratch directory, for the phases this run has.
    int idle_accounts = std::max(o.idle, with_crowd ? o.crowd - o.crowd_players : 0);
    // The phases number their accounts from 1 under shared letters, so the larger need covers
    // both: with the defaults 500 for "L", and for "I" the larger of 1,000 and 3,896.
    if (!prepare(host_setup(o, o.dir), {{"L", std::max(o.link, o.crowd_players)},
                                        {"T", o.telnet},
                                        {"F", o.flood},
                                        {"I", idle_accounts}}))
        return 1;
    // Comes before the phases, which start the servers.
    set_server_cpus(o.server_cpus);
    // Without --threads there are at least two loops, even on a single CPU.
    int threads = o.threads > 0 ? o.threads : std::max(2, usable_cpus());
    std::printf("generator: %d loop threads on %d CPUs; servers on CPUs %s\n\n", threads,
                usable_cpus(), o.server_cpus.empty() ? "(the same)" : o.server_cpus.c_str());
    print_header();
    LinkResults link;
    TelnetResults telnet;
    if (with_link) {
        // Every phase has a Driver in its own scope. Its destructor joins the loops before the
        // next phase begins, so the counts start afresh and no old load runs on.
        Driver d(threads);
        link = link_phase(o, d);
    }
    if (with_telnet) {
        Driver d(threads);
        telnet = telnet_phase(o, d);
    }
    std::optional<CrowdResults> crowd;
    if (with_crowd) {
        Driver d(threads);
        crowd = crowd_phase(o, d);
    }
    if (with_link && with_telnet)
        std::printf("\nhost peak memory (VmHWM): %.1f MiB in the client-link phase, %.1f MiB in "
                    "the telnet phase\n",
                    double(link.peak_kb) / 1024, double(telnet.peak_kb) / 1024);
    else if (with_telnet)
        std::printf("\nhost peak memory (VmHWM): %.1f MiB in the telnet phase\n",
                    double(telnet.peak_kb) / 1024);
    if (crowd)
        std::printf("host memory (VmRSS) with %d signed in: %.1f MiB; with %ld: %.1f MiB (VmHWM "
                    "%.1f MiB); the players' p99 %.0f µs against %.0f µs (%.2f)\n",
                    o.crowd_players, double(crowd->alone_kb) / 1024, crowd->signed_in,
                    double(crowd->crowded_kb) / 1024, double(crowd->peak_kb) / 1024,
                    crowd->crowded.p99, crowd->alone.p99,
                    crowd->alone.p99 > 0 ? crowd->crowded.p99 / crowd->alone.p99 : 0.0);
    // The crowd phase has no ratios or goals, so the report ends here.
    if (o.only_crowd) return 0;
    // Measured only in a run that has both the client-link and the telnet phase; -1 stands for not
    // measured or failed.
    double startup = o.startup && with_link && with_telnet ? startup_seconds(o) : -1;
    if (startup >= 0)
        std::printf("start-up with %d puzzles: %.3f s (median of 3)\n", o.puzzles, startup);

    std::printf("\n| ratio, in turns | min | median | max | goal | met |\n|---|---|---|---|---|---|"
                "\n");
    // Adds a warning to the verdict when the generator may have been what held the figures back.
    auto cpu_note = [](const Comparison& c) {
        double most = busiest_generator(c);
        return most > CPU_LIMIT ? ", but the generator reached " + std::to_string(int(most)) + " %"
                                : std::string();
    };
    double Figures::*rate = &Figures::per_second;
    double Figures::*p99 = &Figures::p99;
    for (const Comparison& c : link.comparisons) {
        std::string n = c.name;
        // Closed loops are judged by throughput, where higher is better, and open loops by p99,
        // where lower is better, since their rate is set by the generator. Any other name is the
        // single connection, whose groups are in a different order.
        if (n.rfind("closed loop", 0) == 0) {
            report((n + ": host / echo, throughput").c_str(), ratios(c, 0, 1, rate), 0.9, true,
                   cpu_note(c));
            if (link.redis)
                report((n + ": host / redis PING, throughput").c_str(), ratios(c, 0, 2, rate), 1.0,
                       true, cpu_note(c));
        } else if (n.rfind("open loop", 0) == 0) {
            report((n + ": host p99 / echo p99").c_str(), ratios(c, 0, 1, p99), 1.2, false,
                   cpu_note(c));
            if (link.redis)
                std::printf("| %s: host p99 / redis p99 | %.2f | %.2f | %.2f | – | – |\n",
                            n.c_str(), ratios(c, 0, 2, p99).min, ratios(c, 0, 2, p99).median,
                            ratios(c, 0, 2, p99).max);
        } else {
            report((n + ": host / ping-pong, throughput").c_str(), ratios(c, 0, 1, rate), 0.95,
                   true, cpu_note(c));
            // Printed for comparison only: the dashes show that no goal is set.
            Spread e = ratios(c, 0, 2, rate);
            std::printf("| %s: host / echo, throughput | %.2f | %.2f | %.2f | – | – |\n", n.c_str(),
                        e.min, e.median, e.max);
        }
    }
    if (telnet.comparison)
        report((telnet.comparison->name + ": host p99 / echo p99").c_str(),
               ratios(*telnet.comparison, 0, 1, p99), 1.5, false, cpu_note(*telnet.comparison));
    std::printf("\ngoals besides the ratios:\n");
    if (telnet.comparison)
        std::printf("- host memory < 256 MiB in the telnet phase: %s\n",
                    telnet.peak_kb < 256 * 1024 ? "met" : "NOT met");
    // Needs both flood figures, which are absent when the flood part was skipped. The limit is in
    // microseconds, so 10000 is 10 ms.
    if (link.floods.size() >= 2)
        std::printf("- players' p99 < 10 ms during sign-in floods: %s\n",
                    link.floods[1].p99 < 10000 ? "met" : "NOT met");
    if (startup >= 0)
        std::printf("- start-up with the puzzles < 2 s: %s\n", startup < 2.0 ? "met" : "NOT met");
    // Missed goals and phases that could not start still end with 0; they show only in the output.
    // The one status of 1 comes from accounts that could not be prepared.
    return 0;
}

} // namespace
} // namespace loadgen

int main(int argc, char** argv) {
    // The parser writes straight into these fields, so o has to exist before the options are added
    // and stay until parsing is done.
    loadgen::Options o;
    CLI::App app{"loadgen: real games against bbshost on loopback, beside echo, redis and a "
                 "ping-pong measured in turns"};
    app.add_option("--bbshost", o.bbshost, "the bbshost program")->required();
    app.add_option("--module", o.module, "libtravek.so")->required();
    app.add_option("--echo", o.echo, "the echo_server program")->required();
    app.add_option("--seed-dir", o.seed_dir, "the shipped data/ folder")->required();
    app.add_option("--dir", o.dir, "scratch directory (accounts are kept for the next run)")
        ->required();
    app.add_option("--seconds", o.seconds, "each side's time in one run of a comparison")
        ->capture_default_str();
    app.add_option("--turns", o.turns, "turns each run of a comparison is split into")
        ->capture_default_str();
    app.add_option("--runs", o.repeats, "runs of every comparison (min, median, max)")
        ->capture_default_str();
    app.add_option("--threads", o.threads, "generator loop threads (0: its CPUs, at least 2)")
        ->capture_default_str();
    app.add_option("--server-cpus", o.server_cpus,
                   "taskset CPU list for bbshost, echo, ping-pong and redis-server")
        ->capture_default_str();
    app.add_option("--link", o.link, "client-link players")->capture_default_str();
    app.add_option("--link-few", o.link_few, "client-link players of the smaller closed loop")
        ->capture_default_str();
    app.add_option("--link-rate", o.link_rate, "their offered commands per second")
        ->capture_default_str();
    app.add_option("--link-rate-high", o.link_rate_high, "the higher offered rate")
        ->capture_default_str();
    app.add_option("--telnet", o.telnet, "telnet players")->capture_default_str();
    app.add_option("--telnet-rate", o.telnet_rate, "their offered commands per second")
        ->capture_default_str();
    app.add_option("--idle", o.idle, "signed-in telnet users idle at the host menu beside them")
        ->capture_default_str();
    app.add_option("--flood", o.flood, "sign-ins at once")->capture_default_str();
    app.add_option("--flood-players", o.flood_players, "players during the floods")
        ->capture_default_str();
    app.add_option("--flood-rate", o.flood_rate, "their offered commands per second")
        ->capture_default_str();
    app.add_option("--crowd", o.crowd, "users signed in at once in the crowd phase (0: none)")
        ->capture_default_str();
    app.add_option("--crowd-players", o.crowd_players, "client-link players among them")
        ->capture_default_str();
    app.add_option("--crowd-rate", o.crowd_rate, "their offered commands per second")
        ->capture_default_str();
    app.add_option("--puzzles", o.puzzles, "puzzles for the start-up time")->capture_default_str();
    // The flags say what to leave out while Options says what to do, so they are read into locals
    // and turned round after parsing.
    bool no_startup = false, no_redis = false;
    app.add_flag("--no-startup", no_startup, "skip the start-up measurement");
    app.add_flag("--no-redis", no_redis, "skip the redis baseline");
    app.add_flag("--only-crowd", o.only_crowd, "run the crowd phase alone");
    app.add_flag("--only-closed", o.only_closed,
                 "only the closed loops and the one connection of the client-link phase");
    app.add_flag("--only-telnet", o.only_telnet, "only the telnet phase");
    // Returns from main by itself after --help or a bad option, so nothing below runs then.
    CLI11_PARSE(app, argc, argv);
    o.startup = !no_startup;
    o.redis = !no_redis;
    // Resolved against the current directory now, so that the paths still lead to the same files
    // for a child working in another directory.
    for (auto* p : {&o.bbshost, &o.module, &o.echo, &o.seed_dir})
        *p = std::filesystem::absolute(*p);
    std::filesystem::create_directories(o.dir);
    o.dir = std::filesystem::absolute(o.dir);
    return loadgen::run_suite(o);
}
