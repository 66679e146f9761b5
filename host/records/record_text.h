// The text form of records: one record per line, one TAB-separated column per field element.
//
// Numbers are decimal. A text is its bytes up to the NUL, printable ASCII as it stands and
// everything else escaped (\\, \t, \n, \r, \xHH); a text holds at most its size less one
// byte, and bytes behind its NUL are written back as zeros. bytes(N) fields are 2N hex digits.
#pragma once
#include "records/layout.h"

#include <string>
#include <string_view>

namespace records {

// The line of a record of the layout's length (no line end).
std::string record_to_line(const Layout& layout, const unsigned char* record);
// Fills record (the layout's length, zeroed first) from a line; false with "column N (name):
// reason" in error.
bool line_to_record(const Layout& layout, std::string_view line, unsigned char* record,
                    std::string& error);

} // namespace records
