// Scratch directories for tests: made with mkdtemp under $TMPDIR (or /tmp when it is unset),
// and a directory that cannot be made stops the test with the reason.
#pragma once
#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_common {

// A new empty directory prefix-XXXXXX; throws std::runtime_error naming the pattern and the
// system's reason, which GoogleTest reports as the test's failure.
inline std::filesystem::path make_scratch_dir(const std::string& prefix) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::filesystem::path root = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    std::string pattern = (root / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch directory " + pattern + ": " +
                                 std::strerror(errno));
    return pattern;
}

} // namespace test_common
