// The protocol with the files the module ships: the real message file (with its colours and
// line ends), the shipped puzzle list and a high-score file made as a first start makes it.
#include "protocol_fixture.h"

namespace protocol_test {
namespace {

class ShippedFiles : public ProtocolTest {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.install_travek(&error)) << error;
        ASSERT_TRUE(host.load_linked(_INIT__ZINNOW, &error)) << error;
    }
};

TEST_F(ShippedFiles, RepliesCarryTheMessagesWithoutTheirEscapes) {
    int16_t boss = sysop();
    EXPECT_EQ(bytes(cmd(boss, "sau:keys")), std::string("\x07\x00", 2));
    EXPECT_EQ(bytes(cmd(boss, "sau:high scores")), std::string(40, '\0'));
    EXPECT_EQ(bytes(data(boss, "sau:add", "TEST\tA NEW\tPUZZLE")), "\x01Puzzle saved.\r");
    EXPECT_EQ(bytes(data(boss, "sau:add", "TEST\tA NEW\tPUZZLE")),
              "That phrase is in the file already; nothing was saved.\r");
    EXPECT_EQ(bytes(cmd(boss, "sau:reset")), "The high-score table is empty again.\r");
    // Regression: the deleted-puzzle message began with a CR, which a marked reply keeps, so the
    // client's message box opened with an empty line.
    const std::string deleted = bytes(data(boss, "sau:delete", "A NEW PUZZLE"));
    ASSERT_GE(deleted.size(), 2u);
    EXPECT_EQ(deleted[0], '\x01');
    EXPECT_TRUE(deleted.substr(1).starts_with("Puzzle deleted.")) << deleted;

    const std::string page = bytes(cmd(boss, "sau:beglist"));
    ASSERT_EQ(page[0], '\x01');
    EXPECT_EQ(page.substr(1, page.find('\t') - 1), std::to_string(puzzle_count));

    ClientAnswer state = cmd(player(), "sau:new game");
    EXPECT_EQ(bytes(state).substr(0, 13), "\x01"
                                          "1\t8\t100\t250\t");
}

} // namespace
} // namespace protocol_test
