// End-to-end: the web listener of a real bbshost on loopback, with a Beast WebSocket client and
// raw requests: the page's files, bad requests and frames, the shared limits, TLS.
#include "web_client.h"

#include "common/scratch_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace bbs::test {
namespace {

// Runs a bbshost with its web listener on loopback and checks the page, the WebSocket upgrade, the
// frames and the terminal session behind them. Well-formed callers use WebSocketClient; requests
// and frames that a proper client would not send are built as plain bytes by upgrade_request and
// frame and go out through raw_exchange or RawWebSocket. Tests of bad input look for the closed
// connection or the log line, and several then connect once more to see that the listener still
// answers. get asks for "Connection: close", so the server ends the exchange after one answer.
std::string get(uint16_t port, const std::string& path, const std::string& method = "GET") {
    return raw_exchange(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                  std::to_string(port) + "\r\nConnection: close\r\n\r\n")
        .text;
}

// Origin and version are left out on purpose: the caller passes them in extra, right or wrong.
// Each line in extra must end in CRLF, as the CRLF added behind it is the blank line that ends the
// head.
std::string upgrade_request(uint16_t port, const std::string& extra) {
    return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
           extra + "\r\n";
}

// A client frame as the test wants it, right or wrong: the first byte as given (FIN, opcode),
// masked with a fixed key unless told otherwise.
std::string frame(unsigned char first, const std::string& payload, bool masked = true) {
    // The first byte goes out unchecked, which is how the tests build bad frames. 0x82 is a whole
    // binary message, 0x02 the first part of one, and 0x80 the last part of a message already
    // begun.
    std::string out(1, static_cast<char>(first));
    const unsigned char key[4] = {0x11, 0x22, 0x33, 0x44};
    // The high bit says that a mask follows and the low seven bits hold the length: five masked
    // bytes give 0x85. This works up to 125 bytes, since 126 and 127 announce a longer length
    // field.
    out += static_cast<char>((masked ? 0x80 : 0) | payload.size()); // short payloads only
    if (masked) out.append(reinterpret_cast<const char*>(key), 4);
    // Byte i is XORed with key byte i % 4, so a masked "x" (0x78) goes out as 0x69. Without a mask
    // the XOR with 0 changes nothing.
    for (size_t i = 0; i < payload.size(); ++i)
        out += static_cast<char>(payload[i] ^ (masked ? key[i % 4] : 0));
    return out;
}

// A raw client through the upgrade: what follows is frames.
struct RawWebSocket {
    explicit RawWebSocket(uint16_t port) : tcp(port) {
        tcp.telnet = false;
        tcp.send(upgrade_request(port, "Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:" +
                                           std::to_string(port) + "\r\n"));
        // The status is looked at once the blank line is in, when the whole head has arrived. A
        // failed upgrade only leaves the flag false, so a test has to check it before it sends
        // frames.
        upgraded = tcp.wait_for("\r\n\r\n") && tcp.raw().starts_with("HTTP/1.1 101");
    }
    TcpClient tcp;
    bool upgraded = false;
};

TEST(WebPage, ServesTheFixedFilesWithTheirHeadersAndNothingElse) {
    WebHost web;
    ASSERT_TRUE(web.start()) << web.host.log();
    std::string page = get(web.web_port, "/");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'; script-src 'self';"),
              std::string::npos);
    EXPECT_NE(page.find("X-Content-Type-Options: nosniff"), std::string::npos);
    EXPECT_EQ(page.find("Strict-Transport-Security"), std::string::npos) << "not without TLS";
    EXPECT_NE(page.find("data-telnet-port=\"" + std::to_string(web.host.telnet_port()) + "\""),
              std::string::npos)
        << "the page names the telnet listener's port";
    EXPECT_NE(page.find("<title>"), std::string::npos);

