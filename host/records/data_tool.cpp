// The data-file tool operations behind the host's "data" commands.
#include "records/data_tool.h"
#include "records/record_store.h"
#include "records/record_text.h"

#include <sqlite3.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <unordered_map>

namespace records {
namespace {

// Bounds what one input line can take in memory. read_line keeps the first 1048576 bytes and flags
// the line, and the callers report it as a problem instead of using the cut text.
constexpr size_t MAX_LINE = 1024 * 1024;
// Limits the problems listed by a plain import; a pack import lists every one.
constexpr size_t MAX_IMPORT_PROBLEMS = 20;
// Limits the lines only: Checker goes on counting beyond it, so the file still fails and the rest
// shows up as a number.
constexpr size_t MAX_CHECK_PROBLEMS = 100;
constexpr const char* NOT_A_PACK_LAYOUT =
    "a pack needs the puzzle file's layout (number, phrase, category, line_breaks[4])";

// Leaves ok as a new report has it, which the callers take as failed; success has to be set
// explicitly.
ToolReport failure(std::string line) {
    ToolReport report;
    report.lines.push_back(std::move(line));
    return report;
}

// Reads one line of at most MAX_LINE bytes without its line end (LF or CR LF). False at the
// end of input; too_long when the line was longer (its rest is skipped).
bool read_line(std::istream& in, std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    std::streambuf* buffer = in.rdbuf();
    int c = buffer->sbumpc();
    // The end counts only when no byte came before it, so a last line without LF is still
    // returned: "a\nb" gives two lines, and "a\n" gives one.
    if (c == std::char_traits<char>::eof()) return false;
    // Goes on reading to the LF even when the line is already too long; otherwise the next call
    // would start in the middle of this line and line numbers would drift.
    for (; c != std::char_traits<char>::eof() && c != '\n'; c = buffer->sbumpc()) {
        if (line.size() < MAX_LINE)
            line += static_cast<char>(c);
        else
            too_long = true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Opens the file for a tool; NULL with the report's line set when it cannot be used with the
// layout (layout NULL: any definition).
std::unique_ptr<RecordStore> open_for_tool(const std::filesystem::path& file, const Layout* layout,
                                           bool read_only, ToolReport& report) {
    std::string error;
    auto store = RecordStore::open(file.string(), error, read_only);
    // The error from open is the only explanation the caller gets, so it goes into the report
    // under the file's name before the NULL.
    if (store == nullptr) {
        report.lines.push_back(file.string() + ": " + error);
        return nullptr;
    }
    // Records are read and written at the layout's offsets, so a file with another definition is
    // turned away here, before its bytes can be taken for the wrong fields.
    if (layout != nullptr && !same_definition(layout->definition, store->definition())) {
        report.lines.push_back(file.string() + " holds " + describe(store->definition()) +
                               "; the layout describes " + describe(layout->definition));
        return nullptr;
    }
    return store;
}

// The number of records, for a progress line's share of the work (0 when it cannot be counted).
int64_t record_count(RecordStore& store) {
    sqlite3_stmt* statement = nullptr;
    int64_t count = 0;
    if (sqlite3_prepare_v2(store.handle(), "SELECT count(*) FROM records", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    // Reached on failure as well: SQLite accepts a NULL statement here, and count is then still 0.
    sqlite3_finalize(statement);
    return count;
}

// Where a pack's columns lie in a record; found false when the layout is not a puzzle file's.
struct PackFields {
    // These point into the fields of the layout given to the constructor, so that layout must
    // outlive this object and its field list must not change meanwhile.
    const Field* number = nullptr;
    const Field* phrase = nullptr;
    const Field* category = nullptr;
    const Field* breaks = nullptr;

    explicit PackFields(const Layout& layout) {
        // A name alone is not enough: kind and count must match too, because get_int32 reads
        // exactly four bytes and fill writes PACK_LINES breaks. A field that differs leaves its
        // pointer NULL, which found() reports.
        for (const Field& field : layout.fields) {
            if (field.name == "number" && field.kind == FieldKind::int32 && field.count == 1)
                number = &field;
            if (field.name == "phrase" && field.kind == FieldKind::text && field.count == 1)
                phrase = &field;
            if (field.name == "category" && field.kind == FieldKind::text && field.count == 1)
                category = &field;
            if (field.name == "line_breaks" && field.kind == FieldKind::int16 &&
                field.count == static_cast<int32_t>(PACK_LINES))
                breaks = &field;
        }
    }
    // Must be true before fill is called or one of the pointers is followed; import_file and
    // export_file test it before they open the data file.
    bool found() const {
        return number != nullptr && phrase != nullptr && category != nullptr && breaks != nullptr;
    }

    // Stops at the first NUL or at the field's end, so a text that fills its field without a NUL
    // does not run on into the next field.
    static std::string text(const Field& field, const unsigned char* record) {
        auto start = reinterpret_cast<const char*>(record + field.offset);
        return std::string(start, strnlen(start, static_cast<size_t>(field.size)));
    }
    // Stores the value low byte first whatever the machine's own order: 300 in a four-byte field
    // becomes 2C 01 00 00. field.size is the size of one element, so element 2 of an int16 array
    // starts 4 bytes after the field's offset.
    static void put_int(const Field& field, int index, int64_t value, unsigned char* record) {
        for (int32_t byte = 0; byte < field.size; ++byte)
            record[field.offset + index * field.size + byte] =
                static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * byte));
    }
    // The reverse of put_int for a four-byte field: the bytes are joined unsigned, low byte first,
    // and only the result is made signed.
    static int32_t get_int32(const Field& field, const unsigned char* record) {
        uint32_t value = 0;
        for (int byte = 0; byte < 4; ++byte)
            value |= static_cast<uint32_t>(record[field.offset + byte]) << (8 * byte);
        return static_cast<int32_t>(value);
    }

    // False when a text does not fit its field (a layout with smaller fields than the board's).
    bool fill(const PackPuzzle& puzzle, int32_t number_value, unsigned char* record,
              size_t length) const {
        // Uses >= to keep a byte for the NUL: a field of 31 bytes takes at most 30 characters. The
        // test comes before the first write, so a refused puzzle leaves the record as it was.
        if (puzzle.phrase.size() >= static_cast<size_t>(phrase->size) ||
            puzzle.category.size() >= static_cast<size_t>(category->size))
            return false;
        // Clearing the record first ends both texts with a NUL, as the copies below bring none,
        // and removes what the previous line left in the buffer that import_file reuses.
        std::memset(record, 0, length);
        put_int(*number, 0, number_value, record);
        std::memcpy(record + phrase->offset, puzzle.phrase.data(), puzzle.phrase.size());
        std::memcpy(record + category->offset, puzzle.category.data(), puzzle.category.size());
        for (int i = 0; i < static_cast<int>(PACK_LINES); ++i)
            put_int(*breaks, i, puzzle.breaks[i], record);
        return true;
    }
};

// True for A to Z with spaces inside but not at either end. With spaces_anywhere false, two spaces
// in a row are refused as well: "A  B" passes as a category and fails as a phrase. An empty text
// is false.
bool capitals(const std::string& text, bool spaces_anywhere) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Looking at text[i - 1] is within bounds because a space at index 0 was refused above.
        if (c == ' ' && (spaces_anywhere || text[i - 1] != ' ')) continue;
        if (c < 'A' || c > 'Z') return false;
    }
    return true;
}

} // namespace

// Fills each line with as many words as fit in PACK_LINE, counting the space between them. It sets
// no limit on the number of lines and gives a word longer than PACK_LINE a line of its own;
// read_pack_line tests for both afterwards. An empty phrase gives one empty line.
std::vector<std::string> wrap_phrase(const std::string& phrase) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= phrase.size()) {
        size_t end = phrase.find(' ', start);
        if (end == std::string::npos) end = phrase.size();
        std::string word = phrase.substr(start, end - start);
        if (!lines.empty() && lines.back().size() + 1 + word.size() <= PACK_LINE)
            lines.back() += " " + word;
        else
            lines.push_back(word);
        // Steps over the space, which belongs to neither line when the phrase is broken there;
        // read_pack_line counts on this when it works out the breaks.
        start = end + 1;
    }
    return lines;
}

