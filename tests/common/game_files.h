// The game's two data files as tests build them byte by byte, without the module's help.
#pragma once
#include "common/game_fixture.h"
#include "records/record_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace game_files {

constexpr int32_t PUZZLE_LENGTH = 109;
constexpr int32_t SCORE_LENGTH = 506;

using game_fixture::Puzzle;

// One puzzle as the file stores it: lines joined by spaces, the break offsets beside them.
inline std::string puzzle_bytes(const Puzzle& p) {
    std::string record(PUZZLE_LENGTH, '\0');
    std::memcpy(&record[0], &p.number, 4);
    std::string phrase;
    int16_t breaks[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < p.lines.size(); ++i) {
        if (i > 0) {
            breaks[i - 1] = static_cast<int16_t>(phrase.size()); // entry 1 is line 2's
            phrase += ' ';
        }
        phrase += p.lines[i];
    }
    std::memcpy(&record[4], phrase.data(), std::min<size_t>(phrase.size(), 75));
    std::memcpy(&record[80], p.category.data(), std::min<size_t>(p.category.size(), 20));
    std::memcpy(&record[101], breaks, sizeof breaks);
    return record;
}

// A score record: the given entries first, then empty ones (29 full stops, score 0).
inline std::string score_bytes(const std::vector<std::pair<std::string, int32_t>>& entries) {
    std::string record(SCORE_LENGTH, '\0');
    for (size_t i = 0; i < 10; ++i) {
        std::string name = i < entries.size() ? entries[i].first : std::string(29, '.');
        int32_t score = i < entries.size() ? entries[i].second : 0;
        std::memcpy(&record[i * 30], name.data(), std::min<size_t>(name.size(), 29));
        std::memcpy(&record[300 + i * 4], &score, 4);
    }
    return record;
}

inline const records::FileDefinition& puzzle_definition() {
    static const records::FileDefinition definition{
        PUZZLE_LENGTH, {{0, 4, records::KeyKind::int32}, {4, 76, records::KeyKind::text}}};
    return definition;
}

inline const records::FileDefinition& score_definition() {
    static const records::FileDefinition definition{SCORE_LENGTH,
                                                    {{0, 30, records::KeyKind::text}}};
    return definition;
}

inline void create_file(const std::string& path, const records::FileDefinition& definition,
                        const std::vector<std::string>& rows) {
    std::string error;
    ASSERT_TRUE(records::RecordStore::create(path, definition, error)) << error;
    auto store = records::RecordStore::open(path, error);
    ASSERT_TRUE(store) << error;
    for (const std::string& row : rows) {
        int64_t position = 0;
        ASSERT_TRUE(store->insert(reinterpret_cast<const unsigned char*>(row.data()), position));
    }
}

} // namespace game_files