    struct Case {
        std::string method, path, status;
    };
    // The paths are matched against fixed names, not looked up in a directory: "/" is served but
    // "/index.html" is not, and a query such as ?v=1 does not stop a match. The refusals must
    // carry the content policy too.
    const Case cases[] = {
        {"GET", "/xterm.js", "200 OK"},
        {"GET", "/addon-fit.js", "200 OK"},
        {"GET", "/page.js?v=1", "200 OK"},
        {"HEAD", "/xterm.css", "200 OK"},
        {"GET", "/index.html", "404 Not Found"},
        {"GET", "/../etc/passwd", "404 Not Found"},
        {"GET", "/%2e%2e/%2e%2e/etc/passwd", "404 Not Found"},
        {"GET", "//etc/passwd", "404 Not Found"},
        {"GET", "/ws", "404 Not Found"}, // not an upgrade
        {"POST", "/", "405 Method Not Allowed"},
    };
    for (const Case& c : cases) {
        std::string answer = get(web.web_port, c.path, c.method);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status))
            << c.method << " " << c.path << ": " << answer.substr(0, 200);
        EXPECT_NE(answer.find("Content-Security-Policy:"), std::string::npos) << c.path;
    }
    std::string head = get(web.web_port, "/xterm.css", "HEAD");
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "HEAD sends no body";
}

TEST(WebPage, OverLongOrBrokenRequestsEndOnlyTheirConnection) {
    WebHost web;
    ASSERT_TRUE(web.start()) << web.host.log();
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Case {
        std::string name, request, status;
    };
    // Each of the 300 lines is at most 46 bytes long, but together they come to about 13,700. That
    // tests the limit on the head as a whole, where the cases before it use one long line.
    std::string many_headers;
    for (int i = 0; i < 300; ++i)
        many_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(30, 'x') + "\r\n";
    const Case cases[] = {
        {"request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", "431"},
        {"one header",
         "GET / HTTP/1.1\r\n" + host + "X-Long: " + std::string(9000, 'b') + "\r\n\r\n", "431"},
        {"many headers", "GET / HTTP/1.1\r\n" + host + many_headers + "\r\n", "431"},
        {"not HTTP", "HELLO THERE\r\n\r\n", "400"},
        {"a body", "GET / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", "400"},
    };
    for (const Case& c : cases) {
        // These requests do not ask for the connection to be closed, and HTTP/1.1 keeps it open by
        // default, so closed shows that the host ended it.
        RawAnswer answer = raw_exchange(web.web_port, c.request);
        EXPECT_TRUE(answer.text.starts_with("HTTP/1.1 " + c.status))
            << c.name << ": " << answer.text.substr(0, 80);
        EXPECT_TRUE(answer.closed) << c.name;
    }
    EXPECT_TRUE(web.host.wait_log("web request from 127.0.0.1: bad request"));
    EXPECT_TRUE(get(web.web_port, "/").starts_with("HTTP/1.1 200")) << "the listener goes on";
    WebSocketClient still(web.web_port);
    EXPECT_TRUE(still.wait_for("User ID")) << still.error();
}

TEST(WebSocketUpgrade, OriginVersionAndPathAreChecked) {
    WebHost web;
    ASSERT_TRUE(web.start()) << web.host.log();
    // This refusal has to stay the first one, because the log line checked below is the one for a
    // missing origin.
    WebSocketClient missing(web.web_port, {.send_origin = false});
    EXPECT_EQ(missing.status(), 403);
    WebSocketClient wrong(web.web_port, {.origin = "http://evil.example"});
    EXPECT_EQ(wrong.status(), 403);
    // The port is part of an origin, so the right address with port 1 is refused like a foreign
    // site.
    WebSocketClient other_port(web.web_port, {.origin = "http://127.0.0.1:1"});
    EXPECT_EQ(other_port.status(), 403);
    WebSocketClient elsewhere(web.web_port, {.path = "/socket"});
    EXPECT_EQ(elsewhere.status(), 404);
    // One line an address a minute for these (the rest are counted): the first one's.
    EXPECT_TRUE(web.host.wait_log("web socket from 127.0.0.1 refused: origin missing"));

    std::string origin = "Origin: http://127.0.0.1:" + std::to_string(web.web_port) + "\r\n";
    // The origin is right here, so the version is the one thing left to refuse. The 426 answer has
    // to name version 13, which the host does speak.
    RawAnswer version = raw_exchange(
        web.web_port, upgrade_request(web.web_port, origin + "Sec-WebSocket-Version: 8\r\n"));
    EXPECT_TRUE(version.text.starts_with("HTTP/1.1 426")) << version.text.substr(0, 80);
    EXPECT_NE(version.text.find("Sec-WebSocket-Version: 13"), std::string::npos);
    EXPECT_TRUE(web.host.wait_log("web socket upgrade failed"));

    WebSocketClient own(web.web_port);
    EXPECT_EQ(own.status(), 101) << own.error();
    EXPECT_TRUE(own.wait_for("User ID"));
}

