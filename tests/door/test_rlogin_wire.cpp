// The RLogin wire without a socket: hellos whole and split, hostile hellos, the window-size
// sequence, terminal types, trusted networks, boards and their settings.
#include "server/account_rules.h"
#include "server/rlogin/rlogin_wire.h"
#include "server/rlogin/trusted_boards.h"

#include <gtest/gtest.h>

namespace bbs::server::rlogin {
namespace {

using namespace std::string_literals;

// A hello is a NUL and then three fields, each ended by a NUL, and TCP may split it anywhere. Cuts
// run from 0 to the full size, so an empty first read and an empty second read are covered too.
TEST(RLoginHello, AWholeHelloSplitAtEveryPosition) {
    // The `s` suffix keeps the NULs; without it the string would end at the leading one and be
    // empty. The hello takes 29 of the 34 bytes, "typed" the other 5.
    const std::string wire = "\0s3cret\0Annie\0ansi-bbs/38400\0typed"s;
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        HelloParser parser;
        // True when the first read already held the whole hello, that is from cut 29 on.
        bool first = parser.feed(std::string_view(wire).substr(0, cut)) == HelloParser::State::done;
        // Feeding a finished parser must still answer done and must leave `rest()` as it was. At
        // cut 31 `rest()` stays "ty" and the test adds "ped" itself; at cut 20 the second read
        // ends the hello and `rest()` is "typed".
        ASSERT_EQ(parser.feed(std::string_view(wire).substr(cut)), HelloParser::State::done) << cut;
        EXPECT_EQ(parser.hello().client_user, "s3cret");
        EXPECT_EQ(parser.hello().server_user, "Annie");
        EXPECT_EQ(parser.hello().terminal, "ansi-bbs");
        EXPECT_EQ(parser.hello().speed, "38400");
        // What was typed after the hello in the read that ended it is kept for the dialogue;
        // later reads are the dialogue's anyway.
        std::string typed = parser.rest() + (first ? wire.substr(cut) : "");
        EXPECT_EQ(typed, "typed") << cut;
    }
}

TEST(RLoginHello, HostileHellos) {
    // One byte over the limit and with no NUL behind it: the parser must refuse while the field is
    // still open, or a caller could make it store bytes without end.
    const std::string field(HelloParser::MAX_FIELD + 1, 'x');
    const struct {
        const char* what;
        std::string bytes;
        HelloParser::State state;
        // A part of the message. The empty string is found in any text, so the rows that are not
        // bad make no demand on it.
        const char* problem;
    } cases[] = {
        {"no leading NUL", "Annie\0Annie\0ansi\0"s, HelloParser::State::bad, "start with NUL"},
        {"telnet's IAC first", "\xff\xfd\x18"s, HelloParser::State::bad, "start with NUL"},
        {"over-long secret", "\0"s + field, HelloParser::State::bad, "client user name"},
        {"over-long name", "\0s\0"s + field, HelloParser::State::bad, "server user name"},
        {"over-long terminal", "\0s\0n\0"s + field, HelloParser::State::bad, "terminal type"},
        {"missing the last NUL", "\0s\0n\0ansi"s, HelloParser::State::need_more, ""},
        {"missing two NULs", "\0s\0n"s, HelloParser::State::need_more, ""},
        {"empty fields", "\0\0\0\0"s, HelloParser::State::done, ""},
    };
    for (const auto& c : cases) {
        HelloParser parser;
        EXPECT_EQ(parser.feed(c.bytes), c.state) << c.what;
        EXPECT_NE(parser.problem().find(c.problem), std::string::npos) << c.what;
        // Once bad, it stays bad whatever follows.
        if (c.state == HelloParser::State::bad) {
            // These bytes are a complete hello by themselves, so a parser that started afresh
            // after a fault would answer done here.
            EXPECT_EQ(parser.feed("\0a\0b\0c\0"s), HelloParser::State::bad) << c.what;
        }
    }
}

TEST(RLoginWindow, SequencesAreTakenOutOfTheTypedBytes) {
    // rows 30, columns 100, then pixels.
    const std::string window = "\xff\xffss\x00\x1e\x00\x64\x06\x40\x03\xc0"s;
    // The sequence is 12 bytes: FF FF "ss", then four 16-bit numbers, high byte first. 00 1E is 30
    // rows and 00 64 is 100 columns. With two typed bytes on either side the wire is 16 bytes
    // long.
    const std::string wire = "ab" + window + "cd";
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        WindowScanner scanner;
        // A cut inside the sequence makes the scanner hold back the bytes seen so far until the
        // next read decides what they are. Passing them on at once would put them among the typed
        // bytes.
        std::string typed = scanner.feed(std::string_view(wire).substr(0, cut));
        typed += scanner.feed(std::string_view(wire).substr(cut));
        EXPECT_EQ(typed, "abcd") << cut;
        auto size = scanner.take_window();
        ASSERT_TRUE(size) << cut;
        EXPECT_EQ(size->columns, 100);
        EXPECT_EQ(size->rows, 30);
        // Taking the size clears it, so one change of window is reported once.
        EXPECT_FALSE(scanner.take_window());
    }
    WindowScanner scanner;
    EXPECT_EQ(scanner.feed("\xff\xfe x \xff"s + "y"), "\xff\xfe x \xffy"s) << "lone FF bytes stay";
    EXPECT_FALSE(scanner.take_window());
    // The later of two sequences in one read wins.
    scanner.feed(window + "\xff\xffss\x00\x19\x00\x50\x00\x00\x00\x00"s);
    // 00 50 is 80 columns, where the first sequence said 100.
    EXPECT_EQ(scanner.take_window()->columns, 80);
}

