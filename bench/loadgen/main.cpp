// loadgen: plays real games against bbshost on loopback and reports commands per second,
// latency percentiles and the host's peak memory, each beside a baseline measured in the same
// run (a bare Asio echo server driven by the same generator, and redis-benchmark when it is
// installed). One process, one thread, one Asio loop; every phase is bounded in time.
#include "processes.h"
#include "sessions.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>

namespace loadgen {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

constexpr int CLOSED_LOOP_TURNS = 5;

struct Options {
    std::filesystem::path bbshost, module, echo, seed_dir, dir;
    double seconds = 10;
    int link = 500, link_rate = 5000;
    int telnet = 200, telnet_rate = 2000, idle = 1000;
    int flood = 50, flood_players = 200, flood_rate = 2000, flood_bursts = 3;
    int puzzles = 1000000;
    bool startup = true, redis = true;
};

struct Figures {
    std::string what;
    size_t commands = 0;
    double per_second = 0, p50 = 0, p99 = 0, p999 = 0;
    long failed = 0;
};

class Driver {
  public:
    Driver() : guard_(asio::make_work_guard(io_)) {}
    Run& run() { return run_; }
    asio::io_context& io() { return io_; }

    void pump(Seconds time) {
        io_.run_for(std::chrono::duration_cast<std::chrono::nanoseconds>(time));
    }
    // Runs the loop until done() or the time is up; false on the time.
    bool pump_until(const std::function<bool()>& done, Seconds limit) {
        for (auto until = Clock::now() + limit; Clock::now() < until;) {
            if (done()) return true;
            pump(10ms);
        }
        return done();
    }
    // Starts the sessions a batch at a time (so the listen queue never overflows).
    void launch(std::vector<std::shared_ptr<Session>>& sessions) {
        for (size_t i = 0; i < sessions.size(); ++i) {
            sessions[i]->start();
            if (i % 100 == 99) pump(20ms);
        }
    }
    Figures measure(const std::string& what, Recorder& recorder, Seconds time,
                    const std::function<bool()>& until = {}) {
        clear();
        long failed = run_.failed;
        auto began = Clock::now();
        run_.measuring = true;
        if (until)
            pump_until(until, time);
        else
            pump(time);
        run_.measuring = false;
        return figures(what, recorder, Seconds(Clock::now() - began).count(), run_.failed - failed);
    }
    // Closed loops of several groups of sessions in turns: in every turn each group plays alone
    // for its share while the others are held. A shared machine's speed drifts over minutes,
    // and figures taken in turns see the same machine. Each figure covers all its turns.
    struct Group {
        std::string what;
        std::vector<std::shared_ptr<Session>>* sessions;
        Recorder* recorder;
    };
    std::vector<Figures> measure_in_turns(const std::vector<Group>& groups, Seconds time,
                                          int turns) {
        for (const Group& g : groups) {
            g.recorder->clear();
            for (auto& s : *g.sessions)
                s->hold();
        }
        pump(300ms); // the answers still outstanding come in
        long failed = run_.failed;
        std::vector<double> seconds(groups.size());
        for (int turn = 0; turn < turns; ++turn)
            for (size_t i = 0; i < groups.size(); ++i) {
                for (auto& s : *groups[i].sessions)
                    s->resume();
                pump(200ms); // the loop is up to speed before it counts
                auto began = Clock::now();
                run_.measuring = true;
                pump(time / turns);
                run_.measuring = false;
                seconds[i] += Seconds(Clock::now() - began).count();
                for (auto& s : *groups[i].sessions)
                    s->hold();
                pump(300ms);
            }
        std::vector<Figures> out;
        for (size_t i = 0; i < groups.size(); ++i)
            out.push_back(
                figures(groups[i].what, *groups[i].recorder, seconds[i], run_.failed - failed));
        return out;
    }
    void stop_all(std::vector<std::shared_ptr<Session>>& sessions) {
        for (auto& s : sessions)
            s->stop();
        sessions.clear();
        pump(200ms);
        run_.ready = 0;
    }