TEST(WebSocketUpgrade, AllowedOriginsReplaceThePagesOwn) {
    WebHost web(Settings{{"web.allowed_origins", "[\"https://bbs.example\"]"}});
    ASSERT_TRUE(web.start()) << web.host.log();
    WebSocketClient own(web.web_port);
    EXPECT_EQ(own.status(), 403);
    // The setting has the name in small letters and the client sends BBS, so the host must compare
    // origins without regard to case.
    WebSocketClient listed(web.web_port, {.origin = "https://BBS.example"});
    EXPECT_EQ(listed.status(), 101);
    EXPECT_TRUE(listed.wait_for("User ID"));
}

TEST(WebSocketFrames, BadFramesAndHugeMessagesCloseTheirConnection) {
    WebHost web;
    ASSERT_TRUE(web.start()) << web.host.log();
    struct Case {
        std::string name, frames;
    };
    // Each case breaks one rule of the framing. 0x09 and 0x08 are a ping and a close without the
    // FIN bit, which control frames must have; 0x80 continues a message that was never begun; 0x83
    // uses the unassigned opcode 3; 0xC2 is 0x82 with the reserved bit 0x40 set.
    const Case cases[] = {
        {"unmasked", frame(0x82, "ALICE\r", false)},
        {"fragmented ping", frame(0x09, "p") + frame(0x80, "q")},
        {"fragmented close", frame(0x08, "") + frame(0x80, "")},
        {"continuation first", frame(0x80, "x")},
        {"reserved opcode", frame(0x83, "x")},
        {"reserved bit", frame(0xC2, "x")},
    };
    for (const Case& c : cases) {
        RawWebSocket raw(web.web_port);
        ASSERT_TRUE(raw.upgraded) << raw.tcp.raw();
        // The prompt shows that the session is running, so the bad frame meets a live caller and
        // not the upgrade.
        ASSERT_TRUE(raw.tcp.wait_for("User ID")) << c.name;
        raw.tcp.send(c.frames);
        EXPECT_TRUE(raw.tcp.wait_closed()) << c.name;
    }
    EXPECT_TRUE(web.host.wait_log("web socket from 127.0.0.1: The WebSocket frame was unmasked"));
    WebSocketClient still(web.web_port);
    EXPECT_TRUE(still.wait_for("User ID")) << "the listener goes on";
}

TEST(WebSocketFrames, AHugeOrUnknownMessageClosesItsConnection) {
    WebHost web;
    ASSERT_TRUE(web.start()) << web.host.log();
    WebSocketClient huge(web.web_port);
    ASSERT_TRUE(huge.wait_for("User ID"));
    huge.send_keys(std::string(1 << 20, 'A'));
    EXPECT_TRUE(huge.wait_closed());
    EXPECT_TRUE(web.host.wait_log("web socket from 127.0.0.1: The WebSocket message exceeded"))
        << web.host.log();

    WebSocketClient chatter(web.web_port);
    ASSERT_TRUE(chatter.wait_for("User ID"));
    // Text messages carry commands such as "resize 120 40", not keys, and "hello" is no such
    // command.
    chatter.send_text("hello");
    EXPECT_TRUE(chatter.wait_closed()) << "an unknown text message";
}

TEST(WebSocketFrames, ControlFramesBetweenFragmentsAreAnsweredAndTheMessageArrives) {
    WebHost web;
    web.host.add_user("alice");
    ASSERT_TRUE(web.start()) << web.host.log();
    RawWebSocket raw(web.web_port);
    ASSERT_TRUE(raw.upgraded) << raw.tcp.raw();
    ASSERT_TRUE(raw.tcp.wait_for("User ID"));
    // The first frame opens a binary message with "ali", a complete ping comes in between, and
    // 0x80 ends the message with "ce" and CR. The host must put the parts together as "alice" to
    // get to the password prompt.
    raw.tcp.send(frame(0x02, "ali") + frame(0x89, "ping!") + frame(0x80, "ce\r"));
    ASSERT_TRUE(raw.tcp.wait_for("Password: ")) << raw.tcp.raw();
    // 0x8a is FIN with opcode 10, a pong, and 0x05 is the length of "ping!". The mask bit is off
    // because a server sends its frames unmasked.
    EXPECT_NE(raw.tcp.raw().find(std::string("\x8a\x05ping!")), std::string::npos)
        << "the pong carries the ping's data";
}

