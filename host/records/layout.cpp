// Parsing layout files.
#include "records/layout.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace records {
namespace {

// Turns the text of a layout into a record length, named fields, keys and an optional record
// limit. parse_layout cuts off comments and hands each remaining line to parse_line, which adds to
// the layout built so far, so a line can refer only to what stands above it: "record" comes first,
// and a field comes before its key. Whether fields fit and stay apart is checked once all lines
// are in, and definition_problem has the last word. The first fault ends the parse with its reason
// in error, to which load_layout adds the path.
bool to_int(std::string_view text, int32_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12x", "+5" and an empty text are refused, as is a number
    // too large for 32 bits.
    return ec == std::errc() && end == text.data() + text.size();
}

bool plain_name(const std::string& name) {
    if (name.empty() || name.size() > 64 ||
        !(std::islower(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char c : name)
        if (!(std::islower(static_cast<unsigned char>(c)) ||
              std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

// "int16", "text(30)", "int32[10]", "text(30)[10]", "bytes(166)".
bool parse_kind(std::string_view text, Field& field, std::string& error) {
    field.count = 1;
    // The element count is cut off first, so that what remains is a plain kind: "text(30)[10]"
    // gives count 10 and leaves "text(30)".
    if (size_t open = text.find('['); open != std::string_view::npos) {
        // The closing bracket is tested before the digits are cut out: with it there, the text is
        // at least two characters longer than open, and the subtraction cannot wrap around.
        if (text.back() != ']' ||
            !to_int(text.substr(open + 1, text.size() - open - 2), field.count) ||
            field.count < 1 || field.count > 4096) {
            error = "the element count of \"" + std::string(text) + "\" is not a number in 1..4096";
            return false;
        }
        text = text.substr(0, open);
    }
    struct Fixed {
        const char* name;
        FieldKind kind;
        int32_t size;
    };
    static const Fixed fixed[] = {{"int8", FieldKind::int8, 1},
                                  {"int16", FieldKind::int16, 2},
                                  {"int32", FieldKind::int32, 4}};
    for (const Fixed& f : fixed)
        if (text == f.name) {
            field.kind = f.kind;
            field.size = f.size;
            return true;
        }
    struct Sized {
        const char* prefix;
        FieldKind kind;
    };
    static const Sized sized[] = {{"text(", FieldKind::text}, {"bytes(", FieldKind::bytes}};
    for (const Sized& s : sized) {
        std::string_view prefix = s.prefix;
        // The prefix is compared first, so back() is not reached with an empty text, which is what
        // "[3]" leaves once its count is cut off.
        if (text.substr(0, prefix.size()) != prefix || text.back() != ')') continue;
        std::string_view digits = text.substr(prefix.size(), text.size() - prefix.size() - 1);
        if (!to_int(digits, field.size) || field.size < 1 || field.size > MAX_RECORD_LENGTH) {
            error = "the size of \"" + std::string(text) + "\" is not a number in 1.." +
                    std::to_string(MAX_RECORD_LENGTH);
            return false;
        }
        field.kind = s.kind;
        return true;
    }
    error = "unknown kind \"" + std::string(text) + "\" (int8, int16, int32, text(N), bytes(N))";
    return false;
}

// The pointer points into layout.fields and holds only until a field is added.
const Field* field_named(const Layout& layout, const std::string& name) {
    for (const Field& f : layout.fields)
        if (f.name == name) return &f;
    return nullptr;
}

// "phrase" or "names[0]": an int32 or text field, or one element of an array of them.
bool parse_key(const Layout& layout, const std::string& target, KeyDefinition& key,
               std::string& error) {
    std::string name = target;
    int32_t element = 0;
    bool indexed = false;
    if (size_t open = target.find('['); open != std::string::npos) {
        name = target.substr(0, open);
        indexed = true;
        if (target.back() != ']' ||
            !to_int(std::string_view(target).substr(open + 1, target.size() - open - 2), element)) {
            error = "\"" + target + "\" is not a field or name[element]";
            return false;
        }
    }
    const Field* field = field_named(layout, name);
    if (field == nullptr) {
        error = "no field named \"" + name + "\"";
        return false;
    }
    if (field->kind != FieldKind::int32 && field->kind != FieldKind::text) {
        error = "a key is an int32 or text field; \"" + name + "\" is neither";
        return false;
    }
    // to_int takes negative numbers too, hence the lower bound. An array needs an index, while a
    // plain field may be named with or without one: "phrase[0]" is the same key as "phrase".
    if (element < 0 || element >= field->count || (field->count > 1 && !indexed)) {
        error = "\"" + target + "\" does not name one element of \"" + name + "\"";
        return false;
    }
    // For names, a text(30)[10] at offset 4, the target "names[2]" gives offset 4 + 2 * 30 = 64
    // and length 30.
    key.offset = field->offset + element * field->size;
    key.length = field->size;
    key.kind = field->kind == FieldKind::int32 ? KeyKind::int32 : KeyKind::text;
    return true;
}

bool check_fields(const Layout& layout, std::string& error) {
    // One slot for each byte of the record, holding the field that covers it. parse_layout has
    // made sure by now that the record length is at least 1.
    std::vector<const Field*> owner(static_cast<size_t>(layout.definition.record_length), nullptr);
    for (const Field& f : layout.fields) {
        // Computed in 64 bits, since an offset may be close to the largest int32_t. Four int16 at
        // 101 end at 101 + 2 * 4 = 109, which just fits a 109-byte record.
        int64_t end = f.offset + static_cast<int64_t>(f.size) * f.count;
        if (f.offset < 0 || end > layout.definition.record_length) {
            error = "field \"" + f.name + "\" does not lie inside the " +
                    std::to_string(layout.definition.record_length) + "-byte record";
            return false;
        }
        // The bounds were checked above, so at is a valid index into owner. Bytes no field covers
        // keep an empty slot; gaps are allowed.
        for (int64_t at = f.offset; at < end; ++at) {
            const Field*& slot = owner[static_cast<size_t>(at)];
            if (slot != nullptr) {
                error = "fields \"" + slot->name + "\" and \"" + f.name + "\" overlap";
                return false;
            }
            slot = &f;
        }
    }
    return true;
}

// One line of a layout; blank and comment lines have been dropped.
bool parse_line(std::istringstream& words, Layout& layout, std::string& error) {
    std::string word, extra;
    words >> word;
    if (word == "record") {
        // A length of 0 stands for "no record line yet", which is why a length below 1 is refused.
        if (layout.definition.record_length != 0) {
            error = "a second \"record\" line";
            return false;
        }
        if (!(words >> layout.definition.record_length) || layout.definition.record_length < 1 ||
            layout.definition.record_length > MAX_RECORD_LENGTH) {
            error = "\"record\" takes a length in 1.." + std::to_string(MAX_RECORD_LENGTH);
            return false;
        }
    } else if (word == "field") {
        Field field;
        std::string kind;
        if (!(words >> field.name >> kind >> field.offset)) {
            error = "\"field\" takes a name, a kind and an offset";
            return false;
        }
        if (!plain_name(field.name) || field_named(layout, field.name) != nullptr) {
            error = "field name \"" + field.name + "\" is not a new name of a-z, 0-9 and _";
            return false;
        }
        if (!parse_kind(kind, field, error)) return false;
        // The order of the field lines becomes the order of the text form's columns.
        layout.fields.push_back(field);
    } else if (word == "key") {
        int32_t number = -1;
        std::string target;
        // The number must equal the count of keys so far, which keeps a key's number and its place
        // in keys the same. After key 0 only "key 1" is accepted.
        if (!(words >> number >> target) ||
            number != static_cast<int32_t>(layout.definition.keys.size())) {
            error = "\"key\" takes the next key number (" +
                    std::to_string(layout.definition.keys.size()) + ") and a field";
            return false;
        }
        KeyDefinition key;
        if (!parse_key(layout, target, key, error)) return false;
        layout.definition.keys.push_back(key);
    } else if (word == "limit") {
        // As with the record length, 0 means that no limit line was seen, so 0 cannot be given as
        // a limit.
        if (layout.max_records != 0 || !(words >> layout.max_records) || layout.max_records < 1) {
            error = "one \"limit\" line takes the most records, 1 or more";
            return false;
        }
    } else {
        error = "unknown statement \"" + word + "\" (record, field, key, limit)";
        return false;
    }
    if (words >> extra) {
        error = "unexpected \"" + extra + "\" at the end of the line";
        return false;
    }
    return true;
}

} // namespace

bool parse_layout(std::string_view text, Layout& layout, std::string& error) {
    // Starts afresh, so that nothing of a layout parsed into the same object earlier is left.
    layout = Layout{};
    std::istringstream lines{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Without a '#', find gives npos and the whole line stays. A carriage return at the end
        // counts as white space to the word stream.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) continue;
        // Back to the start, because parse_line reads the statement word itself. seekg also clears
        // the end-of-stream mark that reading a one-word line leaves.
        words.seekg(0);
        if (first != "record" && layout.definition.record_length == 0) {
            error = "line " + std::to_string(number) + ": the layout starts with \"record\"";
            return false;
        }
        if (!parse_line(words, layout, error)) {
            error = "line " + std::to_string(number) + ": " + error;
            return false;
        }
    }
    if (layout.definition.record_length == 0) {
        error = "no \"record\" line";
        return false;
    }
    if (!check_fields(layout, error)) return false;
    // This also catches what the single lines do not check, such as more than MAX_KEYS keys.
    std::string problem = definition_problem(layout.definition);
    if (!problem.empty()) error = problem;
    return problem.empty();
}

bool load_layout(const std::filesystem::path& path, Layout& layout, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "layout " + path.string() + " cannot be opened";
        return false;
    }
    // One byte more than the limit: a read that fills it shows that the file is too large, without
    // reading the rest.
    std::string text(64 * 1024 + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > 64 * 1024) {
        error = "layout " + path.string() + " is larger than 64 KiB";
        return false;
    }
    if (parse_layout(text, layout, error)) return true;
    error = "layout " + path.string() + ": " + error;
    return false;
}

std::vector<std::string> column_names(const Layout& layout) {
    std::vector<std::string> names;
    for (const Field& f : layout.fields) {
        // An array declared with one element, as int16[1], also gets its plain name, without an
        // index.
        if (f.count == 1) {
            names.push_back(f.name);
            continue;
        }
        for (int32_t i = 0; i < f.count; ++i)
            names.push_back(f.name + "[" + std::to_string(i) + "]");
    }
    return names;
}

} // namespace records
