// End-to-end: the server's end-of-turn step, seen from a terminal: output a status event makes
// is written by the same step, and a close a status handler causes is carried out after it.
#include "host_process.h"

#include <gtest/gtest.h>

namespace bbs::test {
namespace {

// Each page is made by a status event once the page before it has reached the socket; nothing
// but the step that ran the event writes it, so a step that wrote before its safe point would
// leave the second page unsent.
TEST(EndOfTurn, StatusEventPagesGoOutEachInItsTurnAndInOrder) {
    HostProcess host;
    ASSERT_TRUE(host.start()) << host.log();
    TcpClient reader(host.telnet_port());
    ASSERT_TRUE(telnet_enter_echo(reader, "SYSOP"));
    reader.take();
    reader.send("pages 5\r\n");
    ASSERT_TRUE(reader.wait_for("page 5\r\necho> ", 5s)) << reader.raw();
    std::string text = reader.take();
    size_t at = 0;
    for (int page = 1; page <= 5; ++page) {
        size_t found = text.find("page " + std::to_string(page) + "\r\n", at);
        ASSERT_NE(found, std::string::npos) << "page " << page << " in order: " << text;
        at = found;
    }
    reader.send("again\r\n");
    EXPECT_TRUE(reader.wait_for("You said: again", 5s));
}

// The status handler passes the output limit: the close it causes is asked for inside the
// step's safe point and carried out after it, with the module's hang-up; the pages before it,
// and another user beside it, are untouched.
TEST(EndOfTurn, ACloseCausedInsideAStatusEventIsCarriedOut) {
    HostProcess host;
    ASSERT_TRUE(host.start()) << host.log();
    TcpClient other(host.telnet_port());
    ASSERT_TRUE(telnet_enter_echo(other, "SYSOP"));
    TcpClient flooder(host.telnet_port());
    ASSERT_TRUE(telnet_enter_echo(flooder, "SYSOP"));

    flooder.send("pages 3 flood\r\n");
    other.send("pages 2\r\n");
    ASSERT_TRUE(flooder.wait_for("page 3\r\n", 5s)) << flooder.raw();
    EXPECT_TRUE(flooder.wait_closed(10s));
    EXPECT_TRUE(host.wait_log("(output limit)"));
    EXPECT_TRUE(other.wait_for("page 2\r\necho> ", 5s)) << other.raw();
    other.send("still here\r\n");
    EXPECT_TRUE(other.wait_for("You said: still here", 5s));
    std::string notes = file_text(host.data_dir() / "ECHO.LOG");
    EXPECT_NE(notes.find("hangup"), std::string::npos) << notes;
}

// The echo of a typed line and the module's answer to it leave in one write: a peer that
// reads once finds the next prompt there, with no second segment a loop's pass behind it.
TEST(EndOfTurn, ATypedLinesEchoAndItsAnswerArriveTogether) {
    HostProcess host;
    ASSERT_TRUE(host.start()) << host.log();
    TcpClient reader(host.telnet_port());
    ASSERT_TRUE(telnet_enter_echo(reader, "SYSOP"));
    reader.take();
    for (int i = 0; i < 10; ++i) {
        std::string line = "line " + std::to_string(i);
        reader.send(line + "\r\n");
        ASSERT_TRUE(reader.receive(5s));
        std::string piece = reader.take();
        EXPECT_EQ(piece, line + "\r\nYou said: " + line + "\r\necho> ") << "line " << i;
    }
}

} // namespace
} // namespace bbs::test
