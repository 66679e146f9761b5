// End-to-end: sessions through real telnet programs, under a pseudo-terminal and inside tmux.
#include "host_process.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

namespace bbs::test {
namespace {

// The telnet program on a pseudo-terminal, typed at like a user would.
class TelnetProgram {
  public:
    // A failed start leaves its reason in error_ and does not throw, so a test asks running()
    // before typing.
    explicit TelnetProgram(uint16_t port) {
        program_ = harness::Process::start_on_terminal(
            {"telnet", {"127.0.0.1", std::to_string(port)}}, &master_, error_);
    }
    ~TelnetProgram() {
        program_.reset(); // killed before its terminal goes
        if (master_ >= 0) close(master_);
    }
    // Tells whether the start worked. It does not notice a program that has exited since;
    // wait_for() finds that out when the terminal has no more to read.
    bool running() const { return program_.has_value() && master_ >= 0; }
    const std::string& error() const { return error_; }
    // Sends the bytes as a keyboard would, ENTER being "\r". A failed write goes unreported here
    // and shows up when the next wait_for() does not find its answer.
    void type(const std::string& keys) {
        if (write(master_, keys.data(), keys.size()) < 0) return;
    }
    // Looks for the text behind the previous match and reads more output until it appears or the
    // time is up. A match is used up: waiting twice for the same prompt needs the prompt to be
    // printed twice. A failed wait leaves seen_ where it was.
    bool wait_for(const std::string& what, std::chrono::milliseconds wait = 10s) {
        auto until = std::chrono::steady_clock::now() + wait;
        while (screen_.find(what, seen_) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            // A timeout and an interrupted poll both go round again, where the time left is worked
            // out afresh and ends the loop if none remains.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(master_, buffer, sizeof buffer);
            // The terminal's other side is closed or the read failed, so no more text can come.
            if (n <= 0) return screen_.find(what, seen_) != std::string::npos;
            screen_.append(buffer, size_t(n));
        }
        // With "User ID" found at offset 100, the next search starts at 107.
        seen_ = screen_.find(what, seen_) + what.size();
        return true;
    }
    const std::string& screen() const { return screen_; }

