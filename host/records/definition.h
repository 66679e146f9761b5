// The definition a data file carries with it: record length and keys, and key values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace records {

constexpr int32_t MAX_RECORD_LENGTH = 32767; // record lengths travel as int16_t
constexpr int MAX_KEYS = 16;

enum class KeyKind {
    int32, // 4 bytes, little-endian signed, numeric order
    text,  // NUL-padded text, byte order of the whole field, no case folding
};

struct KeyDefinition {
    int32_t offset = 0;
    int32_t length = 0; // 4 for int32
    KeyKind kind = KeyKind::int32;
};

// Keys are numbered by their place in keys (key 0 first).
struct FileDefinition {
    int32_t record_length = 0;
    std::vector<KeyDefinition> keys;
};

// What a program asks of a file it opens: the whole definition and, when not 0, the most
// records the file may hold.
struct FileExpectation {
    FileDefinition definition;
    int64_t max_records = 0;
};

// The definition in words: "109-byte records, key 0 int32 at 0 (4), ...".
std::string describe(const FileDefinition& definition);
bool same_definition(const FileDefinition& a, const FileDefinition& b);
// The first place where stored differs from wanted, in words ("" when they are the same).
std::string definition_difference(const FileDefinition& stored, const FileDefinition& wanted);

// What is wrong with the definition ("" when it is sound): length in 1..MAX_RECORD_LENGTH, at
// most MAX_KEYS keys, each inside the record, int32 keys 4 bytes long.
std::string definition_problem(const FileDefinition& definition);

const char* kind_name(KeyKind kind);
bool kind_from_name(const std::string& name, KeyKind& kind);

// A key's value as the file orders it. A text value holds the field's bytes up to the first
// NUL: comparing such values bytewise, shorter first, is the order of the NUL-padded fields.
struct KeyValue {
    int64_t number = 0;
    std::string text;
    bool operator==(const KeyValue&) const = default;
};

void text_key_of_record(const KeyDefinition& key, const unsigned char* record, KeyValue& value);

// The value of key in a record of the definition's length. Inline: a walk takes the key of
// every record it steps to.
inline void key_of_record(const KeyDefinition& key, const unsigned char* record, KeyValue& value) {
    if (key.kind != KeyKind::int32) return text_key_of_record(key, record, value);
    const unsigned char* field = record + key.offset; // little-endian, whatever the host's order
    uint32_t u = static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 |
                 static_cast<uint32_t>(field[2]) << 16 | static_cast<uint32_t>(field[3]) << 24;
    value.number = static_cast<int32_t>(u);
    value.text.clear();
}
// The value of a search key: an int32_t for an int32 key; a NUL-terminated text, cut to the
// field length, for a text key.
void key_of_search(const KeyDefinition& key, const void* search, KeyValue& value);

} // namespace records
