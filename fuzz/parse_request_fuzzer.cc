// Fuzz target: the request parser on arbitrary bytes.
//
// Besides crashes and over-reads it checks the parser against a small independent reading of
// the same rules: a GET request line needs a method, a target and one more space before the
// first LF (a CR before it is part of the line end); the target is the second token; Host
// comes from the last header line "Host:" (any letter case), the Cookie values from every
// "Cookie:" line after the request line, blanks around a value dropped, lines cut at every CR
// and LF, the scan ending at the first empty line (LF LF or LF CR LF); nothing after the first
// NUL counts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "request/request_parser.h"

using vxsafe::request::ParseRequestFields;
using vxsafe::request::RequestFields;
using vxsafe::request::TextSpan;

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
  std::vector<TextSpan> cookies;
  size_t header_end = std::string_view::npos;
};

// The value of a header line "name:value" (name in any case), blanks around it dropped.
bool Value(size_t pos, std::string_view piece, std::string_view name, TextSpan* span) {
  if (piece.size() <= name.size() || piece[name.size()] != ':' || !StartsWithNoCase(piece, name)) {
    return false;
  }
  std::string_view v = piece.substr(name.size() + 1);
  size_t lead = 0;
  while (lead < v.size() && (v[lead] == ' ' || v[lead] == '\t')) ++lead;
  size_t tail = v.size();
  while (tail > lead && (v[tail - 1] == ' ' || v[tail - 1] == '\t')) --tail;
  *span = {pos + name.size() + 1 + lead, tail - lead, true};
  return true;
}

Expected Reference(std::string_view request) {
  Expected e;
  std::string_view text = request.substr(0, request.find('\0'));
  size_t lf = text.find('\n');
  if (lf == std::string_view::npos) {
    e.must_fail = true;
    return e;
  }
  std::string_view line = text.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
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

  // The first empty line: an LF right after an LF, or a CR LF right after an LF.
  size_t empty_line = std::string_view::npos;
  for (size_t i = lf; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (text.substr(i + 1, 1) == "\n" || text.substr(i + 1, 2) == "\r\n") {
      empty_line = i + 1;
      break;
    }
  }
  e.header_end = empty_line;
  std::string_view headers =
      empty_line == std::string_view::npos ? text : text.substr(0, empty_line);
  // The header lines start after the request line: a lone CR inside it starts none.
  size_t pos = lf + 1;
  while (pos < headers.size()) {
    size_t end = headers.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = headers.size();
    std::string_view piece = headers.substr(pos, end - pos);
    TextSpan span;
    if (Value(pos, piece, "cookie", &span)) {
      e.cookie = span;
      e.cookies.push_back(span);
    } else if (Value(pos, piece, "host", &span)) {
      e.host = span;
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
    vxsafe::fuzz::Fail("parser span differs from the reference reading", Show(what, got, want));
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
    vxsafe::fuzz::Fail("a request the engine must not rewrite was parsed", request);
  if (!ok && want.must_parse) vxsafe::fuzz::Fail("a GET request was refused", request);
  if (!ok) {
    if (fields.target.found || fields.host.found || fields.cookie.found ||
        fields.header_end != std::string_view::npos) {
      vxsafe::fuzz::Fail("a failed parse left fields set", request);
    }
  } else {
    CheckSpan("target", fields.target, want.target);
    CheckSpan("host", fields.host, want.host);
    CheckSpan("cookie", fields.cookie, want.cookie);
    if (fields.cookies.size() != want.cookies.size()) {
      vxsafe::fuzz::Fail("Cookie lines differ from the reference reading", request);
    }
    for (size_t i = 0; i < want.cookies.size(); ++i) {
      CheckSpan("cookie line", {fields.cookies[i].pos, fields.cookies[i].len, true},
                want.cookies[i]);
    }
    if (fields.header_end != want.header_end) {
      vxsafe::fuzz::Fail(
          "header end differs from the reference reading",
          std::to_string(fields.header_end) + " vs " + std::to_string(want.header_end));
    }
  }

  // The string form agrees with the spans.
  std::string host, target, cookie;
  bool ok2 = ParseRequest(request.data(), request.size(), host, target, cookie);
  if (ok2 != ok) vxsafe::fuzz::Fail("ParseRequest and ParseRequestFields disagree", request);
  if (ok) {
    if (target != fields.target.In(request) ||
        host != (fields.host.found ? fields.host.In(request) : std::string_view()) ||
        cookie != (fields.cookie.found ? fields.cookie.In(request) : std::string_view())) {
      vxsafe::fuzz::Fail("ParseRequest values differ from the spans", request);
    }
  } else if (!host.empty() || !target.empty() || !cookie.empty()) {
    vxsafe::fuzz::Fail("a failed ParseRequest filled its strings", request);
  }
  return 0;
}
