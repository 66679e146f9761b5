// The data-file tool operations behind the host's "data" commands.
#include "records/data_tool.h"
#include "records/record_store.h"
#include "records/record_text.h"

#include <sqlite3.h>

#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace records {
namespace {

constexpr size_t MAX_LINE = 1024 * 1024;
constexpr size_t MAX_IMPORT_PROBLEMS = 20;
constexpr size_t MAX_CHECK_PROBLEMS = 100;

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
    if (c == std::char_traits<char>::eof()) return false;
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
    if (store == nullptr) {
        report.lines.push_back(file.string() + ": " + error);
        return nullptr;
    }
    if (layout != nullptr && !same_definition(layout->definition, store->definition())) {
        report.lines.push_back(file.string() + " holds " + describe(store->definition()) +
                               "; the layout describes " + describe(layout->definition));
        return nullptr;
    }
    return store;
}

} // namespace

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
    ToolReport report;
    auto store = open_for_tool(file, &layout, false, report);
    if (store == nullptr || !store->set_cache_kib(256 * 1024) || !store->begin()) {
        if (store != nullptr) report.lines.push_back(store->last_error());
        return report;
    }
    bool writing = !replace || store->remove_all();
    std::vector<unsigned char> record(static_cast<size_t>(layout.definition.record_length));
    std::string line, error;
    bool too_long = false;
    size_t problems = 0;
    for (int64_t number = 1; read_line(in, line, too_long); ++number) {
        if (!too_long && (line.empty() || line[0] == '#')) continue;
        bool parsed = !too_long && line_to_record(layout, line, record.data(), error);
        if (too_long) error = "longer than " + std::to_string(MAX_LINE) + " bytes";
        int64_t position = 0;
        if (parsed && writing && store->insert(record.data(), position)) {
            ++report.records;
            continue;
        }
        if (parsed) error = store->last_error();
        writing = false;
        if (++problems <= MAX_IMPORT_PROBLEMS)
            report.lines.push_back("line " + std::to_string(number) + ": " + error);
    }
    if (problems > MAX_IMPORT_PROBLEMS)
        report.lines.push_back("... and " + std::to_string(problems - MAX_IMPORT_PROBLEMS) +
                               " more problems");
    if (!writing || in.bad() || !store->commit()) {
        store->rollback();
        report.lines.push_back(file.string() + " is unchanged: nothing was imported");
        report.records = 0;
        return report;
    }
    report.ok = true;
    report.lines.push_back("imported " + std::to_string(report.records) + " records into " +
                           file.string());
    return report;
}

ToolReport export_file(const std::filesystem::path& file, const Layout& layout, std::ostream& out) {
    ToolReport report;
    auto store = open_for_tool(file, &layout, true, report);
    if (store == nullptr) return report;
    out << "# " << file.filename().string() << ": " << describe(layout.definition) << "\n#";
    for (const std::string& name : column_names(layout))
        out << ' ' << name;
    out << '\n';
    struct Context {
        const Layout& layout;
        std::ostream& out;
        ToolReport& report;
    } context{layout, out, report};
    auto visit = [](void* c, int64_t position, const unsigned char* data, int32_t size,
                    const std::vector<KeyValue>&) {
        auto& ctx = *static_cast<Context*>(c);
        if (size != ctx.layout.definition.record_length) {
            ctx.report.lines.push_back("the record at position " + std::to_string(position) +
                                       " has " + std::to_string(size) + " bytes; check the file");
            return false;
        }
        ctx.out << record_to_line(ctx.layout, data) << '\n';
        ++ctx.report.records;
        return static_cast<bool>(ctx.out);
    };
    bool scanned = store->scan(visit, &context);
    if (!scanned) report.lines.push_back(store->last_error());
    report.ok = scanned && report.lines.empty() && static_cast<bool>(out);
    if (!out) report.lines.push_back("the export could not be written");
    return report;
}

namespace {

struct Checker {
    const FileDefinition& definition;
    ToolReport& report;
    size_t problems = 0;

    void problem(const std::string& text) {
        if (++problems <= MAX_CHECK_PROBLEMS) report.lines.push_back(text);
    }

    static std::string shown(const KeyValue& value, KeyKind kind) {
        if (kind == KeyKind::int32) return std::to_string(value.number);
        std::string text = "\"";
        for (char c : value.text)
            text += c >= 0x20 && c < 0x7F ? std::string(1, c) : "?";
        return text + "\"";
    }

