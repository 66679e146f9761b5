// Loading modules, start-up faults, keys, the clock, data streams and page preparation.
#include "test_host.h"
#include "test_runtime_echo.h"

#include <gtest/gtest.h>

#include <cstring>

using bbs::test::TestHost;

namespace {

// Echo starts normally and two faults follow. Init itself returns without an error, so only the
// recorded faults can make the load fail, and two of them show which one is reported.
void faulty_init() {
    echo::init();
    record_startup_fault("TRAVEK.MCV line 3: option 7 is out of range");
    record_startup_fault("a later fault");
}

void throwing_init() {
    throw std::runtime_error("no memory for the players");
}

TEST(RuntimeLoading, LoadErrorsNameTheFileAndTheSymbol) {
    TestHost host;
    std::string error;
    // Nothing was put under this name, so the load stops at the file, and only the file name is
    // checked in the message.
    EXPECT_FALSE(host.load_library(host.data_dir() / "libnone.so", "_INIT__NONE", &error));
    EXPECT_NE(error.find("libnone.so"), std::string::npos) << error;

    auto library = TestHost::binary_dir() / "lib" / "libbbscore.so";
    // This library is there, so the failure comes from the symbol lookup instead and the message
    // has to carry both names.
    EXPECT_FALSE(host.load_library(library, "_INIT__NONE", &error));
    EXPECT_NE(error.find("libbbscore.so"), std::string::npos) << error;
    EXPECT_NE(error.find("_INIT__NONE"), std::string::npos) << error;
}

TEST(RuntimeLoading, AFaultDuringInitFailsTheLoadWithTheFirstFault) {
    TestHost host;
    std::string error;
    EXPECT_FALSE(host.load_linked(faulty_init, &error));
    EXPECT_EQ(error, "TRAVEK.MCV line 3: option 7 is out of range");
    EXPECT_EQ(host.runtime().first_fault(), error);
    EXPECT_TRUE(host.logged("start-up fault: a later fault")); // every fault is logged
}

TEST(RuntimeLoading, AnExceptionDuringInitFailsTheLoad) {
    TestHost host;
    std::string error;
    EXPECT_FALSE(host.load_linked(throwing_init, &error));
    EXPECT_NE(error.find("no memory for the players"), std::string::npos) << error;
}

TEST(RuntimeLoading, ModulesAreListedByNumberAndName) {
    TestHost host;
    ASSERT_TRUE(host.load_linked(echo::init));
    auto modules = host.runtime().modules();
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].first, host.module_number());
    EXPECT_EQ(modules[0].second, "Echo");
}

TEST(RuntimeLoading, KeysIgnoreCaseAndASysopHoldsThemAll) {
    TestHost host;
    int16_t player = host.open_terminal(TestHost::player("ANN", {"play", "Chat"}));
    int16_t sysop = host.open_terminal(TestHost::sysop("SYSOP"));
    struct Case {
        int16_t channel;
        const char* key;
        bool held;
    };
    // PLA and PLAYS show that a key matches as a whole name, not as a prefix. The empty and the
    // null key ask for nothing, so ANN holds them. The sysop account is given no key called
    // ANYTHING and still passes.
    const Case cases[] = {
        {player, "PLAY", true},  {player, "play", true},    {player, "CHAT", true},
        {player, "PLA", false},  {player, "PLAYS", false},  {player, "", true},
        {player, nullptr, true}, {sysop, "ANYTHING", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key ? c.key : "(null)");
        // has_key takes no channel argument; it answers for current_channel, which therefore has
        // to be set before each call.
        current_channel = c.channel;
        EXPECT_EQ(has_key(c.key), c.held);
    }
    current_channel = 3; // a free channel holds nothing but the empty key
    EXPECT_FALSE(has_key("PLAY"));
}

TEST(RuntimeLoading, OptionKeysUseTheMessageFile) {
    TestHost host;
    // Each entry is a number, a name and a text in braces. Here the text is the key the option
    // asks for: gamer for 4, none for 5.
    host.put_file("KEYS.MCV", "4 PLAYKEY {gamer}\n5 OPEN {}\n");
    ASSERT_NE(open_messages("KEYS.MCV"), nullptr) << first_startup_fault();
    current_channel = host.open_terminal(TestHost::player("ANN", {"GAMER"}));
    EXPECT_TRUE(has_option_key(4));
    EXPECT_TRUE(has_option_key(5));
    current_channel = host.open_terminal(TestHost::player("BOB"));
    EXPECT_FALSE(has_option_key(4));
    EXPECT_TRUE(has_option_key(5));
}

