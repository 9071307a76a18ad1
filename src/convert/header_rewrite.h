// Header edits: the request header lines that header rules (HttpType 2) set. Each edit sets the
// line "Name: Value": every line of that name (without regard to case) is replaced by it where
// it stands, together with any continuation lines it has; without such a line it is added as
// the last header line. Every other byte of the request stays as it is.
//
// Thread-safe: no state.

#ifndef VXSAFE_CONVERT_HEADER_REWRITE_H_
#define VXSAFE_CONVERT_HEADER_REWRITE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "convert/url_convert_record.h"

namespace vxsafe::convert {

// Writes request with edits applied to *output. header_end is the offset of the empty line
// that ends the header section, as the request parser found it: the lines between the request
// line and it are the header lines, each ending at an LF (with or without a CR before it), and
// an added line ends like that empty line. Two edits of one name leave the later value. Edits
// are taken as they come: their names and values are checked where they are loaded. False,
// with *output left as it was, when edits is empty or header_end is no empty line after the
// request line (npos: the request has none); true otherwise, also when the request already
// carried exactly these lines. Time linear in the request's size times the number of edits.
[[nodiscard]] bool SetHeaderLines(std::string_view request, size_t header_end,
                                  std::span<const HeaderEdit> edits, std::string* output);

// The lines that SetHeaderLines would add before the empty line at header_end, in *lines, when
// it would replace no line of request: then its output is request with *lines inserted at
// header_end. False, with *lines left as it was, when it would replace a line or answer false.
// line_starts holds every byte that a header line may start with, ASCII-lowered (byte b: bit
// b % 64 of word b / 64; more bytes than that may be set): when no edit's name starts with one
// of them, no line is looked at.
[[nodiscard]] bool HeaderLinesToAdd(std::string_view request, size_t header_end,
                                    std::span<const HeaderEdit> edits,
                                    std::span<const uint64_t, 4> line_starts, std::string* lines);

}  // namespace vxsafe::convert

#endif  // VXSAFE_CONVERT_HEADER_REWRITE_H_
