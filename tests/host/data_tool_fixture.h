// What the tests of the data-file tool share: the shipped data folder, its layouts, and a tool
// report's lines as one text.
#pragma once
#include "records/data_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace data_tool_test {

inline std::filesystem::path shipped() {
    const char* source = std::getenv("ZINNOW_SOURCE_DIR");
    return std::filesystem::path(source != nullptr ? source : ".") / "data";
}

inline records::Layout shipped_layout(const char* name) {
    records::Layout layout;
    std::string error;
    EXPECT_TRUE(records::load_layout(shipped() / name, layout, error)) << error;
    return layout;
}

inline std::string joined(const records::ToolReport& report) {
    std::string text;
    for (const std::string& line : report.lines)
        text += line + "\n";
    return text;
}

} // namespace data_tool_test
