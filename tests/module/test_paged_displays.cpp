// The paged displays: the instructions document page by page, and the sysop's puzzle listing,
// both paced by the channel's drained queue and stopped by any line.
#include "bbscore/bbscore.h"
#include "engine/player.h"
#include "module/dialogue.h"
#include "module_fixture.h"
#include "support/document.h"

#include <cstdio>

using namespace module_test;

namespace {

// A document of many short lines with both line ends, a percent sign and a long line.
std::string long_document() {
    std::string doc;
    // Even lines end in a lone LF and odd ones in CR LF, so both endings alternate. The percent
    // sign shows whether text is mistaken for a format on its way out.
    for (int i = 0; i < 60; ++i)
        doc += "Line " + std::to_string(i) + (i % 2 ? " with 100% CR LF\r\n" : " lone LF\n");
    // At 600 characters this line has no CR within the first 255, so a 256-byte read has to split
    // it.
    doc += std::string(600, 'w') + "\r\n";
    doc += "last line\r";
    return doc;
}

// What a terminal receives of a document: CR LF as CR, everything else as it stands.
std::string as_sent(const std::string& doc) {
    std::string out;
    for (size_t i = 0; i < doc.size(); ++i) {
        out += doc[i];
        // Stepping over the LF turns "a\r\nb\n" into "a\rb\n". The length test comes first because
        // the document may end in a CR, as long_document does.
        if (doc[i] == '\r' && i + 1 < doc.size() && doc[i + 1] == '\n') ++i;
    }
    return out;
}

class Document : public ModuleTest {
  protected:
    // A player whose peer reads nothing, with the long document open and `pages` calls of
    // the display behind it.
    int16_t reading_held(int pages) {
        start();
        host.put_file("TRAVEK.DOC", long_document());
        int16_t ch = player();
        // The hold must be in place before the line is typed, otherwise the output would not wait
        // for drain_once. The first drain takes the prompt and each later one takes a page, so
        // after two drains the next page is still queued.
        host.hold(ch, true);
        host.line(ch, "I");
        for (int i = 0; i < pages; ++i)
            host.drain_once(ch);
        return ch;
    }
};

TEST_F(Document, IsSentPageByPageAndEndsAtTheMainMenu) {
    start();
    std::string doc = long_document();
    host.put_file("TRAVEK.DOC", doc);
    int16_t ch = player();
    host.hold(ch, true);
    host.line(ch, "I T P");
    EXPECT_EQ(substate(ch), SS_DOCUMENT);
    EXPECT_EQ(host.drain_once(ch), "<94> ") << "the rest of the line is dropped";
    std::string received;
    int pages = 0;
    // An empty drain ends the loop. The menu prompt that follows the document is collected here
    // too, which is why the expected text has "<18> " at its end.
    for (std::string page; !(page = host.drain_once(ch)).empty(); ++pages) {
        EXPECT_LE(page.size(), 1024u);
        received += page;
    }
    EXPECT_GE(pages, 4);
    EXPECT_EQ(received, as_sent(doc) + "<18> ");
    EXPECT_EQ(substate(ch), SS_MENU);
    EXPECT_EQ(player_of(ch)->doc_stream, nullptr);
}

TEST_F(Document, ATypedLineDropsTheUnsentPageAndStops) {
    int16_t ch = reading_held(2);
    ASSERT_GT(host.runtime().queued(ch), 0u) << "a page waits in the queue";
    // Lifting the hold lets the reply through. Because the reply must be exactly the menu prompt,
    // any leftover of the queued page would fail the comparison.
    host.hold(ch, false);
    EXPECT_EQ(say(ch, "enough"), "<18> ");
    EXPECT_EQ(player_of(ch)->doc_stream, nullptr);
}

TEST_F(Document, RedisplayGoesOnUnlessStopped) {
    int16_t ch = reading_held(2);
    // Without the second argument the stream stays open and the reading position is kept. The page
    // already queued goes out first, with the prompt behind it.
    host.redisplay(ch);
    EXPECT_EQ(substate(ch), SS_DOCUMENT);
    EXPECT_NE(player_of(ch)->doc_stream, nullptr);
    EXPECT_TRUE(host.drain_once(ch).ends_with("<94> ")) << "the prompt again, after the page";
    EXPECT_FALSE(host.drain_once(ch).empty()) << "and the document goes on";
    // With true the display is given up: the stream is closed and the player is back at the menu
    // before anything more is drained.
    host.redisplay(ch, true);
    EXPECT_EQ(substate(ch), SS_MENU);
    EXPECT_EQ(player_of(ch)->doc_stream, nullptr);
    host.hold(ch, false);
    std::string shown = host.screen(ch);
    EXPECT_TRUE(shown.ends_with("<18> ")) << shown;
}

TEST_F(Document, MissingOrEmpty) {
    start();
    host.put_file("TRAVEK.DOC", "");
    int16_t ch = player();
    EXPECT_EQ(say(ch, "I"), "<94> <18> ") << "an empty document sends no page";
    std::filesystem::remove(host.data_dir() / "TRAVEK.DOC");
    EXPECT_EQ(say(ch, "I P"), "<86><18> ");
    EXPECT_EQ(substate(ch), SS_MENU);
}

TEST_F(Document, HangingUpWhileReadingClosesTheStream) {
    int16_t ch = reading_held(1);
    // Checked first so that the null pointer after the hang-up proves a close and not a document
    // that never opened.
    ASSERT_NE(player_of(ch)->doc_stream, nullptr);
    host.hang_up(ch);
    EXPECT_EQ(player_of(ch)->doc_stream, nullptr);
}

// Status 240 while the channel still has output queued sends nothing and asks again.
TEST_F(Document, APageWaitsWhileOutputIsQueued) {
    start();
    int16_t ch = player();
    host.hold(ch, true);
    host.line(ch, "P");
    size_t queued = host.runtime().queued(ch);
    // The held output of P is what makes the channel busy. With an empty queue the call below
    // would have no reason to wait.
    ASSERT_GT(queued, 0u);
    std::FILE* stream = std::tmpfile();
    std::fputs("some text\r\n", stream);
    std::rewind(stream);
    host.serve(ch);
    // Nonzero means the display is not finished. The unchanged queue length shows that no text was
    // added.
    EXPECT_NE(show_document_page(&stream), 0);
    EXPECT_EQ(host.runtime().queued(ch), queued);
    close_document(&stream);
    // The first call leaves a null pointer behind, and closing again must accept it.
    close_document(&stream);
    EXPECT_EQ(stream, nullptr);
}

// Any other status code, and 240 outside a paged display, are the host's to handle.
TEST_F(Document, OtherStatusEventsGoToTheHost) {
    start();
    host.put_file("TRAVEK.DOC", long_document());
    int16_t ch = player();
    const std::string left = " for channel " + std::to_string(ch) + " left to the host";
    request_status(ch, STATUS_CONTINUE);
    host.pump();
    EXPECT_TRUE(host.logged("status 240" + left));
    host.hold(ch, true);
    host.line(ch, "I");
    // These drains put the channel in the middle of the document, so 241 arrives during a paged
    // display. It must be passed on without stopping the pages.
    host.drain_once(ch);
    host.drain_once(ch);
    request_status(ch, 241);
    host.hold(ch, false);
    host.pump();
    EXPECT_TRUE(host.logged("status 241" + left));
    EXPECT_EQ(substate(ch), SS_MENU) << "the document ran to its end";
}

// A read stops after a CR, swallowing an LF that follows it, or after size - 1 characters, or at
// the end of the stream. A lone LF is ordinary text: "ab\ncd\n" comes back in one read, while 300
// x's with size 256 give 255 and then 45.
TEST(DocumentText, ReadsEndAtACarriageReturnOrTheBufferSize) {
    struct {
        std::string bytes;
        size_t size;
        std::vector<std::string> reads;
    } cases[] = {
        {"ab\r\ncd\r", 256, {"ab\r", "cd\r"}},
        {"ab\rcd", 256, {"ab\r", "cd"}},
        {"ab\ncd\n", 256, {"ab\ncd\n"}},
        {"\r\n\r\n", 256, {"\r", "\r"}},
        {std::string(300, 'x'), 256, {std::string(255, 'x'), std::string(45, 'x')}},
        {"abc", 2, {"a", "b", "c"}},
        {"abc", 1, {}},
    };
    for (const auto& c : cases) {
        std::FILE* stream = std::tmpfile();
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), stream);
        std::rewind(stream);
        std::vector<std::string> reads;
        char buffer[256];
        // Zero ends the loop both at the end of the stream and for size 1, which has no room for a
        // character.
        for (size_t n; (n = read_document_text(buffer, c.size, stream)) > 0;)
            reads.emplace_back(buffer, n);
        EXPECT_EQ(reads, c.reads) << c.bytes.substr(0, 20) << " size " << c.size;
        std::fclose(stream);
    }
}

