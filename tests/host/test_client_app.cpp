// The client-application service: registration and hooks, packets answered, refused or
// neither, the access check, data blocks and the tidying of reply texts.
#include "test_host.h"
#include "test_runtime_echo.h"

#include <gtest/gtest.h>

using bbs::ClientAnswer;
using bbs::test::TestHost;

namespace {

// The throw makes a failed load fail the test at once instead of letting it run on without the
// module.
struct ClientHost : TestHost {
    ClientHost() {
        if (!load_linked(echo::init)) throw std::runtime_error("echo module did not load");
    }
};

TEST(ClientApp, RegistrationCallsHookOneAndFindsNamesWithoutCase) {
    ClientHost host;
    int16_t ch = host.open_client(TestHost::player("ANN"));
    EXPECT_FALSE(host.client_register(ch, "OTHER"));
    // None of these may match ECHO: an empty name, a longer one that starts with it, and one with
    // a NUL inside. The explicit length 8 keeps the bytes after the NUL, which a plain C string
    // would drop, leaving a valid name.
    for (std::string_view name :
         {std::string_view(""), std::string_view("ECHOECHOECHO"), std::string_view("ECHO\0XYZ", 8)})
        EXPECT_FALSE(host.client_register(ch, name));
    EXPECT_TRUE(host.client_register(ch, "Echo"));
    EXPECT_TRUE(host.client_register(ch, "ECHO")); // again: the old use ends first
    host.client_unregister(ch);
    host.client_unregister(ch); // nothing registered: no hook
    // Echo gives hook1, the second registration hook2 and hook1, the first unregistration hook2;
    // the failed names and the last call add nothing.
    EXPECT_EQ(echo::trace(), "hook1 hook2 hook1 hook2");
    EXPECT_EQ(echo::calls[0].channel, ch);
}

TEST(ClientApp, EachPacketGetsOneAnswerOrARefusal) {
    struct Case {
        const char* command;
        ClientAnswer::Kind kind;
        std::string bytes;
    };
    const Case cases[] = {
        {"text", ClientAnswer::text, "reply"},
        {"binary", ClientAnswer::binary, std::string("a\0b", 3)},
        {"refuse", ClientAnswer::refused, ""},
        {"nothing", ClientAnswer::refused, ""}, // neither answered nor refused
        {"throw", ClientAnswer::refused, ""},
        {"twice", ClientAnswer::text, "first"}, // the second answer is ignored
    };
    ClientHost host;
    int16_t ch = host.open_client(TestHost::player("ANN"));
    ASSERT_TRUE(host.client_register(ch, "ECHO"));
    // The packets share one registration, so the cases after a refusal or a throw also show that
    // the channel still works.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ClientAnswer answer = host.command(ch, c.command);
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ(answer.bytes, c.bytes);
    }
    // The client sees the same refusal for a silent module and a throwing one, so the log has to
    // tell them apart.
    EXPECT_TRUE(host.logged("neither answered nor refused"));
    EXPECT_TRUE(host.logged("packet broke"));
}

TEST(ClientApp, PacketsBeforeRegistrationAreRefusedUnseen) {
    ClientHost host;
    int16_t ch = host.open_client(TestHost::player("ANN"));
    EXPECT_EQ(host.command(ch, "text").kind, ClientAnswer::refused);
    EXPECT_EQ(host.data(ch, "text", "x").kind, ClientAnswer::refused);
    EXPECT_TRUE(echo::calls.empty());
}

TEST(ClientApp, AnswersOutsideAPacketAreIgnored) {
    ClientHost host;
    answer_command_packet(nullptr, -1, "stray");
    answer_data_packet(1, -1, "stray");
    refuse_packet();
    EXPECT_TRUE(host.logged("no such packet"));
}