// Returns an empty string when the line is good, otherwise the problem in words. The puzzle may be
// partly filled after a problem, so it is to be used only after an empty answer.
std::string read_pack_line(const std::string& line, PackPuzzle& puzzle) {
    // The caller passes the same puzzle for each line; without this reset, breaks of a longer
    // phrase would stay behind in a shorter one.
    puzzle = PackPuzzle{};
    size_t tab = line.find('\t');
    if (tab == std::string::npos) return "no TAB between the category and the phrase";
    // A second TAB is refused here, so neither half can hold one when the bytes are examined
    // below.
    if (line.find('\t', tab + 1) != std::string::npos)
        return "more than one TAB (category, one TAB, the phrase)";
    puzzle.category = line.substr(0, tab);
    puzzle.phrase = line.substr(tab + 1);
    for (const std::string* text : {&puzzle.category, &puzzle.phrase})
        for (char c : *text) {
            auto byte = static_cast<unsigned char>(c);
            // Runs before the test for capitals so that an invisible byte is named by its value,
            // such as 0x07, rather than reported as a wrong letter. Other bytes from 0x80 up pass
            // here and are refused by capitals.
            if (byte < 0x20 || byte == 0x7F || byte == 0xFF) {
                char shown[8];
                std::snprintf(shown, sizeof shown, "0x%02X", byte);
                return std::string(text == &puzzle.phrase ? "the phrase" : "the category") +
                       " holds the control byte " + shown;
            }
        }
    if (puzzle.category.empty()) return "the category is empty";
    if (!capitals(puzzle.category, true) || puzzle.category.size() > PACK_CATEGORY)
        return "the category is not capitals and spaces, at most " + std::to_string(PACK_CATEGORY) +
               " characters";
    if (puzzle.phrase.empty()) return "the phrase is empty";
    if (!capitals(puzzle.phrase, false))
        return "the phrase is not capitals and single spaces (no blank at either end)";
    std::vector<std::string> lines = wrap_phrase(puzzle.phrase);
    size_t longest = 0;
    for (const std::string& text : lines)
        longest = std::max(longest, text.size());
    // The longest line matters as well as their number: a single word longer than PACK_LINE gives
    // few lines, but one that is too wide.
    if (lines.size() > PACK_LINES || longest > PACK_LINE)
        return "the phrase does not fit " + std::to_string(PACK_LINES) + " lines of " +
               std::to_string(PACK_LINE) + " characters";
    // Each break is the index in the phrase of the space where a line ends. Lines of 5, 2 and 3
    // characters give breaks 5 and 8: the first space is at 5, the second line takes 6 and 7, and
    // the next space is at 8. The last line has no break, so a phrase on one line sets none.
    size_t at = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        at += lines[i].size();
        puzzle.breaks[i] = static_cast<int16_t>(at);
        ++at;
    }
    return "";
}

