// The terminal command loop: entering, help, exit, empty lines and default answers, chained
// commands, the host's flags and a substate without an action.
#include "engine/player.h"
#include "module/dialogue.h"
#include "module_fixture.h"

using namespace module_test;

namespace {

class CommandLoop : public ModuleTest {
  protected:
    void SetUp() override { start(); }
};

TEST_F(CommandLoop, EnteringShowsTitleAndTheLongMenuOfTheUser) {
    int16_t ch = host.open_terminal(TestHost::player("ALICE"));
    ASSERT_TRUE(host.enter(ch, "Z"));
    EXPECT_EQ(host.screen(ch), "<16:4.01><17> ");
    EXPECT_EQ(substate(ch), SS_MENU);

    int16_t op = host.open_terminal(TestHost::sysop("SYSOP"));
    ASSERT_TRUE(host.enter(op, "Z"));
    EXPECT_EQ(host.screen(op), "<16:4.01><19> ");
    EXPECT_EQ(substate(op), SS_SYSOP_MENU);
}

TEST_F(CommandLoop, AnEmptyFirstLineShowsTheWelcomeAndWaits) {
    int16_t ch = host.open_terminal(TestHost::player("ALICE"));
    ASSERT_TRUE(host.enter(ch, ""));
    EXPECT_EQ(host.screen(ch), "<0> ");
    EXPECT_EQ(substate(ch), SS_ENTRY);
    EXPECT_EQ(say(ch, "?"), "<0> ");
    EXPECT_EQ(say(ch, "go"), "<16:4.01><17> <87:O><18> ") << "one character is taken";
}

TEST_F(CommandLoop, HelpWithTrailingTextShowsTheLongMenuAndDropsTheText) {
    int16_t ch = player();
    EXPECT_EQ(say(ch, "? P"), "<16:4.01><17> ");
    EXPECT_EQ(substate(ch), SS_MENU);
}

// "xy" is not the exit command: X is taken as a menu letter and refused with more text after it.
TEST_F(CommandLoop, LettersAfterXAreNotTheExitCommand) {
    int16_t ch = player();
    EXPECT_EQ(say(ch, "xy"), "<88:X><18> ");
    EXPECT_EQ(say(ch, "q"), "<87:Q><18> ");
    EXPECT_EQ(substate(ch), SS_MENU);
}

TEST_F(CommandLoop, ExitAtTheMainMenuLeavesAndClearsTheRecord) {
    int16_t ch = player();
    host.line(ch, "P");
    host.line(ch, "x");
    host.line(ch, "y");
    ASSERT_EQ(substate(ch), SS_MENU);
    ASSERT_GT(player_of(ch)->round_no, 0);
    host.screen(ch);
    EXPECT_FALSE(host.line(ch, "X"));
    EXPECT_EQ(host.screen(ch), "<21>");
    EXPECT_EQ(player_of(ch)->round_no, 0);
    EXPECT_EQ(player_of(ch)->puzzle.number, 0);
}

TEST_F(CommandLoop, AnEmptyLineWithoutDefaultShowsThePromptAgain) {
    int16_t ch = player();
    EXPECT_EQ(say(ch, ""), "<18> ");
    EXPECT_EQ(say(ch, "   "), "<18> ");
}

// A prompt ending in a letter hides it and takes it as the answer to an empty line.
TEST_F(CommandLoop, APromptEndingInALetterGivesAHiddenDefault) {
    int16_t ch = player();
    host.line(ch, "P");
    host.screen(ch);
    EXPECT_EQ(say(ch, "x"), "<85>");
    EXPECT_EQ(player_of(ch)->pending_char, 'N');
    EXPECT_EQ(say(ch, ""), "<77> ");
    EXPECT_EQ(substate(ch), SS_PLAY_MENU);
    EXPECT_EQ(player_of(ch)->pending_char, 0);
}

TEST_F(CommandLoop, ExitGoesBackOneStepWhereTheTableSaysSo) {
    int16_t ch = player();
    host.line(ch, "P");
    struct {
        const char* line;
        int16_t from, to;
    } cases[] = {
        {"S", SS_PLAY_MENU, SS_SOLVE},        {"x", SS_SOLVE, SS_PLAY_MENU},
        {"x", SS_PLAY_MENU, SS_QUIT_CONFIRM}, {"n", SS_QUIT_CONFIRM, SS_PLAY_MENU},
        {"x", SS_PLAY_MENU, SS_QUIT_CONFIRM}, {"maybe", SS_QUIT_CONFIRM, SS_QUIT_CONFIRM},
        {"yes", SS_QUIT_CONFIRM, SS_MENU},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(substate(ch), c.from) << c.line;
        host.line(ch, c.line);
        EXPECT_EQ(substate(ch), c.to) << c.line;
    }
    EXPECT_FALSE(player_of(ch)->flags & PF_IN_GAME);
}

// Each take leaves the rest of the line to the next pass; a refusal drops it.
TEST_F(CommandLoop, ChainedCommandsRunOneAfterAnother) {
    int16_t ch = player();
    std::string shown = say(ch, "T P");
    EXPECT_TRUE(contains(shown, "<22><23><24:1:")) << shown;
    EXPECT_EQ(substate(ch), SS_MENU) << "T drops the rest of its line";

    shown = say(ch, "Q P");
    EXPECT_EQ(shown, "<88:Q><18> ");
    EXPECT_EQ(substate(ch), SS_MENU);

    shown = say(ch, "P R");
    EXPECT_EQ(substate(ch), SS_PLAY_MENU) << "P drops the rest of its line";
    EXPECT_EQ(shown.find("<57:"), shown.rfind("<57:")) << "one board only: " << shown;

    shown = say(ch, "R S");
    EXPECT_TRUE(contains(shown, "<57:")) << shown;
    EXPECT_TRUE(shown.ends_with("<78> ")) << shown;
    EXPECT_EQ(substate(ch), SS_SOLVE);
}

TEST_F(CommandLoop, RedisplayShowsTheCurrentPromptAgainWithoutTakingInput) {
    int16_t ch = player();
    host.line(ch, "P");
    host.screen(ch);
    EXPECT_TRUE(host.redisplay(ch));
    EXPECT_EQ(host.screen(ch), "<77> ");
    EXPECT_TRUE(host.redisplay(ch, true));
    EXPECT_EQ(host.screen(ch), "<77> ");
    EXPECT_EQ(substate(ch), SS_PLAY_MENU);
}

TEST_F(CommandLoop, TheLeavingFlagClearsTheRecordEvenDuringAGame) {
    int16_t ch = player();
    host.line(ch, "P");
    ASSERT_TRUE(player_of(ch)->flags & PF_IN_GAME);
    host.screen(ch);
    host.leave(ch);
    EXPECT_EQ(player_of(ch)->flags, 0);
    EXPECT_EQ(player_of(ch)->round_no, 0);
    EXPECT_EQ(host.screen(ch), "");
}

// A substate the dialogue never sets is reported once, left as it is, and the line is dropped.
TEST_F(CommandLoop, ASubstateWithoutActionIsReportedOnce) {
    int16_t ch = player();
    user_table[ch].substate = 999;
    EXPECT_EQ(say(ch, "a b c"), "Zinnow!: Sub-state Error");
    EXPECT_EQ(substate(ch), 999);
    EXPECT_TRUE(host.logged("Sub-state Error"));
}

} // namespace