  private:
    static Figures figures(const std::string& what, const Recorder& r, double seconds,
                           long failed) {
        return {what,
                r.count(),
                double(r.count()) / seconds,
                r.percentile_us(0.50),
                r.percentile_us(0.99),
                r.percentile_us(0.999),
                failed};
    }
    void clear() {
        run_.link.clear();
        run_.telnet.clear();
        run_.echo.clear();
        run_.sign_in.clear();
    }
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    Run run_{io_};
};

asio::ip::tcp::endpoint loopback(uint16_t port) {
    return {asio::ip::make_address("127.0.0.1"), port};
}

std::chrono::nanoseconds interval_for(int sessions, int rate) {
    return std::chrono::nanoseconds(int64_t(1e9 * sessions / rate));
}

void print(const Figures& f) {
    std::printf("| %s | %zu | %.0f | %.0f | %.0f | %.0f | %ld |\n", f.what.c_str(), f.commands,
                f.per_second, f.p50, f.p99, f.p999, f.failed);
    std::fflush(stdout);
}

HostSetup host_setup(const Options& o, const std::filesystem::path& dir) {
    return {o.bbshost, o.module, o.seed_dir, dir};
}

// Starts the echo server; its port, or nullopt when it did not come up.
std::optional<uint16_t> start_echo(const Options& o, Child& echo) {
    echo = spawn(o.echo, {}, o.dir, o.dir / "echo.log");
    auto port = wait_output(echo, R"(listening on ([0-9]+))", 10s);
    if (!port) return std::nullopt;
    return static_cast<uint16_t>(std::stoi(*port));
}

// The closed loops of the host's players and of as many echo clients, in turns: the host's
// figure first, then the echo baseline's.
std::vector<Figures> closed_loops(const Options& o, Driver& d,
                                  std::vector<std::shared_ptr<Session>>& players) {
    Child echo;
    auto port = start_echo(o, echo);
    if (!port) return {};
    std::vector<std::shared_ptr<Session>> echoes;
    for (int i = 0; i < o.link; ++i) {
        echoes.push_back(echo_client(d.run(), loopback(*port), {}));
        echoes.back()->hold();
    }
    long ready = d.run().ready;
    d.launch(echoes);
    d.pump_until([&] { return d.run().ready >= ready + o.link; }, 30s);
    std::string n = std::to_string(o.link);
    std::vector<Figures> out = d.measure_in_turns(
        {{"client link, " + n + " players, closed loop", &players, &d.run().link},
         {"echo baseline, " + n + " connections, closed loop", &echoes, &d.run().echo}},
        Seconds(o.seconds), CLOSED_LOOP_TURNS);
    d.stop_all(echoes);
    stop(echo);
    return out;
}

// Link players: closed loop (in turns with the echo baseline, whose figure goes to
// echo_closed), then open loop at the offered rate, then fewer players with sign-in floods.
std::vector<Figures> link_phase(const Options& o, long& peak_kb, Figures& echo_closed) {
    std::vector<Figures> out;
    auto host = start_host(host_setup(o, o.dir), 30s);
    if (!host) {
        std::fprintf(stderr, "loadgen: bbshost did not start (%s)\n",
                     (o.dir / "serve.log").c_str());
        return out;
    }
    Driver d;
    std::vector<std::shared_ptr<Session>> players;
    for (int i = 1; i <= o.link; ++i)
        players.push_back(
            link_player(d.run(), loopback(host->link_port), account_name("L", i), PASSWORD, {}));
    d.launch(players);
    if (!d.pump_until([&] { return d.run().ready >= o.link; }, 300s))
        std::fprintf(stderr, "loadgen: only %ld of %d link players signed in\n", d.run().ready,
                     o.link);
    d.pump(1s);
    Seconds t(o.seconds);
    std::vector<Figures> closed = closed_loops(o, d, players);
    if (closed.size() != 2) {
        std::fprintf(stderr, "loadgen: the echo server did not start\n");
        closed = {Figures{}, Figures{}};
    }
    out.push_back(closed[0]);
    echo_closed = closed[1];
    for (auto& p : players) {
        p->set_interval(interval_for(o.link, o.link_rate));
        p->resume();
    }
    d.pump(2s);
    out.push_back(d.measure("client link, " + std::to_string(o.link) + " players offering " +
                                std::to_string(o.link_rate) + "/s",
                            d.run().link, t));
    // Fewer players, the same pace each; then sign-in floods while they play.
    while (static_cast<int>(players.size()) > o.flood_players) {
        players.back()->stop();
        players.pop_back();
    }
    for (auto& p : players)
        p->set_interval(interval_for(o.flood_players, o.flood_rate));
    d.pump(2s);
    out.push_back(d.measure("client link, " + std::to_string(o.flood_players) +
                                " players offering " + std::to_string(o.flood_rate) + "/s",
                            d.run().link, t));
    std::vector<std::shared_ptr<Session>> flood;
    int burst = 0;
    long answered_before = 0;
    auto next_burst = [&] {
        for (int i = 1; i <= o.flood; ++i)
            flood.push_back(
                sign_in_once(d.run(), loopback(host->link_port), account_name("F", i), PASSWORD));
        for (size_t i = flood.size() - size_t(o.flood); i < flood.size(); ++i)
            flood[i]->start();
        ++burst;
    };
    next_burst();
    Figures during = d.measure("client link, the same, " + std::to_string(o.flood_bursts) +
                                   " floods of " + std::to_string(o.flood) + " sign-ins",
                               d.run().link, 120s, [&] {
                                   long answered = static_cast<long>(d.run().sign_in.count());
                                   if (answered - answered_before >= o.flood) {
                                       if (burst >= o.flood_bursts) return true;
                                       answered_before = answered;
                                       next_burst();
                                   }
                                   return false;
                               });
    Recorder sign_ins = d.run().sign_in;
    out.push_back(during);
    out.push_back({"sign-in (LOGIN to LOGIN_OK) during the floods", sign_ins.count(), 0,
                   sign_ins.percentile_us(0.5), sign_ins.percentile_us(0.99),
                   sign_ins.percentile_us(1.0), 0});
    peak_kb = peak_memory_kb(host->child.pid());
    d.stop_all(flood);
    d.stop_all(players);
    stop(host->child);
    return out;
}

// Terminal players at the offered rate beside idle connections; the host's peak memory.
std::vector<Figures> telnet_phase(const Options& o, long& peak_kb) {
    std::vector<Figures> out;
    auto host = start_host(host_setup(o, o.dir), 30s);
    if (!host) return out;
    Driver d;
    std::vector<std::shared_ptr<Session>> sessions;
    for (int i = 1; i <= o.idle; ++i)
        sessions.push_back(
            idle_user(d.run(), loopback(host->telnet_port), account_name("I", i), PASSWORD));
    for (int i = 1; i <= o.telnet; ++i)
        sessions.push_back(telnet_player(d.run(), loopback(host->telnet_port), account_name("T", i),
                                         PASSWORD, interval_for(o.telnet, o.telnet_rate)));
    d.launch(sessions);
    if (!d.pump_until([&] { return d.run().ready >= o.idle + o.telnet; }, 300s))
        std::fprintf(stderr, "loadgen: only %ld of %d telnet sessions ready\n", d.run().ready,
                     o.idle + o.telnet);
    d.pump(2s);
    out.push_back(d.measure("telnet, " + std::to_string(o.telnet) + " players offering " +
                                std::to_string(o.telnet_rate) + "/s, " + std::to_string(o.idle) +
                                " idle users",
                            d.run().telnet, Seconds(o.seconds)));
    peak_kb = peak_memory_kb(host->child.pid());
    d.stop_all(sessions);
    stop(host->child);
    return out;
}

// The same generator against the bare echo server: the baselines.
std::vector<Figures> echo_phase(const Options& o) {
    std::vector<Figures> out;
    Child echo;
    auto port = start_echo(o, echo);
    if (!port) return out;
    Driver d;
    Seconds t(o.seconds);
    struct Load {
        int sessions, rate;
    };
    for (Load load : {Load{o.link, o.link_rate}, Load{o.flood_players, o.flood_rate},
                      Load{o.telnet, o.telnet_rate}}) {
        std::vector<std::shared_ptr<Session>> clients;
        auto interval = interval_for(load.sessions, load.rate);
        for (int i = 0; i < load.sessions; ++i)
            clients.push_back(echo_client(d.run(), loopback(*port), interval));
        d.launch(clients);
        d.pump_until([&] { return d.run().ready >= load.sessions; }, 30s);
        d.pump(1s);
        out.push_back(d.measure("echo baseline, " + std::to_string(load.sessions) +
                                    " connections, offering " + std::to_string(load.rate) + "/s",
                                d.run().echo, t));
        d.stop_all(clients);
    }
    stop(echo);
    return out;
}

uint16_t free_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, loopback(0));
    return a.local_endpoint().port();
}