TEST(WebSocketFrames, ASilentCallerIsPingedAfterThirtySeconds) {
    WebHost web;
    ASSERT_TRUE(web.start()) << web.host.log();
    RawWebSocket raw(web.web_port);
    ASSERT_TRUE(raw.upgraded) << raw.tcp.raw();
    ASSERT_TRUE(raw.tcp.wait_for("User ID"));
    // The two waits put the first ping between about 25 and 35 seconds after the prompt, which
    // leaves five seconds on each side for a slow machine. The raw client sends nothing meanwhile,
    // so the caller counts as silent.
    EXPECT_FALSE(raw.tcp.wait_for(std::string("\x89"), 25s)) << "no ping before 30 s";
    EXPECT_TRUE(raw.tcp.wait_for(std::string("\x89"), 10s)) << "a ping (FIN, opcode 9)";
}

TEST(WebSocketSession, SignsInResizesAndHangsUpMidModule) {
    WebHost web;
    ASSERT_TRUE(web.start()) << web.host.log();
    WebSocketClient page(web.web_port);
    ASSERT_TRUE(page.send_text("resize 120 40"));
    ASSERT_TRUE(web_sign_in(page, "SYSOP")) << page.received();
    EXPECT_NE(page.received().find("ANSI colours: on"), std::string::npos) << page.received();
    EXPECT_NE(page.received().find("Character set: UTF-8"), std::string::npos);
    page.send_keys("1\r");
    ASSERT_TRUE(page.wait_for("echo> ")) << page.received();
    page.close_socket(); // the tab is closed
    EXPECT_TRUE(web.host.wait_log("disconnected SYSOP from 127.0.0.1 (peer closed)"))
        << web.host.log();
    EXPECT_TRUE(web.host.wait_log("channel 0 closed"));
    // The file is read just once, so the waits for the log lines have to come before it.
    EXPECT_NE(file_text(web.host.data_dir() / "ECHO.LOG").find("hangup 0"), std::string::npos);

    WebSocketClient half(web.web_port); // a close in the middle of the sign-in
    ASSERT_TRUE(half.wait_for("User ID"));
    half.send_keys("SYSOP\r");
    ASSERT_TRUE(half.wait_for("Password: "));
    half.close_socket();
    EXPECT_TRUE(web.host.wait_log("disconnected from 127.0.0.1 (peer closed)"));
    WebSocketClient again(web.web_port);
    EXPECT_TRUE(web_sign_in(again, "SYSOP")) << again.received();
}

TEST(WebSocketSession, TheTelnetSubprotocolCarriesATelnetStream) {
    WebHost web;
    ASSERT_TRUE(web.start()) << web.host.log();
    // The client offers two subprotocols and the host must pick one: "telnet", though it stands
    // second.
    WebSocketClient fterm(web.web_port, {.subprotocol = "binary, telnet"});
    ASSERT_EQ(fterm.status(), 101) << fterm.error();
    EXPECT_EQ(fterm.subprotocol(), "telnet");
    ASSERT_TRUE(fterm.wait_for("User ID"));
    EXPECT_NE(fterm.received().find("\xff\xfb\x01"), std::string::npos) << "IAC WILL ECHO";
    fterm.send_keys("SYSOP\r\n");
    ASSERT_TRUE(fterm.wait_for("Password: "));
    fterm.send_keys(std::string(TEST_PASSWORD) + "\r\n");
    EXPECT_TRUE(fterm.wait_for("Your choice: ")) << fterm.received();
}

