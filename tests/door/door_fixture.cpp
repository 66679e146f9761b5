// What the door tests share (see door_fixture.h).
#include "door_fixture.h"

#include "test_host.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bbs::test {
namespace {

using Clock = std::chrono::steady_clock;

// Matches colour and cursor sequences, such as escape, "[1;31m". Other kinds of escape stay in the
// text.
const std::regex ANSI_SEQUENCE("\x1b\\[[0-9;?]*[A-Za-z]");

std::string pack_text() {
    std::string text;
    for (const auto& [category, phrase] : DoorHost::phrases())
        text += category + "\t" + phrase + "\n";
    return text;
}

} // namespace

std::filesystem::path bbsdoor_program() {
    return TestHost::binary_dir() / "bin/bbsdoor";
}

// Each category has exactly one phrase, so the category shown on the board is enough for play_game
// to know the solution. A second phrase under the same category would break that.
const std::map<std::string, std::string>& DoorHost::phrases() {
    // Lengths differ, so that games of different luck end on different scores.
    static const std::map<std::string, std::string> table = {
        {"ALPHA", "NO WAY"},
        {"BRAVO", "TEA FOR TWO"},
        {"CHARLIE", "SALT AND PEPPER"},
        {"DELTA", "BLUE MOON"},
        {"ECHO", "GOOD LUCK TO YOU"},
        {"FOXTROT", "OPEN DOOR"},
        {"GOLF", "A CUP OF TEA"},
        {"HOTEL", "BREAD AND BUTTER"},
        {"INDIA", "ON THE DOT"},
        {"JULIETT", "A STITCH IN TIME SAVES NINE"},
        {"KILO", "HOME SWEET HOME"},
        {"LIMA", "UP AND AWAY"},
        {"MIKE", "AT LAST"},
        {"NOVEMBER", "WHAT GOES AROUND COMES AROUND"},
        {"OSCAR", "FAIR PLAY"},
        {"PAPA", "ROCK AND ROLL"},
    };
    return table;
}

DoorHost::DoorHost(std::vector<BoardEntry> boards, Settings settings) {
    // The port is chosen here and not left to the host, because a test must hand the number to
    // bbsdoor.
    port_ = free_port();
    settings["rlogin.address"] = "\"127.0.0.1\"";
    settings["rlogin.port"] = std::to_string(port_);
    // emplace leaves a value the caller has set, while the rlogin address and port above replace
    // it.
    settings.emplace("host.fixed_time", "4242");
    settings.emplace("host.channel_count", "32");
    std::string modules = "[[modules]]\npath = \"" +
                          (TestHost::binary_dir() / "lib/libtravek.so").string() +
                          "\"\ninit = \"_INIT__ZINNOW\"\n";
    for (const BoardEntry& board : boards) {
        // The name and secret are put in quotes here, but addresses goes in as it is and must
        // already be a TOML value, quotes and brackets included. An empty secret writes no key at
        // all.
        modules += "[[rlogin.boards]]\nname = \"" + board.name +
                   "\"\naddresses = " + board.addresses + "\n";
        if (!board.secret.empty()) modules += "secret = \"" + board.secret + "\"\n";
    }
    host_ = std::make_unique<HostProcess>(settings, modules);
}

// The data is seeded and the puzzles replaced by the known phrases before the host starts, so that
// its games draw on the table play_game looks up. A step that fails leaves its reason in failed_
// where one is set here.
bool DoorHost::start() {
    std::string output;
    if (run_bbshost(host_->dir(), {"data", "seed"}, "", &output) != 0) {
        failed_ = "data seed: " + output;
        return false;
    }
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // import reads it.
    std::ofstream(host_->dir() / "test.pack") << pack_text();
    if (run_bbshost(host_->dir(),
                    {"data", "import", "TRAVEKPZ.DAT", "--pack", "--replace", "--text",
                     (host_->dir() / "test.pack").string()},
                    "", &output) != 0) {
        failed_ = "data import: " + output;
        return false;
    }
    if (!host_->start()) return false;
    if (!host_->wait_log("rlogin listening on")) {
        failed_ = "no rlogin listener";
        return false;
    }
    return true;
}

CallerEnd::~CallerEnd() {
    if (fd_ >= 0) close(fd_);
}

// Loops because one call may take just part of the bytes. False means the other side is gone or
// the write failed, perhaps after some bytes went out.
bool CallerEnd::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE would end
        // the test program.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // The descriptor may be a terminal instead of a socket; send refuses that, and write does
        // the job.
        if (n < 0 && errno == ENOTSOCK) n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes one poll and at most one read. False means either that nothing came in time or that the
// stream ended, so callers look at closed_ to tell them apart.
bool CallerEnd::read_some(std::chrono::milliseconds wait) {
    if (closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(wait.count()));
    if (rc <= 0) return false;
    char buffer[8192];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
        closed_ = true; // an end, or EIO once the terminal's other side is gone
        return false;
    }
    raw_.append(buffer, static_cast<size_t>(n));
    // All of raw_ is stripped again on each read, because a sequence can be split between reads:
    // "[3" after the escape in one and "1m" in the next. Stripping the pieces one by one would
    // leave both in the text.
    text_ = std::regex_replace(raw_, ANSI_SEQUENCE, "");
    return true;
}