  private:
    std::optional<harness::Process> program_;
    std::string error_;
    int master_ = -1;
    // All the output since the start, escape sequences included. It is not trimmed after a match,
    // so a test can search the whole session, as the password check does.
    std::string screen_;
    // Offset into screen_ just behind the last match; it does not move back.
    size_t seen_ = 0;
};

TEST(RealTelnet, SignInPlayInTheModuleAndLeave) {
    HostProcess host;
    host.add_user("gina");
    ASSERT_TRUE(host.start()) << host.log();
    TelnetProgram telnet(host.telnet_port());
    ASSERT_TRUE(telnet.running()) << telnet.error();
    ASSERT_TRUE(telnet.wait_for("User ID")) << telnet.screen();
    telnet.type("gina\r");
    ASSERT_TRUE(telnet.wait_for("Password: ")) << telnet.screen();
    telnet.type(std::string(TEST_PASSWORD) + "\r");
    ASSERT_TRUE(telnet.wait_for("Your choice: ")) << telnet.screen();
    // Looked up after the menu has arrived, when an echo of the password would already be in the
    // output.
    EXPECT_EQ(telnet.screen().find(TEST_PASSWORD), std::string::npos) << "no echo of the password";
    telnet.type("1\r");
    ASSERT_TRUE(telnet.wait_for("echo> ")) << telnet.screen();
    // The DEL takes back the "o" of "hallo" and the next piece types it again, so the module gets
    // "hallo there".
    telnet.type("hallo\x7f"
                "o there\r"); // DEL erases, as the user's terminal sends it
    ASSERT_TRUE(telnet.wait_for("You said: hallo there")) << telnet.screen();
    telnet.type("bye\r");
    ASSERT_TRUE(telnet.wait_for("Your choice: ")) << telnet.screen();
    telnet.type("g\r");
    ASSERT_TRUE(telnet.wait_for("Goodbye, gina.")) << telnet.screen();
    // This line is the telnet program's own, printed when the host has closed the connection, so
    // it shows more than the goodbye text does.
    EXPECT_TRUE(telnet.wait_for("Connection closed")) << telnet.screen();
}

// The same telnet program inside tmux at 80x24: tmux, as the terminal, answers the detection,
// and the host finds ANSI and the size in well under 300 ms.
TEST(RealTelnet, TmuxAnswersTheDetectionQuickly) {
    ASSERT_EQ(std::system("command -v tmux >/dev/null 2>&1"), 0) << "tools/deps.sh installs tmux";
    HostProcess host;
    host.add_user("hugo");
    ASSERT_TRUE(host.start()) << host.log();
    // A socket named after the process keeps this tmux server apart from one the user has running
    // and from other runs of the test.
    std::string tmux = "tmux -L zinnow-detect-" + std::to_string(getpid());
    // No settings file is read, so the user's own tmux options cannot change the result. The
    // session starts detached and needs no real terminal.
    std::string start = tmux + " -f /dev/null new-session -d -x 80 -y 24 'telnet 127.0.0.1 " +
                        std::to_string(host.telnet_port()) + "'";
    ASSERT_EQ(std::system(start.c_str()), 0);
    auto keys = [&tmux](const std::string& text) {
        // -l types the text letter by letter even if it spells the name of a key; Enter is meant
        // as a key name and so goes in a second command. The text sits in single quotes for the
        // shell and must hold none itself.
        std::string command = tmux + " send-keys -l '" + text + "' && " + tmux + " send-keys Enter";
        return std::system(command.c_str()) == 0;
    };
    auto screen = [&tmux](const std::string& what) {
        // Up to 100 looks, 100 ms apart, so about ten seconds at least before giving up. Just the
        // visible pane is searched, and -F takes the brackets in "on (auto)" as plain text.
        for (int i = 0; i < 100; ++i) {
            std::string command = tmux + " capture-pane -p | grep -qF '" + what + "'";
            if (std::system(command.c_str()) == 0) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    EXPECT_TRUE(screen("User ID"));
    EXPECT_TRUE(keys("hugo"));
    EXPECT_TRUE(screen("Password:"));
    EXPECT_TRUE(keys(TEST_PASSWORD));
    // Waiting for the log line here makes sure that it is there when the log is copied and matched
    // below.
    EXPECT_TRUE(host.wait_log("terminal of hugo: ANSI")) << host.log();
    EXPECT_TRUE(screen("ANSI colours: on (auto)"));
    std::smatch found;
    // The match results point into this string, so it has to stay alive until found[1] has been
    // read.
    std::string log = host.log();
    ASSERT_TRUE(std::regex_search(log, found,
                                  std::regex("terminal of hugo: ANSI, [^,]+, 80x24, ([0-9]+) ms")))
        << log;
    EXPECT_LT(std::stoi(found[1]), 300);
    std::system((tmux + " kill-server").c_str());
}

// The game's instructions through inetutils telnet and PuTTY's plink inside tmux at 80x24: the
// window shows the document's first rows with the prompt on its bottom row, SPACE the next
// screenful, and ENTER stops it at the game's menu.
TEST(RealTelnet, TheDocumentPausesEachScreenfulInTelnetAndPlink) {
    ASSERT_EQ(std::system("command -v tmux plink >/dev/null 2>&1"), 0)
        << "tools/deps.sh installs tmux and putty-tools";
    // The extra configuration loads the game's own module, whose instructions are the document to
    // page through.
    HostProcess host({}, "[[modules]]\npath = \"" +
                             (TestHost::binary_dir() / "lib/libtravek.so").string() +
                             "\"\ninit = \"_INIT__ZINNOW\"\n");
    std::string output;
    // The data is seeded before the host starts, so the game finds its files in place.
    ASSERT_EQ(run_bbshost(host.dir(), {"data", "seed"}, "", &output), 0) << output;
    ASSERT_TRUE(host.start()) << host.log();
    const std::string port = std::to_string(host.telnet_port());
    int pass = 0;
    for (const std::string& program :
         {"telnet 127.0.0.1 " + port, "plink -telnet -batch -P " + port + " 127.0.0.1"}) {
        SCOPED_TRACE(program);
        // A socket of its own for each program: the last one's server may still be exiting.
        std::string tmux =
            "tmux -L zinnow-pages-" + std::to_string(getpid()) + "-" + std::to_string(++pass);
        struct Ended { // the tmux server goes however the test ends
            std::string kill;
            ~Ended() { std::system(kill.c_str()); }
        } ended{tmux + " kill-server 2>/dev/null"};
        ASSERT_EQ(
            std::system(
                (tmux + " -f /dev/null new-session -d -x 80 -y 24 '" + program + "'").c_str()),
            0);
        // SPACE has to go without Enter: an Enter behind it would answer the next page's prompt
        // and stop the document.
        auto keys = [&tmux](const std::string& text, bool enter = true) {
            std::string command = tmux + " send-keys -l '" + text + "'";
            if (enter) command += " && " + tmux + " send-keys Enter";
            return std::system(command.c_str()) == 0;
        };
        // The window's rows once what is looked for is on them ("" when it never is).
        auto window = [&tmux](const std::string& what) -> std::vector<std::string> {
            for (int i = 0; i < 100; ++i) {
                std::string rows;
                if (FILE* pane = popen((tmux + " capture-pane -p").c_str(), "r")) {
                    char buffer[4096];
                    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pane)) > 0;)
                        rows.append(buffer, n);
                    pclose(pane);
                }
                // The rows are split from the very capture that held the text, so what a test
                // compares was on the window at one moment.
                if (rows.find(what) != std::string::npos) {
                    // capture-pane ends each row with a line feed, so a full window of 24 rows
                    // gives 24 entries, the bottom row at index 23.
                    std::vector<std::string> lines;
                    size_t start = 0;
                    for (size_t end; (end = rows.find('\n', start)) != std::string::npos;
                         start = end + 1)
                        lines.push_back(rows.substr(start, end - start));
                    return lines;
                }
                std::this_thread::sleep_for(100ms);
            }
            return {};
        };
        const std::string more = "-- More --  SPACE: next page  ENTER: stop  N: non-stop";
        EXPECT_FALSE(window("User ID").empty());
        EXPECT_TRUE(keys("SYSOP"));
        EXPECT_FALSE(window("Password:").empty());
        EXPECT_TRUE(keys(TEST_PASSWORD));
        EXPECT_FALSE(window("Your choice:").empty()); // capture-pane drops trailing blanks
        EXPECT_TRUE(keys("1"));
        EXPECT_FALSE(window("(I, T, P, A, D, L, R").empty());
        EXPECT_TRUE(keys("I"));
        auto first = window(more);
        // Fatal, as the lines below index rows 1 and 23; an empty result from a wait that failed
        // ends here too.
        ASSERT_EQ(first.size(), 24u);
        EXPECT_EQ(first[23].substr(0, more.size()), more);
        EXPECT_EQ(first[1].substr(0, 19), "How to play Zinnow!") << "its first row still shown";
        EXPECT_TRUE(keys(" ", false));
        // Waits for text of the second page and not for the prompt, which is still on the window
        // from the first page and would match before SPACE had any effect.
        auto second = window("THE PLAY MENU");
        ASSERT_EQ(second.size(), 24u);
        EXPECT_EQ(second[23].substr(0, more.size()), more);
        // Empty text followed by Enter, so ENTER alone.
        EXPECT_TRUE(keys(""));
        auto stopped = window("Sysop menu (");
        ASSERT_FALSE(stopped.empty());
        // The prompt must be wiped when the document stops, not left standing above the menu.
        for (const std::string& row : stopped)
            EXPECT_EQ(row.find("-- More"), std::string::npos) << row;
    }
}

} // namespace
} // namespace bbs::test
