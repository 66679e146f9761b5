// bbsdoor: the door a board runs for each caller; it reads the board's drop file and joins the
// local bbshost over RLogin as that caller, so that every node plays on one host.
#include "door/drop_file.h"
#include "door/relay.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace bbs::door;
namespace fs = std::filesystem;

// Takes one caller from the board to the host. main reads the options, finds and parses the drop
// file, fills a Caller from it, picks the inherited socket or standard input and output, and gives
// the rest to relay, whose result becomes the exit status. A problem in any of the setup steps
// ends the run with a message on stderr and this status, before a connection is tried. The
// terminal is switched to raw mode last, so those messages still appear on a normal terminal.
constexpr int BAD_SETUP = 2; // the board's side is wrong: the drop file, the options, the socket

const char* const USAGE =
    "usage: bbsdoor DROP-FILE [--stdio] [--host ADDRESS] [--port N] [--board NAME]\n"
    "               [--secret-file FILE]\n"
    "DROP-FILE is a DOOR32.SYS, DOOR.SYS or DORINFO1.DEF (any case), or the folder holding one.\n";

// An empty drop or secret_file means that the option was not given.
struct Options {
    fs::path drop;
    bool stdio = false;
    HostAddress host;
    std::string board = "BBS";
    fs::path secret_file;
};

// Returns the status so that main can report and leave in one statement.
int fail(const std::string& text) {
    std::fprintf(stderr, "bbsdoor: %s\n", text.c_str());
    return BAD_SETUP;
}

std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
    Options options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i past the value, so the loop does not take it for an argument of its own.
        // Whatever follows is taken as it stands: "--board --stdio" names the board "--stdio". arg
        // still refers to the option, not to the value.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };
        if (arg == "--stdio") {
            options.stdio = true;
        } else if (arg == "--host" || arg == "--board" || arg == "--secret-file" ||
                   arg == "--port") {
            auto v = value();
            if (!v) return std::nullopt;
            if (arg == "--host") {
                options.host.host = *v;
            } else if (arg == "--board") {
                options.board = *v;
            } else if (arg == "--secret-file") {
                options.secret_file = *v;
            } else {
                unsigned port = 0;
                auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
                // "23x" stops before the end, "70000" parses but is above the range, and 0 is
                // refused as well. The range check must come before the cast, which would
                // otherwise cut 70000 down to 4464.
                if (ec != std::errc() || end != v->data() + v->size() || port == 0 ||
                    port > 65535) {
                    error = "--port " + *v + " is not a port";
                    return std::nullopt;
                }
                options.host.port = static_cast<uint16_t>(port);
            }
        } else if (arg == "--help" || arg == "-h") {
            // Leaves at once, so --help works without a drop file and whatever follows it is not
            // checked.
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return std::nullopt;
        } else if (options.drop.empty()) {
            options.drop = arg;
        } else {
            error = "one drop file only";
            return std::nullopt;
        }
    }
    if (options.drop.empty()) {
        error = "no drop file named";
        return std::nullopt;
    }
    return options;
}

// The drop file as named, else the same name in lower or upper case (boards on Linux write
// either), else the first drop file in the folder named.
std::optional<fs::path> find_drop_file(const fs::path& named) {
    // The overloads that take ec answer false for a path that is absent or cannot be examined,
    // where the others would throw.
    std::error_code ec;
    if (fs::is_regular_file(named, ec)) return named;
    if (fs::is_directory(named, ec)) {
        // The outer loop sets the preference: a door32.sys wins over a door.sys, and a dorinfo
        // file comes last, whatever order the folder lists them in. Kinds are compared, not names,
        // so dorinfo3.def also answers to dorinfo1.def; among several such files the first one
        // listed is taken.
        for (const char* name : {"door32.sys", "door.sys", "dorinfo1.def"})
            for (const auto& entry : fs::directory_iterator(named, ec))
                if (entry.is_regular_file(ec) && drop_kind(entry.path()) == drop_kind(name) &&
                    (drop_kind(name) != DropKind::dorinfo ||
                     entry.path().filename().string().size() == 12))
                    return entry.path();
        return std::nullopt;
    }
    // Only the file name changes case, not the folder: for Node1/Door.Sys the tries are
    // Node1/door.sys and Node1/DOOR.SYS. The casts to unsigned char are needed because tolower and
    // toupper are undefined for negative values.
    std::string base = named.filename().string();
    std::string lower = base, upper = base;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& variant : {lower, upper})
        if (fs::is_regular_file(named.parent_path() / variant, ec))
            return named.parent_path() / variant;
    return std::nullopt;
}