// Hands only the layout's definition to the store, not its field names and kinds, which is why
// import and export need the layout again.
ToolReport create_file(const std::filesystem::path& file, const Layout& layout) {
    std::string error;
    if (!RecordStore::create(file.string(), layout.definition, error)) return failure(error);
    ToolReport report;
    report.ok = true;
    report.lines.push_back("created " + file.string() + ": " + describe(layout.definition));
    return report;
}

ToolReport import_file(const std::filesystem::path& file, const Layout& layout, std::istream& in,
                       bool replace) {
    ToolOptions options;
    options.replace = replace;
    return import_file(file, layout, in, options);
}

namespace {

// The pack's view of the file: its highest number and its phrases, by the first pack line
// that holds each (0: the file).
struct PackState {
    // Starting from 0 gives the first puzzle in an empty or replaced file the number 1.
    int32_t last_number = 0;
    std::unordered_map<std::string, int64_t> phrases;
};

// Gathers what a pack being added must not clash with. It runs inside import_file's transaction,
// before the first insert, so it sees the file's own records and none of the pack's. False means
// that the scan failed.
bool read_pack_state(RecordStore& store, const PackFields& fields, PackState& state) {
    struct Context {
        const PackFields& fields;
        PackState& state;
        int32_t length;
    } context{fields, state, store.definition().record_length};
    // The lambda captures nothing, so what it needs travels through the void pointer to the
    // Context.
    auto visit = [](void* c, int64_t, const unsigned char* data, int32_t size,
                    const std::vector<KeyValue>&) {
        auto& ctx = *static_cast<Context*>(c);
        // A record of another size is passed over because the field offsets could lie outside it;
        // it does not stop the import.
        if (data == nullptr || size != ctx.length) return true; // data check reports it
        ctx.state.last_number =
            std::max(ctx.state.last_number, PackFields::get_int32(*ctx.fields.number, data));
        // Line numbers start at 1, so 0 can mark a phrase from the file. A phrase the file holds
        // twice is simply kept once.
        ctx.state.phrases.emplace(PackFields::text(*ctx.fields.phrase, data), 0);
        return true;
    };
    return store.scan(visit, &context);
}

} // namespace

