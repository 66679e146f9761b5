// The test host itself: its scratch directory, readable output, pumping and pacing.
#include "test_host.h"
#include "test_runtime_echo.h"

#include <gtest/gtest.h>

#include <filesystem>

using bbs::test::TestHost;

namespace {

// A status handler that asks for another event every time and never sends anything.
void restless_status() {
    request_status(current_channel, 240);
}

ModuleRecord restless{};

void restless_init() {
    echo::init();
    // Copies echo's record and changes only the status handler, so input is still handled as echo
    // does while each status event asks for the next.
    restless = echo::record;
    restless.status_handler = restless_status;
    register_module(&restless);
}

TEST(TestHost, ScratchDirectoryHoldsTheTestsFilesAndIsRemoved) {
    std::filesystem::path dir;
    {
        TestHost host;
        dir = host.data_dir();
        // The length 3 is given because the text has a zero byte in it; without it the string
        // would end after the a and the test would not cover binary content.
        host.put_file("NOTE.TXT", std::string("a\0b", 3));
        EXPECT_EQ(host.read_file("NOTE.TXT"), std::string("a\0b", 3));
        host.copy_data("TRAVEK.MDF");
        EXPECT_FALSE(host.read_file("TRAVEK.MDF").empty());
        EXPECT_EQ(host.read_file("MISSING"), "");
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(TestHost, ReadableOutputDropsEscapesAndUnifiesLineEnds) {
    struct Case {
        std::string in, out;
    };
    // A lone CR becomes one line end and so does CR LF, which must not count as two. An escape
    // sequence cut off at the end of the text is dropped too, as the last case shows.
    const Case cases[] = {
        {"a\rb\r\nc\n", "a\nb\nc\n"},
        {"\x1b[1;31mred\x1b[0m", "red"},
        {"\x1b[2J\x1b[H", ""},
        {"cut\x1b[3", "cut"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bbs::test::readable(c.in), c.out) << c.in;
}

TEST(TestHost, HeldChannelsWaitWhileOthersFlow) {
    TestHost host;
    ASSERT_TRUE(host.load_linked(echo::init));
    int16_t slow = host.open_terminal(TestHost::player("SLOW"));
    int16_t quick = host.open_terminal(TestHost::player("QUICK"));
    host.hold(slow, true);
    host.enter(slow, "page 2");
    host.enter(quick, "hi");
    EXPECT_EQ(host.output(quick), "echo:hi\r");
    EXPECT_EQ(host.output(slow), "");
    // Once released, the channel gets three lines of seven bytes each, counting the CR. Only 7
    // bytes are queued while it is held, so the pages are made after the first line has gone out,
    // not in advance.
    EXPECT_EQ(host.runtime().queued(slow), 7u);
    host.hold(slow, false);
    EXPECT_EQ(host.screen(slow), "paging\npage 2\npage 1\n");
}

TEST(TestHost, PumpGivesUpOnAModuleThatNeverSettles) {
    TestHost host;
    ASSERT_TRUE(host.load_linked(restless_init));
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    host.enter(ch, "x", host.module_number());
    // Asks for the first event; from then on the handler keeps itself going, so pump reaches its
    // limit of 50 and answers false.
    request_status(ch, 240);
    EXPECT_FALSE(host.pump(50));
    // Every safe point delivered one event and returned: the loop was never held.
    EXPECT_EQ(host.runtime().default_status_calls(), 0);
}

TEST(TestHost, ClosesWhatTheRuntimeAsksToClose) {
    bbs::test::TestHostOptions options;
    options.hard_output_limit = 10;
    TestHost host(options);
    ASSERT_TRUE(host.load_linked(echo::init));
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    // Held output cannot drain, so it piles up past the limit of 10 set above and the runtime asks
    // for the channel to be closed.
    host.hold(ch, true);
    host.enter(ch, "big 11");
    host.pump();
    EXPECT_EQ(host.close_requested(ch), bbs::CloseReason::hard_limit);
    EXPECT_FALSE(host.runtime().channel_open(ch));
}

} // namespace

namespace {

TEST(TestHost, DataFilesAreCreatedFromTheShippedLayouts) {
    TestHost host;
    std::string error;
    ASSERT_TRUE(host.create_data_file("TRAVEKPZ.DAT", "TRAVEKPZ.layout",
                                      "1\tA PENNY SAVED\tPROVERB\t0\t0\t0\t0\n", &error))
        << error;
    DataFile* file = open_data_file("TRAVEKPZ.DAT", 109);
    ASSERT_NE(file, nullptr) << first_startup_fault();
    ASSERT_TRUE(read_by_key(nullptr, nullptr, 0, GET_FIRST, 0));
    // The first field of the row takes the first four bytes of the record, so the text begins at
    // offset 4.
    EXPECT_STREQ(record_buffer + 4, "A PENNY SAVED");
    close_data_file(file);
    // Creation does not replace a file that is already there: it fails and says why.
    EXPECT_FALSE(host.create_data_file("TRAVEKPZ.DAT", "TRAVEKPZ.layout", {}, &error));
    EXPECT_FALSE(error.empty());
}

TEST(TestHost, TravekFilesAreInstalledAsAFirstStartMakesThem) {
    TestHost host;
    std::string error;
    ASSERT_TRUE(host.install_travek(&error)) << error;
    for (const char* name :
         {"TRAVEK.MCV", "TRAVEK.MDF", "TRAVEK.DOC", "TRAVEK.DAT", "TRAVEKPZ.DAT"})
        EXPECT_TRUE(std::filesystem::exists(host.data_dir() / name)) << name;
}

} // namespace

namespace {

// The shipped module, loaded as the host loads it, with the files a first start has.
TEST(TestHost, LoadsTheBuiltGameModuleWithItsShippedFiles) {
    TestHost host;
    std::string error;
    ASSERT_TRUE(host.install_travek(&error)) << error;
    ASSERT_TRUE(host.load_travek(&error)) << error;
    EXPECT_EQ(host.runtime().modules().at(0).second, "Zinnow!");

    int16_t terminal = host.open_terminal(TestHost::player("ANN"));
    EXPECT_TRUE(host.enter(terminal, "Z"));
    EXPECT_NE(host.screen(terminal).find("4.01"), std::string::npos); // the title line
    // A false answer means that the user has left the module, here by the exit command at the main
    // menu.
    EXPECT_FALSE(host.line(terminal, "x"));

    int16_t client = host.open_client(TestHost::sysop("SYSOP")); // holds any client key
    ASSERT_TRUE(host.client_register(client, "TRAVEK"));
    EXPECT_NE(host.command(client, "sau:keys").kind, bbs::ClientAnswer::refused);
}

} // namespace
