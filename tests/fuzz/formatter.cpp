// Fuzz target: the typed formatter with hostile formats and arguments of any kind.
//
// Input: the capacity, the arguments (kind and value each; texts are short pieces of the
// input), then the format. The destination is exactly capacity bytes on the heap, so a write
// past it is caught. Beyond the sanitizers it checks that the result is NUL-terminated within
// the capacity and its length is what the formatter returns.
#include "bbscore/format.h"
#include "fuzz_input.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t MAX_ARGS = 8;

void quiet(const char*) {}

std::vector<FormatArg> take_args(bbs::fuzz::FuzzInput& input, std::vector<std::string>& texts) {
    size_t count = input.byte() % (MAX_ARGS + 1);
    texts.reserve(count); // the arguments point into these; no reallocation below
    std::vector<FormatArg> args;
    for (size_t i = 0; i < count; ++i) {
        switch (input.byte() % 4) {
        case 0: args.emplace_back(static_cast<int16_t>(input.u16())); break;
        case 1:
            args.emplace_back(static_cast<int32_t>(uint32_t{input.u16()} << 16 | input.u16()));
            break;
        case 2: args.emplace_back(static_cast<char>(input.byte())); break;
        default:
            texts.emplace_back(input.until('\0').substr(0, 64));
            args.emplace_back(texts.back().c_str());
        }
    }
    return args;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_format_warning_sink(quiet);
    reset_format_warnings(); // the formats warned about would otherwise pile up
    bbs::fuzz::FuzzInput input(data, size);
    size_t capacity = input.u16() % 2048;
    std::vector<std::string> texts;
    std::vector<FormatArg> args = take_args(input, texts);
    std::string format(input.rest()); // ends at its first NUL, as a C format does

    auto dest = std::make_unique<char[]>(capacity == 0 ? 1 : capacity);
    size_t written = format_into(capacity == 0 ? nullptr : dest.get(), capacity, format.c_str(),
                                 FormatArgs(args.data(), args.size()));
    if (capacity == 0) {
        if (written != 0) std::abort();
        return 0;
    }
    if (written >= capacity || dest[written] != '\0') std::abort();
    return 0;
}