// Imports everything or nothing: the whole input goes into one transaction, and one bad line leads
// to a rollback. After the first problem nothing more is inserted, but the remaining lines are
// still parsed so that one run shows the other problems too.
ToolReport import_file(const std::filesystem::path& file, const Layout& layout, std::istream& in,
                       const ToolOptions& options) {
    ToolReport report;
    PackFields fields(layout);
    if (options.pack && !fields.found()) return failure(NOT_A_PACK_LAYOUT);
    auto store = open_for_tool(file, &layout, false, report);
    // The order matters: each step is tried only if the one before it worked, and last_error is
    // asked only when there is a store.
    if (store == nullptr || !store->set_cache_kib(256 * 1024) || !store->begin()) {
        if (store != nullptr) report.lines.push_back(store->last_error());
        return report;
    }
    // The old records are removed inside the transaction, so a failed import or a dry run brings
    // them back with the rollback.
    bool writing = !options.replace || store->remove_all();
    PackState pack;
    // Skipped when replacing: the old phrases and numbers are going away, so the pack may repeat
    // them and is numbered from 1.
    if (writing && options.pack && !options.replace && !read_pack_state(*store, fields, pack)) {
        report.lines.push_back(store->last_error());
        writing = false;
    }
    const std::string where = options.source.empty() ? "" : options.source + " ";
    // SIZE_MAX in effect means no limit, so the "more problems" line does not appear for a pack.
    const size_t most = options.pack ? SIZE_MAX : MAX_IMPORT_PROBLEMS;
    if (options.progress != nullptr) options.progress->set_total(options.total_bytes);
    std::vector<unsigned char> record(static_cast<size_t>(layout.definition.record_length));
    std::string line, error;
    bool too_long = false;
    size_t problems = 0;
    int64_t bytes = 0, seen = 0;
    PackPuzzle puzzle;
    // Counts every line, blank lines and comments included, so the number in a message is the
    // line's place in the input.
    for (int64_t number = 1; read_line(in, line, too_long); ++number) {
        // The extra 1 stands for the LF that read_line took off. The sum serves progress only.
        bytes += static_cast<int64_t>(line.size()) + 1;
        if (options.progress != nullptr && (++seen & 255) == 0)
            options.progress->update(report.records, bytes);
        // A line that is too long is not skipped even when it starts with #, so it becomes a
        // problem below.
        if (!too_long && (line.empty() || line[0] == '#')) continue;
        bool parsed = false;
        if (too_long) {
            error = "longer than " + std::to_string(MAX_LINE) + " bytes";
        } else if (!options.pack) {
            parsed = line_to_record(layout, line, record.data(), error);
        } else if (error = read_pack_line(line, puzzle); error.empty()) {
            auto [earlier, fresh] = pack.phrases.emplace(puzzle.phrase, number);
            if (!fresh)
                error = earlier->second == 0
                            ? "the file already holds the phrase"
                            : "the phrase is on line " + std::to_string(earlier->second) + " too";
            else if (pack.last_number == INT32_MAX)
                error = "no puzzle number is left";
            else if (!fields.fill(puzzle, pack.last_number + 1, record.data(), record.size()))
                error = "the phrase or the category does not fit the layout's field";
            else
                parsed = true;
            // Only a line that made a record uses up a number, so refused lines leave no gaps.
            if (parsed) ++pack.last_number;
        }
        int64_t position = 0;
        if (parsed && writing && store->insert(record.data(), position)) {
            ++report.records;
            continue;
        }
        // A good line after an earlier problem: there is nothing to report and nothing to write.
        if (parsed && !writing) continue;
        // A parsed line gets this far only when the insert failed, so the reason comes from the
        // store. In the other cases error already holds the parser's words.
        if (parsed) error = store->last_error();
        writing = false;
        if (++problems <= most)
            report.lines.push_back(where + "line " + std::to_string(number) + ": " + error);
    }
    if (options.progress != nullptr) {
        options.progress->update(report.records, bytes);
        options.progress->finish();
    }
    if (problems > most)
        report.lines.push_back("... and " + std::to_string(problems - most) + " more problems");
    // Commit stands last, so it is tried only when there was no problem and this is no dry run.
    // Every other way out, a failed commit included, goes through the rollback.
    if (!writing || in.bad() || options.dry_run || !store->commit()) {
        store->rollback();
        // A dry run has really inserted each record before the rollback, so a record the store
        // refuses shows up just as in a real import. The count is kept here to say what would have
        // been imported.
        if (writing && !in.bad() && options.dry_run) {
            report.ok = true;
            report.lines.push_back(
                "dry run: " + std::to_string(report.records) + " records would be imported into " +
                file.string() + "; it is unchanged" +
                (options.progress != nullptr ? " (" + options.progress->summary() + ")" : ""));
            return report;
        }
        report.lines.push_back(file.string() + " is unchanged: nothing was imported");
        // The inserts were undone, so the count must not claim them; seed_one adds this number to
        // its own total.
        report.records = 0;
        return report;
    }
    report.ok = true;
    report.lines.push_back("imported " + std::to_string(report.records) + " records into " +
                           file.string() +
                           (options.progress != nullptr ? ": " + options.progress->summary() : ""));
    return report;
}

