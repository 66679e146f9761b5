// The sysop's command line against a scratch directory: account commands, their refusals and
// exit statuses, and a configuration that stops every command.
#include "host_process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace bbs::test {
namespace {

// Runs the real bbshost program once per step, each time as a new process in the same scratch
// directory, and compares exit status and printed text. Accounts therefore persist from step to
// step, and the order of the table matters: later steps rely on users and keys that earlier ones
// left. The host itself is never started.
TEST(UserCommands, AddChangeListAndRefuse) {
    HostProcess host; // only its directory and configuration are used
    struct Step {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string says;
    };
    // Status 0 is success, 1 a refused command and 2 an unknown subcommand. Hana's listed keys
    // follow from the steps: play,x_1 is stored in capitals, grant adds EDIT, revoke x_1 takes X_1
    // away, leaving EDIT,PLAY.
    const std::vector<Step> steps = {
        {{"user", "add", "Hana", "--keys", "play,x_1", "--ansi"}, "hanas-pw\n", 0, "added Hana"},
        {{"user", "add", "HANA"}, "other-pw\n", 1, "the user ID HANA is taken"},
        {{"user", "add", "ivo"}, "short\n", 1, "at least 6 characters"},
        {{"user", "add", "ivo"}, "", 1, "no password given"},
        {{"user", "add", "bad/name"}, "ivos-pw-1\n", 1, "a user ID holds"},
        {{"user", "add", "ivo", "--sysop"}, "ivos-pw-1\r\n", 0, "added ivo (sysop)"},
        {{"user", "grant", "hana", "EDIT"}, "", 0, ""},
        {{"user", "revoke", "hana", "x_1"}, "", 0, ""},
        {{"user", "grant", "hana", "no key"}, "", 1, "a key name holds"},
        {{"user", "grant", "nobody", "EDIT"}, "", 1, "there is no user nobody"},
        {{"user", "passwd", "ivo"}, "ivos-new-pw\n", 0, ""},
        {{"user", "delete", "nobody"}, "", 1, "there is no user nobody"},
        {{"user", "list"}, "", 0, "Hana                          -     ansi  utf8  EDIT,PLAY\n"},
        {{"user", "delete", "IVO"}, "", 0, ""},
        {{"user", "frob"}, "", 2, ""},
    };
    for (const Step& step : steps) {
        std::string output;
        std::string command = step.args[0] + " " + step.args[1];
        EXPECT_EQ(run_bbshost(host.dir(), step.args, step.input, &output), step.status)
            << command << ": " << output;
        // An empty text is found in any output, so those steps check the status alone.
        EXPECT_NE(output.find(step.says), std::string::npos) << command << ": " << output;
    }
    std::string list;
    ASSERT_EQ(run_bbshost(host.dir(), {"user", "list"}, "", &list), 0);
    EXPECT_EQ(list.find("ivo"), std::string::npos) << list;

    // Appended after the module entry; the new table header ends that entry.
    std::ofstream(host.dir() / "etc/bbshost.toml", std::ios::app) << "[nonsense]\n";
    std::string output;
    EXPECT_EQ(run_bbshost(host.dir(), {"user", "list"}, "", &output), 1);
    // Compared whole, so nothing else may be printed.
    EXPECT_EQ(output, "bbshost: etc/bbshost.toml: nonsense: unknown setting\n");
}

} // namespace
} // namespace bbs::test
