// The sysop's data-file commands: create, import, export, check, and seed (the first start).
#include "server/accounts.h"
#include "server/commands.h"

#include "records/data_tool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>

namespace bbs::server {
namespace {

// Module files other than data files that a first start copies from the seed directory.
const char* const SHIPPED_TEXT_FILES[] = {".MCV", ".MDF", ".DOC"};

// A bare name is taken inside the data directory, while one with a directory part is used as
// given: ./X.DAT means the current directory.
std::filesystem::path data_file(const ServerConfig& config, const std::string& name) {
    std::filesystem::path path(name);
    return path.has_parent_path() ? path : config.data_dir / path;
}

// The layout a pack is for when none is named.
constexpr const char* PACK_LAYOUT = "TRAVEKPZ";

// The progress line goes to standard error only when a person watches it there.
std::FILE* progress_terminal() {
    return isatty(STDERR_FILENO) == 1 ? stderr : nullptr;
}

// The size of what standard input holds when it is a file, else 0 (unknown).
int64_t stdin_size() {
    // A pipe or a terminal has no length to count towards, so the size is taken only from a
    // regular file.
    struct stat status {};
    if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<int64_t>(status.st_size);
}

// The options keep a pointer to progress, so the caller's object must outlive them. The source
// name and total size are left unset here; the import fills them in.
records::ToolOptions tool_options(const DataCommand& command, records::Progress& progress) {
    records::ToolOptions options;
    options.replace = command.replace;
    options.dry_run = command.dry_run;
    options.pack = command.pack;
    options.progress = &progress;
    return options;
}

// On failure error holds the one line the commands pass to fail; layout is usable only when this
// returns true.
bool find_layout(const ServerConfig& config, const DataCommand& command, records::Layout& layout,
                 std::string& error) {
    // The two choices differ in type, so the result is a temporary string, which the reference
    // keeps alive to the end of the function.
    const std::string& name = command.layout.empty() && command.pack ? PACK_LAYOUT : command.layout;
    if (name.empty()) {
        error = "name the file's layout with --layout";
        return false;
    }
    std::filesystem::path path(name);
    // Tried in order: the name as a path, the same under the seed directory, then there with
    // .layout added. A pack with no layout named tries TRAVEKPZ, then seed_dir/TRAVEKPZ, then
    // seed_dir/TRAVEKPZ.layout. An absolute name replaces the seed directory when joined to it.
    for (const std::filesystem::path& candidate :
         {path, config.seed_dir / path, config.seed_dir / (name + ".layout")}) {
        // The first file that exists decides: if it does not load, its error is returned and the
        // later candidates are not tried.
        if (std::filesystem::is_regular_file(candidate))
            return records::load_layout(candidate, layout, error);
    }
    error = "no layout " + name + " (looked here and in " + config.seed_dir.string() + ")";
    return false;
}

// What the tool did goes to standard output; its problems to standard error, as failures.
int report(const records::ToolReport& done) {
    for (const std::string& line : done.lines) {
        if (done.ok)
            std::printf("%s\n", line.c_str());
        else
            fail(line);
    }
    return done.ok ? 0 : 1;
}

// Copies by exact extension, case included, and stops at the first file that fails; the files
// copied before it stay.
int copy_text_files(const ServerConfig& config) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(config.seed_dir, ec)) {
        std::string extension = entry.path().extension().string();
        bool shipped = false;
        for (const char* wanted : SHIPPED_TEXT_FILES)
            shipped = shipped || extension == wanted;
        std::filesystem::path target = config.data_dir / entry.path().filename();
        // A target that already exists is passed over, so running the seed again keeps a text the
        // sysop has changed.
        if (!shipped || !entry.is_regular_file() || std::filesystem::exists(target)) continue;
        std::filesystem::copy_file(entry.path(), target, ec);
        if (ec) return fail(target.string() + ": " + ec.message());
        std::printf("copied %s\n", target.string().c_str());
    }
    // Copy errors have returned inside the loop. What is left here is a seed directory that could
    // not be opened, which gives an empty iteration with the reason in ec.
    if (ec) return fail(config.seed_dir.string() + ": " + ec.message());
    return 0;
}

} // namespace