bool read_file(const fs::path& file, size_t limit, std::string& text) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    // One byte more than the limit is asked for, so that a longer file shows. With a limit of
    // 16384, a larger drop file arrives as 16385 bytes and parse_drop_file refuses it instead of
    // reading a cut-off text.
    text.assign(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer puts the stream in a failed state, which is normal here;
    // gcount tells how much arrived. An empty file gives true and an empty text.
    text.resize(static_cast<size_t>(in.gcount()));
    return true;
}

// The secret's first line, without its line end.
std::optional<std::string> read_secret(const fs::path& file, std::string& error) {
    std::string text;
    if (!read_file(file, 1024, text)) {
        error = "the secret file " + file.string() + " cannot be read";
        return std::nullopt;
    }
    // Without a line end, find gives npos and substr keeps the whole text.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text.size() > 256) {
        error = "the secret file " + file.string() + " holds no secret of 1 to 256 characters";
        return std::nullopt;
    }
    // This also keeps out a NUL, which would end the field early in the greeting that relay sends.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20) {
            error = "the secret in " + file.string() + " holds a control character";
            return std::nullopt;
        }
    return text;
}

// While bbsdoor runs on a terminal of its own, the terminal passes every key at once and
// echoes nothing: the host echoes.
class RawTerminal {
  public:
    explicit RawTerminal(int fd) : fd_(fd) {
        // When this returns early, raw_ stays false and the destructor leaves the descriptor
        // alone.
        if (!isatty(fd_) || tcgetattr(fd_, &saved_) != 0) return;
        termios raw = saved_;
        // This also turns off signal keys and output processing: Ctrl-C travels to the host as a
        // byte, and text written here needs "\r\n" to start a new line.
        cfmakeraw(&raw);
        raw_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
    }
    ~RawTerminal() {
        if (raw_) tcsetattr(fd_, TCSANOW, &saved_);
    }
    // A copy would restore the saved settings a second time, when its own life ends.
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool raw_ = false;
};

} // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<Options> options = parse_options(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "bbsdoor: %s\n%s", error.c_str(), USAGE);
        return BAD_SETUP;
    }
    std::optional<fs::path> drop = find_drop_file(options->drop);
    if (!drop) return fail("no drop file at " + options->drop.string());
    // Still needed after the search, because a file named outright is accepted there under any
    // name.
    std::optional<DropKind> kind = drop_kind(*drop);
    if (!kind) return fail(drop->string() + ": not a DOOR32.SYS, DOOR.SYS or DORINFO1.DEF");
    std::string text;
    if (!read_file(*drop, MAX_DROP_FILE, text)) return fail(drop->string() + " cannot be read");
    std::optional<DropInfo> info = parse_drop_file(*kind, text, error);
    if (!info) return fail(drop->string() + ": " + error);

    Caller caller;
    caller.name = info->alias;
    caller.ansi = info->ansi;
    caller.baud = info->baud;
    // 0 means that the file does not say, and the value Caller starts with stays.
    if (info->rows > 0) caller.rows = info->rows;
    // The clock starts before the connection is made, so the wait for the host counts as well.
    // With 0 minutes the deadline has already passed when relay enters its loop, and the caller
    // gets the farewell. A steady clock is not moved by changes to the system time.
    caller.ends = std::chrono::steady_clock::now() + std::chrono::minutes(info->minutes);
    // DOOR.SYS and DORINFO1.DEF name a serial port at most: on Linux their doors run on
    // standard input and output.
    if (!options->secret_file.empty()) {
        std::optional<std::string> secret = read_secret(options->secret_file, error);
        if (!secret) return fail(error);
        // The secret takes the place of the board name in this field, so --board has no effect
        // beside --secret-file.
        options->host.client_user = *secret;
    } else {
        options->host.client_user = options->board;
    }
    // The socket is used only for a DOOR32.SYS with comm type 2 and no --stdio; type 1 also gets
    // past this line, to be refused below.
    bool stdio = options->stdio || info->kind != DropKind::door32 || info->comm_type == 0;
    if (!stdio) {
        if (info->comm_type != 2)
            return fail(drop->string() + ": comm type 1 (a serial port) is not supported; run "
                                         "bbsdoor with --stdio");
        struct stat st {};
        // The handle is just a number from a file. It must be a descriptor that the board left
        // open for this process: a closed one fails in fstat, and a plain file or a pipe fails the
        // socket test.
        if (fstat(info->handle, &st) != 0 || !S_ISSOCK(st.st_mode))
            return fail(drop->string() + ": handle " + std::to_string(info->handle) +
                        " is not a socket");
        caller.in = caller.out = info->handle;
    } else {
        // On a pipe this is false, so there is no raw mode and relay does not ask for a window
        // size.
        caller.terminal = isatty(0) != 0;
    }
    // Declared in main's own scope so that it lives until relay has returned and the last text is
    // written; then the terminal gets its settings back.
    std::optional<RawTerminal> raw;
    if (caller.terminal) raw.emplace(0);
    return relay(caller, options->host);
}