// Opens the file read-only and writes one line for each record, in a form import_file reads back.
ToolReport export_file(const std::filesystem::path& file, const Layout& layout, std::ostream& out,
                       const ToolOptions& options) {
    ToolReport report;
    PackFields fields(layout);
    if (options.pack && !fields.found()) return failure(NOT_A_PACK_LAYOUT);
    auto store = open_for_tool(file, &layout, true, report);
    if (store == nullptr) return report;
    if (options.progress != nullptr) options.progress->set_total(record_count(*store));
    if (options.pack) {
        // Starts with # so that an import skips it. A pack line leaves out the number and the line
        // breaks, since an import works both out again.
        out << "# " << file.filename().string()
            << " as a puzzle pack: one puzzle a line, its category, a TAB, its phrase\n";
    } else {
        out << "# " << file.filename().string() << ": " << describe(layout.definition) << "\n#";
        for (const std::string& name : column_names(layout))
            out << ' ' << name;
        out << '\n';
    }
    struct Context {
        const Layout& layout;
        // NULL selects the plain export with all columns; otherwise these fields pick out the
        // category and the phrase.
        const PackFields* fields;
        std::ostream& out;
        ToolReport& report;
        Progress* progress;
    } context{layout, options.pack ? &fields : nullptr, out, report, options.progress};
    auto visit = [](void* c, int64_t position, const unsigned char* data, int32_t size,
                    const std::vector<KeyValue>&) {
        auto& ctx = *static_cast<Context*>(c);
        // Offsets cannot be relied on in a record of another length, so the export stops here. The
        // line added to the report is also what makes the result fail below.
        if (size != ctx.layout.definition.record_length) {
            ctx.report.lines.push_back("the record at position " + std::to_string(position) +
                                       " has " + std::to_string(size) + " bytes; check the file");
            return false;
        }
        if (ctx.fields != nullptr)
            ctx.out << PackFields::text(*ctx.fields->category, data) << '\t'
                    << PackFields::text(*ctx.fields->phrase, data) << '\n';
        else
            ctx.out << record_to_line(ctx.layout, data) << '\n';
        ++ctx.report.records;
        if (ctx.progress != nullptr && (ctx.report.records & 255) == 0)
            ctx.progress->update(ctx.report.records, ctx.report.records);
        // Ends the scan once the output stream has failed, instead of reading the rest of the file
        // for nothing.
        return static_cast<bool>(ctx.out);
    };
    bool scanned = store->scan(visit, &context);
    if (options.progress != nullptr) {
        options.progress->update(report.records, report.records);
        options.progress->finish();
    }
    if (!scanned) report.lines.push_back(store->last_error());
    // Worked out before the closing line is added: at this point a line in the report can only be
    // a problem.
    report.ok = scanned && report.lines.empty() && static_cast<bool>(out);
    if (!out) report.lines.push_back("the export could not be written");
    if (report.ok)
        report.lines.push_back(
            "exported " + std::to_string(report.records) + " records from " + file.string() +
            (options.progress != nullptr ? ": " + options.progress->summary() : ""));
    return report;
}

