// End-to-end: callers over SSH with real clients (OpenSSH's ssh, PuTTY's plink) on a real
// bbshost: password and key sign-in, sign-up, wrong passwords, unknown keys, the host keys.
#include "ssh_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <csignal>
#include <optional>
#include <regex>
#include <thread>

namespace bbs::test {
namespace {

// Runs a real bbshost and checks both ends of an SSH call: what the caller's screen shows and what
// the host logs. ssh and plink run on a Terminal where a dialogue is typed, or through
// harness::run where output and exit status are enough; SshClient speaks libssh directly where a
// test needs the channel itself. Accounts from add_user go in before the host starts, and most
// answers are typed only after their prompt has been seen. joined returns its first list with the
// second behind it, which keeps ssh's options ahead of the address.
std::vector<std::string> joined(std::vector<std::string> first, std::vector<std::string> then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST(SshHost, OpenSshSignsInByPasswordAndPlaysInTheModule) {
    SshHost ssh;
    ssh.host.add_user("alice");
    ASSERT_TRUE(ssh.host.start()) << ssh.host.log();
    // sshpass types the password at ssh's prompt, and turning public keys off keeps ssh from
    // trying a key first. -tt asks for a pty even when ssh's own input is no terminal.
    Terminal terminal("sshpass", joined({"-p", TEST_PASSWORD, "ssh", "-tt"},
                                        joined(ssh.ssh_options("alice"),
                                               {"-o", "PubkeyAuthentication=no", "127.0.0.1"})));
    ASSERT_TRUE(terminal.running()) << terminal.error();
    ASSERT_TRUE(terminal.wait_for("Hello, alice.")) << terminal.screen() << ssh.host.log();
    ASSERT_TRUE(terminal.wait_for("Your choice: ")) << terminal.screen();
    terminal.type("1\r");
    ASSERT_TRUE(terminal.wait_for("echo> ")) << terminal.screen();
    terminal.type("h\xc3\xa9llo\r"); // UTF-8, as the terminal type says
    ASSERT_TRUE(terminal.wait_for("You said: h\xc3\xa9llo")) << terminal.screen();
    terminal.type("bye\r");
    ASSERT_TRUE(terminal.wait_for("Your choice: "));
    terminal.type("g\r");
    ASSERT_TRUE(terminal.wait_for("Goodbye, alice.")) << terminal.screen();
    // ssh passes on the exit status it got over the channel and returns 255 for errors of its own,
    // so 0 shows that the host reported a normal end.
    EXPECT_EQ(terminal.wait_exit(), 0) << terminal.screen();
    EXPECT_TRUE(ssh.host.wait_log("sign-in alice on channel 0 from 127.0.0.1 (xterm"))
        << ssh.host.log();
    EXPECT_TRUE(ssh.host.wait_log("disconnected alice from 127.0.0.1"));
}

TEST(SshHost, WrongPasswordIsRefusedAndLogged) {
    SshHost ssh;
    ssh.host.add_user("alice");
    ASSERT_TRUE(ssh.host.start()) << ssh.host.log();
    // With one prompt allowed, ssh gives up after the first refusal, so the run ends by itself and
    // does not wait at a second prompt.
    harness::Finished done = harness::run(
        {"sshpass",
         joined({"-p", "not-the-password", "ssh", "-T"},
                joined(ssh.ssh_options("alice"), {"-o", "PubkeyAuthentication=no", "-o",
                                                  "NumberOfPasswordPrompts=1", "127.0.0.1"}))},
        {}, std::chrono::seconds(30));
    EXPECT_NE(done.status, 0);
    EXPECT_NE(done.output.find("Permission denied"), std::string::npos) << done.output;
    EXPECT_TRUE(ssh.host.wait_log("failed ssh sign-in as \"alice\" from 127.0.0.1"))
        << ssh.host.log();
    // The wait for the failure line comes first, so the log already covers the refused attempt
    // when it is searched for the password.
    EXPECT_EQ(ssh.host.log().find("not-the-password"), std::string::npos);
}

// The character set follows the pty's terminal type: board terminals speak CP437.
TEST(SshHost, TheTerminalTypeChoosesTheCharacterSet) {
    SshHost ssh;
    ssh.host.add_user("alice");
    ASSERT_TRUE(ssh.host.start()) << ssh.host.log();
    // The last letter typed is the single byte 0x82 in CP437 and the pair 0xC3 0xA9 in UTF-8, and
    // must come back as it went. 0x82 alone is no valid UTF-8, so the syncterm case fails if the
    // host reads it as such.
    struct Case {
        const char* terminal;
        std::string typed, echoed;
    };
    for (const Case& c : {Case{"syncterm", "caf\x82", "You said: caf\x82"},
                          Case{"xterm-256color", "caf\xc3\xa9", "You said: caf\xc3\xa9"}}) {
        SshClient client(ssh.ssh_port, "alice");
        ASSERT_TRUE(client.password(TEST_PASSWORD));
        ssh_channel channel = client.shell(80, 24, c.terminal);
        ASSERT_NE(channel, nullptr);
        ASSERT_TRUE(client.wait_for(channel, "Your choice: ")) << client.text;
        // The menu choice and the line for the module go out in one write. The second line can
        // reach the host before the module asks for it, so input typed ahead must not be lost.
        std::string keys = "1\r" + c.typed + "\r";
        ssh_channel_write(channel, keys.data(), static_cast<uint32_t>(keys.size()));
        EXPECT_TRUE(client.wait_for(channel, c.echoed)) << c.terminal << ": " << client.text;
    }
}

TEST(SshHost, ACommandOrSubsystemIsRefused) {
    SshHost ssh;
    ssh.host.add_user("alice");
    ASSERT_TRUE(ssh.host.start()) << ssh.host.log();
    // The words after the address make ssh send an exec request instead of asking for a shell.
    // "exec request failed" is ssh's own message when that is turned down; "root:" would show that
    // the file was printed.
    harness::Finished done = harness::run(
        {"sshpass", joined({"-p", TEST_PASSWORD, "ssh", "-T"},
                           joined(ssh.ssh_options("alice"), {"-o", "PubkeyAuthentication=no",
                                                             "127.0.0.1", "cat /etc/passwd"}))},
        {}, std::chrono::seconds(30));
    EXPECT_NE(done.status, 0);
    EXPECT_NE(done.output.find("exec request failed"), std::string::npos) << done.output;
    EXPECT_EQ(done.output.find("root:"), std::string::npos);
    EXPECT_TRUE(ssh.host.wait_log("ssh command or subsystem from 127.0.0.1 refused"))
        << ssh.host.log();
}

// alice signed in over SSH, at the host menu.
class SshAtTheMenu : public ::testing::Test {
  protected:
    // ASSERT_ macros need a function that returns void, so the checks cannot sit in a constructor.
    // After a fatal failure here GoogleTest skips the test body, so the tests can count on an open
    // channel at the menu.
    void SetUp() override {
        ssh.host.add_user("alice");
        ASSERT_TRUE(ssh.host.start()) << ssh.host.log();
        client.emplace(ssh.ssh_port, "alice");
        ASSERT_TRUE(client->password(TEST_PASSWORD));
        channel = client->shell();
        ASSERT_NE(channel, nullptr);
        ASSERT_TRUE(client->wait_for(channel, "Your choice: ")) << client->text;
    }
    SshHost ssh;
    std::optional<SshClient> client;
    ssh_channel channel = nullptr;
};

TEST_F(SshAtTheMenu, ShutdownSaysGoodbyeInsideTheChannel) {
    ssh.host.signal(SIGTERM);
    EXPECT_TRUE(client->wait_for(channel, "The host is shutting down. Goodbye.")) << client->text;
    EXPECT_EQ(ssh.host.wait_exit(), 0) << ssh.host.log();
    EXPECT_TRUE(client->wait_closed());
}

// The host ends the channel (exit status, end of data, close) and leaves the hang-up to the
// client, within a bound: a connection ended right behind them made plink drop the last words.
TEST_F(SshAtTheMenu, GoodbyeEndsTheChannelAndLeavesTheHangUpToTheClient) {
    ssh_channel_write(channel, "g\r", 2);
    EXPECT_TRUE(client->wait_for(channel, "Goodbye, alice.")) << client->text;
    auto until = std::chrono::steady_clock::now() + 10s;
    std::array<char, 256> rest;
    while (!ssh_channel_is_closed(channel) && std::chrono::steady_clock::now() < until) {
        ssh_channel_read_timeout(channel, rest.data(), rest.size(), 0, 100);
        // Past the end of the channel's data libssh reads on only for a packet of ours.
        ssh_send_ignore(client->session(), "x");
        ssh_blocking_flush(client->session(), 100);
    }
    ASSERT_TRUE(ssh_channel_is_closed(channel));
    // libssh gives -1 as long as no exit status has come, so 0 means that the host sent one.
    EXPECT_EQ(ssh_channel_get_exit_status(channel), 0);

    // poll reports a hang-up as well as data, so a connection the host has ended gives 1 at once.
    // 0 means that 300 ms went by with the socket open and quiet; after that the host has 3
    // seconds to let go of the idle client.
    pollfd end{ssh_get_fd(client->session()), POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 300), 0) << "the host hung up first";
    EXPECT_TRUE(client->wait_closed(3s)) << "a client that never hangs up is let go";
    EXPECT_TRUE(ssh.host.wait_log("disconnected alice from 127.0.0.1")) << ssh.host.log();
}

TEST(SshHost, KeysSignInOnlyOnceTheSysopAddedThem) {
    SshHost ssh;
    ssh.host.add_user("alice");
    ASSERT_TRUE(ssh.host.start()) << ssh.host.log();
    std::filesystem::path key = ssh.host.dir() / "id_alice";
    ASSERT_EQ(
        harness::run({"ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key.string()}}).status,
        0);
    // The three runs share these arguments, so what differs between them is the host's list of
    // keys. With BatchMode on and passwords off, ssh has nothing to fall back on when the key is
    // refused.
    std::vector<std::string> args = joined(
        {"-tt"}, joined(ssh.ssh_options("alice"), {"-i", key.string(), "-o", "BatchMode=yes", "-o",
                                                   "PasswordAuthentication=no", "127.0.0.1"}));
    {
        Terminal unknown("ssh", args);
        EXPECT_TRUE(unknown.wait_for("Permission denied")) << unknown.screen();
        EXPECT_NE(unknown.wait_exit(), 0);
    }
    std::string output;
    // The key is added while the host runs, and the next sign-in has to succeed without a restart.
    // The same holds for the delete further down, after which the key is refused again.
    ASSERT_EQ(run_bbshost(ssh.host.dir(), {"user", "key", "add", "alice"},
                          file_text(key.string() + ".pub"), &output),
              0)
        << output;
    ASSERT_EQ(run_bbshost(ssh.host.dir(), {"user", "key", "list", "alice"}, {}, &output), 0);
    EXPECT_TRUE(std::regex_search(output, std::regex("^1 ssh-ed25519 SHA256:\\S+ \\S+"))) << output;
    {
        Terminal known("ssh", args);
        ASSERT_TRUE(known.wait_for("Hello, alice.")) << known.screen() << ssh.host.log();
        known.type("g\r");
        EXPECT_TRUE(known.wait_for("Goodbye, alice."));
    }
    ASSERT_EQ(run_bbshost(ssh.host.dir(), {"user", "key", "delete", "alice", "1"}, {}, &output), 0)
        << output;
    EXPECT_NE(run_bbshost(ssh.host.dir(), {"user", "key", "delete", "alice", "1"}, {}, &output), 0);
    Terminal removed("ssh", args);
    EXPECT_TRUE(removed.wait_for("Permission denied")) << removed.screen();
    EXPECT_NE(run_bbshost(ssh.host.dir(), {"user", "key", "add", "alice"}, "not a key\n", &output),
              0);
}

// Callers that sign in by key, open the shell and hang up, over and over, several at once:
// each pty and shell request is answered, however it arrived. libssh reads the socket in its
// channel calls too, and a request it read there used to wait for the caller's next byte,
// which a caller waiting for the answer never sends.
TEST(SshHost, KeySignInsOneAfterAnotherAllReachTheMenu) {
    // Sixteen callers hold one connection each but dial again right after hanging up. Limits of 64
    // leave room for old connections the host is still clearing away.
    SshHost ssh(Settings{{"host.channel_count", "64"},
                         {"sessions.max_per_address", "64"},
                         {"ssh.max_unauthenticated", "64"}});
    ssh.host.add_user("alice");
    ASSERT_TRUE(ssh.host.start()) << ssh.host.log();
    ssh_key key = nullptr, pub = nullptr;
    char* base64 = nullptr;
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key), SSH_OK);
    ssh_pki_export_privkey_to_pubkey(key, &pub);
    ssh_pki_export_pubkey_base64(pub, &base64);
    std::string output;
    ASSERT_EQ(run_bbshost(ssh.host.dir(), {"user", "key", "add", "alice"},
                          std::string("ssh-ed25519 ") + base64 + " test\n", &output),
              0)
        << output;
    ssh_string_free_char(base64);
    ssh_key_free(pub);

    constexpr int CALLERS = 16;
    std::atomic<int> reached{0}, failed{0};
    const auto until = std::chrono::steady_clock::now() + 8s;
    std::vector<std::thread> callers;
    for (int i = 0; i < CALLERS; ++i)
        callers.emplace_back([&] {
            // A failure in one thread stops the others at their next pass. The time is checked
            // between passes only, so a pass begun just before the 8 seconds are up still runs to
            // its end.
            while (std::chrono::steady_clock::now() < until && failed == 0) {
                SshClient client(ssh.ssh_port, "alice");
                ssh_channel channel = nullptr;
                // The chain stops at the first step that fails, so wait_for never gets a null
                // channel. The client goes out of scope after each pass, which hangs up at the
                // menu without a goodbye.
                bool ok =
                    client.connected() &&
                    ssh_userauth_publickey(client.session(), nullptr, key) == SSH_AUTH_SUCCESS &&
                    (channel = client.shell()) != nullptr &&
                    client.wait_for(channel, "Your choice: ", 5s);
                ++(ok ? reached : failed);
            }
        });
    // The threads use the key by reference, so they must have ended before it is freed.
    for (std::thread& caller : callers)
        caller.join();
    ssh_key_free(key);
    EXPECT_EQ(failed, 0) << reached << " reached the menu\n" << ssh.host.log();
    // With 16 callers, a 17th arrival means that at least one of them got through a second time.
    EXPECT_GT(reached, CALLERS);
}

TEST(SshHost, NewSignsUpInsideTheChannel) {
    SshHost ssh;
    ASSERT_TRUE(ssh.host.start()) << ssh.host.log();
    // No account was added, and the password given to sshpass belongs to nobody: the name "new"
    // gets through to the sign-up dialogue, where the real user ID and password are chosen.
    Terminal terminal("sshpass", joined({"-p", "anything", "ssh", "-tt"},
                                        joined(ssh.ssh_options("new"),
                                               {"-o", "PubkeyAuthentication=no", "127.0.0.1"})));
    ASSERT_TRUE(terminal.wait_for("Choose a user ID")) << terminal.screen() << ssh.host.log();
    terminal.type("carol\r");
    ASSERT_TRUE(terminal.wait_for("Choose a password"));
    terminal.type("carols-secret\r");
    ASSERT_TRUE(terminal.wait_for("once more"));
    terminal.type("carols-secret\r");
    ASSERT_TRUE(terminal.wait_for("Hello, carol.")) << terminal.screen();
    terminal.type("g\r");
    EXPECT_TRUE(terminal.wait_for("Goodbye, carol."));
    EXPECT_TRUE(ssh.host.wait_log("new account carol from 127.0.0.1"));
    // The new account signs in over SSH from now on.
    Terminal again("sshpass", joined({"-p", "carols-secret", "ssh", "-tt"},
                                     joined(ssh.ssh_options("carol"),
                                            {"-o", "PubkeyAuthentication=no", "127.0.0.1"})));
    EXPECT_TRUE(again.wait_for("Hello, carol.")) << again.screen();
}

TEST(SshHost, PlinkReachesTheGameAndSeesTheFingerprintsTheHostPrints) {
    SshHost ssh;
    ssh.host.add_user("alice");
    ASSERT_TRUE(ssh.host.start()) << ssh.host.log();
    std::string printed;
    ASSERT_EQ(run_bbshost(ssh.host.dir(), {"ssh", "fingerprints"}, {}, &printed), 0) << printed;
    // A smatch holds iterators into the string it searched, so printed must stay unchanged while
    // ed25519 and rsa are in use. The fingerprints read after the restart therefore go into a
    // string of their own.
    std::smatch ed25519, rsa;
    ASSERT_TRUE(std::regex_search(printed, ed25519, std::regex("ssh-ed25519 (SHA256:\\S+)")))
        << printed;
    ASSERT_TRUE(std::regex_search(printed, rsa, std::regex("ssh-rsa (SHA256:\\S+)"))) << printed;
    EXPECT_NE(ssh.host.log().find(ed25519[1].str()), std::string::npos) << "logged at the start";
    for (const char* file : {"ssh_host_ed25519_key", "ssh_host_rsa_key"}) {
        struct stat st {};
        ASSERT_EQ(::stat((ssh.host.data_dir() / file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }

    // What the clients see: ssh-keyscan's keys, fingerprinted by ssh-keygen.
    harness::Finished scanned =
        harness::run({"sh",
                      {"-c", "ssh-keyscan -p " + std::to_string(ssh.ssh_port) +
                                 " -t ed25519,rsa 127.0.0.1 2>/dev/null | ssh-keygen -lf -"}});
    // ssh-keygen prints the size, the fingerprint and then the comment. The size in front and the
    // space behind make the match cover the whole fingerprint and pin the key length.
    EXPECT_NE(scanned.output.find("256 " + ed25519[1].str() + " "), std::string::npos)
        << scanned.output;
    EXPECT_NE(scanned.output.find("3072 " + rsa[1].str() + " "), std::string::npos)
        << scanned.output;

    // plink accepts the host only with the fingerprint printed.
    Terminal plink("plink", {"-ssh", "-t", "-P", std::to_string(ssh.ssh_port), "-l", "alice", "-pw",
                             TEST_PASSWORD, "-hostkey", ed25519[1].str(), "-batch", "127.0.0.1"});
    ASSERT_TRUE(plink.wait_for("Hello, alice.")) << plink.screen() << ssh.host.log();
    ASSERT_TRUE(plink.wait_for("Your choice: "));
    plink.type("1\r");
    ASSERT_TRUE(plink.wait_for("echo> ")) << plink.screen();
    plink.type("plink here\r");
    EXPECT_TRUE(plink.wait_for("You said: plink here")) << plink.screen();
    plink.type("bye\r");
    ASSERT_TRUE(plink.wait_for("Your choice: ")) << plink.screen();
    plink.type("g\r");
    EXPECT_TRUE(plink.wait_for("Goodbye, alice.")) << plink.screen();

    // The keys made on the first start are the ones read on the next.
    ssh.host.signal(SIGTERM);
    ASSERT_TRUE(ssh.host.wait_exit());
    ASSERT_TRUE(ssh.host.start()) << ssh.host.log();
    std::string again;
    ASSERT_EQ(run_bbshost(ssh.host.dir(), {"ssh", "fingerprints"}, {}, &again), 0);
    EXPECT_EQ(again, printed);
    EXPECT_EQ(ssh.host.log().find("SSH host key ssh_host"), std::string::npos)
        << "no key is made again";
}

} // namespace
} // namespace bbs::test
