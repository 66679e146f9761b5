// The in-process test host shared by the module's fuzz targets: set up once per fuzzing
// process with the shipped message files and puzzle list and the module linked in.
//
// The host's log is not kept (a long run would pile it up); a start-up that fails ends the
// process, since no input could then reach the module.
#pragma once
#include "testhost/test_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" void _INIT__ZINNOW();

namespace bbs::fuzz {

inline bbs::test::TestHost& fuzz_host() {
    static bbs::test::TestHost* host = [] {
        bbs::test::TestHostOptions options;
        options.channels = 2;
        auto* made = new bbs::test::TestHost(options); // lives until the process ends
        std::string error;
        if (!made->install_travek(&error) || !made->load_linked(_INIT__ZINNOW, &error)) {
            std::fprintf(stderr, "fuzz host: %s\n", error.c_str());
            std::abort();
        }
        set_log_sink([](LogLevel, std::string_view) {});
        set_format_warning_sink([](const char*) {});
        return made;
    }();
    return *host;
}

} // namespace bbs::fuzz