namespace {

// Gathers the findings of the SQLite checks and of the record scan in one count. It holds
// references, so the store that owns the definition and the report must outlive it.
struct Checker {
    const FileDefinition& definition;
    ToolReport& report;
    Progress* progress = nullptr;
    size_t problems = 0;

    void problem(const std::string& text) {
        if (++problems <= MAX_CHECK_PROBLEMS) report.lines.push_back(text);
    }

    // Puts a key into a message: numbers as they are, text in quotes with each byte outside
    // printable ASCII shown as ?, so that damaged data cannot upset the output.
    static std::string shown(const KeyValue& value, KeyKind kind) {
        if (kind == KeyKind::int32) return std::to_string(value.number);
        std::string text = "\"";
        for (char c : value.text)
            text += c >= 0x20 && c < 0x7F ? std::string(1, c) : "?";
        return text + "\"";
    }

    // Returns true even after a problem, so that the scan goes on and one damaged record does not
    // hide the next.
    bool record(int64_t position, const unsigned char* data, int32_t size,
                const std::vector<KeyValue>& stored) {
        ++report.records;
        if (progress != nullptr && (report.records & 255) == 0)
            progress->update(report.records, report.records);
        std::string where = "the record at position " + std::to_string(position);
        // Keys are taken from fixed places in the record, so with missing data or another length
        // the comparison below is left out.
        if (data == nullptr || size != definition.record_length) {
            problem(where + " has " + std::to_string(size) + " bytes, not " +
                    std::to_string(definition.record_length));
            return true;
        }
        KeyValue derived;
        // stored must hold the indexed values in the order of definition.keys, as the two are
        // matched by position. A difference means that a lookup by this key would work with a
        // value the record does not hold.
        for (size_t i = 0; i < definition.keys.size(); ++i) {
            const KeyDefinition& key = definition.keys[i];
            key_of_record(key, data, derived);
            if (!(derived == stored[i]))
                problem(where + ": key " + std::to_string(i) + " is indexed as " +
                        shown(stored[i], key.kind) + " but the record holds " +
                        shown(derived, key.kind));
            // A text as long as the whole key field means no NUL was found within it.
            if (key.kind == KeyKind::text &&
                static_cast<int32_t>(derived.text.size()) == key.length)
                problem(where + ": the text of key " + std::to_string(i) + " has no NUL");
        }
        return true;
    }
};

void check_integrity(sqlite3* db, Checker& checker) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK) {
        checker.problem(std::string("the integrity check cannot run: ") + sqlite3_errmsg(db));
        return;
    }
    int rc = SQLITE_ROW;
    // SQLite answers with the single row "ok" for a sound database, otherwise with a row for each
    // finding, so every row has to be read.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        std::string line = text != nullptr ? text : "";
        if (line != "ok") checker.problem("SQLite: " + line);
    }
    // Any other end means the check itself broke off, which counts as a problem too. The message
    // is fetched before the statement is finalized.
    if (rc != SQLITE_DONE) checker.problem(std::string("SQLite: ") + sqlite3_errmsg(db));
    sqlite3_finalize(statement);
}

