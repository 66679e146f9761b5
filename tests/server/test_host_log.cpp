// The host's log under hostile callers: repeated lines counted in-process, a refusal flood on a
// real bbshost, and the log file reopened on SIGHUP for a rotation.
#include "host_process.h"
#include "server/host_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace bbs::test {
namespace {

using server::RepeatLimiter;
using Clock = std::chrono::steady_clock;

// Gives an empty string for a file that cannot be opened as well as for an empty one. A check that
// some text is absent would then pass, so callers also look for text that must be there.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One step of a case: the clock moves on by `after` seconds, then a line of reason from
// address is logged, or (with no reason) the limiter flushes, everything when address is "all".
struct Step {
    int after;
    // Null makes the step a flush instead of a logged line.
    const char* reason;
    const char* address;
};

// Each case runs on a fresh limiter and clock. The written lines are compared as a whole, so an
// extra line or a wrong order fails as surely as a missing one.
struct Case {
    const char* name;
    // How many pairs of reason and address are followed singly. With 2, A and B fill the room; C
    // is still written, as the first of the shared rest, and D and E become "2 more refusals from
    // other addresses".
    size_t max_keys;
    std::vector<Step> steps;
    std::vector<std::string> written; // "reason address" for a line at once, or the summary
};

TEST(RepeatLimiter, WritesTheFirstAtOnceAndCountsTheRestForOnePeriod) {
    // The seconds add up along a case. In the first, lines come at 0, 10 and 59 and the flush at
    // 60 reports the 2 repeats. In the fourth, the flush at 55 is too early and the one at 65
    // reports A's single repeat, but nothing for B, which had none. Flushing everything after 4
    // seconds says "4 s", while a flush at 301 still says "60 s".
    const std::vector<Case> cases = {
        {"repeats within the period are counted, summarised once it is over",
         1000,
         {{0, "refusals", "A"}, {10, "refusals", "A"}, {49, "refusals", "A"}, {1, nullptr, ""}},
         {"refusals A", "2 more refusals from A in the last 60 s"}},
        {"each reason and each address has its own first line",
         1000,
         {{0, "refusals", "A"}, {0, "refusals", "B"}, {0, "faults", "A"}, {0, "refusals", "A"}},
         {"refusals A", "refusals B", "faults A"}},
        {"the first after a period is written at once, after the count",
         1000,
         {{0, "refusals", "A"}, {30, "refusals", "A"}, {30, "refusals", "A"}},
         {"refusals A", "1 more refusals from A in the last 60 s", "refusals A"}},
        {"a flush before the period's end writes nothing; one line alone has no summary",
         1000,
         {{0, "refusals", "A"},
          {0, "faults", "B"},
          {5, "refusals", "A"},
          {50, nullptr, ""},
          {10, nullptr, ""},
          {0, "faults", "B"}},
         {"refusals A", "faults B", "1 more refusals from A in the last 60 s", "faults B"}},
        {"the end writes every count, over the time it really took",
         1000,
         {{0, "refusals", "A"}, {2, "refusals", "A"}, {2, "refusals", "A"}, {0, nullptr, "all"}},
         {"refusals A", "2 more refusals from A in the last 4 s"}},
        {"a late flush still speaks of one period",
         1000,
         {{0, "refusals", "A"}, {1, "refusals", "A"}, {300, nullptr, ""}},
         {"refusals A", "1 more refusals from A in the last 60 s"}},
        {"past max_keys the new addresses are counted together",
         2,
         {{0, "refusals", "A"},
          {0, "refusals", "B"},
          {0, "refusals", "C"},
          {0, "refusals", "D"},
          {0, "refusals", "E"},
          {0, "refusals", "A"},
          {60, nullptr, ""}},
         {"refusals A", "refusals B", "refusals C", "1 more refusals from A in the last 60 s",
          "2 more refusals from other addresses in the last 60 s"}},
        {"keys whose period ended make room again",
         2,
         {{0, "refusals", "A"}, {0, "refusals", "B"}, {60, "refusals", "C"}},
         {"refusals A", "refusals B", "refusals C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock::time_point now{};
        std::vector<std::string> written;
        // Clock and writer are handed in, so minutes pass without sleeping and no file is needed.
        // Both lambdas hold references, so now and written are declared first and outlive the
        // limiter.
        RepeatLimiter limiter(
            std::chrono::seconds(60), [&now] { return now; },
            [&written](LogLevel, const std::string& line) { written.push_back(line); }, c.max_keys);
        for (const Step& step : c.steps) {
            // The clock moves before the action, so a step of 60 acts exactly at the period's end,
            // which already counts as over.
            now += std::chrono::seconds(step.after);
            if (step.reason == nullptr)
                limiter.flush(std::string(step.address) == "all");
            else
                limiter.log(LogLevel::warning, step.reason, step.address,
                            std::string(step.reason) + " " + step.address);
        }
        EXPECT_EQ(written, c.written);
    }
}

TEST(RepeatLimiter, AFloodCostsTwoLinesAPeriodAndNoMemoryAfterIt) {
    Clock::time_point now{};
    long long lines = 0;
    RepeatLimiter limiter(
        std::chrono::seconds(60), [&now] { return now; },
        [&lines](LogLevel, const std::string&) { ++lines; });
    // Ten minutes of 1,000 refusals a second, flushed each second as the host does.
    for (int second = 0; second < 600; ++second) {
        // All lines of one second share one clock reading; time moves only between the batches.
        for (int i = 0; i < 1000; ++i)
            limiter.log(LogLevel::warning, "refusals", "A", "refused");
        now += std::chrono::seconds(1);
        limiter.flush();
    }
    // 600 seconds make ten periods, each with its first line and one summary. The last summary is
    // written by the flush at second 600, the loop's final turn.
    EXPECT_EQ(lines, 20);
    // One quiet period later the address must be forgotten, or every address ever seen would stay
    // in memory.
    now += std::chrono::seconds(60);
    limiter.flush();
    EXPECT_EQ(limiter.keys(), 0u);
}

// Connects as often as it can for the time; returns how many connections were accepted.
int connect_flood(uint16_t port, std::chrono::milliseconds time) {
    // Each client goes out of scope before the next is made, so the flood does not pile up open
    // sockets. A connection the host turns away still counts, because it was established before
    // the refusal.
    int connected = 0;
    for (auto until = Clock::now() + time; Clock::now() < until;) {
        TcpClient client(port);
        if (client.connected()) ++connected;
    }
    return connected;
}

// Counts lines, not occurrences: a line holding the fragment twice adds 1.
int lines_with(const std::string& log, const std::string& fragment) {
    int count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        count += line.find(fragment) != std::string::npos;
    return count;
}

TEST(HostLog, ARefusalFloodFromOneAddressWritesAFewLinesAMinute) {
    HostProcess host(Settings{{"sessions.max_per_address", "1"}});
    ASSERT_TRUE(host.start()) << host.log();
    TcpClient held(host.telnet_port()); // takes the address's one connection
    // The prompt shows that this connection has been admitted. Without the wait, one of the flood
    // could take the only place and the counts below would be off.
    ASSERT_TRUE(held.wait_for("User ID"));
    const auto flood_time = 3s;
    int refused = connect_flood(host.telnet_port(), flood_time);
    ASSERT_GT(refused, 300) << "the flood must be a flood";
    // The host has admitted the flood's last connections before it stops.
    TcpClient last(host.telnet_port());
    ASSERT_TRUE(last.wait_for("Too many connections from your address."));
    host.signal(SIGTERM);
    ASSERT_EQ(host.wait_exit(), 0) << host.log();

    // Read only after the exit, so that counts written during the stop are included.
    std::string log = file_text(host.dir() / "var/bbshost.log");
    int lines = lines_with(log, "127.0.0.1");
    // Scales the few seconds up to a minute for the printout only: 8 lines in 3 s would show as
    // 160. The check below uses the plain number of lines.
    double per_minute = lines * 60.0 / std::chrono::duration<double>(flood_time).count();
    std::printf("%d connections refused in %lld s: %d log lines from the address (%.0f a "
                "minute), %zu bytes of log\n",
                refused, static_cast<long long>(flood_time.count()), lines, per_minute, log.size());
    // The held connection's line, and for each kind of refusal line its first and its count.
    EXPECT_LE(lines, 8) << log;
    EXPECT_EQ(lines_with(log, "refused: too many connections from the address"), 1) << log;
    std::smatch count;
    // Must match before count[1] is read. The match points into log, which therefore has to stay
    // unchanged until then.
    ASSERT_TRUE(std::regex_search(
        log, count,
        std::regex(R"((\d+) more connections refused \(per-address limit\) from 127\.0\.0\.1 )"
                   R"(in the last \d+ s)")))
        << log;
    // The flood and the extra connection make refused + 1 refusals, and the first has a line of
    // its own. With 1,000 in the flood, 1,001 are refused and the summary says 1,000 more.
    EXPECT_EQ(std::stoi(count[1]), refused) << "every refusal is counted (the last one too)";
}

TEST(HostLog, SighupReopensTheLogFileForARotation) {
    HostProcess host;
    ASSERT_TRUE(host.start()) << host.log();
    std::filesystem::path file = host.dir() / "var/bbshost.log";
    ASSERT_TRUE(host.wait_log("host started"));
    // Renaming leaves the host's open file as it is, so lines keep going to bbshost.log.1 until
    // the host opens the path again. The wait before it puts the start line in the old file.
    std::filesystem::rename(file, host.dir() / "var/bbshost.log.1");
    host.signal(SIGHUP);
    // Connecting before this line is seen could put the connection's entry in the old file.
    ASSERT_TRUE(host.wait_log("signal HUP: log file reopened")) << host.log();
    ASSERT_TRUE(std::filesystem::exists(file));
    TcpClient client(host.telnet_port());
    ASSERT_TRUE(client.wait_for("User ID"));
    // The prompt may reach the client before the entry reaches the log, so the entry is awaited
    // before the files are read.
    ASSERT_TRUE(host.wait_log("telnet connection from 127.0.0.1"));

    // Both files are checked for both lines, so that neither a lost nor a doubled entry goes
    // unseen.
    std::string fresh = file_text(file), old = file_text(host.dir() / "var/bbshost.log.1");
    EXPECT_NE(fresh.find("log file reopened"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("telnet connection from 127.0.0.1"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("host started"), std::string::npos) << "the old lines stay in the old";
    EXPECT_NE(old.find("host started"), std::string::npos);
    EXPECT_EQ(old.find("telnet connection"), std::string::npos) << old;

    host.signal(SIGTERM); // and HUP did not end the waiting for the others
    EXPECT_EQ(host.wait_exit(), 0) << host.log();
}

} // namespace
} // namespace bbs::test
