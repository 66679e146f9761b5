// The host's configuration: defaults, every kind of setting, and one clear line for each fault.
#include "common/scratch_dir.h"
#include "server/config.h"

#include "test_host.h"

#include <gtest/gtest.h>

#include <fstream>

namespace bbs::server {
namespace {

// Loads configuration files through load_config and looks at the resulting ServerConfig or at the
// error text. The fixture supplies a scratch directory and writes each test text into one file
// there. The tests cover the file shipped in the source tree, a file that sets many values at
// once, and a table of faulty files. Together they fix both sides of the contract: what a good
// file yields, and that a bad one changes nothing and is explained in one line.
class ConfigFile : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = test_common::make_scratch_dir("bbshost-config"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path write(const std::string& text) {
        std::filesystem::path file = dir_ / "bbshost.toml";
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the path is returned. Each call replaces the previous text.
        std::ofstream(file) << text;
        return file;
    }
    std::filesystem::path dir_;
};

TEST_F(ConfigFile, ShippedFileLoadsWithItsDefaults) {
    // Reads the real file, so a changed value in etc/bbshost.toml has to be changed here as well.
    std::filesystem::path shipped = test::TestHost::source_dir() / "etc/bbshost.toml";
    ServerConfig config;
    std::string error;
    ASSERT_TRUE(load_config(shipped, config, error)) << error;
    EXPECT_EQ(config.telnet.address, "127.0.0.1");
    EXPECT_EQ(config.telnet.port, 2323);
    EXPECT_EQ(config.link.port, 5151);
    EXPECT_EQ(config.ssh.port, 2222);
    EXPECT_EQ(config.ssh_max_unauthenticated, 10);
    EXPECT_EQ(config.channel_count, 64);
    EXPECT_EQ(config.data_dir, "var/data");
    ASSERT_EQ(config.modules.size(), 1u);
    EXPECT_EQ(config.modules[0].init, "_INIT__ZINNOW");
    // fixed_time stays unset unless a file gives it, which is different from a time of 0.
    EXPECT_FALSE(config.fixed_time);
}

TEST_F(ConfigFile, ReadsEveryKindOfSetting) {
    ServerConfig config;
    std::string error;
    // Several values sit at the edge of what is allowed: 4096 channels is the maximum, and port 0,
    // an idle timeout of 0 and an empty log file name are all accepted.
    ASSERT_TRUE(
        load_config(write("[host]\nchannel_count = 4096\nfixed_time = -5\nlog_file = \"\"\n"
                          "[ssh]\naddress = \"0.0.0.0\"\nport = 0\nmax_unauthenticated = 3\n"
                          "[sessions]\nidle_timeout = 0\nfailure_delay_ms = 10\n"
                          "[accounts]\nsign_up = false\ndefault_keys = [\"play\", \"X-1\"]\n"
                          "charset = \"cp437\"\nansi = \"off\"\n"
                          "[[modules]]\npath = \"/m/a.so\"\n"
                          "[[modules]]\npath = \"b.so\"\ninit = \"_INIT__B\"\n"),
                    config, error))
        << error;
    EXPECT_EQ(config.channel_count, 4096);
    EXPECT_EQ(config.ssh.address, "0.0.0.0");
    EXPECT_EQ(config.ssh.port, 0);
    EXPECT_EQ(config.ssh_max_unauthenticated, 3);
    EXPECT_EQ(config.fixed_time, int16_t{-5});
    EXPECT_TRUE(config.log_file.empty());
    EXPECT_EQ(config.idle_timeout.count(), 0);
    EXPECT_EQ(config.failure_delay.count(), 10);
    EXPECT_FALSE(config.sign_up);
    // Key names are turned into capitals on loading: "play" becomes PLAY, and "X-1" stays.
    EXPECT_EQ(config.default_keys, (std::set<std::string>{"PLAY", "X-1"}));
    EXPECT_FALSE(config.utf8);
    EXPECT_EQ(config.ansi, AnsiDefault::off);
    ASSERT_EQ(config.modules.size(), 2u);
    // The first entry has no init line, so it gets the default name; the second keeps its own.
    EXPECT_EQ(config.modules[0].init, "_INIT__ZINNOW");
    EXPECT_EQ(config.modules[1].init, "_INIT__B");
    // An absolute path is used as written, while the relative "b.so" is resolved to an absolute
    // one.
    EXPECT_EQ(module_library_path(config.modules[0]), "/m/a.so");
    EXPECT_TRUE(module_library_path(config.modules[1]).is_absolute());
}

TEST_F(ConfigFile, EachFaultIsOneLineNamingFileAndSetting) {
    struct Bad {
        std::string text;
        std::string says;
    };
    const std::vector<Bad> bad = {
        {"[host]\nchanel_count = 3\n", "host.chanel_count: unknown setting"},
        {"[hots]\n", "hots: unknown setting"},
        {"[host]\nchannel_count = 4097\n", "host.channel_count must lie in 1..4096"},
        {"[host]\nchannel_count = \"64\"\n", "host.channel_count is not a whole number"},
        {"[telnet]\nport = 70000\n", "telnet.port must lie in 0..65535"},
        {"[ssh]\nmax_unauthenticated = 0\n", "ssh.max_unauthenticated must lie in 1..4096"},
        {"[accounts]\ncharset = \"latin1\"\n", "accounts.charset must be"},
        {"[accounts]\ndefault_keys = [\"a b\"]\n", "a key name holds"},
        {"[accounts]\nsign_up = 1\n", "accounts.sign_up is not true or false"},
        {"[sessions]\nidle_timeout = 60\nidle_warning = 60\n", "idle_warning must be shorter"},
        {"[[modules]]\ninit = \"_INIT__X\"\n", "modules: an entry without a path"},
        {"[[modules]]\npath = \"x.so\"\nname = \"x\"\n", "modules.name: unknown setting"},
        {"[host]\n\n\nchannel_count = = 3\n", "bbshost.toml:4:"},
    };
    for (const Bad& b : bad) {
        ServerConfig config;
        // A marker value put in before loading; finding 17 afterwards shows that a failed load
        // does not touch the caller's configuration, even if the fault is in another table.
        config.channel_count = 17;
        std::string error;
        EXPECT_FALSE(load_config(write(b.text), config, error)) << b.text;
        EXPECT_NE(error.find(b.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_NE(error.find("bbshost.toml"), std::string::npos) << error;
        EXPECT_EQ(config.channel_count, 17) << "unchanged after a fault";
    }
    ServerConfig config;
    std::string error;
    // A file that does not exist is a fault too, not an empty configuration.
    EXPECT_FALSE(load_config(dir_ / "missing.toml", config, error));
    EXPECT_NE(error.find("missing.toml"), std::string::npos);
}

} // namespace
} // namespace bbs::server
