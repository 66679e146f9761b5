// The data-file tool: creating, importing, exporting, checking and seeding data files.
//
// The host's command line calls these; none of them knows what the records mean. A layout
// (layout.h) gives a file its record length, keys and named fields; the text form of the
// records is that of record_text.h, one record per line, '#' lines and empty lines ignored.
#pragma once
#include "records/layout.h"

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

// Creates an empty data file with the layout's definition; fails when the file exists.
ToolReport create_file(const std::filesystem::path& file, const Layout& layout);

// Adds the records of the text form to the file (replace: its records are dropped first) as
// one transaction: a line that does not parse leaves the file as it was. The layout must
// match the file's definition. Up to 20 problems are listed, each with its line number.
ToolReport import_file(const std::filesystem::path& file, const Layout& layout, std::istream& in,
                       bool replace = false);

// Writes every record in position order in the text form, after a '#' header naming the
// columns. The layout must match the file's definition.
ToolReport export_file(const std::filesystem::path& file, const Layout& layout, std::ostream& out);

// Verifies SQLite's integrity, the definition, every record's length, that each key column
// agrees with its record and that every key's index is there; with a layout also that the file
// has the layout's definition and no more records than its limit. ok when no problem is found;
// at most 100 problems are listed.
ToolReport check_file(const std::filesystem::path& file, const Layout* layout = nullptr);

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
