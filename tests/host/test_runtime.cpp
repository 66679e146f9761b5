// The runtime with a tiny echo module: lines, flags, pacing of status events, queues, the
// hard output limit, pauses in the queue, hang-up order and module loading.
#include "common/heap.h"
#include "test_host.h"
#include "test_runtime_echo.h"

#include <gtest/gtest.h>

#include <algorithm>

using bbs::test::TestHost;

namespace {

struct EchoHost : TestHost {
    explicit EchoHost(bbs::test::TestHostOptions options = {}) : TestHost(options) {
        std::string error;
        if (!load_linked(echo::init, &error)) throw std::runtime_error(error);
    }
};

TEST(Runtime, EntersEchoesAndLetsTheUserGo) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    EXPECT_TRUE(host.enter(ch, "E"));
    EXPECT_EQ(user_table[ch].module_state, host.module_number());
    EXPECT_TRUE(host.line(ch, "hello  there"));
    // The line reaches the module with single spaces; a CR stays a CR for the transport.
    EXPECT_EQ(host.output(ch), "echo:E\recho:hello there\r");
    EXPECT_FALSE(host.line(ch, "bye"));
    EXPECT_EQ(user_table[ch].module_state, 0);
    EXPECT_FALSE(host.line(ch, "anyone?")); // at the host menu nothing reaches the module
    EXPECT_EQ(echo::trace(), "input input input");
}

TEST(Runtime, LinesAreCutToTheInputLimit) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    set_input_limit(ch, 5);
    host.enter(ch, "abcdefgh");
    EXPECT_EQ(host.output(ch), "echo:abcde\r");
    set_input_limit(ch, 999); // clamped to what input_line holds
    EXPECT_EQ(host.runtime().input_limit(ch), INPUT_CAPACITY - 1);
}

TEST(Runtime, FlagsAreSetForOneCallOnly) {
    struct Case {
        const char* name;
        void (*act)(TestHost&, int16_t);
        uint32_t flags;
    };
    const Case cases[] = {
        {"redisplay", [](TestHost& h, int16_t c) { h.redisplay(c, false); }, RF_REDISPLAY},
        {"stop", [](TestHost& h, int16_t c) { h.redisplay(c, true); }, RF_REDISPLAY | RF_STOP},
        {"leave", [](TestHost& h, int16_t c) { h.leave(c); }, RF_LEAVING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EchoHost host;
        int16_t ch = host.open_client(TestHost::sysop("SYSOP"));
        host.enter(ch, "x");
        c.act(host, ch);
        ASSERT_EQ(echo::calls.size(), 2u);
        EXPECT_EQ(echo::calls[1].flags, c.flags | RF_CLIENT | RF_SYSOP);
        EXPECT_EQ(user_table[ch].runtime_flags, RF_CLIENT | RF_SYSOP);
    }
}

TEST(Runtime, ForcedLeaveTakesTheUserOutWhateverTheModuleAnswers) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    host.enter(ch, "x");
    host.leave(ch); // the echo module answers 1 even with the leaving flag
    EXPECT_EQ(user_table[ch].module_state, 0);
}

TEST(Runtime, StopDropsUnsentOutputFirst) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    host.hold(ch, true);
    host.enter(ch, "one");
    host.redisplay(ch, true);
    host.hold(ch, false);
    EXPECT_EQ(host.output(ch), "echo:\r"); // "one" was discarded; the redisplay call echoed ""
}

TEST(Runtime, DiscardKeepsWhatIsAlreadyInFlight) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    host.enter(ch, "sent");
    std::string_view taken = host.runtime().start_send(ch);
    EXPECT_EQ(taken, "echo:sent\r");
    host.line(ch, "waiting");
    EXPECT_EQ(output_room(ch), output_capacity - 1 - 10 - 13);
    discard_output(ch);
    EXPECT_EQ(host.runtime().queued(ch), 10u);
    host.runtime().finish_send(ch);
    EXPECT_EQ(output_room(ch), output_capacity - 1);
    EXPECT_EQ(host.runtime().start_send(ch), "");
}

