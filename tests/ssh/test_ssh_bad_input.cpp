// End-to-end: what a hostile or broken SSH peer can send ends its own connection, with a log
// line, while a telnet user on the same host goes on as before.
#include "ssh_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace bbs::test {
namespace {

class SshBadInput : public ::testing::Test {
  protected:
    void SetUp() override {
        ssh_.host.add_user("alice");
        ssh_.host.add_user("bob");
        ASSERT_TRUE(ssh_.host.start()) << ssh_.host.log();
        bystander_.emplace(ssh_.host.telnet_port());
        ASSERT_TRUE(bystander_->connected());
        ASSERT_TRUE(telnet_sign_in(*bystander_, "bob")) << bystander_->raw();
    }
    // The telnet user is answered at once.
    void bystander_unharmed() {
        bystander_->take();
        bystander_->send("w\r\n");
        EXPECT_TRUE(bystander_->wait_for("bob - the host menu", 2s)) << bystander_->raw();
    }
    // Long enough for six password checks on a loaded machine, short for a stalled handshake.
    SshHost ssh_{{{"sessions.sign_in_deadline", "8"},
                  {"sessions.max_failures", "10"},
                  {"sessions.max_delay_ms", "100"}}};
    std::optional<TcpClient> bystander_;
};

TEST_F(SshBadInput, GarbageAndAStalledKeyExchangeEndOnlyThemselves) {
    TcpClient garbage(ssh_.ssh_port);
    garbage.telnet = false;
    garbage.send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(garbage.wait_closed(5s));
    EXPECT_TRUE(ssh_.host.wait_log("ssh connection from 127.0.0.1: handshake failed"))
        << ssh_.host.log();
    bystander_unharmed();

    TcpClient stalled(ssh_.ssh_port);
    stalled.telnet = false;
    ASSERT_TRUE(stalled.wait_for("SSH-2.0-"));
    stalled.send("SSH-2.0-stalled\r\n");       // and never its key exchange
    SshClient dawdler(ssh_.ssh_port, "alice"); // keys exchanged, and never a password
    ASSERT_TRUE(dawdler.connected());
    bystander_unharmed();
    EXPECT_TRUE(stalled.wait_closed(15s));
    EXPECT_TRUE(ssh_.host.wait_log("the time to sign in ran out")) << ssh_.host.log();
    EXPECT_EQ(dawdler.farewell(5s), "The time to sign in is up. Goodbye.");
    bystander_unharmed();
}

TEST_F(SshBadInput, AHostKeyListWeDoNotOfferFailsTheHandshake) {
    ssh_session session = ssh_new();
    int port = ssh_.ssh_port;
    bool no = false;
    ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_HOSTKEYS, "ecdsa-sha2-nistp521");
    EXPECT_NE(ssh_connect(session), SSH_OK);
    ssh_free(session);
    EXPECT_TRUE(ssh_.host.wait_log("handshake failed")) << ssh_.host.log();
    bystander_unharmed();
}

TEST_F(SshBadInput, SixAttemptsAndAnOverLongNameEndTheConnection) {
    SshClient guesser(ssh_.ssh_port, "alice");
    ASSERT_TRUE(guesser.connected());
    int tried = 0;
    while (tried < 10 && ssh_is_connected(guesser.session())) {
        EXPECT_FALSE(guesser.password("guess-" + std::to_string(tried)));
        ++tried;
    }
    EXPECT_LE(tried, 7); // the seventh finds the connection gone
    EXPECT_EQ(guesser.farewell(), "Too many failed sign-ins. Goodbye."); // behind the last refusal
    EXPECT_TRUE(ssh_.host.wait_log("too many ssh sign-in attempts from 127.0.0.1"))
        << ssh_.host.log();
    bystander_unharmed();

    SshClient long_name(ssh_.ssh_port, std::string(300, 'x'));
    ASSERT_TRUE(long_name.connected());
    EXPECT_FALSE(long_name.password(TEST_PASSWORD));
    EXPECT_TRUE(ssh_.host.wait_log("over-long user name from 127.0.0.1")) << ssh_.host.log();
    bystander_unharmed();
}

TEST_F(SshBadInput, AnAbsurdPtySizeIsIgnored) {
    SshClient client(ssh_.ssh_port, "alice");
    ASSERT_TRUE(client.password(TEST_PASSWORD));
    ssh_channel channel = client.shell(1000000, 1000000);
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(client.wait_for(channel, "Your choice: ")) << client.text;
    bystander_unharmed();
}

