// Web callers against telnet callers on one bbshost with the tests' echo module: N players of
// each kind in turn send lines at a fixed total rate and time each echo (p50, p99), then the
// host's memory per idle connection of each kind, each on a fresh host. Prints a table.
//
// Usage: web_load [PLAYERS (200)] [COMMANDS_PER_SECOND (2000)] [SECONDS (10)] [IDLE (500)]
#include "harness/process.h"
#include "web/beast.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using asio::awaitable;
using asio::use_awaitable;
namespace websocket = beast::websocket;

// prepare() feeds this to "user add" with a newline and player() types it with a carriage return,
// so both must use the same text.
constexpr const char* PASSWORD = "web-load-42";

// rate is the total over the players, not per player: 200 players at 2000 lines a second send one
// line each per 100 ms.
struct Options {
    int players = 200, rate = 2000, seconds = 10, idle = 500;
};

// Numbers are padded to four digits, so 1 gives W0001. prepare() and player() both name accounts
// through here, which keeps sign-ins matched to the accounts made.
std::string account(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "W%04d", n);
    return name;
}

// Binding to port 0 lets the system pick an unused port. The acceptor closes on return, which
// leaves the number for the host to bind.
uint16_t free_port() {
    asio::io_context loop;
    asio::ip::tcp::acceptor probe(loop, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

// prepare() fills dir and web_port once; start() replaces running each time. The web port
// therefore stays the same across restarts, while the telnet port has to be read from
// running->ports after each start.
struct Host {
    std::filesystem::path dir;
    std::optional<harness::Host> running;
    uint16_t web_port = 0;
};

std::filesystem::path binary_dir() {
    return ZINNOW_BINARY_DIR;
}

harness::Command bbshost(const std::filesystem::path& dir, std::vector<std::string> args) {
    return {binary_dir() / "bin/bbshost", std::move(args), dir};
}

// A scratch host: loopback, the echo module, no time limits in the way, the accounts made.
bool prepare(Host& host, int accounts) {
    // The process id keeps two benchmarks running at once out of each other's directory.
    host.dir = std::filesystem::temp_directory_path() / ("web-load-" + std::to_string(getpid()));
    std::filesystem::create_directories(host.dir / "etc");
    std::filesystem::create_directories(host.dir / "var/data");
    host.web_port = free_port();
    std::ofstream config(host.dir / "etc/bbshost.toml");
    config << "[telnet]\naddress = \"127.0.0.1\"\nport = 0\n"
           << "[link]\naddress = \"127.0.0.1\"\nport = 0\n"
           << "[web]\nport = " << host.web_port << "\n"
           << "[host]\nchannel_count = 4096\nlog_file = \"\"\n"
           << "[sessions]\nidle_timeout = 0\nsign_in_deadline = 3600\nmax_per_address = 4096\n"
           << "failure_delay_ms = 0\nlockout_after = 0\nhash_workers = 4\nansi_probe_ms = 100\n"
           << "[accounts]\nansi = \"on\"\n"
           << "[[modules]]\npath = \"" << (binary_dir() / "lib/libserver_test_module.so").string()
           << "\"\ninit = \"_INIT__ECHO\"\n";
    // Closing flushes the settings to disk before the first bbshost process starts.
    config.close();
    // The first alone, since it makes the account database; then several at once, since
    // hashing is slow by design.
    std::atomic<bool> ok =
        harness::run(bbshost(host.dir, {"user", "add", account(1)}), std::string(PASSWORD) + "\n")
            .status == 0;
    std::vector<std::thread> makers;
    for (int worker = 0; worker < 8; ++worker)
        makers.emplace_back([&, worker] {
            // Worker 0 takes 2, 10, 18 and so on, worker 7 takes 9, 17, 25, so each number from 2
            // up to accounts is made exactly once.
            for (int n = worker + 2; n <= accounts; n += 8) {
                auto done = harness::run(bbshost(host.dir, {"user", "add", account(n)}),
                                         std::string(PASSWORD) + "\n");
                // Workers only ever write false, so the order in which they finish doesn't matter
                // and one failure is enough to fail prepare().
                if (done.status != 0) ok = false;
            }
        });
    // The threads hold references to locals of this function, so they must end before it returns.
    for (auto& maker : makers)
        maker.join();
    return ok;
}

// A host started earlier must be stopped first, because each start uses the same directory and web
// port.
bool start(Host& host) {
    std::string error;
    host.running =
        harness::start_host(bbshost(host.dir, {"serve"}), host.dir / "serve.out", 30s, error);
    if (!host.running) std::cerr << error << "\n";
    return host.running.has_value();
}

long rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // For a line such as "VmRSS:   5120 kB", substr(6) drops the label, and stol skips the blanks
    // and stops at the unit, giving 5120. The result is 0 when the process has no readable status
    // file.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

// One caller's wire: telnet's bytes or the page's binary messages.
class Wire {
  public:
    // make_wire() hands out base pointers, so deletion has to reach the derived socket through
    // this destructor.
    virtual ~Wire() = default;
    virtual awaitable<void> connect(uint16_t port) = 0;
    // Taken by value so that the coroutine itself holds the bytes while the asynchronous write
    // still points at them.
    virtual awaitable<void> send(std::string bytes) = 0;
    // Appends to into and never clears it, since read_until() may need the start of a prompt from
    // an earlier read. A closed connection or other error arrives as an exception.
    virtual awaitable<void> read_some(std::string& into) = 0;
};

class TelnetWire final : public Wire {
  public:
    explicit TelnetWire(asio::io_context& loop) : socket_(loop) {}
    awaitable<void> connect(uint16_t port) override {
        co_await socket_.async_connect({asio::ip::make_address("127.0.0.1"), port}, use_awaitable);
        // Without this, small lines could be held back to be merged with later ones, and that wait
        // would count as latency. Both wires set it, so the comparison stays even.
        socket_.set_option(asio::ip::tcp::no_delay(true));
    }
    awaitable<void> send(std::string bytes) override {
        co_await asio::async_write(socket_, asio::buffer(bytes), use_awaitable);
    }
    awaitable<void> read_some(std::string& into) override {
        char buffer[4096];
        size_t n = co_await socket_.async_read_some(asio::buffer(buffer), use_awaitable);
        into.append(buffer, n);
    }

  private:
    asio::ip::tcp::socket socket_;
};

class WebWire final : public Wire {
  public:
    explicit WebWire(asio::io_context& loop) : ws_(loop) {}
    awaitable<void> connect(uint16_t port) override {
        // The TCP connection underneath has to be up before the WebSocket handshake can run over
        // it.
        auto& socket = ws_.next_layer();
        co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, use_awaitable);
        socket.set_option(asio::ip::tcp::no_delay(true));
        std::string host = "127.0.0.1:" + std::to_string(port);
        std::string origin = "http://" + host;
        // The decorator edits the upgrade request, so it must be set before the handshake. It
        // gives the origin a browser would send for a page served from this same host and port.
        ws_.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
        co_await ws_.async_handshake(host, "/ws", use_awaitable);
        ws_.binary(true);
    }
    awaitable<void> send(std::string bytes) override {
        co_await ws_.async_write(asio::buffer(bytes), use_awaitable);
    }
    awaitable<void> read_some(std::string& into) override {
        // Completes only when a whole message has come, however many frames carried it.
        co_await ws_.async_read(in_, use_awaitable);
        into += beast::buffers_to_string(in_.data());
        // async_read appends to the buffer, so without this the next call would deliver the old
        // message again.
        in_.consume(in_.size());
    }

  private:
    websocket::stream<asio::ip::tcp::socket> ws_;
    beast::flat_buffer in_;
};

std::unique_ptr<Wire> make_wire(asio::io_context& loop, bool web) {
    if (web) return std::make_unique<WebWire>(loop);
    return std::make_unique<TelnetWire>(loop);
}

// Reads until what has come after from; returns where it ends.
awaitable<size_t> read_until(Wire& wire, std::string& in, const std::string& what, size_t from) {
    for (;;) {
        // Searches before reading, since one read may already have brought the next prompt too.
        // Starting again at from, not at the new bytes, finds text split across two reads.
        size_t at = in.find(what, from);
        if (at != std::string::npos) co_return at + what.size();
        co_await wire.read_some(in);
    }
}

// The players of one load share this without a lock, because a single thread runs their loop.
struct Run {
    std::vector<double> latencies_us;
    int failed = 0, ready = 0;
};

// Signs in through the prompts, then sends numbered lines on a fixed timetable and times each one
// until the prompt returns. The reference arguments must outlive the coroutine; load() ensures
// this by returning only after its loop has run dry.
awaitable<void> player(asio::io_context& loop, bool web, uint16_t port, int n,
                       const Options& options, Clock::time_point begin, Run& run) {
    try {
        auto wire = make_wire(loop, web);
        co_await wire->connect(port);
        std::string in;
        // at moves past each prompt as it is found, so an earlier match can't satisfy a later
        // wait.
        size_t at = co_await read_until(*wire, in, "User ID", 0);
        co_await wire->send(account(n) + "\r");
        at = co_await read_until(*wire, in, "Password:", at);
        co_await wire->send(std::string(PASSWORD) + "\r");
        at = co_await read_until(*wire, in, "Your choice:", at);
        co_await wire->send("1\r");
        at = co_await read_until(*wire, in, "echo> ", at);
        ++run.ready;
        // Every player sends once each interval, the players spread over it.
        auto interval = std::chrono::microseconds(1'000'000LL * options.players / options.rate);
        // In that case player 1 starts 0.5 ms after begin and player 200 starts 100 ms after it.
        auto first = begin + interval * n / options.players;
        asio::steady_timer timer(loop);
        for (int k = 0;; ++k) {
            // Counted from first rather than from the last send, so delays don't add up. A due
            // time already past makes the timer fire at once. Over 10 s player 1 sends 100 lines,
            // and player 200 sends 99, as its hundredth would fall on the end.
            auto due = first + interval * k;
            if (due >= begin + std::chrono::seconds(options.seconds)) break;
            timer.expires_at(due);
            co_await timer.async_wait(use_awaitable);
            std::string line = "say " + std::to_string(k);
            // Taken after the timer has fired, so a late wake-up of this program isn't charged to
            // the host.
            auto sent = Clock::now();
            co_await wire->send(line + "\r");
            at = co_await read_until(*wire, in, "You said: " + line, at);
            at = co_await read_until(*wire, in, "echo> ", at);
            run.latencies_us.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
            if (in.size() > 1 << 16) { // keep what is read small
                // Bytes after at may belong to the next reply and are kept; at indexes into in, so
                // it restarts at 0.
                in.erase(0, at);
                at = 0;
            }
        }
    } catch (const std::exception& e) {
        // An exception ends this player for good, though its earlier timings stay in the results.
        // Only the first message of a run is printed.
        ++run.failed;
        if (run.failed == 1)
            std::cerr << (web ? "web" : "telnet") << " player: " << e.what() << "\n";
    }
}

// Takes a copy, so sorting leaves the caller's order alone. Of 100 values, q = 0.5 picks index 50,
// and q = 1.0 gives 100, which is cut to 99, the maximum. No values give 0.
double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
}