// Needed beside the integrity check, which compares the indexes that exist and does not miss one
// that is absent. The index for key 0 is expected under the name records_k0, and so on.
void check_indexes(sqlite3* db, Checker& checker) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = ?1",
                       -1, &statement, nullptr);
    for (size_t i = 0; i < checker.definition.keys.size(); ++i) {
        std::string name = "records_k" + std::to_string(i);
        sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) != SQLITE_ROW || sqlite3_column_int(statement, 0) != 1)
            checker.problem("the index of key " + std::to_string(i) + " is missing");
        // The statement is used again for the next key, and SQLite refuses a new binding until it
        // has been reset.
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
}

} // namespace

// Opens the file read-only and reports without repairing. With a NULL layout the file's own
// definition is the measure and no limit on the number of records applies.
ToolReport check_file(const std::filesystem::path& file, const Layout* layout, Progress* progress) {
    ToolReport report;
    auto store = open_for_tool(file, layout, true, report);
    if (store == nullptr) return report;
    if (progress != nullptr) progress->set_total(record_count(*store));
    Checker checker{store->definition(), report, progress};
    check_integrity(store->handle(), checker);
    check_indexes(store->handle(), checker);
    auto visit = [](void* c, int64_t position, const unsigned char* data, int32_t size,
                    const std::vector<KeyValue>& stored) {
        return static_cast<Checker*>(c)->record(position, data, size, stored);
    };
    // A scan that breaks off is a problem in itself; otherwise a file read only in part could
    // pass.
    if (!store->scan(visit, &checker)) checker.problem(store->last_error());
    if (progress != nullptr) {
        progress->update(report.records, report.records);
        progress->finish();
    }
    // A max_records of 0 or less sets no limit; with 500, the 501st record makes the check fail.
    if (layout != nullptr && layout->max_records > 0 && report.records > layout->max_records)
        checker.problem(std::to_string(report.records) + " records; the layout allows at most " +
                        std::to_string(layout->max_records));
    if (checker.problems > MAX_CHECK_PROBLEMS)
        report.lines.push_back("... and " + std::to_string(checker.problems - MAX_CHECK_PROBLEMS) +
                               " more problems");
    // Goes by the count of problems, not by the lines, because the list is cut short at its limit.
    report.ok = checker.problems == 0;
    if (report.ok)
        report.lines.push_back(file.string() + ": " + std::to_string(report.records) +
                               " records, " + describe(store->definition()) + "; no problems" +
                               (progress != nullptr ? " (" + progress->summary() + ")" : ""));
    return report;
}