TEST(WebSocketSession, ThePerAddressCapAndTheLockOutAreSharedWithTelnet) {
    WebHost web(Settings{{"sessions.max_per_address", "2"}, {"sessions.lockout_after", "2"}});
    ASSERT_TRUE(web.start()) << web.host.log();
    {
        // One telnet and one web caller fill the cap of 2, so the third is turned away whichever
        // way it comes in. It is told so as terminal text after the upgrade. The block ends before
        // the guesses below, so that these clients no longer take up the places.
        TcpClient telnet(web.host.telnet_port());
        ASSERT_TRUE(telnet.wait_for("User ID"));
        WebSocketClient second(web.web_port);
        ASSERT_TRUE(second.wait_for("User ID"));
        WebSocketClient third(web.web_port);
        EXPECT_TRUE(third.wait_for("Too many connections from your address."));
        EXPECT_TRUE(third.wait_closed());
    }
    // Each wrong password comes over a connection of its own, so the count must belong to the
    // address and outlast the call. Both are telnet calls, yet the web caller below is locked out.
    for (int i = 0; i < 2; ++i) {
        TcpClient guesser(web.host.telnet_port());
        ASSERT_TRUE(guesser.wait_for("User ID"));
        guesser.send("SYSOP\r\n");
        ASSERT_TRUE(guesser.wait_for("Password: "));
        guesser.send("wrong-pw\r\n");
        ASSERT_TRUE(guesser.wait_for("User ID")) << guesser.raw();
    }
    ASSERT_TRUE(web.host.wait_log("locked out")) << web.host.log();
    WebSocketClient locked(web.web_port);
    EXPECT_TRUE(locked.wait_for("Too many failed sign-ins from your address."));
    EXPECT_TRUE(locked.wait_closed());
}

TEST(WebSocketSession, ATrustedProxyNamesTheCallerAndNobodyElseCan) {
    WebHost web(Settings{{"web.trusted_proxies", "[\"127.0.0.1\"]"}});
    ASSERT_TRUE(web.start()) << web.host.log();
    WebSocketClient proxied(web.web_port, {.forwarded_for = "198.51.100.1, 203.0.113.7"});
    ASSERT_TRUE(proxied.wait_for("User ID"));
    EXPECT_TRUE(web.host.wait_log("web connection from 203.0.113.7")) << web.host.log();

    WebHost direct;
    ASSERT_TRUE(direct.start()) << direct.host.log();
    WebSocketClient forged(direct.web_port, {.forwarded_for = "203.0.113.7"});
    ASSERT_TRUE(forged.wait_for("User ID"));
    EXPECT_TRUE(direct.host.wait_log("web connection from 127.0.0.1"));
    // The wait above makes sure that the connection has been logged before the forged address is
    // looked for.
    EXPECT_EQ(direct.host.log().find("203.0.113.7"), std::string::npos);
}

TEST(WebSocketSession, AStoppingHostSaysGoodbyeOnThePage) {
    WebHost web;
    ASSERT_TRUE(web.start()) << web.host.log();
    WebSocketClient page(web.web_port);
    ASSERT_TRUE(web_sign_in(page, "SYSOP"));
    // Takes away the output so far, so that the goodbye is looked for in what comes after the
    // signal.
    page.take();
    web.host.signal(SIGTERM);
    EXPECT_TRUE(page.wait_closed());
    EXPECT_NE(page.received().find("shut"), std::string::npos) << page.received();
    EXPECT_EQ(web.host.wait_exit(), 0) << web.host.log();
}

TEST(WebTls, APageServedOverTlsConnectsOverWss) {
    std::filesystem::path dir = test_common::make_scratch_dir("web-tls");
    std::filesystem::path cert = dir / "cert.pem", key = dir / "key.pem";
    std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                       "-keyout " +
                       key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    WebHost web(Settings{{"web.tls_certificate", "\"" + cert.string() + "\""},
                         {"web.tls_key", "\"" + key.string() + "\""}});
    ASSERT_TRUE(web.start()) << web.host.log();
    EXPECT_TRUE(web.host.wait_log("web (TLS) listening on"));
    std::string page = tls_get(web.web_port, "/");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK")) << page.substr(0, 200);
    EXPECT_NE(page.find("Strict-Transport-Security: max-age="), std::string::npos);

    WebSocketClient caller(web.web_port, {.tls = true});
    ASSERT_EQ(caller.status(), 101) << caller.error();
    EXPECT_TRUE(web_sign_in(caller, "SYSOP")) << caller.received();

    // The host expects a TLS handshake and gets a plain HTTP request, so the connection fails
    // before there is any upgrade to answer.
    WebSocketClient plain(web.web_port); // ws:// to a TLS listener
    EXPECT_FALSE(plain.connected());
    EXPECT_TRUE(web.host.wait_log("TLS handshake failed"));
    std::error_code ignored;
    // With an error_code, remove_all does not throw, so a failed clean-up does not fail the test.
    std::filesystem::remove_all(dir, ignored);
}

} // namespace
} // namespace bbs::test