// A peer that reads nothing must cost the host its queue once: the transport copies what
// start_send hands it, so the runtime keeping those bytes as well held twice the limit.
TEST(Runtime, OutputTheTransportTookIsNotKeptTwice) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    host.hold(ch, true);
    host.enter(ch, "big 16000");
    for (int i = 1; i < 56; ++i) // one call sends at most the output buffer
        host.line(ch, "big 16000");
    std::string transport_copy(host.runtime().start_send(ch));
    const size_t holding_both = bbs::test::heap_in_use();
    EXPECT_EQ(host.runtime().start_send(ch), ""); // the transport's next look: nothing new
    const size_t after = bbs::test::heap_in_use();
    EXPECT_GE(holding_both - std::min(holding_both, after), 800000u)
        << "the runtime still holds the bytes the transport took";
    EXPECT_EQ(host.runtime().queued(ch), 896000u); // still counted until they are sent
    host.runtime().finish_send(ch);
    EXPECT_EQ(host.runtime().queued(ch), 0u);
}

// A peer that notes when it hears of output, among the module's own calls.
struct NotingPeer : bbs::ChannelPeer {
    void output_ready() override { echo::calls.push_back({"ready", -1, 0}); }
    void close_requested(bbs::CloseReason) override {}
};

TEST(Runtime, ThePeerHearsOfOutputOnceAfterTheCall) {
    EchoHost host;
    NotingPeer peer;
    int16_t ch = host.runtime().open_channel(&peer, TestHost::player("ANN"), 0);
    host.runtime().enter_module(ch, host.module_number(), "two");
    EXPECT_EQ(echo::trace(), "input between ready");
    EXPECT_EQ(host.runtime().start_send(ch), "12");
    host.runtime().close_channel(ch);
}

TEST(Runtime, StatusWaitsForAnEmptyQueueAndComesAfterTheCall) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    host.enter(ch, "page 3");
    EXPECT_EQ(echo::trace(), "input"); // requested inside the call, delivered at a safe point
    host.hold(ch, true);
    host.pump();
    EXPECT_EQ(echo::trace(), "input"); // a held queue holds the display back
    EXPECT_EQ(host.output(ch), "");
    host.hold(ch, false);
    // Each drained queue lets exactly one page follow.
    EXPECT_EQ(host.drain_once(ch), "paging\r");
    EXPECT_EQ(host.drain_once(ch), "page 3\r");
    EXPECT_EQ(host.drain_once(ch), "page 2\r");
    EXPECT_EQ(host.output(ch), "page 1\r");
    EXPECT_EQ(echo::trace(), "input status status status");
}

TEST(Runtime, DiscardingTheQueueLetsAWaitingStatusThrough) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    host.hold(ch, true);
    host.enter(ch, "page 1");
    host.pump();
    discard_output(ch); // "paging" never leaves, and nothing else will ask for a safe point
    host.pump();
    EXPECT_EQ(echo::trace(), "input status");
}

TEST(Runtime, StatusForAnotherCodeGoesToTheDefault) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    host.enter(ch, "x");
    request_status(ch, 7);
    request_status(ch, 7); // one request per code while it waits
    host.output(ch);
    EXPECT_EQ(echo::trace(), "input status");
    EXPECT_EQ(host.runtime().default_status_calls(), 1);
}

TEST(Runtime, StatusForAUserAtTheHostMenuIsDropped) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    request_status(ch, 240);
    EXPECT_TRUE(host.pump());
    EXPECT_TRUE(echo::calls.empty());
}

