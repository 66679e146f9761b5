// The page's one text message, the window size: what it accepts and what it refuses.
#include "server/web/web_socket_session.h"

#include <gtest/gtest.h>

namespace bbs::server {
namespace {

// The sizes are read as "resize COLUMNS ROWS", and each refused case breaks the form in one place.
TEST(WebWire, ResizeMessagesGiveTheWindowOrNothing) {
    struct Case {
        std::string message;
        bool ok;
        int columns, rows;
    };
    // Columns pass at 1 and 1000 and fail at 0 and 1001. The match is exact: a doubled or trailing
    // space fails, and a number too big for an int must not wrap into range.
    const Case cases[] = {
        {"resize 80 24", true, 80, 24},
        {"resize 1 1", true, 1, 1},
        {"resize 1000 1000", true, 1000, 1000},
        {"resize 1001 24", false, 0, 0},
        {"resize 0 24", false, 0, 0},
        {"resize -80 24", false, 0, 0},
        {"resize 80", false, 0, 0},
        {"resize 80 24 ", false, 0, 0},
        {"resize  80 24", false, 0, 0},
        {"resize 80x24", false, 0, 0},
        {"resize 99999999999 24", false, 0, 0},
        {"RESIZE 80 24", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        int columns = 0, rows = 0;
        EXPECT_EQ(parse_resize(c.message, columns, rows), c.ok) << c.message;
        // Nothing is checked about what a refused message leaves in columns and rows.
        if (c.ok) {
            EXPECT_EQ(columns, c.columns) << c.message;
            EXPECT_EQ(rows, c.rows) << c.message;
        }
    }
}

} // namespace
} // namespace bbs::server