TEST(ClientApp, AccessNeedsAClientUserOfTheApplicationWithTheKey) {
    ClientHost host;
    int16_t client = host.open_client(TestHost::player("ANN", {"GAMES"}));
    int16_t terminal = host.open_terminal(TestHost::player("BOB", {"GAMES"}));
    int16_t sysop = host.open_client(TestHost::sysop("SYSOP"));
    for (int16_t ch : {client, terminal, sysop})
        host.client_register(ch, "ECHO");
    struct Case {
        int16_t channel;
        const char* command;
        ClientAnswer::Kind kind;
    };
    // The player holds GAMES, so games matches without regard to case, and an empty key asks for
    // none. BOB holds the same key but sits at a terminal and fails even the empty one; the sysop
    // passes for a key the player is refused.
    const Case cases[] = {
        {client, "key games", ClientAnswer::text},    {client, "key ", ClientAnswer::text},
        {client, "key OTHER", ClientAnswer::refused}, {terminal, "key ", ClientAnswer::refused},
        {sysop, "key OTHER", ClientAnswer::text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channel) + " " + c.command);
        EXPECT_EQ(host.command(c.channel, c.command).kind, c.kind);
    }
    current_channel = client; // outside a packet nothing may be handled
    // The same empty key passed for this channel inside a packet above, so the refusal comes from
    // there being no packet now.
    EXPECT_FALSE(client_access_check(""));
}

TEST(ClientApp, DataBlocksArePassedAsTheyAreAndCutAtTheLimit) {
    ClientHost host;
    int16_t ch = host.open_client(TestHost::player("ANN"));
    host.client_register(ch, "ECHO");
    ClientAnswer answer = host.data(ch, "sau:solve", "A STITCH IN TIME");
    EXPECT_EQ(answer.kind, ClientAnswer::text);
    EXPECT_EQ(answer.bytes, "A STITCH IN TIME");
    EXPECT_EQ(echo::last_data_length, 16);

    std::string huge(40000, 'z');
    answer = host.data(ch, "sau:solve", huge);
    // 32767 is the largest int16_t; 40000 forced into that type would turn into -25536.
    EXPECT_EQ(echo::last_data_length, 32767);
    EXPECT_EQ(answer.bytes.size(), size_t{CLIENT_BUFFER_SIZE - 1}); // the module's own bound

    EXPECT_EQ(host.command(ch, "text").kind, ClientAnswer::text); // not a data packet: fine
    EXPECT_EQ(host.data(ch, "", "").bytes, "");
    // Zero shows that the empty block reached the module and replaced the earlier 32767.
    EXPECT_EQ(echo::last_data_length, 0);
}

TEST(ClientApp, TidyingRemovesEscapeSequencesAndKeepsTheRest) {
    struct Case {
        std::string in, out;
    };
    // A sequence runs from ESC and [ through its parameters to a final letter; one without that
    // letter swallows the rest of the text, as in cut. The literal for ab is split because an
    // unbroken \x1bb would read as one hex escape.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"\x1b[1;33mGold\x1b[0m", "Gold"},
        {"\x1b[2J\x1b[HTop", "Top"},
        {"a\x1b"
         "b",
         "ab"},                        // a lone ESC goes, the next byte stays
        {"end\x1b", "end"},            // an ESC at the very end
        {"cut\x1b[12;3", "cut"},       // a sequence the text ends inside
        {"\x1b[?25lcursor", "cursor"}, // private parameters
        {"\x01"
         "\r\nmark\t\x7f\xb0",
         "\x01"
         "\r\nmark\t\x7f\xb0"}, // other controls, CP437
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string text = c.in;
        tidy_reply_text(text.data());
        // The text is shortened in place while the string keeps its old size, so the comparison
        // must stop at the NUL; comparing the string objects would fail.
        EXPECT_STREQ(text.c_str(), c.out.c_str());
        text = c.in;
        tidy_answer_text(text.data());
        EXPECT_STREQ(text.c_str(), c.out.c_str());
    }
    tidy_reply_text(nullptr);
}

} // namespace
