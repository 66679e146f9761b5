// What the door tests share: a bbshost with the game, a puzzle list whose categories name their
// phrases and an RLogin listener for a test board; a board's caller seen from the board's side
// of a socket pair or a pseudo-terminal; bbsdoor started for one caller; a player of whole
// games through the terminal screens; the top-ten as the game shows it.
#pragma once
#include "harness/free_port.h"
#include "host_process.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace bbs::test {

using harness::free_port;
std::filesystem::path bbsdoor_program();

// The test board's entries, one [[rlogin.boards]] each.
struct BoardEntry {
    std::string name = "TESTBBS";
    std::string addresses = "[\"127.0.0.1\"]";
    std::string secret; // "" for none
};

class DoorHost {
  public:
    // The game, its data seeded and the puzzle list replaced by ours; rlogin on a free port.
    explicit DoorHost(std::vector<BoardEntry> boards = {BoardEntry{}}, Settings settings = {});
    bool start(); // false with the reason in log()
    HostProcess& host() { return *host_; }
    uint16_t rlogin_port() const { return port_; }
    std::string log() const { return host_->log() + failed_; }
    // The phrase of each category of our puzzle list.
    static const std::map<std::string, std::string>& phrases();

  private:
    std::unique_ptr<HostProcess> host_;
    uint16_t port_ = 0;
    std::string failed_;
};

// One caller's connection as the board holds it: bytes to the door (or host), and what came
// back, searched with ANSI sequences taken out.
class CallerEnd {
  public:
    explicit CallerEnd(int fd) : fd_(fd) {}
    ~CallerEnd();
    CallerEnd(const CallerEnd&) = delete;
    CallerEnd& operator=(const CallerEnd&) = delete;
    bool send(const std::string& bytes);
    // Waits until the text after the last match holds the pattern; the match, or nullopt when
    // the time ran out or the other side ended first.
    std::optional<std::smatch> wait_for(const std::regex& pattern,
                                        std::chrono::milliseconds wait = 20s);
    bool wait_for(const std::string& text, std::chrono::milliseconds wait = 20s);
    bool wait_closed(std::chrono::milliseconds wait = 20s);
    const std::string& raw() const { return raw_; }
    std::string text() const; // everything, ANSI sequences taken out

  private:
    bool read_some(std::chrono::milliseconds wait);
    int fd_;
    std::string raw_;
    std::string text_; // raw_ without ANSI sequences, as of the last read
    size_t mark_ = 0;  // in text_, past the last match
    bool closed_ = false;
};

// A caller on one end of a socket pair, the other end handed to bbsdoor in a DOOR32.SYS.
struct DoorCall {
    std::unique_ptr<CallerEnd> caller;
    std::optional<harness::Process> door;
};
// Writes dir/door32.sys for the alias (socket handle, minutes) and starts bbsdoor on it with
// the extra arguments. Spawn from one thread at a time: the door's end is inherited.
DoorCall start_door(const std::filesystem::path& dir, const std::string& alias, uint16_t port,
                    const std::vector<std::string>& extra = {"--board", "TESTBBS"},
                    long minutes = 60);

struct GameEnd {
    bool finished = false;
    int score = 0;
};
// From the game's main menu: one game, each round solved when the draw says so (or answered
// wrong), to the final score; back at the main menu.
GameEnd play_game(CallerEnd& caller, std::mt19937& random, double solve_share = 1.0);

struct Place {
    std::string name; // "" for an empty place
    int score = 0;
};
// From the game's main menu: the table of the ten best ("T").
std::vector<Place> top_ten(CallerEnd& caller);

} // namespace bbs::test