namespace {

// One line of seed.list: creates the file when it is missing.
bool seed_one(const std::filesystem::path& data_dir, const std::filesystem::path& shipped_dir,
              const std::string& name, const std::string& layout_name,
              const std::string& records_name, ToolReport& report) {
    std::filesystem::path target = data_dir / name;
    std::error_code ignored;
    // A file that is already there counts as done and is not opened, so running the seeding again
    // leaves the board's data alone.
    if (std::filesystem::exists(target, ignored)) return true;
    Layout layout;
    std::string error;
    // The layout is loaded before anything is created, so a bad one leaves no file behind.
    if (!load_layout(shipped_dir / layout_name, layout, error)) {
        report.lines.push_back(error);
        return false;
    }
    ToolReport created = create_file(target, layout);
    if (!created.ok) {
        report.lines.insert(report.lines.end(), created.lines.begin(), created.lines.end());
        return false;
    }
    if (records_name.empty() || records_name == "-") {
        report.lines.push_back("created " + name + " empty");
        return true;
    }
    // Opened as binary so that the bytes arrive unchanged; read_line deals with CR LF itself.
    std::ifstream in(shipped_dir / records_name, std::ios::binary);
    ToolReport imported = in ? import_file(target, layout, in)
                             : failure((shipped_dir / records_name).string() + " cannot be opened");
    if (!imported.ok) {
        for (const std::string& line : imported.lines)
            report.lines.push_back(records_name + ": " + line);
        // Takes away the new file with SQLite's -wal and -shm companions. If the empty file
        // stayed, the next run would find it, take it as done and never load its records. A
        // companion that does not exist is no error.
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(target.string() + suffix, ignored);
        return false;
    }
    report.records += imported.records;
    report.lines.push_back("created " + name + " with " + std::to_string(imported.records) +
                           " records from " + records_name);
    return true;
}

} // namespace

namespace {

// records stays empty when the line names only a file and a layout; seed_one then creates the file
// without records.
struct SeedLine {
    std::string name, layout, records;
};

// The lines of shipped_dir/seed.list; one that does not parse is reported and left out. False
// when the list cannot be opened.
bool read_seed_list(const std::filesystem::path& shipped_dir, std::vector<SeedLine>& lines,
                    ToolReport& report) {
    std::ifstream list(shipped_dir / "seed.list");
    if (!list) return false;
    report.ok = true;
    std::string line;
    bool too_long = false;
    for (int number = 1; read_line(list, line, too_long); ++number) {
        // Cuts a comment off anywhere in the line; without a # the whole line is taken.
        std::istringstream words(line.substr(0, line.find('#')));
        SeedLine seed;
        std::string extra;
        if (!(words >> seed.name)) continue;
        // The third word may be missing but a fourth may not: "a b" and "a b c" are accepted,
        // while "a" and "a b c d" are reported.
        if (too_long || !(words >> seed.layout) || (words >> seed.records && words >> extra)) {
            report.lines.push_back("seed.list line " + std::to_string(number) +
                                   ": expected FILE LAYOUT [RECORDS]");
            report.ok = false;
            continue;
        }
        lines.push_back(seed);
    }
    return true;
}

} // namespace

// One failure does not stop the rest: lines that parsed are still seeded and files already created
// stay, while ok turns false for the whole run.
ToolReport seed_files(const std::filesystem::path& data_dir,
                      const std::filesystem::path& shipped_dir) {
    ToolReport report;
    std::vector<SeedLine> lines;
    if (!read_seed_list(shipped_dir, lines, report))
        return failure((shipped_dir / "seed.list").string() + " cannot be opened");
    for (const SeedLine& seed : lines)
        if (!seed_one(data_dir, shipped_dir, seed.name, seed.layout, seed.records, report))
            report.ok = false;
    return report;
}

// Stricter than seed_files: the first bad line or layout ends it with false and a reason in error.
// layouts may then already hold some entries.
bool shipped_layouts(const std::filesystem::path& shipped_dir,
                     std::map<std::string, Layout>& layouts, std::string& error) {
    ToolReport report;
    std::vector<SeedLine> lines;
    // No list means no shipped layouts, which is a success here, while seed_files treats it as a
    // failure.
    if (!read_seed_list(shipped_dir, lines, report)) return true;
    if (!report.ok) {
        // front() has a line to return because read_seed_list adds one each time it sets ok to
        // false.
        error = (shipped_dir / "seed.list").string() + ": " + report.lines.front();
        return false;
    }
    for (const SeedLine& seed : lines) {
        Layout layout;
        if (!load_layout(shipped_dir / seed.layout, layout, error)) return false;
        // A name that is listed twice ends up with the later layout.
        layouts[seed.name] = layout;
    }
    return true;
}

} // namespace records
