// HTTP request parsing: finds the request target, the Host value and the Cookie values of a raw
// request, and decides whether the engine rewrites it at all (a GET request with a complete
// request line). The parser looks and doesn't copy: it answers positions into the caller's
// bytes. It stops at the first NUL byte.
//
// Lines end in LF, with or without a CR before it, as servers read them; the head ends at the
// first empty line. Header names are compared without regard to case, and the blanks (SP,
// HTAB) after the ':' and at the end of a value are no part of the value.
//
// Thread-safe: no state.

#ifndef VXSAFE_REQUEST_REQUEST_PARSER_H_
#define VXSAFE_REQUEST_REQUEST_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/small_buffers.h"

namespace vxsafe::request {

// A span of the request text.
struct TextSpan {
  size_t pos = 0;
  size_t len = 0;
  bool found = false;
  std::string_view In(std::string_view text) const { return text.substr(pos, len); }
};

// The span of a value that is always there: a Cookie line's.
struct LineSpan {
  size_t pos = 0;
  size_t len = 0;
  std::string_view In(std::string_view text) const { return text.substr(pos, len); }
};

// A set of bytes: the first bytes of a head's lines, in lower case.
struct ByteSet {
  uint64_t bits[4] = {};
  void Add(unsigned char byte) { bits[byte >> 6] |= uint64_t{1} << (byte & 63); }
  bool Has(unsigned char byte) const { return (bits[byte >> 6] >> (byte & 63)) & 1; }
};

// Cookie lines that a RequestFields holds without allocating.
inline constexpr size_t kInlineCookieLines = 4;

// What ParseRequestFields found. Positions are offsets into the request text.
struct RequestFields {
  TextSpan target;  // the second token of the request line (found on success)
  TextSpan host;    // value of the last Host header line, if any
  TextSpan cookie;  // value of the last Cookie header line, if any
  // The values of every Cookie header line, in request order (cookie is the last of them).
  vxsafe::common::SmallList<LineSpan, kInlineCookieLines> cookies;
  // Offset of the empty line that ends the header section (right after the line end of the
  // last header line); npos when the request has none.
  size_t header_end = std::string_view::npos;
  // The first byte (ASCII-lowered) of every line before header_end, lines cut at every CR and
  // LF as the parser reads them: a byte not in the set starts no line that ends in an LF.
  ByteSet line_starts;
  // The line end of the line before that empty line: "\r\n" or "\n". A line added to the head
  // ends the same way.
  std::string_view line_end = "\r\n";
};

// Parses request (up to its first NUL). On failure (not GET, no line end, incomplete request
// line) *fields is reset and false returned, after the point's trace.
[[nodiscard]] bool ParseRequestFields(std::string_view request, RequestFields* fields);

}  // namespace vxsafe::request

// The same, giving the three values as strings (they must be passed in empty; they stay empty
// on failure; cookie is the last Cookie line's value). request may be null (a failure).
[[nodiscard]] bool ParseRequest(const char* request, size_t length, std::string& host,
                                std::string& target, std::string& cookie);

#endif  // VXSAFE_REQUEST_REQUEST_PARSER_H_