// Searches what is already buffered before it waits, then moves mark_ past the match, so later
// waits do not see that text or anything skipped before it. The match points into text_, and the
// next read replaces text_: take what you need from the groups before you wait again.
std::optional<std::smatch> CallerEnd::wait_for(const std::regex& pattern,
                                               std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    for (;;) {
        std::smatch match;
        // text_ can become shorter than mark_ when a half-received sequence is completed and
        // stripped out, so the start is held to its end.
        auto from = text_.cbegin() + static_cast<std::ptrdiff_t>(std::min(mark_, text_.size()));
        if (std::regex_search(from, text_.cend(), match, pattern)) {
            mark_ = static_cast<size_t>(match[0].second - text_.cbegin());
            return match;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        // A false read with the stream still open is no reason to stop; the time left decides on
        // the next pass.
        if (!read_some(left) && closed_) return std::nullopt;
    }
}

bool CallerEnd::wait_for(const std::string& text, std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    for (;;) {
        // No limit on mark_ is needed here: find gives npos for a start past the end.
        size_t at = text_.find(text, mark_);
        if (at != std::string::npos) {
            mark_ = at + text.size();
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        if (!read_some(left) && closed_) return false;
    }
}

bool CallerEnd::wait_closed(std::chrono::milliseconds wait) {
    auto until = Clock::now() + wait;
    // Reading has to go on while waiting, since the end shows up after the pending output has been
    // taken. That output is still added to text().
    while (!closed_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        read_some(left);
    }
    return true;
}

std::string CallerEnd::text() const {
    return text_;
}

// Plays the part of a board: makes a socket pair, names one end in a door32.sys file, starts
// bbsdoor with that end inherited and returns the other end as the caller.
DoorCall start_door(const std::filesystem::path& dir, const std::string& alias, uint16_t port,
                    const std::vector<std::string>& extra, long minutes) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) throw std::runtime_error("no socket pair");
    // If the door inherited this end as well, it would hold its own connection open and not see
    // the caller hang up.
    fcntl(ends[0], F_SETFD, FD_CLOEXEC); // the board's end stays with the board
    std::filesystem::create_directories(dir);
    // The second line is the number of the descriptor the door inherits, so it holds good in that
    // process alone. The sixth and seventh lines carry the alias, and the ninth the minutes left.
    std::ofstream(dir / "door32.sys") << "2\r\n"
                                      << ends[1] << "\r\n38400\r\nTest Board 1.0\r\n7\r\n"
                                      << alias << " Real\r\n"
                                      << alias << "\r\n50\r\n"
                                      << minutes << "\r\n1\r\n1\r\n";
    std::vector<std::string> args{(dir / "door32.sys").string(), "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error;
    DoorCall call;
    call.door = harness::Process::start({bbsdoor_program(), args, dir}, dir / "door.out", error);
    // Closed once the door has its copy. While this one stayed open, the caller would see no end
    // of stream when the door exits.
    close(ends[1]);
    if (!call.door) throw std::runtime_error("bbsdoor did not start: " + error);
    call.caller = std::make_unique<CallerEnd>(ends[0]);
    return call;
}

// Plays one game from the main menu. solve_share is the chance of a right answer per board: 0
// gives wrong guesses throughout, 1 solves each known category. finished stays false when a wait
// fails or ten boards pass without a final score.
GameEnd play_game(CallerEnd& caller, std::mt19937& random, double solve_share) {
    // Matches either a board up to its prompt or the final score, whichever comes first. The short
    // category match leaves the padding out, so "DELTA   " is looked up as "DELTA".
    static const std::regex board("Category: ([A-Z ]+?) *\r\n[\\s\\S]*?\\[G\\]: |Your final score: "
                                  "(-?\\d+) points");
    GameEnd end;
    caller.send("P\r");
    std::bernoulli_distribution solve(solve_share);
    for (int round = 0; round < 10; ++round) {
        auto shown = caller.wait_for(board);
        if (!shown) return end;
        // The second group takes part just in the final-score form, so it tells the end of the
        // game from another board.
        if ((*shown)[2].matched) {
            end.score = std::stoi((*shown)[2]);
            end.finished = caller.wait_for("Main menu (");
            return end;
        }
        auto phrase = DoorHost::phrases().find((*shown)[1]);
        // The random draw is made for known categories alone, so the same seed and the same boards
        // give the same answers.
        bool right = phrase != DoorHost::phrases().end() && solve(random);
        caller.send("S " + (right ? phrase->second : std::string("WRONG GUESS")) + "\r");
    }
    return end;
}

std::vector<Place> top_ten(CallerEnd& caller) {
    std::vector<Place> places;
    caller.send("T\r");
    auto table =
        caller.wait_for(std::regex("The ten best games played so far:([\\s\\S]*?)Main menu"));
    if (!table) return places;
    // A row is a place number, two blanks, the name, blanks and the score: " 1  ANN LEE   420"
    // gives "ANN LEE" and 420. A name may hold blanks, as the match runs on to the number that
    // ends the line.
    static const std::regex place(R"(\n *(\d+)  (.+?) +(-?\d+)\r)");
    // Copied into a named string because the iterator below keeps pointing into it.
    std::string text = (*table)[1];
    for (auto it = std::sregex_iterator(text.begin(), text.end(), place);
         it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[2];
        // A name made up of dots alone marks an unfilled place and is returned as an empty name,
        // with its score kept.
        if (name.find_first_not_of('.') == std::string::npos) name.clear();
        places.push_back({name, std::stoi((*it)[3])});
    }
    return places;
}

} // namespace bbs::test
