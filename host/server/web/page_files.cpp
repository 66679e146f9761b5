// The terminal page's files, built into the program by the assembler (see page_files.h); the
// build gathers them in ZINNOW_PAGE_DIR, xterm.js from npm among them.
#include "server/web/page_files.h"

#include <array>

#ifndef ZINNOW_PAGE_DIR
#error "ZINNOW_PAGE_DIR names the folder the build gathers the page's files in"
#endif

// Each file between two labels in read-only data; .incbin reads it when this file is compiled.
#define ZINNOW_PAGE_FILE(name, file)                                                               \
    __asm__(".pushsection .rodata\n"                                                               \
            ".balign 16\n"                                                                         \
            "zinnow_page_" #name ":\n"                                                             \
            ".incbin \"" ZINNOW_PAGE_DIR "/" file "\"\n"                                           \
            "zinnow_page_" #name "_end:\n"                                                         \
            ".byte 0\n"                                                                            \
            ".popsection\n");                                                                      \
    extern "C" const char zinnow_page_##name[], zinnow_page_##name##_end[];

// Each use defines a pair of labels, here zinnow_page_index and zinnow_page_index_end, and
// page_files() below must name the same pair. The file is read while this source is assembled, so
// a missing one stops the build, and a changed one shows only after this source is compiled again.
ZINNOW_PAGE_FILE(index, "index.html")
ZINNOW_PAGE_FILE(page_js, "page.js")
ZINNOW_PAGE_FILE(page_css, "page.css")
ZINNOW_PAGE_FILE(favicon, "favicon.svg")
ZINNOW_PAGE_FILE(xterm_js, "node_modules/@xterm/xterm/lib/xterm.js")
ZINNOW_PAGE_FILE(xterm_css, "node_modules/@xterm/xterm/css/xterm.css")
ZINNOW_PAGE_FILE(fit_js, "node_modules/@xterm/addon-fit/lib/addon-fit.js")

namespace bbs::server {
namespace {

// The length is the distance between the labels. The zero byte the macro adds comes after the end
// label, so a file of 100 bytes gives a view of 100.
std::string_view between(const char* begin, const char* end) {
    return std::string_view(begin, static_cast<size_t>(end - begin));
}

} // namespace

// The span and the views in it stay valid for the whole run, so responses may point into them
// without a copy.
std::span<const PageFile> page_files() {
    // Built on the first call and kept. The size must match the entries: one too many does not
    // compile, while one too few would leave an entry with an empty path and body.
    static const std::array<PageFile, 7> files{{
        {"/", "text/html; charset=utf-8", between(zinnow_page_index, zinnow_page_index_end)},
        {"/page.js", "text/javascript; charset=utf-8",
         between(zinnow_page_page_js, zinnow_page_page_js_end)},
        {"/page.css", "text/css; charset=utf-8",
         between(zinnow_page_page_css, zinnow_page_page_css_end)},
        {"/favicon.svg", "image/svg+xml", between(zinnow_page_favicon, zinnow_page_favicon_end)},
        {"/xterm.js", "text/javascript; charset=utf-8",
         between(zinnow_page_xterm_js, zinnow_page_xterm_js_end)},
        {"/xterm.css", "text/css; charset=utf-8",
         between(zinnow_page_xterm_css, zinnow_page_xterm_css_end)},
        {"/addon-fit.js", "text/javascript; charset=utf-8",
         between(zinnow_page_fit_js, zinnow_page_fit_js_end)},
    }};
    return files;
}

} // namespace bbs::server