int data_create(const ServerConfig& config, const DataCommand& command) {
    records::Layout layout;
    std::string error;
    if (!find_layout(config, command, layout, error)) return fail(error);
    return report(records::create_file(data_file(config, command.file), layout));
}

int data_import(const ServerConfig& config, const DataCommand& command) {
    records::Layout layout;
    std::string error;
    if (!find_layout(config, command, layout, error)) return fail(error);
    std::filesystem::path file = data_file(config, command.file);
    records::Progress progress("importing", progress_terminal());
    records::ToolOptions options = tool_options(command, progress);
    // No text file, or a dash, means standard input.
    if (command.text.empty() || command.text == "-") {
        options.source = "standard input";
        options.total_bytes = stdin_size();
        return report(records::import_file(file, layout, std::cin, options));
    }
    std::ifstream in(command.text, std::ios::binary);
    if (!in) return fail(command.text + ": cannot be read");
    std::error_code ignored;
    auto size = std::filesystem::file_size(command.text, ignored);
    options.source = command.text;
    // With an error code given, file_size answers -1 on failure. That becomes 0, the same unknown
    // total stdin_size gives, and the import still goes ahead.
    options.total_bytes = size == static_cast<std::uintmax_t>(-1) ? 0 : static_cast<int64_t>(size);
    return report(records::import_file(file, layout, in, options));
}

int data_export(const ServerConfig& config, const DataCommand& command) {
    records::Layout layout;
    std::string error;
    // The layout is looked up before the output is opened, because opening truncates: a mistyped
    // layout name leaves an earlier export untouched.
    if (!find_layout(config, command, layout, error)) return fail(error);
    std::filesystem::path file = data_file(config, command.file);
    records::Progress progress("exporting", progress_terminal());
    records::ToolOptions options = tool_options(command, progress);
    if (command.text.empty() || command.text == "-") {
        records::ToolReport done = records::export_file(file, layout, std::cout, options);
        std::cout.flush();
        // The records own standard output here; what was done goes to standard error.
        for (const std::string& line : done.lines) {
            if (done.ok)
                std::fprintf(stderr, "%s\n", line.c_str());
            else
                fail(line);
        }
        return done.ok ? 0 : 1;
    }
    std::ofstream out(command.text, std::ios::binary | std::ios::trunc);
    if (!out) return fail(command.text + ": cannot be written");
    records::ToolReport done = records::export_file(file, layout, out, options);
    // Closing writes out what the stream still buffers, so a full disk may show only now; the
    // stream is therefore tested after the close and not before.
    out.close();
    // An export that has already failed keeps its own reasons. Otherwise clearing ok makes report
    // send all the lines to standard error and return 1.
    if (done.ok && !out) {
        done.ok = false;
        done.lines.push_back(command.text + ": the export could not be written");
    }
    return report(done);
}

// A file the shipped layouts name is checked against its layout as well, as serve opens it.
int data_check(const ServerConfig& config, const DataCommand& command) {
    std::string error;
    std::map<std::string, records::Layout> shipped;
    if (!records::shipped_layouts(config.seed_dir, shipped, error)) return fail(error);
    // Only the file name is looked up, so a copy in another directory is checked against the same
    // layout as the original. The pointer passed on below points into shipped, which lives until
    // the check is done.
    auto named = shipped.find(std::filesystem::path(command.file).filename().string());
    records::Progress progress("checking", progress_terminal());
    return report(records::check_file(data_file(config, command.file),
                                      named != shipped.end() ? &named->second : nullptr,
                                      &progress));
}

// The order matters: the directory must exist before anything is copied into it, and a failed text
// copy ends the command before any data file is seeded.
int data_seed(const ServerConfig& config) {
    std::string error;
    if (!make_data_dir(config.data_dir, error)) return fail(error);
    if (int status = copy_text_files(config)) return status;
    return report(records::seed_files(config.data_dir, config.seed_dir));
}

} // namespace bbs::server
