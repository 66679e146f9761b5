// Reading whole text files of the data directory, for the parsers of the host's own formats.
#pragma once
#include <cstddef>
#include <string>

// Reads the file name (a plain name, resolved by data_path) into bytes. False with a reason in
// error ("not a plain file name", "cannot be opened: ...", "is larger than N bytes").
bool read_data_file(const char* name, size_t max_bytes, std::string& bytes, std::string& error);
