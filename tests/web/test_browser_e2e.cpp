// End-to-end in a real browser: Debian's chromium (playwright-core, browser/browser_test.mjs)
// plays a round of the game on the page of a real bbshost, then closes the tab mid-game.
#include "web_client.h"

#include "test_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace bbs::test {
namespace {

TEST(WebBrowser, ChromiumSignsInAndSolvesARoundOnThePage) {
    if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_FAIL() << "chromium is missing";
    WebHost web(Settings{{"host.fixed_time", "4242"}}, game_module());
    std::string output;
    ASSERT_EQ(run_bbshost(web.host.dir(), {"data", "seed"}, "", &output), 0) << output;
    web.host.add_user("ALICE");
    ASSERT_TRUE(web.start()) << web.host.log();
    // ZINNOW_SCREENSHOT names a file for the picture of the game (docs/screenshots/).
    const char* shot = std::getenv("ZINNOW_SCREENSHOT");
    std::vector<std::string> args{
        ZINNOW_BROWSER_TEST, "http://127.0.0.1:" + std::to_string(web.web_port) + "/",
        (TestHost::source_dir() / "data/puzzles.txt").string(), "ALICE", TEST_PASSWORD};
    if (shot != nullptr) args.emplace_back(shot);
    harness::Finished browser = harness::run({ZINNOW_NODE, args}, "", 150s);
    ASSERT_EQ(browser.status, 0) << browser.output << browser.error << "\n" << web.host.log();
    EXPECT_NE(browser.output.find("solved "), std::string::npos) << browser.output;
    // The closed tab hung up mid-game, as a dropped telnet call does.
    EXPECT_TRUE(web.host.wait_log("disconnected ALICE from 127.0.0.1 (peer closed)"))
        << web.host.log();
    EXPECT_TRUE(web.host.wait_log("channel 0 closed"));
    EXPECT_EQ(web.host.log().find("module error"), std::string::npos) << web.host.log();
}

} // namespace
} // namespace bbs::test
