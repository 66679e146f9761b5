// The harness's launcher and blocking client against real programs and a real socket: what
// reaches a child, that every wait ends on time, and what a time-out leaves behind.
#include "common/scratch_dir.h"
#include "harness/blocking_client.h"
#include "harness/process.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The script runs through sh -c, so one string spells out the child's whole behaviour and its last
// command or exit sets the status.
harness::Command shell(const std::string& script, harness::Environment environment = {}) {
    return {"/bin/sh", {"-c", script}, {}, std::move(environment)};
}

TEST(Run, GivesTheChildItsInputDirectoryAndExactlyItsEnvironment) {
    std::filesystem::path dir = test_common::make_scratch_dir("harness");
    // The read takes the one line fed as input, so hello comes back in the first echo. Without the
    // closing exit 3 the status would be that of env.
    harness::Command command =
        shell("read line; echo \"got $line in $(pwd)\"; echo to-stderr >&2; env; exit 3",
              {{"ONLY", "this"}});
    command.cwd = dir;
    harness::Finished done = harness::run(command, "hello\n");
    // A shell started without PWD reports its directory with symbolic links resolved, so the
    // scratch path must be resolved too before the texts can match.
    EXPECT_EQ(done.status, 3) << done.error;
    EXPECT_NE(done.output.find("got hello in " + std::filesystem::canonical(dir).string()),
              std::string::npos)
        << done.output;
    EXPECT_NE(done.output.find("to-stderr"), std::string::npos) << done.output;
    EXPECT_NE(done.output.find("ONLY=this"), std::string::npos) << done.output;
    EXPECT_EQ(done.output.find("PATH="), std::string::npos) << "nothing of the parent's";
    std::filesystem::remove_all(dir);
}

TEST(Run, EveryWaitEndsOnTime) {
    struct Case {
        const char* name;
        harness::Command command;
        std::string input;
    };
    // Each case blocks a different step: waiting for the exit, writing, reading. The 1 << 20 bytes
    // (1,048,576) are more than a pipe holds by default, so the writer gets stuck.
    const Case cases[] = {
        {"a program that never ends", shell("sleep 30"), ""},
        {"one that never reads its large input", shell("sleep 30"), std::string(1 << 20, 'x')},
        {"one that floods its output", shell("yes"), ""},
    };
    for (const Case& c : cases) {
        auto began = Clock::now();
        harness::Finished done = harness::run(c.command, c.input, 300ms);
        // Far below the 30 seconds of sleep, so passing shows that the limit ended the run and not
        // the child.
        EXPECT_LT(Clock::now() - began, 5s) << c.name;
        EXPECT_EQ(done.status, -1) << c.name;
        EXPECT_NE(done.error.find("did not end within 300 ms"), std::string::npos)
            << c.name << ": " << done.error;
    }
}

// The megabyte does not fit in the pipe, so part of it is still unwritten when the shell exits.
// That must not count as a failed run: the child's own status has to come through.
TEST(Run, InputToAProgramThatDoesNotReadItIsDropped) {
    // Its pipe breaks under the writer: no SIGPIPE may end the caller.
    harness::Finished done = harness::run(shell("exit 4"), std::string(1 << 20, 'x'), 5s);
    EXPECT_EQ(done.status, 4) << done.error;
}

TEST(Run, AProgramThatCannotStartIsNamed) {
    harness::Finished done = harness::run({"/nonexistent/bbshost"});
    // A failed start shares status -1 with a time-out, so the error text has to tell them apart.
    EXPECT_EQ(done.status, -1);
    EXPECT_NE(done.error.find("/nonexistent/bbshost"), std::string::npos) << done.error;
}