// ---- the puzzle listing --------------------------------------------------------------------

std::vector<Puzzle> many_puzzles(int count) {
    std::vector<Puzzle> puzzles;
    // Zero padding makes alphabetical order agree with the numbers, so a listing started at
    // "PHRASE 0100" begins with puzzle 100.
    for (int i = 1; i <= count; ++i) {
        char phrase[24];
        std::snprintf(phrase, sizeof phrase, "PHRASE %04d", i);
        puzzles.push_back({i, {phrase, "WITH LONGER LINES", "TO MAKE THE LIST", "LONG"}, "MANY"});
    }
    return puzzles;
}

class Listing : public ModuleTest {};

// Rows come in phrase order, not by number. The typed text is matched without regard to case, and
// text beyond the last phrase, such as ZZZ, starts again at the first. The header counts the whole
// file, so it says 6 even when "salt" lists fewer rows.
TEST_F(Listing, StartsAtTheTypedTextOrElseAtTheFirstPhrase) {
    start();
    int16_t ch = sysop();
    struct {
        const char* start;
        const char* first;
    } cases[] = {
        {"", "<53:4:C4:BLUE MOON>"},
        {"salt", "<53:3:C3:SALT AND PEPPER>"},
        {"ZZZ", "<53:4:C4:BLUE MOON>"},
    };
    for (const auto& c : cases) {
        host.line(ch, "L");
        ASSERT_EQ(substate(ch), SS_LIST_FROM);
        std::string shown = host.screen(ch);
        EXPECT_EQ(shown, "<51> ");
        shown = say(ch, c.start);
        EXPECT_TRUE(shown.starts_with(std::string("<52:6>") + c.first)) << c.start << shown;
        EXPECT_TRUE(shown.ends_with("<53:2:C2:TEA FOR TWO><20> ")) << shown;
        EXPECT_EQ(substate(ch), SS_SYSOP_MENU);
        EXPECT_EQ(player_of(ch)->list_position, 0);
    }
}