TEST(RLoginTerminal, WhatATerminalTypeSays) {
    const struct {
        const char* type;
        // Three answers each: yes, no, and empty when the type says nothing. The comparison below
        // tells false from empty, so "dumb" must say no to ANSI while "network" leaves it open.
        std::optional<bool> ansi, utf8;
    } cases[] = {
        {"ansi-bbs", true, false},
        {"ANSI", true, false},
        {"syncterm", true, false},
        {"xterm-256color", true, true},
        {"linux", true, true},
        {"screen.xterm", true, true},
        {"vt100", true, true},
        {"dumb", false, std::nullopt},
        {"vt52", false, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"network", std::nullopt, std::nullopt},
        {"martian", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TerminalGuess guess = guess_terminal(c.type);
        EXPECT_EQ(guess.ansi, c.ansi) << c.type;
        EXPECT_EQ(guess.utf8, c.utf8) << c.type;
    }
}

// Neither a prefix, nor a longer text, nor another case, nor an empty string may pass for the
// secret.
TEST(RLoginSecret, ComparedWhole) {
    EXPECT_TRUE(same_secret("s3cret", "s3cret"));
    EXPECT_FALSE(same_secret("s3cre", "s3cret"));
    EXPECT_FALSE(same_secret("s3cret!", "s3cret"));
    EXPECT_FALSE(same_secret("S3CRET", "s3cret"));
    EXPECT_FALSE(same_secret("", "s3cret"));
}

TEST(RLoginNetworks, AddressesAndNetworks) {
    auto in = [](const char* network, const char* peer) {
        auto parsed = parse_network(network);
        EXPECT_TRUE(parsed) << network;
        // Tests `parsed` before dereferencing it, so a network that fails to parse is reported
        // above and does not crash the test.
        return parsed && contains(*parsed, asio::ip::make_address(peer));
    };
    EXPECT_TRUE(in("127.0.0.1", "127.0.0.1"));
    EXPECT_FALSE(in("127.0.0.1", "127.0.0.2"));
    EXPECT_TRUE(in("10.1.0.0/16", "10.1.255.7"));
    EXPECT_FALSE(in("10.1.0.0/16", "10.2.0.1"));
    // A /23 ignores the lowest bit of the third number: 4 and 5 are in the same network, 6 is not.
    EXPECT_TRUE(in("192.168.4.0/23", "192.168.5.9"));
    EXPECT_FALSE(in("192.168.4.0/23", "192.168.6.1"));
    EXPECT_TRUE(in("0.0.0.0/0", "203.0.113.9"));
    EXPECT_TRUE(in("127.0.0.1", "::ffff:127.0.0.1")) << "an IPv4 peer on an IPv6 socket";
    EXPECT_TRUE(in("::1", "::1"));
    EXPECT_TRUE(in("fd00::/8", "fd12::5"));
    // An address of the other family is outside the network, whatever its bits.
    EXPECT_FALSE(in("fd00::/8", "127.0.0.1"));
    // Host names are not looked up, and the prefix must be one plain number of at most 32 for IPv4
    // or 128 for IPv6.
    for (const char* bad : {"", "localhost", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "::/129",
                            "1.2.3.4/8/8", "10.0.0.0/-1"})
        EXPECT_FALSE(parse_network(bad)) << bad;
}

TEST(RLoginBoards, TheBoardOfACall) {
    RLoginConfig config;
    config.boards = {{"OPEN", {"127.0.0.1"}, "", std::nullopt},
                     {"NAMED", {"127.0.0.0/8"}, "", std::nullopt},
                     {"SECRET", {"127.0.0.1", "10.0.0.0/8"}, "s3cret", std::nullopt},
                     {"FAR", {"10.0.0.0/8"}, "other", std::nullopt}};
    // Gives the chosen board's name, or "" for none; no board here has an empty name. `trusted` is
    // set by each call, so it must be checked before the next one.
    auto board = [&](const char* peer, const char* client_user, bool& trusted) {
        auto chosen = choose_board(config, asio::ip::make_address(peer), client_user, trusted);
        return chosen ? chosen->name : "";
    };
    bool trusted = false;
    // OPEN and NAMED stand earlier and take this address too, but a matching secret goes before
    // both.
    EXPECT_EQ(board("127.0.0.1", "s3cret", trusted), "SECRET");
    EXPECT_EQ(board("127.0.0.1", "named", trusted), "NAMED") << "named, without case";
    EXPECT_EQ(board("127.0.0.1", "root", trusted), "OPEN") << "the first board without a secret";
    EXPECT_EQ(board("127.0.0.9", "root", trusted), "NAMED");
    // SECRET lists this address as well, but its secret differs, and the search must go on to FAR.
    EXPECT_EQ(board("10.0.0.1", "other", trusted), "FAR");
    // Both boards at this address want a secret, so there is none to fall back on.
    EXPECT_EQ(board("10.0.0.1", "wrong", trusted), "");
    EXPECT_TRUE(trusted) << "a wrong secret from a board's address";
    EXPECT_EQ(board("192.0.2.1", "s3cret", trusted), "");
    // It was true after the call before, so the call must write false and not merely leave it
    // alone.
    EXPECT_FALSE(trusted) << "no board calls from there";
}

TEST(RLoginBoards, TheAccountNameOfACaller) {
    EXPECT_EQ(board_user_problem("Annie", "MYBBS"), "");
    EXPECT_EQ(board_user_problem("Ann Smith", "MYBBS"), "");
    // 23 letters, the 5 of MYBBS and one more character make 29; a 24th letter makes 30 and is
    // refused.
    EXPECT_EQ(board_user_problem(std::string(23, 'a'), "MYBBS"), "") << "29 in all";
    EXPECT_NE(board_user_problem(std::string(24, 'a'), "MYBBS"), "");
    // Refused are an empty name, an at sign, a double or leading space, a control character and a
    // byte outside ASCII.
    for (const char* bad : {"", "a@b", "Ann  Smith", " Ann", "Ann\x1b", "Ann\xe9"})
        EXPECT_NE(board_user_problem(bad, "MYBBS"), "") << bad;
    EXPECT_EQ(board_name_problem("My-BBS_2"), "");
    // Spaces and at signs are refused, and so is a name of 13 characters; hyphen, underscore and
    // digits passed above.
    for (const char* bad : {"", "MY BBS", "A@B", "THIRTEEN-CHAR"})
        EXPECT_NE(board_name_problem(bad), "") << bad;
}

TEST(RLoginSettings, ReadAndChecked) {
    ServerConfig config;
    toml::table table = toml::parse(R"(
address = "0.0.0.0"
port = 5513
start = "game"
[[boards]]
name = "ONE"
addresses = ["127.0.0.1", "10.0.0.0/8"]
secret = "s3cret"
default_keys = ["play", "X-1"]
[[boards]]
name = "TWO"
addresses = ["::1"]
)");
    // An empty string means that the settings were accepted; otherwise it is the message.
    ASSERT_EQ(apply_rlogin_settings(table, config), "");
    EXPECT_EQ(config.rlogin.listen.address, "0.0.0.0");
    EXPECT_EQ(config.rlogin.listen.port, 5513);
    EXPECT_TRUE(config.rlogin.start_in_game);
    ASSERT_EQ(config.rlogin.boards.size(), 2u);
    EXPECT_EQ(config.rlogin.boards[0].secret, "s3cret");
    // Keys are stored in upper case, so "play" is read back as "PLAY".
    EXPECT_EQ(config.rlogin.boards[0].default_keys, (std::set<std::string>{"PLAY", "X-1"}));
    // A board without the setting keeps it unset, which is not the same as an empty set of keys.
    EXPECT_FALSE(config.rlogin.boards[1].default_keys);

    const struct {
        const char* text;
        const char* problem;
    } bad[] = {
        {"port = 70000", "rlogin.port must lie in 0..65535"},
        {"start = \"door\"", "rlogin.start must be"},
        {"colour = 1", "rlogin.colour: unknown setting"},
        {"[[boards]]\naddresses = [\"::1\"]", "a board without a name"},
        {"[[boards]]\nname = \"A\"", "has no addresses"},
        {"[[boards]]\nname = \"A B\"\naddresses = [\"::1\"]", "rlogin.boards.name"},
        {"[[boards]]\nname = \"A\"\naddresses = [\"example.org\"]", "not an address or network"},
        {"[[boards]]\nname = \"A\"\naddresses = [\"::1\"]\nsecret = \"a\\u0007\"",
         "control character"},
        {"[[boards]]\nname = \"A\"\naddresses = [\"::1\"]\ndefault_keys = [\"no key\"]",
         "rlogin.boards.default_keys"},
        {"[[boards]]\nname = \"A\"\naddresses = [\"::1\"]\n[[boards]]\nname = \"a\"\n"
         "addresses = [\"::1\"]",
         "given twice"},
    };
    for (const auto& c : bad) {
        // A new config for each row, so boards read from one row cannot clash with those of the
        // next.
        ServerConfig fresh;
        std::string problem = apply_rlogin_settings(toml::parse(c.text), fresh);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << " -> " << problem;
    }
}

} // namespace
} // namespace bbs::server::rlogin