TEST(Process, WaitsForItsOutputAndStopsWithinTheBound) {
    std::filesystem::path dir = test_common::make_scratch_dir("harness");
    std::string error;
    // The shell ignores nothing, so SIGTERM ends it: status 128 + 15.
    auto child =
        harness::Process::start(shell("echo ready on 4242; exec sleep 30"), dir / "out.log", error);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(harness::wait_output(*child, "ready on ([0-9]+)", 5s), "4242");
    EXPECT_FALSE(child->wait(50ms)) << "still running";
    // The exec put sleep in the shell's place under the same process id, so the signal reaches
    // sleep itself.
    EXPECT_EQ(child->stop(5s), 128 + SIGTERM);

    // One that ignores SIGTERM is killed at the bound.
    child = harness::Process::start(shell("trap '' TERM; echo up; while :; do sleep 1; done"),
                                    dir / "out.log", error);
    ASSERT_TRUE(child) << error;
    // The word is printed after the trap is set, so this wait matters: a SIGTERM sent earlier
    // could end the shell with 143 where 137 (128 + 9) is expected.
    ASSERT_TRUE(harness::wait_output(*child, "up", 5s));
    auto began = Clock::now();
    EXPECT_EQ(child->stop(300ms), 128 + SIGKILL);
    EXPECT_LT(Clock::now() - began, 5s);

    // A child that ends without the words ends the wait at once.
    child = harness::Process::start(shell("echo something else"), dir / "out.log", error);
    ASSERT_TRUE(child) << error;
    began = Clock::now();
    // The limit is 20 seconds, so returning within 5 shows that the child's exit broke off the
    // wait.
    EXPECT_EQ(harness::wait_output(*child, "host started", 20s), std::nullopt);
    EXPECT_LT(Clock::now() - began, 5s);
    EXPECT_EQ(child->exit_status(), 0);
    std::filesystem::remove_all(dir);
}

// A loopback listener whose one accepted connection the test drives by hand.
class Listener {
  public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is still 0 here, so bind picks a free one and getsockname must follow to learn
        // which. Once listen has run, the kernel completes connections into the backlog, which
        // lets one thread connect first and accept afterwards.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no listener");
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        if (peer_ >= 0) close(peer_);
        close(fd_);
    }
    uint16_t port() const { return port_; }
    // Blocks until a connection is there, so call it after the client's connect.
    void accept_one() { peer_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
    // MSG_NOSIGNAL turns a vanished client into a failed send where SIGPIPE would end the test
    // program. A failed ASSERT leaves only this method; the calling test goes on.
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    void close_peer() {
        close(peer_);
        // Keeps the destructor from closing the same descriptor number again.
        peer_ = -1;
    }

  private:
    int fd_ = -1, peer_ = -1;
    uint16_t port_ = 0;
};

TEST(BlockingClient, AReadThatTimesOutLeavesTheConnectionUsable) {
    Listener listener;
    harness::BlockingClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", listener.port())) << client.error();
    listener.accept_one();
    std::string got;
    auto began = Clock::now();
    EXPECT_FALSE(client.read_some(got, 200ms));
    EXPECT_LT(Clock::now() - began, 2s);
    // A false from read_some can mean a time-out or the end of the stream; closed() separates
    // them.
    EXPECT_FALSE(client.closed());
    listener.send("late words");
    EXPECT_TRUE(client.read_some(got, 5s));
    EXPECT_EQ(got, "late words");
    listener.close_peer();
    EXPECT_FALSE(client.read_some(got, 5s));
    EXPECT_TRUE(client.closed());
}

TEST(BlockingClient, AWriteThatTimesOutClosesTheConnection) {
    Listener listener;
    harness::BlockingClient client;
    ASSERT_TRUE(client.connect("127.0.0.1", listener.port())) << client.error();
    listener.accept_one(); // and never reads: the buffers fill
    auto began = Clock::now();
    // 64 << 20 is 67,108,864 bytes, more than the socket buffers take, so the write stalls
    // partway. Unlike a timed-out read this costs the connection, as part of the bytes is already
    // sent.
    EXPECT_FALSE(client.write(std::string(64 << 20, 'x'), 300ms));
    EXPECT_LT(Clock::now() - began, 5s);
    EXPECT_FALSE(client.is_open());
    EXPECT_TRUE(client.closed());
    EXPECT_NE(client.error().find("timed out"), std::string::npos) << client.error();
}

TEST(BlockingClient, ARefusedConnectionSaysWhere) {
    uint16_t port = 0;
    {
        // The destructor frees the port at the end of this block, so nothing listens on that
        // number when the client tries it.
        Listener gone;
        port = gone.port();
    }
    harness::BlockingClient client;
    EXPECT_FALSE(client.connect("127.0.0.1", port, 2s));
    EXPECT_NE(client.error().find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << client.error();
    EXPECT_FALSE(client.is_open());
}

} // namespace
