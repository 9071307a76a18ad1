#include "request/request_parser.h"

#include <cstring>

#include "common/ascii.h"
#include "trace/trace_points.h"

namespace {

using vxcommon::StartsWithNoCase;

constexpr std::string_view kCookiePrefix = "cookie: ";
constexpr std::string_view kHostPrefix = "host: ";

}  // namespace

bool ParseRequestFields(std::string_view request, RequestFields* fields) {
  *fields = RequestFields{};
  if (request.data() == nullptr) {
    VXTRACE(kEngineParseNullRequest);
    return false;
  }
  // The request ends at its first NUL byte.
  std::string_view text = request;
  if (const void* nul = std::memchr(request.data(), '\0', request.size())) {
    text = request.substr(0, static_cast<const char*>(nul) - request.data());
  }

  const size_t line_end = text.find("\r\n");
  if (line_end == std::string_view::npos) {
    VXTRACE(kEngineParseNoCrLf);
    return false;
  }
  const std::string_view line = text.substr(0, line_end);
  const size_t method_end = line.find(' ');
  if (method_end == std::string_view::npos) {
    VXTRACE(kEngineParseNoSpace);
    return false;
  }
  // The whole method token must be "GET" in any case; an empty token is no GET.
  const std::string_view method = line.substr(0, method_end);
  if (method.size() != 3 || !StartsWithNoCase(method, "get")) {
    VXTRACE(kEngineParseNotGet);
    return false;
  }
  const size_t target_begin = method_end + 1;
  const size_t target_end = line.find(' ', target_begin);
  if (target_end == std::string_view::npos) {
    VXTRACE(kEngineParseNoSpaceAfterTarget);
    return false;
  }
  RequestFields found;
  found.target = {target_begin, target_end - target_begin, true};

  // Header lines end at the empty line that closes the header section: lines of a body are
  // never taken for Host or Cookie. Without that empty line every line is a header line.
  size_t scan_end = text.size();
  const size_t blank = text.find("\r\n\r\n", line_end);
  if (blank != std::string_view::npos) {
    found.header_end = blank + 2;
    scan_end = found.header_end;
  }
  // Every CR and every LF ends a line; runs of them make no empty lines. The last line of a
  // name wins. A line's end is the first CR before the next LF, else that LF: two memchr calls
  // per line rather than a test of every byte against both.
  const char* const data = text.data();
  size_t pos = 0;
  while (pos < scan_end) {
    const void* lf = std::memchr(data + pos, '\n', scan_end - pos);
    const size_t limit = lf != nullptr ? static_cast<const char*>(lf) - data : scan_end;
    const void* cr = std::memchr(data + pos, '\r', limit - pos);
    const size_t end = cr != nullptr ? static_cast<const char*>(cr) - data : limit;
    const std::string_view piece = text.substr(pos, end - pos);
    if (StartsWithNoCase(piece, kCookiePrefix)) {
      found.cookie = {pos + kCookiePrefix.size(), piece.size() - kCookiePrefix.size(), true};
    } else if (StartsWithNoCase(piece, kHostPrefix)) {
      found.host = {pos + kHostPrefix.size(), piece.size() - kHostPrefix.size(), true};
    }
    pos = end + 1;
  }
  *fields = found;
  return true;
}

bool ParseRequest(const char* request, size_t length, std::string& host, std::string& target,
                  std::string& cookie) {
  const std::string_view text =
      request != nullptr ? std::string_view(request, length) : std::string_view();
  RequestFields fields;
  if (!ParseRequestFields(text, &fields)) return false;
  host.assign(fields.host.In(text));
  target.assign(fields.target.In(text));
  cookie.assign(fields.cookie.In(text));
  return true;
}
