// The data directory: where every file name a module gives is resolved, and nowhere else.
#include "bbscore/data_dir.h"
#include "bbscore/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Built on first use, so a call made while other files' globals are still being initialised finds
// "." here.
std::string& directory() {
    static std::string path = ".";
    return path;
}

// The joined path must stay a single component below the directory, so both kinds of slash and any
// ".." are refused, even inside a name such as "a..b".
bool is_plain_name(const char* name) {
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, ".") == 0) return false;
    return std::strpbrk(name, "/\\") == nullptr && std::strstr(name, "..") == nullptr;
}

} // namespace

void set_data_directory(const char* path) {
    try {
        // The copy is complete before the swap, which cannot throw. A null or empty path selects
        // ".".
        std::string chosen(path != nullptr && path[0] != '\0' ? path : ".");
        directory().swap(chosen);
    } catch (...) {
        // Out of memory: the directory set before stays.
    }
}

const char* data_path(const char* name, char* out, size_t size) {
    if (!is_plain_name(name) || out == nullptr) return nullptr;
    const std::string& dir = directory();
    int length = std::snprintf(out, size, "%s/%s", dir.c_str(), name);
    // snprintf returns the length it wanted, without the NUL, so a length equal to size means the
    // path was cut: "./abcdef" is 8 characters and needs a size of 9.
    if (length < 0 || static_cast<size_t>(length) >= size) return nullptr;
    return out;
}

bool read_data_file(const char* name, size_t max_bytes, std::string& bytes, std::string& error) {
    char path[4096];
    if (data_path(name, path, sizeof path) == nullptr) {
        error = "not a plain file name";
        return false;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        error = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    bytes.clear();
    char chunk[8192];
    size_t got = 0;
    bool too_large = false;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // Tested before the append, so bytes stays within max_bytes; a file of exactly that size
        // passes.
        if (bytes.size() + got > max_bytes) {
            too_large = true;
            break;
        }
        bytes.append(chunk, got);
    }
    // fread returns 0 at the end and on an error alike. The stream's error flag tells them apart
    // and must be read before fclose.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (too_large)
        error = "is larger than " + std::to_string(max_bytes) + " bytes";
    else if (failed)
        error = "cannot be read";
    return !too_large && !failed;
}
