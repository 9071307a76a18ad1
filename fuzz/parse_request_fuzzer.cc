// Fuzz target: the request parser on arbitrary bytes.
//
// Besides crashes and over-reads it checks the parser against a small independent reading of
// the same rules: a GET request line needs a method, a target and one more space before the
// first CR LF; the target is the second token; Host and Cookie come from the last header line
// that starts with "Host: " / "Cookie: " (any letter case), lines cut at every CR and LF, the
// scan ending at the empty line after the headers; nothing after the first NUL counts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "request/request_parser.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    char b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

// Methods that must never be taken for GET.
bool IsOtherStandardMethod(std::string_view method) {
  for (std::string_view m :
       {"POST", "HEAD", "PUT", "DELETE", "OPTIONS", "CONNECT", "TRACE", "PATCH"}) {
    if (EqualsNoCase(method, m)) return true;
  }
  return false;
}

struct Expected {
  bool parses = false;
  bool must_parse = false;
  bool must_fail = false;
  TextSpan target, host, cookie;
  size_t header_end = std::string_view::npos;
};

Expected Reference(std::string_view request) {
  Expected e;
  std::string_view text = request.substr(0, request.find('\0'));
  size_t crlf = text.find("\r\n");
  if (crlf == std::string_view::npos) {
    e.must_fail = true;
    return e;
  }
  std::string_view line = text.substr(0, crlf);
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) {
    e.must_fail = true;
    return e;
  }
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) {
    e.must_fail = true;
    return e;
  }
  std::string_view method = line.substr(0, sp1);
  e.must_parse = EqualsNoCase(method, "GET");
  e.must_fail = IsOtherStandardMethod(method);
  e.target = {sp1 + 1, sp2 - sp1 - 1, true};

  size_t empty_line = text.find("\r\n\r\n");
  if (empty_line != std::string_view::npos) e.header_end = empty_line + 2;
  std::string_view headers =
      empty_line == std::string_view::npos ? text : text.substr(0, empty_line);
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view piece = headers.substr(pos, end - pos);
    if (StartsWithNoCase(piece, "Cookie: ")) {
      e.cookie = {pos + 8, piece.size() - 8, true};
    } else if (StartsWithNoCase(piece, "Host: ")) {
      e.host = {pos + 6, piece.size() - 6, true};
    }
    pos = end + 1;
  }
  return e;
}

std::string Show(const char* what, const TextSpan& got, const TextSpan& want) {
  return std::string(what) + " got found=" + std::to_string(got.found) +
         " pos=" + std::to_string(got.pos) + " len=" + std::to_string(got.len) +
         ", want found=" + std::to_string(want.found) + " pos=" + std::to_string(want.pos) +
         " len=" + std::to_string(want.len);
}

void CheckSpan(const char* what, const TextSpan& got, const TextSpan& want) {
  if (got.found != want.found || (want.found && (got.pos != want.pos || got.len != want.len))) {
    vxfuzz::Fail("parser span differs from the reference reading", Show(what, got, want));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view request(reinterpret_cast<const char*>(data), size);
  RequestFields fields;
  fields.target = {1, 2, true};  // stale content that a call must reset
  bool ok = ParseRequestFields(request, &fields);
  Expected want = Reference(request);

  if (ok && want.must_fail)
    vxfuzz::Fail("a request the engine must not rewrite was parsed", request);
  if (!ok && want.must_parse) vxfuzz::Fail("a GET request was refused", request);
  if (!ok) {
    if (fields.target.found || fields.host.found || fields.cookie.found ||
        fields.header_end != std::string_view::npos) {
      vxfuzz::Fail("a failed parse left fields set", request);
    }
  } else {
    CheckSpan("target", fields.target, want.target);
    CheckSpan("host", fields.host, want.host);
    CheckSpan("cookie", fields.cookie, want.cookie);
    if (fields.header_end != want.header_end) {
      vxfuzz::Fail("header end differs from the reference reading",
                   std::to_string(fields.header_end) + " vs " + std::to_string(want.header_end));
    }
  }

  // The string form agrees with the spans.
  std::string host, target, cookie;
  bool ok2 = ParseRequest(request.data(), request.size(), host, target, cookie);
  if (ok2 != ok) vxfuzz::Fail("ParseRequest and ParseRequestFields disagree", request);
  if (ok) {
    if (target != fields.target.In(request) ||
        host != (fields.host.found ? fields.host.In(request) : std::string_view()) ||
        cookie != (fields.cookie.found ? fields.cookie.In(request) : std::string_view())) {
      vxfuzz::Fail("ParseRequest values differ from the spans", request);
    }
  } else if (!host.empty() || !target.empty() || !cookie.empty()) {
    vxfuzz::Fail("a failed ParseRequest filled its strings", request);
  }
  return 0;
}
