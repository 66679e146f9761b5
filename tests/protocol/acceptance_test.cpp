// Which command is handled in which player state, with and without the sysop flag, and the
// acceptance test in front of all of them.
#include "protocol_fixture.h"

#include "bbscore/client_app.h"

namespace protocol_test {
namespace {

enum State { idle, round_over, under_way };
const char* state_name[] = {"idle", "round over", "under way"};

struct Case {
    const char* command;
    const char* block;  // NULL: a command packet
    bool handled[3][2]; // [state][sysop]
};

constexpr bool H = true, R = false;

// Every command in every state; the guess is a vowel with no spin pending, the data of the
// sysop commands names a puzzle that exists.
const Case cases[] = {
    {"sau:keys", nullptr, {{H, H}, {H, H}, {H, H}}},
    {"sau:new game", nullptr, {{H, H}, {H, H}, {H, H}}},
    {"sau:high scores", nullptr, {{H, H}, {H, H}, {H, H}}},
    {"sau:beglist", nullptr, {{R, H}, {R, R}, {R, R}}},
    {"sau:reset", nullptr, {{R, H}, {R, R}, {R, R}}},
    {"sau:cancel edit", nullptr, {{R, H}, {R, R}, {R, R}}},
    {"sau:new round", nullptr, {{R, R}, {H, H}, {R, R}}},
    {"sau:guess A", nullptr, {{R, R}, {R, R}, {H, H}}},
    {"sau:spin", nullptr, {{R, R}, {R, R}, {H, H}}},
    {"sau:quit", nullptr, {{R, R}, {R, R}, {H, H}}},
    {"sau:bogus", nullptr, {{R, R}, {R, R}, {R, R}}},
    {"sau:keys", "", {{R, R}, {R, R}, {R, R}}}, // a command text in a data packet
    // A round that is over has had its solution: a second one is refused.
    {"sau:answer", "WRONG", {{R, R}, {R, R}, {H, H}}},
    {"sau:nxtlist", "A", {{R, H}, {R, R}, {R, R}}},
    {"sau:edit", "BLUE MOON", {{R, H}, {R, R}, {R, R}}},
    {"sau:add", "PLACE\tROME", {{R, H}, {R, R}, {R, R}}},
    {"sau:update", "PLACE\tOSLO", {{R, H}, {R, R}, {R, R}}},
    {"sau:delete", "OPEN DOOR", {{R, H}, {R, R}, {R, R}}},
    {"sau:spin", "", {{R, R}, {R, R}, {R, R}}}, // a command in a data packet
};

class Acceptance : public ProtocolTest {
  protected:
    // A fresh client channel in the given state.
    int16_t in_state(State state, bool as_sysop) {
        int16_t ch = as_sysop ? sysop() : player();
        if (state == idle) return ch;
        EXPECT_EQ(bytes(cmd(ch, "sau:new game"))[0], '\x01');
        if (state == round_over) {
            EXPECT_FALSE(refused(data(ch, "sau:answer", "WRONG")));
        }
        return ch;
    }
};

TEST_F(Acceptance, EachCommandIsHandledOnlyInItsStates) {
    auto puzzles = six_puzzles();
    puzzles.push_back({7, {"EXTRA"}, "C7"}); // the one delete leaves six for the games
    start(puzzles);
    for (const Case& c : cases) {
        for (State state : {idle, round_over, under_way}) {
            for (bool as_sysop : {false, true}) {
                int16_t ch = in_state(state, as_sysop);
                ClientAnswer a = c.block ? data(ch, c.command, c.block) : cmd(ch, c.command);
                EXPECT_EQ(!refused(a), c.handled[state][as_sysop])
                    << c.command << (c.block ? " (data)" : "") << " " << state_name[state]
                    << (as_sysop ? " sysop" : "");
                host.hang_up(ch);
            }
        }
    }
}

TEST_F(Acceptance, RefusedCommandsLeaveTheGameAsItWas) {
    start();
    int16_t ch = player();
    cmd(ch, "sau:new game");
    const PlayerRecord before = record(ch);
    for (const char* command : {"sau:new round", "sau:guess T", "sau:beglist", "sau:reset"})
        EXPECT_TRUE(refused(cmd(ch, command))) << command;
    EXPECT_TRUE(refused(data(ch, "sau:add", "PLACE\tROME")));
    EXPECT_EQ(std::memcmp(&before, &record(ch), sizeof before), 0);
    EXPECT_STREQ(client_buffer, "PLACE\tROME") << "the block is copied before the state test";
}

TEST_F(Acceptance, ANewGameAfterASolvedRoundWaitsForTheNextRound) {
    start();
    int16_t ch = player();
    cmd(ch, "sau:new game");
    data(ch, "sau:answer", "WRONG");
    ClientAnswer state = cmd(ch, "sau:new game");
    EXPECT_EQ(bytes(state).substr(0, 3), "\x01"
                                         "1\t");
    // The round-over flag outlives the new game: only the next round is accepted.
    EXPECT_TRUE(refused(cmd(ch, "sau:spin")));
    EXPECT_TRUE(refused(data(ch, "sau:answer", "WRONG")));
    EXPECT_EQ(bytes(cmd(ch, "sau:new round")).substr(0, 3), "\x01"
                                                            "2\t");
    EXPECT_FALSE(refused(cmd(ch, "sau:spin")));
}

TEST_F(Acceptance, AUserWithoutTheClientKeyIsRefusedEverythingAndSeesNothing) {
    Options options;
    options.client_key = "ZINNOW";
    start(six_puzzles(), options);
    int16_t stranger = player("EVE");
    for (const char* command : {"sau:keys", "sau:new game", "sau:high scores"})
        EXPECT_TRUE(refused(cmd(stranger, command))) << command;
    EXPECT_TRUE(refused(data(stranger, "sau:answer", "X")));
    EXPECT_EQ(record(stranger).flags, 0);
    EXPECT_EQ(host.output(stranger), "");

    int16_t member = client(TestHost::player("ANN", {"ZINNOW"}));
    EXPECT_EQ(bytes(cmd(member, "sau:keys")), std::string("\x06\x00", 2)); // play + client
    int16_t boss = sysop();
    EXPECT_EQ(bytes(cmd(boss, "sau:keys")), std::string("\x07\x00", 2));
}

TEST_F(Acceptance, KeysReportThePlayKeyOnlyToItsHolders) {
    Options options;
    options.play_key = "PLAYER";
    start(six_puzzles(), options);
    EXPECT_EQ(bytes(cmd(player("EVE"), "sau:keys")), std::string("\x04\x00", 2));
    int16_t ann = client(TestHost::player("ANN", {"PLAYER"}));
    EXPECT_EQ(bytes(cmd(ann, "sau:keys")), std::string("\x06\x00", 2));
    // Without the play key no game starts: the refusal's message is the reply.
    ClientAnswer a = cmd(player("BOB"), "sau:new game");
    EXPECT_EQ(a.kind, ClientAnswer::text);
    EXPECT_EQ(bytes(a), "<89>");
}

TEST_F(Acceptance, TooFewPuzzlesForAGameIsAPlainReply) {
    auto five = six_puzzles();
    five.pop_back();
    start(five);
    int16_t ch = player();
    EXPECT_EQ(bytes(cmd(ch, "sau:new game")), "<44>");
    EXPECT_EQ(record(ch).flags & PF_IN_GAME, 0);
}

TEST_F(Acceptance, TheHooksClearTheRecord) {
    start();
    int16_t ch = player();
    cmd(ch, "sau:new game");
    EXPECT_NE(record(ch).round_no, 0);
    host.client_unregister(ch);
    EXPECT_EQ(record(ch).round_no, 0);
    EXPECT_EQ(record(ch).flags, 0);
}

} // namespace
} // namespace protocol_test
