// The data-file tool: creating, importing, exporting, checking and seeding data files.
//
// The host's command line calls these; none of them knows what the records mean. A layout
// (layout.h) gives a file its record length, keys and named fields; the text form of the
// records is that of record_text.h, one record per line, '#' lines and empty lines ignored.
#pragma once
#include "records/layout.h"
#include "records/progress.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace records {

// What a tool operation did: ok, the records it wrote or read, and lines for the sysop
// (problems, or what was done).
struct ToolReport {
    bool ok = false;
    int64_t records = 0;
    std::vector<std::string> lines;
};

// How an import or export goes. A pack is the form a sysop writes by hand for a puzzle file:
// one puzzle a line, its category, a TAB and its phrase; the numbers and line breaks are worked
// out on import. Progress, when given, is told of every record.
struct ToolOptions {
    bool replace = false;    // import: drop the file's records first
    bool dry_run = false;    // import: check everything, then leave the file as it was
    bool pack = false;       // the text is a pack, not the text form
    std::string source;      // the text's name for problems ("" : none)
    int64_t total_bytes = 0; // import: the text's size for the progress (0: unknown)
    Progress* progress = nullptr;
};

// The board's rows: a phrase is wrapped greedily into at most PACK_LINES lines of PACK_LINE.
constexpr size_t PACK_LINE = 18, PACK_LINES = 4, PACK_CATEGORY = 20;

// A pack line made into a puzzle; breaks hold the offsets of the spaces that start lines 2..4.
struct PackPuzzle {
    std::string category, phrase;
    int16_t breaks[PACK_LINES] = {}; // as the record keeps them: the last is always 0
};

// The phrase's lines under the wrap rule (words longer than a line stay whole).
std::vector<std::string> wrap_phrase(const std::string& phrase);

// Reads one pack line (no line end); "" when it fits, else the rule it breaks.
std::string read_pack_line(const std::string& line, PackPuzzle& puzzle);

// Creates an empty data file with the layout's definition; fails when the file exists.
ToolReport create_file(const std::filesystem::path& file, const Layout& layout);

// Adds the records of the text form to the file (replace: its records are dropped first) as
// one transaction: a line that does not parse leaves the file as it was. The layout must
// match the file's definition. Up to 20 problems are listed, each with its line number.
ToolReport import_file(const std::filesystem::path& file, const Layout& layout, std::istream& in,
                       bool replace = false);
// The same with options. A pack's puzzles are numbered after the file's highest number (from 1
// with replace); every pack line that does not fit is listed, and a phrase the pack or the file
// already holds is one of them.
ToolReport import_file(const std::filesystem::path& file, const Layout& layout, std::istream& in,
                       const ToolOptions& options);

// Writes every record in position order in the text form, after a '#' header naming the
// columns. The layout must match the file's definition.
ToolReport export_file(const std::filesystem::path& file, const Layout& layout, std::ostream& out,
                       const ToolOptions& options = {});

// Verifies SQLite's integrity, the definition, every record's length, that each key column
// agrees with its record and that every key's index is there; with a layout also that the file
// has the layout's definition and no more records than its limit. ok when no problem is found;
// at most 100 problems are listed.
ToolReport check_file(const std::filesystem::path& file, const Layout* layout = nullptr,
                      Progress* progress = nullptr);

// Creates the shipped data files that are missing from data_dir, as listed in
// shipped_dir/seed.list: lines of "FILE LAYOUT [RECORDS]" (RECORDS "-" or absent: the file
// starts empty). Files that exist are left as they are. A file whose import fails is removed.
ToolReport seed_files(const std::filesystem::path& data_dir,
                      const std::filesystem::path& shipped_dir);

// The layouts shipped_dir/seed.list gives its files, by file name: what a program that opens
// those files asks of them. A missing seed.list gives none; false with the reason when the list
// or one of its layouts does not parse.
bool shipped_layouts(const std::filesystem::path& shipped_dir,
                     std::map<std::string, Layout>& layouts, std::string& error);

} // namespace records
