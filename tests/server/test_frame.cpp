// The client link's frame decoder and payload layouts: bounds checked from the header alone,
// frames split anywhere, and payloads that do not have their kind's layout.
#include "server/frame.h"

#include <gtest/gtest.h>

namespace bbs::server {
namespace {

std::string header(uint32_t length, uint8_t k) {
    std::string out;
    put_u32(out, length);
    out.push_back(static_cast<char>(k));
    return out;
}

TEST(FrameDecoder, DecodesFramesSplitAtEveryPosition) {
    const std::vector<Frame> frames = {
        {kind::LOGIN, login_payload("alice", "pw")},
        {kind::REGAPP, "TRAVEK"},
        {kind::UNRAPP, ""},
        {kind::COMMAND, command_payload(7, "sau:keys")},
        {kind::DATA, data_payload(8, "sau:solve", std::string("A\0B", 3))},
        {kind::BYE, ""},
    };
    std::string stream;
    for (const Frame& f : frames)
        stream += encode_frame(f.kind, f.payload);
    for (size_t at = 0; at <= stream.size(); ++at) {
        FrameDecoder decoder(client_kinds());
        std::vector<Frame> out;
        std::string error;
        ASSERT_TRUE(decoder.feed(stream.substr(0, at), out, error)) << error;
        ASSERT_TRUE(decoder.feed(stream.substr(at), out, error)) << error;
        EXPECT_EQ(out, frames) << "split at " << at;
        EXPECT_FALSE(decoder.partial());
    }
}

TEST(FrameDecoder, RefusesBadHeadersBeforeTheirPayload) {
    struct Bad {
        const char* name;
        std::string bytes;
        const char* error;
    };
    const std::vector<Bad> bad = {
        {"length 0", header(0, kind::BYE), "length 0"},
        {"one byte too long", header(MAX_FRAME + 1, kind::COMMAND), "outside"},
        {"a hostile length", header(0xFFFFFFFF, kind::COMMAND), "outside"},
        {"unknown kind", header(1, 0x7F), "unknown frame kind 127"},
        {"a host kind from a client", header(1, kind::LOGIN_OK), "unknown frame kind"},
    };
    for (const Bad& b : bad) {
        FrameDecoder decoder(client_kinds());
        std::vector<Frame> out;
        std::string error;
        // Only the five header bytes are given: the decision cannot wait for the payload.
        EXPECT_FALSE(decoder.feed(b.bytes, out, error)) << b.name;
        EXPECT_NE(error.find(b.error), std::string::npos) << b.name << ": " << error;
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(decoder.feed(encode_frame(kind::BYE, ""), out, error)) << "stays spent";
    }
}

// A bad length is refused on its four bytes alone: waiting for a kind byte that may never come
// held the connection until the sign-in deadline.
TEST(FrameDecoder, RefusesABadLengthBeforeItsKindByte) {
    const std::vector<std::pair<uint32_t, const char*>> bad = {
        {0, "frame length 0 outside"},
        {MAX_FRAME + 1, "outside"},
        {0xFFFFFFFF, "outside"},
    };
    for (const auto& [length, why] : bad) {
        std::string four;
        put_u32(four, length);
        // Byte by byte as well, so that no split of the four holds the decision back.
        for (size_t step : {size_t{4}, size_t{1}}) {
            FrameDecoder decoder(client_kinds());
            std::vector<Frame> out;
            std::string error;
            bool good = true;
            for (size_t at = 0; at < four.size() && good; at += step)
                good = decoder.feed(four.substr(at, step), out, error);
            EXPECT_FALSE(good) << length << " in steps of " << step;
            EXPECT_NE(error.find(why), std::string::npos) << error;
        }
    }
    // A good length waits for its kind, and the kind is then judged on its own byte.
    FrameDecoder decoder(client_kinds());
    std::vector<Frame> out;
    std::string error;
    EXPECT_TRUE(decoder.feed(std::string("\0\0\0\x05", 4), out, error));
    EXPECT_TRUE(decoder.partial());
    EXPECT_FALSE(decoder.feed("\x7f", out, error));
    EXPECT_NE(error.find("unknown frame kind 127"), std::string::npos) << error;
}

// Whole frames in one read are handed over where they lie; a bad one behind them is still
// judged, and the bytes after it are not taken.
TEST(FrameDecoder, WholeFramesInOneReadThenABadOne) {
    std::string stream = encode_frame(kind::COMMAND, command_payload(1, "sau:spin")) +
                         encode_frame(kind::COMMAND, command_payload(2, "sau:new game")) +
                         header(1, 0x7F) + encode_frame(kind::BYE, "");
    FrameDecoder decoder(client_kinds());
    std::vector<Frame> out;
    std::string error;
    EXPECT_FALSE(decoder.feed(stream, out, error));
    EXPECT_NE(error.find("unknown frame kind 127"), std::string::npos) << error;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], (Frame{kind::COMMAND, command_payload(2, "sau:new game")}));
}

TEST(FrameDecoder, TheLargestFrameIsTakenAndATruncatedOneWaits) {
    FrameDecoder decoder(client_kinds());
    std::vector<Frame> out;
    std::string error;
    std::string biggest = encode_frame(kind::COMMAND, std::string(MAX_FRAME - 1, 'z'));
    EXPECT_TRUE(decoder.feed(biggest, out, error));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload.size(), MAX_FRAME - 1);

    std::string truncated = encode_frame(kind::COMMAND, command_payload(1, "sau:spin"));
    truncated.resize(truncated.size() - 3);
    out.clear();
    EXPECT_TRUE(decoder.feed(truncated, out, error));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(decoder.partial());
}

TEST(FramePayloads, ParseOnlyTheirOwnLayout) {
    EXPECT_FALSE(parse_login("no separator"));
    auto login = parse_login(std::string("bob\0pa\0ss", 9));
    ASSERT_TRUE(login);
    EXPECT_EQ(login->user_id, "bob");
    EXPECT_EQ(login->password, std::string("pa\0ss", 5)); // the password may hold anything

    EXPECT_FALSE(parse_command("abc"));
    auto command = parse_command(command_payload(0x01020304, ""));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->request_id, 0x01020304u);
    EXPECT_EQ(command->command, "");

    std::string data = data_payload(9, "sau:edit", "1\tPHRASE");
    EXPECT_FALSE(parse_data(data.substr(0, 5)));
    std::string lying = data;
    lying[4] = '\x7f'; // a command length far past the payload's end
    EXPECT_FALSE(parse_data(lying));
    auto parsed = parse_data(data);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->request_id, 9u);
    EXPECT_EQ(parsed->command, "sau:edit");
    EXPECT_EQ(parsed->data, "1\tPHRASE");
}

} // namespace
} // namespace bbs::server
