// Description files (.MDF) as data: key = value lines in, values or an error out.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr size_t MAX_DESCRIPTION_FILE = 64 * 1024;

struct MdfResult {
    std::vector<std::pair<std::string, std::string>> values; // in file order; values in CP437
    int error_line = 0;                                      // 0 when the file parsed
    std::string error;
    bool ok() const { return error_line == 0; }
    const std::string* find(std::string_view key) const;
};

// Parses a description file. Pure: no I/O, no global state; any byte string is safe.
MdfResult parse_mdf(std::string_view bytes);
