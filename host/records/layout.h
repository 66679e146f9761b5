// Layouts: a data file's fields by name, and its keys, as a sysop's text file describes them.
//
//     record 109                      # record length in bytes
//     field number   int32       0    # name, kind, offset
//     field phrase   text(76)    4
//     field breaks   int16[4]    101  # an array: four int16 one after the other
//     key 0 number                    # keys in order 0, 1, ...; an int32 or text field,
//     key 1 phrase                    # or one element of an array field (names[0])
//     limit 1                         # optional: the most records the file may hold
//
// Kinds: int8, int16, int32 (little-endian, signed), text(N) (NUL-padded, at most N-1 bytes),
// bytes(N) (raw). Fields lie inside the record and do not overlap.
#pragma once
#include "records/definition.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace records {

enum class FieldKind { int8, int16, int32, text, bytes };

struct Field {
    std::string name;
    FieldKind kind = FieldKind::int32;
    int32_t offset = 0;
    int32_t size = 0;  // bytes of one element
    int32_t count = 1; // elements (1 for a plain field)
};

struct Layout {
    FileDefinition definition; // record length and keys
    std::vector<Field> fields; // in the order of the text form's columns
    int64_t max_records = 0;   // 0: any number
};

// Parses a layout; false with "line N: reason" in error.
bool parse_layout(std::string_view text, Layout& layout, std::string& error);
// Reads and parses a layout file (at most 64 KiB); error names the file.
bool load_layout(const std::filesystem::path& path, Layout& layout, std::string& error);

// The text-form column names: the field's name, or name[i] for each element of an array.
std::vector<std::string> column_names(const Layout& layout);

} // namespace records