TEST_F(SshBadInput, AFloodOfChannelOpensEndsTheConnection) {
    SshClient client(ssh_.ssh_port, "alice");
    ASSERT_TRUE(client.password(TEST_PASSWORD));
    int opened = 0, refused = 0;
    for (int i = 0; i < 20 && ssh_is_connected(client.session()); ++i) {
        ssh_channel channel = ssh_channel_new(client.session());
        if (ssh_channel_open_session(channel) == SSH_OK)
            ++opened;
        else
            ++refused;
    }
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(client.wait_closed());
    EXPECT_TRUE(ssh_.host.wait_log("too many channels asked for")) << ssh_.host.log();
    bystander_unharmed();
}

TEST_F(SshBadInput, APeerThatNeverReadsIsHeldBackAndOthersGoOn) {
    SshClient client(ssh_.ssh_port, "alice");
    ASSERT_TRUE(client.password(TEST_PASSWORD));
    ssh_channel channel = client.shell();
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(client.wait_for(channel, "Your choice: ")) << client.text;
    ASSERT_GT(ssh_channel_write(channel, "1\r", 2), 0);
    ASSERT_TRUE(client.wait_for(channel, "echo> ")) << client.text;
    // 16 MB asked for, none of it read: the window and the host's output limit hold it.
    std::string blast = "blast 1000\r";
    ASSERT_GT(ssh_channel_write(channel, blast.data(), static_cast<uint32_t>(blast.size())), 0);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(300ms);
        bystander_unharmed();
    }
    EXPECT_TRUE(ssh_.host.wait_log("channel 1 passed the output limit and is closed", 15s))
        << ssh_.host.log();
    bystander_unharmed();
}

// Like OpenSSH's MaxStartups: callers still in the handshake are few at once, and one who
// finished signing in makes room.
TEST(SshLimits, AtMostMaxUnauthenticatedSignInAtOnce) {
    SshHost ssh(Settings{{"ssh.max_unauthenticated", "2"}});
    ssh.host.add_user("alice");
    ASSERT_TRUE(ssh.host.start()) << ssh.host.log();
    std::vector<std::unique_ptr<TcpClient>> waiting;
    for (int i = 0; i < 2; ++i) {
        waiting.push_back(std::make_unique<TcpClient>(ssh.ssh_port));
        waiting.back()->telnet = false;
        ASSERT_TRUE(waiting.back()->wait_for("SSH-2.0-"));
    }
    TcpClient third(ssh.ssh_port);
    third.telnet = false;
    EXPECT_TRUE(third.wait_for("Too many callers are signing in.")) << third.raw();
    EXPECT_TRUE(third.wait_closed());
    EXPECT_TRUE(ssh.host.wait_log("refused: too many signing in")) << ssh.host.log();

    waiting.pop_back(); // hangs up: its place is free again
    ASSERT_TRUE(ssh.host.wait_log("handshake failed")) << ssh.host.log();
    SshClient client(ssh.ssh_port, "alice");
    ASSERT_TRUE(client.password(TEST_PASSWORD));
    // Signed in, it no longer counts.
    SshClient another(ssh.ssh_port, "alice");
    EXPECT_TRUE(another.password(TEST_PASSWORD));
}

// Telnet and SSH count against one cap per address.
TEST(SshLimits, ThePerAddressCapIsSharedWithTelnet) {
    SshHost ssh(Settings{{"sessions.max_per_address", "2"}});
    ASSERT_TRUE(ssh.host.start()) << ssh.host.log();
    TcpClient first(ssh.host.telnet_port()), second(ssh.host.telnet_port());
    ASSERT_TRUE(first.wait_for("User ID"));
    ASSERT_TRUE(second.wait_for("User ID"));
    TcpClient third(ssh.ssh_port);
    third.telnet = false;
    EXPECT_TRUE(third.wait_for("Too many connections from your address.")) << third.raw();
    EXPECT_TRUE(third.wait_closed());
    EXPECT_TRUE(ssh.host.wait_log("ssh connection from 127.0.0.1 refused: too many connections"))
        << ssh.host.log();
    // OpenSSH shows the refusal, which it reads after sending its key exchange.
    std::vector<std::string> args = ssh.ssh_options("alice");
    for (const char* more : {"-o", "BatchMode=yes", "127.0.0.1"})
        args.push_back(more);
    harness::Finished openssh = harness::run({"ssh", args}, {}, 30s);
    EXPECT_EQ(openssh.status, 255);
    EXPECT_NE(openssh.output.find("Too many connections from your address."), std::string::npos)
        << openssh.output;
}

} // namespace
} // namespace bbs::test
