// The boards' drop files as they write them, and the faults a door must refuse.
#include "door/drop_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bbs::door {
namespace {

// Ends every line, the last one too, so the parser's line count equals the vector's size. An empty
// vector gives an empty text.
std::string lines(const std::vector<std::string>& each, const std::string& end = "\r\n") {
    std::string text;
    for (const std::string& line : each)
        text += line + end;
    return text;
}

// Synchronet's and Mystic's DOOR32.SYS for a telnet caller on node 3.
const std::vector<std::string> DOOR32 = {
    "2", "7", "38400", "Synchronet 3.19", "12", "Ann Smith", "Annie", "50", "45", "1", "3"};

std::vector<std::string> door_sys(size_t count) {
    std::vector<std::string> l(count, "");
    l[0] = "COM0:";
    l[1] = "38400";
    l[2] = "8";
    l[3] = "2";
    l[9] = "BOB JONES";
    l[18] = "30";
    l[19] = "GR";
    l[20] = "25";
    if (count >= 36) l[35] = "Bobby";
    return l;
}

std::vector<std::string> dorinfo(bool fossil_line, const std::string& baud) {
    std::vector<std::string> l = {"Our Board", "Sys", "Op",   "COM1", baud, "0",
                                  "CAROL",     "",    "Home", "1",    "30", "20"};
    if (fossil_line) l.push_back("-1");
    return l;
}

// One file that must parse, with the values expected from it. `what` goes into each failure
// message, as all the cases share one loop.
struct Good {
    const char* what;
    DropKind kind;
    std::string text;
    int comm_type;
    // -1 means that the handle is not compared.
    int handle;
    long baud;
    std::string alias;
    long minutes;
    bool ansi;
    int rows;
};

TEST(DropFiles, TheLayoutsBoardsWrite) {
    std::vector<std::string> ascii = DOOR32;
    ascii[9] = "0";
    ascii[6] = ""; // no alias: the real name
    std::vector<std::string> plain_sys = door_sys(52);
    // Lower case on purpose: graphics codes are accepted in either case.
    plain_sys[19] = "ng";
    // The alias line is there but blank, which must fall back to the name just as a file without
    // that line does.
    plain_sys[35] = "";
    const std::vector<Good> cases = {
        {"DOOR32.SYS, CR LF", DropKind::door32, lines(DOOR32), 2, 7, 38400, "Annie", 45, true, 0},
        {"DOOR32.SYS, LF, a DOS end-of-file byte", DropKind::door32, lines(DOOR32, "\n") + "\x1a",
         2, 7, 38400, "Annie", 45, true, 0},
        {"DOOR32.SYS, ASCII, no alias", DropKind::door32, lines(ascii), 2, 7, 38400, "Ann Smith",
         45, false, 0},
        {"DOOR32.SYS, local, blanks around fields", DropKind::door32,
         lines({"0 ", "0", "0", "x", "1", "L", " Lou ", "1", " 5", "1 ", "1"}), 0, 0, 0, "Lou", 5,
         true, 0},
        {"DOOR.SYS, 52 lines with an alias", DropKind::door_sys, lines(door_sys(52)), 0, -1, 38400,
         "Bobby", 30, true, 25},
        {"DOOR.SYS, 31 lines", DropKind::door_sys, lines(door_sys(31), "\n"), 0, -1, 38400,
         "BOB JONES", 30, true, 25},
        {"DOOR.SYS, no graphics, empty alias", DropKind::door_sys, lines(plain_sys), 0, -1, 38400,
         "BOB JONES", 30, false, 25},
        {"DORINFO1.DEF, 13 lines, BAUD,N,8,1", DropKind::dorinfo,
         lines(dorinfo(true, "38400 BAUD,N,8,1")), 0, -1, 38400, "CAROL", 20, true, 0},
        {"DORINFO1.DEF, 12 lines, a bare number", DropKind::dorinfo, lines(dorinfo(false, "19200")),
         0, -1, 19200, "CAROL", 20, true, 0},
        {"DORINFO1.DEF, first and last name", DropKind::dorinfo,
         lines({"B", "S", "O", "COM0", "0 BAUD,N,8,1", "0", "CAROL", "KING", "X", "0", "5", "9"}),
         0, -1, 0, "CAROL KING", 9, false, 0},
    };
    for (const Good& c : cases) {
        std::string error;
        std::optional<DropInfo> info = parse_drop_file(c.kind, c.text, error);
        // Stops the whole test at the first file refused, since the checks below dereference
        // `info`.
        ASSERT_TRUE(info) << c.what << ": " << error;
        EXPECT_EQ(info->kind, c.kind) << c.what;
        EXPECT_EQ(info->comm_type, c.comm_type) << c.what;
        if (c.handle >= 0) {
            EXPECT_EQ(info->handle, c.handle) << c.what;
        }
        EXPECT_EQ(info->baud, c.baud) << c.what;
        EXPECT_EQ(info->alias, c.alias) << c.what;
        EXPECT_EQ(info->minutes, c.minutes) << c.what;
        EXPECT_EQ(info->ansi, c.ansi) << c.what;
        EXPECT_EQ(info->rows, c.rows) << c.what;
    }
}

// One file that must be refused, with the text its message has to contain.
struct Bad {
    const char* what;
    DropKind kind;
    std::string text;
    std::string error; // a part of the message
};

std::vector<std::string> with(std::vector<std::string> base, size_t line, std::string value) {
    base[line - 1] = std::move(value);
    return base;
}

// Keeps the first `count` lines. A count above the size would add empty lines instead of cutting.
std::vector<std::string> first(std::vector<std::string> all, size_t count) {
    all.resize(count);
    return all;
}

TEST(DropFiles, MalformedFilesAreRefusedWithTheirLine) {
    // Each case spoils one valid layout, so the message can be tied to one fault. The NUL case
    // passes an explicit length of 3, as the string would otherwise end at "A". The 14-line case
    // is the 13-line form plus "extra".
    const std::vector<Bad> cases = {
        {"empty", DropKind::door32, "", "truncated: 0 lines"},
        {"DOOR32.SYS cut short", DropKind::door32, lines(first(DOOR32, 8)), "truncated: 8 lines"},
        {"over-long file", DropKind::door32, lines(DOOR32) + std::string(MAX_DROP_FILE, 'x'),
         "over-long"},
        {"over-long line", DropKind::door32, lines(with(DOOR32, 6, std::string(300, 'a'))),
         "line 6 is over-long"},
        {"socket handle not a number", DropKind::door32, lines(with(DOOR32, 2, "sock")), "line 2"},
        {"comm type out of range", DropKind::door32, lines(with(DOOR32, 1, "7")), "line 1"},
        {"minutes negative", DropKind::door32, lines(with(DOOR32, 9, "-4")), "line 9"},
        {"minutes with letters", DropKind::door32, lines(with(DOOR32, 9, "45min")), "line 9"},
        {"emulation not a number", DropKind::door32, lines(with(DOOR32, 10, "ANSI")), "line 10"},
        {"alias with an escape", DropKind::door32, lines(with(DOOR32, 7, "Ann\x1b[2J")),
         "control character"},
        {"alias with a NUL", DropKind::door32, lines(with(DOOR32, 7, std::string("A\0B", 3))),
         "control character"},
        {"neither alias nor name", DropKind::door32, lines(with(with(DOOR32, 6, ""), 7, "")),
         "empty"},
        {"DOOR.SYS cut short", DropKind::door_sys, lines(first(door_sys(52), 19)),
         "truncated: 19 lines"},
        {"DOOR.SYS minutes not a number", DropKind::door_sys, lines(with(door_sys(52), 19, "lots")),
         "line 19"},
        {"DOOR.SYS unknown graphics", DropKind::door_sys, lines(with(door_sys(52), 20, "RIP")),
         "line 20"},
        {"DORINFO1.DEF cut short", DropKind::dorinfo, lines(first(dorinfo(false, "1"), 11)),
         "truncated: 11 lines"},
        {"DORINFO1.DEF with 14 lines", DropKind::dorinfo, lines(dorinfo(true, "1")) + "extra\r\n",
         "12 or 13"},
        {"DORINFO1.DEF baud with text first", DropKind::dorinfo, lines(dorinfo(true, "BAUD 38400")),
         "line 5"},
        {"DORINFO1.DEF name with a bell", DropKind::dorinfo,
         lines(with(dorinfo(true, "1"), 7, "CA\aROL")), "control character"},
    };
    for (const Bad& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_drop_file(c.kind, c.text, error)) << c.what;
        // Looks for a part of the message only, so its wording may change around the line number
        // or the key words.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

// Only the last part of the path counts, and it must match as a whole: a suffix such as ".bak" is
// refused. DORINFO needs its digit, and 1 is not the only one taken.
TEST(DropFiles, KindsByNameInEitherCase) {
    EXPECT_EQ(drop_kind("/sbbs/node1/DOOR32.SYS"), DropKind::door32);
    EXPECT_EQ(drop_kind("door32.sys"), DropKind::door32);
    EXPECT_EQ(drop_kind("Door.Sys"), DropKind::door_sys);
    EXPECT_EQ(drop_kind("dorinfo1.def"), DropKind::dorinfo);
    EXPECT_EQ(drop_kind("DORINFO3.DEF"), DropKind::dorinfo);
    EXPECT_FALSE(drop_kind("chain.txt"));
    EXPECT_FALSE(drop_kind("dorinfo.def"));
    EXPECT_FALSE(drop_kind("door32.sys.bak"));
}

} // namespace
} // namespace bbs::door
