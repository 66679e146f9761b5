// Checking file definitions and deriving key values from records and search keys.
#include "records/definition.h"

#include <cstring>

namespace records {

std::string definition_problem(const FileDefinition& definition) {
    if (definition.record_length < 1 || definition.record_length > MAX_RECORD_LENGTH)
        return "record length " + std::to_string(definition.record_length) + " is not in 1.." +
               std::to_string(MAX_RECORD_LENGTH);
    if (definition.keys.size() > static_cast<size_t>(MAX_KEYS))
        return "more than " + std::to_string(MAX_KEYS) + " keys";
    for (size_t i = 0; i < definition.keys.size(); ++i) {
        const KeyDefinition& key = definition.keys[i];
        std::string name = "key " + std::to_string(i);
        if (key.offset < 0 || key.length < 1 || key.length > definition.record_length - key.offset)
            return name + " (offset " + std::to_string(key.offset) + ", length " +
                   std::to_string(key.length) + ") does not lie inside the record";
        if (key.kind == KeyKind::int32 && key.length != 4)
            return name + ": an int32 key is 4 bytes";
    }
    return "";
}

const char* kind_name(KeyKind kind) {
    return kind == KeyKind::int32 ? "int32" : "text";
}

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
    const void* nul = std::memchr(field, '\0', static_cast<size_t>(length));
    size_t size = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - field)
                                 : static_cast<size_t>(length);
    value.text.assign(field, size);
    value.number = 0;
}

} // namespace

void text_key_of_record(const KeyDefinition& key, const unsigned char* record, KeyValue& value) {
    text_value(reinterpret_cast<const char*>(record + key.offset), key.length, value);
}

void key_of_search(const KeyDefinition& key, const void* search, KeyValue& value) {
    if (key.kind == KeyKind::int32) {
        int32_t number = 0;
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
