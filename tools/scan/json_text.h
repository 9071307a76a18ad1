// Text helpers of vxsafe-scan's output: JSON string literals and quoted texts for messages.

#ifndef VXSAFE_TOOLS_SCAN_JSON_TEXT_H_
#define VXSAFE_TOOLS_SCAN_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace vxsafe::scan {

// A JSON string literal, quotes included. '"', '\\' and control bytes are escaped; valid UTF-8
// passes through; each byte that is not part of valid UTF-8 is written as \u00XX (the byte's
// value), so that the result is always valid JSON.
std::string JsonString(std::string_view text);

// A text in double quotes for a one-line message: '"' and '\\' escaped, CR as \r, LF as \n,
// tab as \t, other control bytes and DEL as \xNN. Other bytes stay as they are.
std::string Quoted(std::string_view text);

// A count with its noun in the right number: "1 request", "2 requests", "0 sites".
std::string Counted(size_t n, std::string_view noun);

}  // namespace vxsafe::scan

#endif  // VXSAFE_TOOLS_SCAN_JSON_TEXT_H_