// redis-benchmark -t ping with the same connection count, when redis is installed.
std::vector<std::pair<std::string, double>> redis_phase(const Options& o) {
    std::vector<std::pair<std::string, double>> out;
    auto server = find_program("redis-server");
    auto bench = find_program("redis-benchmark");
    if (!server || !bench) return out;
    std::string port = std::to_string(free_port());
    Child redis = spawn(*server,
                        {"--port", port, "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
                         "--maxclients", "10000"},
                        o.dir, o.dir / "redis.log");
    if (wait_output(redis, "Ready to accept connections", 10s)) {
        std::string text;
        run_program(*bench,
                    {"-h", "127.0.0.1", "-p", port, "-t", "ping", "-c", std::to_string(o.link),
                     "-n", "1000000", "-q"},
                    o.dir, "", &text);
        std::regex line(R"((PING_\w+): ([0-9.]+) requests per second)");
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
            out.emplace_back((*it)[1].str(), std::stod((*it)[2].str()));
    }
    stop(redis);
    return out;
}

// Start-up time with a puzzle file of o.puzzles records (made once per directory).
double startup_seconds(const Options& o) {
    std::filesystem::path dir = o.dir / "startup";
    if (!prepare(host_setup(o, dir), {})) return -1;
    std::filesystem::path marker = dir / ("puzzles-" + std::to_string(o.puzzles));
    if (!std::filesystem::exists(marker)) {
        std::filesystem::path rows = dir / "puzzles.txt";
        {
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

void report_goal(const char* goal, bool met) {
    std::printf("- %s: %s\n", goal, met ? "met" : "NOT met");
}

int run_suite(const Options& o) {
    if (!prepare(host_setup(o, o.dir),
                 {{"L", o.link}, {"T", o.telnet}, {"F", o.flood}, {"I", o.idle}}))
        return 1;
    std::printf("| what | commands | per second | p50 µs | p99 µs | p99.9 µs | failed |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    std::vector<Figures> echo = echo_phase(o);
    for (const Figures& f : echo)
        print(f);
    long link_kb = 0, telnet_kb = 0;
    Figures echo_closed;
    std::vector<Figures> link = link_phase(o, link_kb, echo_closed);
    print(echo_closed);
    for (const Figures& f : link)
        print(f);
    std::vector<Figures> telnet = telnet_phase(o, telnet_kb);
    for (const Figures& f : telnet)
        print(f);
    auto redis = o.redis ? redis_phase(o) : decltype(redis_phase(o)){};
    std::printf("\nhost peak memory (VmHWM): %.1f MiB in the client-link phase, %.1f MiB in the "
                "telnet phase\n",
                double(link_kb) / 1024, double(telnet_kb) / 1024);
    for (const auto& [name, rps] : redis)
        std::printf("redis-benchmark %s, %d connections: %.0f requests per second\n", name.c_str(),
                    o.link, rps);
    double startup = o.startup ? startup_seconds(o) : -1;
    if (startup >= 0)
        std::printf("start-up with %d puzzles: %.3f s (median of 3)\n", o.puzzles, startup);

    std::printf("\nratios to the baselines:\n");
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    if (echo.size() == 3 && link.size() >= 5) {
        std::printf("- client-link closed-loop throughput / echo (in turns): %.2f\n",
                    ratio(link[0].per_second, echo_closed.per_second));
        for (const auto& [name, rps] : redis)
            std::printf("- client-link closed-loop throughput / redis %s: %.2f\n", name.c_str(),
                        ratio(link[0].per_second, rps));
        std::printf("- client-link p99 at %d/s / echo p99 at the same rate: %.2f\n", o.link_rate,
                    ratio(link[1].p99, echo[0].p99));
        std::printf("- client-link p99 during sign-in floods / echo p99 at %d/s: %.2f\n",
                    o.flood_rate, ratio(link[3].p99, echo[1].p99));
    }
    if (echo.size() == 3 && !telnet.empty())
        std::printf("- telnet p99 / echo p99 at %d/s: %.2f\n", o.telnet_rate,
                    ratio(telnet[0].p99, echo[2].p99));
    std::printf("\ngoals:\n");
    if (echo.size() == 3 && link.size() >= 5) {
        report_goal("client-link throughput >= 0.7 of the echo baseline",
                    link[0].per_second >= 0.7 * echo_closed.per_second);
        report_goal("client-link p99 < 1 ms at the offered rate", link[1].p99 < 1000);
        report_goal("players' p99 < 10 ms during sign-in floods", link[3].p99 < 10000);
    }
    if (!telnet.empty()) {
        report_goal("telnet p99 < 2 ms beside the idle users", telnet[0].p99 < 2000);
        report_goal("host memory < 256 MiB in the telnet phase", telnet_kb < 256 * 1024);
    }
    if (startup >= 0) report_goal("start-up with the puzzles < 2 s", startup < 2.0);
    return 0;
}

} // namespace
} // namespace loadgen

int main(int argc, char** argv) {
    loadgen::Options o;
    CLI::App app{"loadgen: real games against bbshost on loopback, beside an echo baseline"};
    app.add_option("--bbshost", o.bbshost, "the bbshost program")->required();
    app.add_option("--module", o.module, "libtravek.so")->required();
    app.add_option("--echo", o.echo, "the echo_server program")->required();
    app.add_option("--seed-dir", o.seed_dir, "the shipped data/ folder")->required();
    app.add_option("--dir", o.dir, "scratch directory (accounts are kept for the next run)")
        ->required();
    app.add_option("--seconds", o.seconds, "each measurement's length")->capture_default_str();
    app.add_option("--link", o.link, "client-link players")->capture_default_str();
    app.add_option("--link-rate", o.link_rate, "their offered commands per second")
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
    app.add_option("--puzzles", o.puzzles, "puzzles for the start-up time")->capture_default_str();
    bool no_startup = false, no_redis = false;
    app.add_flag("--no-startup", no_startup, "skip the start-up measurement");
    app.add_flag("--no-redis", no_redis, "skip redis-benchmark");
    CLI11_PARSE(app, argc, argv);
    o.startup = !no_startup;
    o.redis = !no_redis;
    for (auto* p : {&o.bbshost, &o.module, &o.echo, &o.seed_dir})
        *p = std::filesystem::absolute(*p);
    std::filesystem::create_directories(o.dir);
    o.dir = std::filesystem::absolute(o.dir);
    return loadgen::run_suite(o);
}
