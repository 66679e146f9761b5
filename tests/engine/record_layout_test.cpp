// The engine's record structures against the layouts from which the data files are made.
#include "engine/records.h"
#include "records/layout.h"
#include "testhost/test_host.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>

namespace {

using bbs::test::TestHost;

// Loads each layout description from the source tree and compares it field by field with the
// structure the engine lays over the same record. The engine copies records as raw bytes, so a
// shifted offset or a different length would make it read wrong values without an error.
struct Expected {
    int32_t offset, size, count;
};

void expect_layout(const std::string& file, int32_t length,
                   const std::map<std::string, Expected>& fields) {
    records::Layout layout;
    std::string error;
    ASSERT_TRUE(records::load_layout(TestHost::source_dir() / "data" / file, layout, error))
        << error;
    EXPECT_EQ(layout.definition.record_length, length) << file;
    // Equal counts come first: the lookup below throws for a name that is not expected, but would
    // not notice an expected field that the layout lacks.
    ASSERT_EQ(layout.fields.size(), fields.size()) << file;
    for (const records::Field& f : layout.fields) {
        const Expected& e = fields.at(f.name);
        EXPECT_EQ(f.offset, e.offset) << file << " " << f.name;
        EXPECT_EQ(f.size, e.size) << file << " " << f.name;
        EXPECT_EQ(f.count, e.count) << file << " " << f.name;
    }
}

// Size is that of one element: line_breaks is four entries of 2 bytes, not one field of 8.
TEST(RecordLayout, PuzzleAndScoreRecordsMatchTheirFiles) {
    expect_layout("TRAVEKPZ.layout", sizeof(PuzzleRecord),
                  {{"number", {offsetof(PuzzleRecord, number), 4, 1}},
                   {"phrase", {offsetof(PuzzleRecord, phrase), PHRASE_SIZE, 1}},
                   {"category", {offsetof(PuzzleRecord, category), CATEGORY_SIZE, 1}},
                   {"line_breaks", {offsetof(PuzzleRecord, line_breaks), 2, 4}}});
    expect_layout("TRAVEK.layout", sizeof(ScoreTable),
                  {{"names", {offsetof(ScoreTable, names), SCORE_NAME_SIZE, SCORE_ENTRIES}},
                   {"scores", {offsetof(ScoreTable, scores), 4, SCORE_ENTRIES}},
                   {"reserved", {offsetof(ScoreTable, reserved), SCORE_RESERVED_SIZE, 1}}});
}

} // namespace