    bool record(int64_t position, const unsigned char* data, int32_t size,
                const std::vector<KeyValue>& stored) {
        ++report.records;
        std::string where = "the record at position " + std::to_string(position);
        if (data == nullptr || size != definition.record_length) {
            problem(where + " has " + std::to_string(size) + " bytes, not " +
                    std::to_string(definition.record_length));
            return true;
        }
        KeyValue derived;
        for (size_t i = 0; i < definition.keys.size(); ++i) {
            const KeyDefinition& key = definition.keys[i];
            key_of_record(key, data, derived);
            if (!(derived == stored[i]))
                problem(where + ": key " + std::to_string(i) + " is indexed as " +
                        shown(stored[i], key.kind) + " but the record holds " +
                        shown(derived, key.kind));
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
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        std::string line = text != nullptr ? text : "";
        if (line != "ok") checker.problem("SQLite: " + line);
    }
    if (rc != SQLITE_DONE) checker.problem(std::string("SQLite: ") + sqlite3_errmsg(db));
    sqlite3_finalize(statement);
}

void check_indexes(sqlite3* db, Checker& checker) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name = ?1",
                       -1, &statement, nullptr);
    for (size_t i = 0; i < checker.definition.keys.size(); ++i) {
        std::string name = "records_k" + std::to_string(i);
        sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) != SQLITE_ROW || sqlite3_column_int(statement, 0) != 1)
            checker.problem("the index of key " + std::to_string(i) + " is missing");
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
}

} // namespace

ToolReport check_file(const std::filesystem::path& file, const Layout* layout) {
    ToolReport report;
    auto store = open_for_tool(file, layout, true, report);
    if (store == nullptr) return report;
    Checker checker{store->definition(), report};
    check_integrity(store->handle(), checker);
    check_indexes(store->handle(), checker);
    auto visit = [](void* c, int64_t position, const unsigned char* data, int32_t size,
                    const std::vector<KeyValue>& stored) {
        return static_cast<Checker*>(c)->record(position, data, size, stored);
    };
    if (!store->scan(visit, &checker)) checker.problem(store->last_error());
    if (layout != nullptr && layout->max_records > 0 && report.records > layout->max_records)
        checker.problem(std::to_string(report.records) + " records; the layout allows at most " +
                        std::to_string(layout->max_records));
    if (checker.problems > MAX_CHECK_PROBLEMS)
        report.lines.push_back("... and " + std::to_string(checker.problems - MAX_CHECK_PROBLEMS) +
                               " more problems");
    report.ok = checker.problems == 0;
    if (report.ok)
        report.lines.push_back(file.string() + ": " + std::to_string(report.records) +
                               " records, " + describe(store->definition()) + "; no problems");
    return report;
}

namespace {

// One line of seed.list: creates the file when it is missing.
bool seed_one(const std::filesystem::path& data_dir, const std::filesystem::path& shipped_dir,
              const std::string& name, const std::string& layout_name,
              const std::string& records_name, ToolReport& report) {
    std::filesystem::path target = data_dir / name;
    std::error_code ignored;
    if (std::filesystem::exists(target, ignored)) return true;
    Layout layout;
    std::string error;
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
    std::ifstream in(shipped_dir / records_name, std::ios::binary);
    ToolReport imported = in ? import_file(target, layout, in)
                             : failure((shipped_dir / records_name).string() + " cannot be opened");
    if (!imported.ok) {
        for (const std::string& line : imported.lines)
            report.lines.push_back(records_name + ": " + line);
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
        std::istringstream words(line.substr(0, line.find('#')));
        SeedLine seed;
        std::string extra;
        if (!(words >> seed.name)) continue;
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

bool shipped_layouts(const std::filesystem::path& shipped_dir,
                     std::map<std::string, Layout>& layouts, std::string& error) {
    ToolReport report;
    std::vector<SeedLine> lines;
    if (!read_seed_list(shipped_dir, lines, report)) return true;
    if (!report.ok) {
        error = (shipped_dir / "seed.list").string() + ": " + report.lines.front();
        return false;
    }
    for (const SeedLine& seed : lines) {
        Layout layout;
        if (!load_layout(shipped_dir / seed.layout, layout, error)) return false;
        layouts[seed.name] = layout;
    }
    return true;
}

} // namespace records
