// The text-reply conventions on their own: line-end folding, the finishing of plain and marked
// replies, sealing, and the bounded copy of data blocks.
#include "bbscore/client_app.h"
#include "bbscore/output.h"
#include "protocol/binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts text into the output buffer as a command would have left it, as a reply in progress.
void print_reply(const std::string& text) {
    clear_output();
    format_text("%s", text.c_str());
    reply_data = output_buffer;
    reply_length = -1;
}

std::string output() {
    return std::string(output_buffer);
}

TEST(FoldLineEnds, FoldsEachLineEndByWhatPrecedesIt) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a\r\nb", "a\r\rb"}, {"a\nb", "a b"},  {"a\n\nb", "a  b"}, {"a\r\n\nb", "a\r\r\rb"},
        {"\nab", " ab"},      {"ab\r", "ab\r"}, {"", ""},           {"a\rb\n", "a\rb "},
    };
    for (const Case& c : cases) {
        std::vector<char> text(c.in.begin(), c.in.end());
        text.push_back('\0');
        fold_line_ends(text.data());
        EXPECT_EQ(std::string(text.data()), c.out) << "input " << testing::PrintToString(c.in);
    }
    fold_line_ends(nullptr);
}

TEST(FinishTextReply, PlainReplyLosesMarkerAndLeadingControlBytes) {
    struct Case {
        std::string printed, sent;
    } cases[] = {
        {" ", ""},                                // accepted, nothing printed
        {" Hello\r", "Hello\r"},                  // the marker alone goes
        {" \r\r\tHello", "Hello"},                // control bytes at the head go with it
        {" \n\nHello", "  Hello"},                // lone LFs are spaces first, and spaces stay
        {" \r\nHi\nthere", "Hi there"},           // CR LF folds to CR CR, then both go
        {" \x1b[1;32mDone.\x1b[0m\r", "Done.\r"}, // escape sequences never reach the client
    };
    for (const Case& c : cases) {
        print_reply(c.printed);
        finish_text_reply();
        EXPECT_EQ(output(), c.sent) << "printed " << testing::PrintToString(c.printed);
        EXPECT_EQ(output_end, output_buffer + c.sent.size());
    }
}

TEST(FinishTextReply, MarkedReplyKeepsItsMarkAndIsCleanedBehindIt) {
    print_reply(" \r\nDeleted.\n");
    output_buffer[0] = REPLY_MARK;
    finish_text_reply();
    EXPECT_EQ(output(), std::string("\x01\r\rDeleted. "));
}

TEST(FinishTextReply, LeavesRepliesOutsideTheOutputBufferAlone) {
    print_reply(" a\nb");
    seal_reply();
    const std::string sealed(client_buffer);
    finish_text_reply();
    EXPECT_EQ(std::string(client_buffer), sealed);
    EXPECT_EQ(sealed, "\x01"
                      "a\nb"); // a sealed reply keeps its LF
    EXPECT_EQ(reply_data, client_buffer);
    EXPECT_EQ(reply_length, -1);
}

TEST(CopyDataBlock, CopiesATextBoundedByItsLengthAndByTheBuffer) {
    const std::string solution = "WHEEL OF LUCK";
    copy_data_block(solution.data(), 5);
    EXPECT_EQ(std::string(client_buffer), "WHEEL");

    copy_data_block("AB\0CD", 5); // the text ends at its NUL
    EXPECT_EQ(std::string(client_buffer), "AB");

    copy_data_block("ignored", -3);
    EXPECT_EQ(std::string(client_buffer), "");

    // A block longer than the buffer is cut to fit; the byte behind the buffer stays untouched.
    std::vector<char> huge(CLIENT_BUFFER_SIZE + 100, 'x');
    client_buffer[0] = '\0';
    copy_data_block(huge.data(), static_cast<int16_t>(huge.size()));
    EXPECT_EQ(std::string(client_buffer).size(), size_t(CLIENT_BUFFER_SIZE - 1));
}

} // namespace
