// Checking file definitions and deriving key values from records and search keys.
#include "records/definition.h"

#include <cstring>

namespace records {

// Checks file definitions, compares them and puts them in words, and turns the bytes of a record
// field or a search argument into the value a key is ordered by. Problems and differences come
// back as text, the empty string meaning none, so a caller tests the string rather than a flag. A
// text value ends at the first NUL or at the key's length on both routes, from a record and from a
// search text, so that a value in a record equals the same value searched for.
std::string definition_problem(const FileDefinition& definition) {
    if (definition.record_length < 1 || definition.record_length > MAX_RECORD_LENGTH)
        return "record length " + std::to_string(definition.record_length) + " is not in 1.." +
               std::to_string(MAX_RECORD_LENGTH);
    if (definition.keys.size() > static_cast<size_t>(MAX_KEYS))
        return "more than " + std::to_string(MAX_KEYS) + " keys";
    for (size_t i = 0; i < definition.keys.size(); ++i) {
        const KeyDefinition& key = definition.keys[i];
        std::string name = "key " + std::to_string(i);
        // The length is compared with what the offset leaves, so no sum of two large numbers can
        // overflow. In a 109-byte record a key at 101 may be 8 bytes long (109 - 101) but not 9.
        if (key.offset < 0 || key.length < 1 || key.length > definition.record_length - key.offset)
            return name + " (offset " + std::to_string(key.offset) + ", length " +
                   std::to_string(key.length) + ") does not lie inside the record";
        if (key.kind == KeyKind::int32 && key.length != 4)
            return name + ": an int32 key is 4 bytes";
    }
    return "";
}

std::string describe(const FileDefinition& d) {
    std::string text = std::to_string(d.record_length) + "-byte records";
    for (size_t i = 0; i < d.keys.size(); ++i)
        text += ", key " + std::to_string(i) + " " + kind_name(d.keys[i].kind) + " at " +
                std::to_string(d.keys[i].offset) + " (" + std::to_string(d.keys[i].length) + ")";
    return text;
}

bool same_definition(const FileDefinition& a, const FileDefinition& b) {
    // Defined through the difference, so that the two answers cannot disagree.
    return definition_difference(a, b).empty();
}

namespace {

std::string key_text(const KeyDefinition& key) {
    return std::string(kind_name(key.kind)) + " at offset " + std::to_string(key.offset) + " (" +
           std::to_string(key.length) + " bytes)";
}

} // namespace

std::string definition_difference(const FileDefinition& stored, const FileDefinition& wanted) {
    if (stored.record_length != wanted.record_length)
        return "records of " + std::to_string(stored.record_length) + " bytes, not " +
               std::to_string(wanted.record_length);
    // Only the keys both have are compared here; a different number of keys is reported after
    // them. Two stored keys that equal the first two of three wanted ones give "2 keys, not 3".
    for (size_t i = 0; i < stored.keys.size() && i < wanted.keys.size(); ++i) {
        const KeyDefinition& a = stored.keys[i];
        const KeyDefinition& b = wanted.keys[i];
        if (a.offset != b.offset || a.length != b.length || a.kind != b.kind)
            return "key " + std::to_string(i) + " is " + key_text(a) + ", not " + key_text(b);
    }
    if (stored.keys.size() != wanted.keys.size())
        return std::to_string(stored.keys.size()) + " keys, not " +
               std::to_string(wanted.keys.size());
    return "";
}

const char* kind_name(KeyKind kind) {
    return kind == KeyKind::int32 ? "int32" : "text";
}

// The match is exact, case included. An unknown name leaves kind as it was.
bool kind_from_name(const std::string& name, KeyKind& kind) {
    if (name == "int32")
        kind = KeyKind::int32;
    else if (name == "text")
        kind = KeyKind::text;
    else
        return false;
    return true;
}

namespace {

void text_value(const char* field, int32_t length, KeyValue& value) {
    // A text that fills its field has no NUL, so the search is bounded by the length. The bytes
    // "ab", NUL, "x" in a field of 4 give "ab".
    const void* nul = std::memchr(field, '\0', static_cast<size_t>(length));
    size_t size = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - field)
                                 : static_cast<size_t>(length);
    value.text.assign(field, size);
    // KeyValue's equality compares both members, so a number left from earlier use would make
    // equal texts differ.
    value.number = 0;
}

} // namespace

void text_key_of_record(const KeyDefinition& key, const unsigned char* record, KeyValue& value) {
    text_value(reinterpret_cast<const char*>(record + key.offset), key.length, value);
}

void key_of_search(const KeyDefinition& key, const void* search, KeyValue& value) {
    if (key.kind == KeyKind::int32) {
        int32_t number = 0;
        // Copied bytewise because search may have any alignment. The number is in the host's byte
        // order, unlike the field in a record.
        std::memcpy(&number, search, sizeof number);
        value.number = number;
        value.text.clear();
    } else {
        // A search text may be shorter than the field: strnlen never reads past its NUL.
        const char* text = static_cast<const char*>(search);
        value.text.assign(text, strnlen(text, static_cast<size_t>(key.length)));
        value.number = 0;
    }
}

} // namespace records