TEST_F(Listing, FromTheDeletePromptReturnsThere) {
    start({{1, {"ONLY ONE"}, "SOLO"}});
    int16_t ch = sysop();
    host.line(ch, "D");
    // Discards the delete prompt so that the next comparison sees only the answer to "?".
    host.screen(ch);
    EXPECT_EQ(say(ch, "?"), "<51> ");
    EXPECT_EQ(say(ch, ""), "<52:1><53:1:SOLO:ONLY ONE><45:1> ");
    EXPECT_EQ(substate(ch), SS_DELETE_NUMBER);
}

// Showing the start prompt again must not make the listing return to that prompt (or to itself).
TEST_F(Listing, HelpAtTheStartPromptKeepsWhereTheListingReturns) {
    start({{1, {"ONLY ONE"}, "SOLO"}});
    int16_t ch = sysop();
    host.line(ch, "L");
    host.line(ch, "?");
    host.redisplay(ch);
    host.screen(ch);
    EXPECT_EQ(say(ch, ""), "<52:1><53:1:SOLO:ONLY ONE><20> ");
    // A second listing shows that the return point is still the sysop menu after the first one has
    // used it.
    EXPECT_EQ(say(ch, "L"), "<51> ");
    EXPECT_EQ(say(ch, ""), "<52:1><53:1:SOLO:ONLY ONE><20> ");
}

TEST_F(Listing, IsPacedByTheQueueAndStopsOnATypedLine) {
    start(many_puzzles(600));
    int16_t ch = sysop();
    host.line(ch, "L");
    host.screen(ch);
    host.hold(ch, true);
    host.line(ch, "PHRASE 0100");
    std::string first = host.drain_once(ch);
    EXPECT_TRUE(first.starts_with("<52:600>")) << first.substr(0, 40);
    std::string batch = host.drain_once(ch);
    EXPECT_TRUE(batch.starts_with("<53:100:MANY:PHRASE 0100 WITH")) << batch.substr(0, 40);
    // A row here is 65 bytes, so a batch holds about 126 rows and the margin of 200 allows some
    // three rows either way. Puzzles 100 to 600 need over 32,000 bytes, so the listing is still
    // running after this batch.
    EXPECT_GT(batch.size(), 8192u - 200);
    EXPECT_LE(batch.size(), 8192u + 200);
    EXPECT_EQ(substate(ch), SS_LISTING);
    host.hold(ch, false);
    EXPECT_EQ(say(ch, "stop"), "<20> ");
    // A stopped listing must also reset its position, as a finished one does.
    EXPECT_EQ(player_of(ch)->list_position, 0);
}

TEST_F(Listing, AllBatchesTogetherListEveryPuzzleOnce) {
    start(many_puzzles(600));
    int16_t ch = sysop();
    host.line(ch, "L");
    host.screen(ch);
    std::string shown = say(ch, "");
    size_t rows = 0;
    // Moving on by one character keeps find from returning the same row again. The 600 rows come
    // to nearly 39,000 bytes, so several batches have to join without a gap or a repeat.
    for (size_t at = 0; (at = shown.find("<53:", at)) != std::string::npos; ++at)
        ++rows;
    EXPECT_EQ(rows, 600u);
    EXPECT_TRUE(
        shown.ends_with("<53:600:MANY:PHRASE 0600 WITH LONGER LINES TO MAKE THE LIST LONG><20> "));
}

} // namespace
