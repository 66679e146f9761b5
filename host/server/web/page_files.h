// The terminal page's files, built into the program: the only answers the web listener gives
// to a path, so that nothing a caller sends reaches the file system.
#pragma once
#include <span>
#include <string_view>

namespace bbs::server {

struct PageFile {
    std::string_view path; // as requested, "/" for the page itself
    std::string_view type; // Content-Type
    std::string_view body;
};

std::span<const PageFile> page_files();

} // namespace bbs::server