TEST(Runtime, HardLimitClosesThePeerAtTheSafePoint) {
    bbs::test::TestHostOptions options;
    options.hard_output_limit = 1000;
    EchoHost host(options);
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    host.hold(ch, true);
    host.enter(ch, "big 600");
    host.line(ch, "big 400");
    EXPECT_EQ(host.runtime().queued(ch), 1000u); // up to the limit nothing is dropped
    host.line(ch, "big 1");
    EXPECT_EQ(host.runtime().queued(ch), 1000u);
    EXPECT_FALSE(host.close_requested(ch)); // never inside a call
    host.pump();
    EXPECT_EQ(host.close_requested(ch), bbs::CloseReason::hard_limit);
    EXPECT_FALSE(host.runtime().channel_open(ch));
    EXPECT_EQ(echo::trace(), "input input input hangup");
}

TEST(Runtime, HangUpCallsTheModuleThenHookTwoThenFreesTheChannel) {
    EchoHost host;
    int16_t in_module = host.open_client(TestHost::player("ANN"));
    int16_t at_menu = host.open_client(TestHost::player("BOB"));
    host.enter(in_module, "x");
    ASSERT_TRUE(host.client_register(in_module, "echo"));
    ASSERT_TRUE(host.client_register(at_menu, "ECHO"));
    echo::calls.clear();
    host.hang_up(in_module);
    host.hang_up(at_menu);
    EXPECT_EQ(echo::trace(), "hangup hook2 hook2");
    EXPECT_EQ(echo::calls[0].channel, in_module);
    EXPECT_EQ(echo::calls[2].channel, at_menu);
    EXPECT_EQ(user_table[in_module].user_class, USER_FREE);
    EXPECT_EQ(account_of(in_module)->user_id[0], '\0');
    EXPECT_EQ(host.runtime().active_channels(), 0);
}

TEST(Runtime, AThrowingHandlerIsAHangUpNotACrash) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    host.enter(ch, "x");
    EXPECT_FALSE(host.line(ch, "throw"));
    EXPECT_EQ(user_table[ch].module_state, 0);
    EXPECT_EQ(echo::trace(), "input input hangup");
    EXPECT_TRUE(host.logged("echo module broke"));
    EXPECT_TRUE(host.runtime().channel_open(ch));
}

TEST(Runtime, ChannelsRunOutAndTheAccountIsBounded) {
    bbs::test::TestHostOptions options;
    options.channels = 2;
    EchoHost host(options);
    int16_t first = host.open_terminal(TestHost::player(std::string(40, 'A')));
    EXPECT_EQ(host.open_terminal(TestHost::player("B")), 1);
    EXPECT_EQ(host.open_terminal(TestHost::player("C")), -1);
    EXPECT_EQ(std::string(account_of(first)->user_id), std::string(29, 'A'));
    EXPECT_EQ(std::string(account_of(99)->user_id), "");
}

TEST(Runtime, ReportsAreLoggedAndKeptPerChannel) {
    EchoHost host;
    int16_t first = host.open_terminal(TestHost::player("ANN"));
    int16_t second = host.open_terminal(TestHost::player("BOB"));
    host.enter(first, "report Sub-state Error");
    host.enter(second, "x");
    EXPECT_EQ(host.runtime().last_report(first), "Sub-state Error");
    EXPECT_EQ(host.runtime().last_report(second), "");
    EXPECT_TRUE(host.logged("module error: Sub-state Error"));
}

// Queues text on the channel as a module call would, outside one.
void queue_text(int16_t channel, const char* text) {
    format_text("%s", text);
    send_output(channel);
}