Run load(bool web, uint16_t port, const Options& options) {
    asio::io_context loop;
    Run run;
    // Sign-ins first (they take the hashing pool's time), the timed part after.
    auto begin = Clock::now() + 15s;
    for (int n = 1; n <= options.players; ++n)
        asio::co_spawn(loop, player(loop, web, port, n, options, begin, run), asio::detached);
    // Returns once the last player has finished or failed, as no work is then left.
    loop.run();
    return run;
}

// The host's memory for idle connections at the sign-in prompt, per connection in bytes.
long idle_memory(bool web, const Options& options, Host& host) {
    if (!start(host)) return -1;
    pid_t pid = host.running->process.pid();
    uint16_t port = web ? host.web_port : host.running->ports.telnet;
    std::this_thread::sleep_for(500ms);
    long before = rss_kb(pid);
    // One after another, as callers arrive: what one connection's start leaves free the next
    // one's takes, so the figure is what an idle connection holds, not a burst's peak.
    asio::io_context loop;
    // Declared after loop so that the sockets are destroyed before the loop they belong to.
    // Holding them here keeps the connections open after the coroutine ends.
    std::vector<std::unique_ptr<Wire>> wires;
    for (int i = 0; i < options.idle; ++i)
        wires.push_back(make_wire(loop, web));
    asio::co_spawn(
        loop,
        [&wires, port]() -> awaitable<void> {
            for (auto& wire : wires) {
                try {
                    co_await wire->connect(port);
                    std::string in;
                    // Seeing the prompt shows that the host has set up this session before the
                    // next caller connects.
                    co_await read_until(*wire, in, "User ID", 0);
                } catch (const std::exception&) {
                }
            }
        },
        asio::detached);
    // Comes back early when the connections are done; 60 s is only the upper limit.
    loop.run_for(60s);
    std::this_thread::sleep_for(500ms);
    long after = rss_kb(pid);
    // The connections close only now, after the second reading, so that reading still includes
    // them.
    wires.clear();
    host.running->process.stop();
    // Growth of 20,000 kB over 500 connections gives 40,960 bytes each, which main() prints as
    // 40.0 KiB.
    return (after - before) * 1024 / options.idle;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc > 1) options.players = std::atoi(argv[1]);
    if (argc > 2) options.rate = std::atoi(argv[2]);
    if (argc > 3) options.seconds = std::atoi(argv[3]);
    if (argc > 4) options.idle = std::atoi(argv[4]);
    Host host;
    if (!prepare(host, options.players)) {
        std::cerr << "could not make the accounts\n";
        return 1;
    }
    if (!start(host)) return 1;
    std::printf("%d players of each kind, %d lines/s in all, %d s each, on one host\n\n",
                options.players, options.rate, options.seconds);
    std::printf("| wire | lines timed | p50 ms | p99 ms | max ms | failed players |\n");
    std::printf("|---|---|---|---|---|---|\n");
    double telnet_p99 = 0;
    // Telnet goes first so that its p99 is known when the WebSocket row is done. A telnet p99 of 0
    // means nothing was timed, and the ratio is left out.
    for (bool web : {false, true}) {
        uint16_t port = web ? host.web_port : host.running->ports.telnet;
        Run run = load(web, port, options);
        double p99 = percentile(run.latencies_us, 0.99) / 1000;
        if (!web) telnet_p99 = p99;
        std::printf("| %s | %zu | %.2f | %.2f | %.2f | %d |\n", web ? "WebSocket" : "telnet",
                    run.latencies_us.size(), percentile(run.latencies_us, 0.5) / 1000, p99,
                    percentile(run.latencies_us, 1.0) / 1000, run.failed);
        if (web && telnet_p99 > 0)
            std::printf("\nWebSocket p99 / telnet p99: %.2f\n", p99 / telnet_p99);
    }
    // The idle measurements start their own hosts on the same web port, so this one must be gone
    // first.
    host.running->process.stop();
    long telnet_idle = idle_memory(false, options, host);
    long web_idle = idle_memory(true, options, host);
    std::printf("\nidle connections at the sign-in prompt (%d of each, fresh host each):\n",
                options.idle);
    std::printf("| wire | host memory per connection |\n|---|---|\n");
    std::printf("| telnet | %.1f KiB |\n| WebSocket | %.1f KiB |\n", telnet_idle / 1024.0,
                web_idle / 1024.0);
    // With an error code remove_all reports failure instead of throwing, so a leftover directory
    // doesn't spoil a finished run.
    std::error_code ignored;
    std::filesystem::remove_all(host.dir, ignored);
    return 0;
}
