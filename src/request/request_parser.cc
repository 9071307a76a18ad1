#include "request/request_parser.h"

#include <cstring>
#include <utility>

#include "common/ascii.h"
#include "trace/trace_points.h"

namespace {

using vxcommon::StartsWithNoCase;

constexpr std::string_view kCookieName = "cookie";
constexpr std::string_view kHostName = "host";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The value of the header line [begin, end) of text when its name is lower_name (any case)
// followed by ':': the rest of the line without the blanks after the ':' and at its end.
bool HeaderValue(std::string_view text, size_t begin, size_t end, std::string_view lower_name,
                 TextSpan* value) {
  const std::string_view line = text.substr(begin, end - begin);
  if (line.size() <= lower_name.size() || line[lower_name.size()] != ':' ||
      !StartsWithNoCase(line, lower_name)) {
    return false;
  }
  size_t first = begin + lower_name.size() + 1;
  while (first < end && IsBlank(text[first])) ++first;
  size_t last = end;
  while (last > first && IsBlank(text[last - 1])) --last;
  *value = {first, last - first, true};
  return true;
}

// Offset of the first empty line after the line end at lf (an LF, or an LF right after a CR),
// npos when there is none. Each LF is looked at once.
size_t FindEmptyLine(std::string_view text, size_t lf) {
  while (lf != std::string_view::npos) {
    const size_t next = lf + 1;
    if (next < text.size() && text[next] == '\n') return next;
    if (next + 1 < text.size() && text[next] == '\r' && text[next + 1] == '\n') return next;
    lf = text.find('\n', next);
  }
  return std::string_view::npos;
}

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

  // The request line ends at the first LF; a CR right before it is part of the line end.
  const size_t first_lf = text.find('\n');
  if (first_lf == std::string_view::npos) {
    VXTRACE(kEngineParseNoCrLf);
    return false;
  }
  size_t line_end = first_lf;
  if (line_end > 0 && text[line_end - 1] == '\r') --line_end;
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

  // Header lines end at the first empty line: lines of a body are never taken for Host or
  // Cookie. Without an empty line every line is a header line.
  size_t scan_end = text.size();
  const size_t blank = FindEmptyLine(text, first_lf);
  if (blank != std::string_view::npos) {
    found.header_end = blank;
    scan_end = blank;
    found.line_end = blank >= 2 && text[blank - 2] == '\r' ? "\r\n" : "\n";
  }
  // Every CR and every LF cuts a piece; runs of them make no empty pieces. The last Host line
  // wins; every Cookie line is kept. Each byte is looked at once.
  const char* const data = text.data();
  size_t pos = 0;
  while (pos < scan_end) {
    size_t end = pos;
    while (end < scan_end && data[end] != '\r' && data[end] != '\n') ++end;
    TextSpan value;
    if (HeaderValue(text, pos, end, kCookieName, &value)) {
      found.cookies.push_back(value);
      found.cookie = value;
    } else if (HeaderValue(text, pos, end, kHostName, &value)) {
      found.host = value;
    }
    pos = end + 1;
  }
  *fields = std::move(found);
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