TEST(OutputPauses, TheQueueIsHandedOutOneStretchAtATimeAndCountedWhole) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    host.enter(ch, "x");
    host.output(ch);
    echo::calls.clear();
    queue_text(ch, "a");
    pause_output(ch, 80);
    queue_text(ch, "bc");
    pause_output(ch, 30);
    pause_output(ch, 20); // at the same place: one pause of both lengths
    queue_text(ch, "d");
    pause_output(ch, 1); // nothing follows yet, but a later call's bytes will
    queue_text(ch, "e");
    request_status(ch, 999);
    EXPECT_EQ(host.runtime().queued(ch), 5u);
    EXPECT_EQ(output_room(ch), output_capacity - 1 - 5);
    struct Stretch {
        const char* bytes;
        int16_t pause;
    };
    for (Stretch s : {Stretch{"a", 80}, Stretch{"bc", 50}, Stretch{"d", 1}, Stretch{"e", 0}}) {
        SCOPED_TRACE(s.bytes);
        EXPECT_EQ(host.runtime().start_send(ch), s.bytes);
        EXPECT_EQ(host.runtime().send_pause(ch), s.pause);
        EXPECT_EQ(host.runtime().queued(ch), 5u); // in flight or waiting: all still count
    }
    EXPECT_EQ(host.runtime().start_send(ch), "");
    EXPECT_EQ(host.runtime().send_pause(ch), 0);
    for (int i = 0; i < 4; ++i) {
        host.runtime().run_safe_point();
        EXPECT_EQ(echo::trace(), ""); // the status waits for the last stretch
        host.runtime().finish_send(ch);
    }
    host.runtime().run_safe_point();
    EXPECT_EQ(echo::trace(), "status");
}

TEST(OutputPauses, AHostWithoutPacedOutputDropsThemAll) {
    bbs::test::TestHostOptions options;
    options.paced_output = false;
    EchoHost host(options);
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    queue_text(ch, "a");
    pause_output(ch, 80);
    queue_text(ch, "b");
    EXPECT_EQ(host.runtime().start_send(ch), "ab");
    EXPECT_EQ(host.runtime().send_pause(ch), 0);
}

TEST(OutputPauses, PausesWithoutBytesBeforeThemOrOfNoLengthAreDroppedAndLongOnesCut) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    pause_output(ch, 500); // nothing waiting: the bytes it would follow are gone already
    queue_text(ch, "a");
    pause_output(ch, 0);
    pause_output(ch, -40);
    queue_text(ch, "b");
    pause_output(ch, 30000);
    queue_text(ch, "c");
    EXPECT_EQ(host.runtime().start_send(ch), "ab");
    EXPECT_EQ(host.runtime().send_pause(ch), MAX_OUTPUT_PAUSE);
    EXPECT_EQ(host.runtime().start_send(ch), "c");
    pause_output(-1, 100); // outside the table: nothing happens
}

TEST(OutputPauses, DiscardDropsThePausesAndAClientChannelHasNone) {
    EchoHost host;
    int16_t terminal = host.open_terminal(TestHost::player("ANN"));
    int16_t client = host.open_client(TestHost::player("BOB"));
    for (int16_t ch : {terminal, client}) {
        queue_text(ch, "a");
        pause_output(ch, 100);
        queue_text(ch, "b");
        pause_output(ch, 100);
    }
    discard_output(terminal); // Ctrl-X: the rest of the spin goes, its pauses with it
    queue_text(terminal, "c");
    queue_text(client, "c");
    EXPECT_EQ(host.runtime().start_send(terminal), "c");
    EXPECT_EQ(host.runtime().send_pause(terminal), 0);
    EXPECT_EQ(host.runtime().start_send(client), "abc");
    EXPECT_EQ(host.runtime().send_pause(client), 0);
}

TEST(OutputPauses, TheTestHostTakesEveryStretchAtOnceAndKeepsWhereTheyEnd) {
    EchoHost host;
    int16_t ch = host.open_terminal(TestHost::player("ANN"));
    queue_text(ch, "one");
    pause_output(ch, 100);
    queue_text(ch, "two");
    EXPECT_EQ(host.output_stretches(ch), (std::vector<std::string>{"one", "two"}));
    queue_text(ch, "three");
    pause_output(ch, 100);
    queue_text(ch, "four");
    EXPECT_EQ(host.output(ch), "threefour");
    EXPECT_EQ(host.output_stretches(ch), std::vector<std::string>{""});
}

} // namespace
