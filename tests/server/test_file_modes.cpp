// The password hashes at rest: the data directory and the account files are the host user's
// alone, when made new and when an older host left them open to others.
#include "host_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>

namespace bbs::test {
namespace {

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 01000; // none: no mode matches
    return st.st_mode & 0777;
}

// The modes every file gets from a usual umask unless the host says otherwise.
class FileModes : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = ::umask(022); }
    void TearDown() override { ::umask(saved_); }
    mode_t saved_ = 0;
};

TEST_F(FileModes, AFreshDataDirectoryAndItsAccountFilesAreTheOwnersAlone) {
    HostProcess host;
    std::filesystem::remove_all(host.data_dir());
    std::string output;
    ASSERT_EQ(run_bbshost(host.dir(), {"data", "seed"}, "", &output), 0) << output;
    EXPECT_EQ(mode_of(host.data_dir()), 0700u);
    host.add_user("alice");
    EXPECT_EQ(mode_of(host.data_dir() / "accounts.db"), 0600u);
    ASSERT_TRUE(host.start()) << host.log();
    ASSERT_TRUE(host.wait_log("host started"));
    for (const char* name : {"accounts.db", "accounts.db-wal", "accounts.db-shm"})
        EXPECT_EQ(mode_of(host.data_dir() / name), 0600u) << name;
    EXPECT_EQ(host.log().find("readable by others"), std::string::npos) << "nothing to mend";

    // The directory `user add` makes when there is none yet is the same.
    HostProcess other;
    std::filesystem::remove_all(other.data_dir());
    other.add_user("bob");
    EXPECT_EQ(mode_of(other.data_dir()), 0700u);
    EXPECT_EQ(mode_of(other.data_dir() / "accounts.db"), 0600u);
}

TEST_F(FileModes, TheStartTightensWhatAnOlderHostLeftOpenAndSaysSo) {
    HostProcess host;
    host.add_user("alice");
    std::filesystem::path data = host.data_dir();
    ::chmod(data.c_str(), 0755);
    ::chmod((data / "accounts.db").c_str(), 0644);
    std::ofstream((data / "accounts.db-wal").string()).close(); // an empty log: SQLite ignores it
    ::chmod((data / "accounts.db-wal").c_str(), 0664);
    ASSERT_TRUE(host.start()) << host.log();
    ASSERT_TRUE(host.wait_log("host started"));
    EXPECT_NE(host.log().find("readable by others, now by the owner only: var/data was 0755, "
                              "accounts.db was 0644, accounts.db-wal was 0664"),
              std::string::npos)
        << host.log();
    EXPECT_EQ(mode_of(data), 0700u);
    for (const char* name : {"accounts.db", "accounts.db-wal", "accounts.db-shm"})
        EXPECT_EQ(mode_of(data / name), 0600u) << name;
    TcpClient client(host.telnet_port()); // and the accounts still serve
    ASSERT_TRUE(telnet_sign_in(client, "alice"));
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait_exit(), 0) << host.log();
}

} // namespace
} // namespace bbs::test