TEST(RuntimeLoading, TheClockCanBeFixed) {
    bbs::test::TestHostOptions options;
    options.fixed_time = -2;
    TestHost host(options);
    EXPECT_EQ(host_time16(), -2);
}

TEST(RuntimeLoading, StreamsOpenOnlyPlainNamesOfTheDataDirectory) {
    TestHost host;
    host.put_file("TRAVEK.DOC", "text");
    std::FILE* file = open_stream("TRAVEK.DOC", "rb");
    ASSERT_NE(file, nullptr);
    char bytes[8] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file), 4u);
    std::fclose(file);
    // The caller gets the same null stream for a name with a path in it, an empty name and a plain
    // name that is not there, so null alone does not tell which it was.
    for (const char* name : {"../TRAVEK.DOC", "sub/TRAVEK.DOC", "/etc/passwd", "..", "", "MISSING"})
        EXPECT_EQ(open_stream(name, "rb"), nullptr) << name;
    EXPECT_EQ(open_stream(nullptr, "rb"), nullptr);
}

TEST(RuntimeLoading, PagePreparationKeepsTheTextWithinItsCapacity) {
    char page[8] = {'a', 'b', 'c', '\0', 'x', 'x', 'x', 'x'};
    prepare_page_text(page, sizeof page);
    EXPECT_STREQ(page, "abc");
    // This array has no terminator. With a capacity of 4 there is room for three characters and
    // the end mark, so the d is given up and the text becomes abc.
    char full[4] = {'a', 'b', 'c', 'd'};
    prepare_page_text(full, sizeof full);
    EXPECT_STREQ(full, "abc");
    prepare_page_text(nullptr, 10); // nothing to do, no crash
}

} // namespace

namespace {

// A start-up that fails after opening its files must leave nothing open behind a reset.
void init_that_opens_then_fails() {
    open_messages("KEYS.MCV");
    open_data_file("TRAVEKPZ.DAT", 109);
    record_startup_fault("TRAVEK.DAT is missing");
}

TEST(RuntimeLoading, ResetClosesWhatAFailedStartUpOpened) {
    // Declared outside the block because the path is still needed after the host, and with it the
    // directory, is gone.
    std::filesystem::path dir;
    {
        TestHost host;
        dir = host.data_dir();
        host.put_file("KEYS.MCV", "4 PLAYKEY {gamer}\n");
        ASSERT_TRUE(host.create_data_file("TRAVEKPZ.DAT", "TRAVEKPZ.layout"));
        EXPECT_FALSE(host.load_linked(init_that_opens_then_fails));
    }
    // The files were closed before the directory went: nothing of it is left, and LeakSanitizer
    // finds no store at exit.
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(record_buffer, nullptr);
}

} // namespace

namespace {

// Outlives both hosts, so between the two starts it points at memory the first host has freed; it
// may be read only after init has set it again.
char* obtained_block = nullptr;

void init_that_obtains_memory() {
    obtained_block = static_cast<char*>(allocate(16));
    obtained_block[0] = 'k';
}

// A reset frees host memory (LeakSanitizer checks that at exit); a module obtains its memory
// anew at each start-up and keeps no pointer from an earlier one.
TEST(RuntimeLoading, EachStartOfALinkedModuleObtainsItsMemoryAnew) {
    {
        TestHost host;
        ASSERT_TRUE(host.load_linked(init_that_obtains_memory));
    }
    TestHost again;
    ASSERT_TRUE(again.load_linked(init_that_obtains_memory));
    EXPECT_EQ(obtained_block[0], 'k');
}

} // namespace

namespace {

// A second module beside echo: its shutdown goes into echo's trace, so the trace shows the order.
ModuleRecord second_record{};

void second_init() {
    // Starting from an empty record at each init keeps handlers from an earlier load out; only the
    // name and the shutdown handler are set.
    second_record = ModuleRecord{};
    std::strcpy(second_record.display_name, "Second");
    second_record.shutdown_handler = [] { echo::note("second shutdown"); };
    register_module(&second_record);
}

TEST(Runtime, ShutdownRunsOnceInLoadOrder) {
    TestHost host;
    ASSERT_TRUE(host.load_linked(echo::init));
    ASSERT_TRUE(host.load_linked(second_init));
    ASSERT_EQ(host.runtime().modules().size(), 2u);
    host.shutdown();
    // A further shutdown must add nothing: the trace below holds one entry for echo, loaded first,
    // and one for the second module.
    host.runtime().shutdown_modules();
    EXPECT_EQ(echo::trace(), "shutdown second shutdown");
}

} // namespace
