#include "url/url.h"

#include <charconv>
#include <climits>
#include <exception>

#include "common/ascii.h"
#include "common/byte_search.h"
#include "trace/trace.h"
#include "trace/trace_points.h"

// The crack reads the text once, left to right, in three phases:
//   A. scheme and authority, byte by byte: ':' ends the scheme, a later ':' starts a port or a
//      password, '@' ends the user information, '/', '?' or the last byte ends the host;
//   B. the path, up to the first '?' or '#' (a file URL keeps both in its path);
//   C. the extra info: everything from that '?' or '#' on.
// The cases of phase A are tested in a fixed order, and the order is part of the behaviour:
// "host:8080/x" has the scheme "host", "http://host#frag/x" has the host "host#frag", and the
// last byte of the text closes the host unless it is a ':' or an '@'.
//
// Components are slices of the text: the working piece is the range from piece_begin to the
// current byte, so nothing is copied until a component is taken.

namespace SrvFrwk {
namespace Provider {

namespace {

struct SchemeRow {
  std::string_view name;
  uint16_t default_port;
};

// Indexed by UrlSchemeKind.
constexpr SchemeRow kSchemes[] = {
    {"ftp", 21}, {"gopher", 70}, {"http", 80},  {"https", 443},
    {"file", 0}, {"news", 0},    {"mailto", 0}, {"socks", 1080},
};
constexpr int32_t kSchemeCount = static_cast<int32_t>(sizeof kSchemes / sizeof kSchemes[0]);

int32_t LookUpScheme(std::string_view name) {
  for (int32_t kind = 0; kind < kSchemeCount; ++kind) {
    if (vxcommon::EqualsNoCase(name, kSchemes[kind].name)) return kind;
  }
  return kUrlSchemeUnknown;
}

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The number at the start of text as atoi reads it: leading white space, one optional sign,
// decimal digits up to the first other byte, 0 without digits. Saturates at the limits of a
// signed 32-bit integer instead of overflowing.
int32_t ReadLeadingInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr int64_t kMagnitudeCap = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kMagnitudeCap) magnitude = kMagnitudeCap;
  }
  int64_t value = negative ? -magnitude : magnitude;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace

uint16_t DefaultPortOf(int32_t kind) {
  return kind >= 0 && kind < kSchemeCount ? kSchemes[kind].default_port : 0;
}

bool HasDotSegments(std::string_view path) {
  // A dot segment needs a '.' right after a '/' or at the start: most paths have none at all.
  for (size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.', dot + 1)) {
    if (dot != 0 && path[dot - 1] != '/') continue;
    size_t end = dot + 1;
    if (end < path.size() && path[end] == '.') ++end;
    if (end == path.size() || path[end] == '/') return true;
  }
  return false;
}

std::string RemoveDotSegments(std::string_view path) {
  // Fast path: most paths have no "." or ".." segment and come back as they are.
  if (!HasDotSegments(path)) return std::string(path);

  // The input buffer loop of RFC 3986 section 5.2.4; out holds the output buffer.
  std::string out;
  out.reserve(path.size());
  std::string_view in = path;
  auto drop_last_output_segment = [&out] {
    size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);  // leaves the '/'
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      drop_last_output_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_output_segment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t end = in.find('/', 1);
      if (end == std::string_view::npos) end = in.size();
      out.append(in.substr(0, end));
      in.remove_prefix(end);
    }
  }
  return out;
}

Url::Url() {
  rec_.scheme = "http";
  rec_.kind = kUrlSchemeHttp;
  rec_.port = DefaultPortOf(kUrlSchemeHttp);
}

void Url::Clear() {
  rec_.scheme.clear();
  rec_.kind = kUrlSchemeUnknown;
  rec_.host.clear();
  rec_.port = 0;
  rec_.user.clear();
  rec_.password.clear();
  rec_.path.clear();
  rec_.extra.clear();
}

bool CrackUrl(std::string_view text, UrlPieces* out) {
  UrlPieces& rec = *out;
  rec = UrlPieces{};
  const size_t n = text.size();
  size_t i = 0;
  size_t piece_begin = 0;
  size_t path_begin = n;  // where phase B starts
  bool scheme_seen = false, user_seen = false, host_seen = false, port_seen = false;
  bool in_brackets = false;
  auto piece = [&](size_t end) { return text.substr(piece_begin, end - piece_begin); };

  // Phase A.
  while (i < n) {
    const char c = text[i];
    if (c == ':' && !in_brackets && !scheme_seen) {
      std::string_view name = piece(i);
      rec.kind = LookUpScheme(name);
      if (rec.kind == kUrlSchemeUnknown && name.size() > kUrlMaxSchemeName) return false;
      rec.scheme = name;
      rec.port = DefaultPortOf(rec.kind);
      scheme_seen = true;
      size_t next = i + 1;
      if (text.substr(next, 2) == "//") {
        if (rec.kind == kUrlSchemeMailto) return false;
        next += 2;
      } else if (next < n && text[next] == '/') {
        path_begin = next;  // a path without an authority
        break;
      }
      if (rec.kind == kUrlSchemeFile) {
        path_begin = next;  // a file URL has no authority
        break;
      }
      i = piece_begin = next;
      continue;
    }
    if (c == ':' && !in_brackets) {
      // A second piece after the ':' up to '/', '@' or the end: a port or a password.
      size_t end = text.find_first_of("/@", i + 1);
      if (end == std::string_view::npos) end = n;
      std::string_view second = text.substr(i + 1, end - i - 1);
      if (second.size() > kUrlMaxAfterColon) return false;
      const bool at = end < n && text[end] == '@';
      if (!port_seen && !at) {
        rec.host = piece(i);
        // An empty port is the scheme's default; a number outside 1-65535 is no port, and
        // is never wrapped into one.
        // The port ends at a '?' as the host does: the query after it stays the query.
        const size_t question = second.find('?');
        if (question != std::string_view::npos) {
          second = second.substr(0, question);
          end = i + 1 + question;
        }
        if (!second.empty()) {
          const int32_t port = ReadLeadingInt(second);
          if (port < 1 || port > 65535) return false;
          rec.port = static_cast<uint16_t>(port);
        }
        host_seen = port_seen = true;
        i = piece_begin = end;
        continue;
      }
      if (!user_seen && at) {
        std::string_view user = piece(i);
        if (user.empty() && !second.empty()) return false;
        rec.user = user;
        rec.password = second;
        user_seen = true;
        i = piece_begin = end + 1;
        continue;
      }
      return false;
    }
    if (c == '@') {
      if (user_seen) return false;
      rec.user = piece(i);
      user_seen = true;
      in_brackets = false;
      i = piece_begin = i + 1;
      continue;
    }
    const bool separator = c == '/' || c == '?';
    if (separator || i == n - 1) {
      const size_t end = separator ? i : n;
      if (!host_seen) rec.host = piece(end);
      host_seen = true;
      path_begin = end;
      break;
    }
    if (c == '[' && scheme_seen && !host_seen) {
      in_brackets = true;
    } else if (c == ']') {
      in_brackets = false;
    }
    ++i;
  }
  if (!scheme_seen) return false;

  // Phases B and C.
  std::string_view rest = text.substr(path_begin);
  size_t path_end = 0;
  if (rec.kind == kUrlSchemeFile) {
    path_end = rest.size();
  } else {
    path_end = static_cast<size_t>(
        vxcommon::FindFirstOf<'?', '#'>(rest.data(), rest.data() + rest.size()) - rest.data());
  }
  rec.path = rest.substr(0, path_end);
  rec.extra = rest.substr(path_end);

  if (rec.kind == kUrlSchemeFile || rec.kind == kUrlSchemeNews || rec.kind == kUrlSchemeMailto) {
    rec.port = 0;
  }
  // The scheme and the text after a ':' were checked as they were read; the path and the
  // extra info have no limit of their own.
  return rec.host.size() <= kUrlMaxHostName && rec.user.size() <= kUrlMaxUserName &&
         rec.password.size() <= kUrlMaxPassword;
}

bool Url::Crack(std::string_view text) {
  UrlPieces pieces;
  if (!CrackUrl(text, &pieces)) return false;
  rec_.scheme.assign(pieces.scheme);
  rec_.kind = pieces.kind;
  rec_.host.assign(pieces.host);
  rec_.port = pieces.port;
  rec_.user.assign(pieces.user);
  rec_.password.assign(pieces.password);
  rec_.path.assign(pieces.path);
  rec_.extra.assign(pieces.extra);
  return true;
}

UrlPieces Url::Pieces() const {
  return UrlPieces{rec_.scheme, rec_.kind,     rec_.host, rec_.port,
                   rec_.user,   rec_.password, rec_.path, rec_.extra};
}

bool Url::Parse(std::string_view text, uint32_t /*flags*/) noexcept {
  Clear();
  try {
    if (Crack(text)) return true;
  } catch (const std::exception&) {
    // No memory for a component: a text that can't be cracked.
  }
  Clear();
  try {
    // A URL may carry a password, a cookie site's subject the cookie after the host.
    VXTRACE(kUrlParseFailed, vxtrace::MaskCookieSubject(text));
  } catch (const std::exception&) {
    // No memory for the message: it is dropped.
  }
  return false;
}

size_t ComposedUrlLength(const UrlPieces& url) {
  size_t n = 0;
  if (!url.scheme.empty()) n += url.scheme.size() + 3;  // ":" and "//"
  if (!url.user.empty()) n += url.user.size() + 1 + (url.password.size() + 1);
  if (!url.host.empty()) n += url.host.size() + 1 + 5 + 1;  // ":65535" and '/'
  return n + url.path.size() + url.extra.size();
}

void AppendUrlBeforeExtraInfo(const UrlPieces& url, std::string& out) {
  if (!url.scheme.empty()) {
    out += url.scheme;
    out += ':';
    if (url.kind != kUrlSchemeMailto) out += "//";
  }
  if (!url.user.empty()) {
    out += url.user;
    if (!url.password.empty()) {
      out += ':';
      out += url.password;
    }
    out += '@';
  }
  if (!url.host.empty()) {
    out += url.host;
    if (url.port != DefaultPortOf(url.kind)) {
      char digits[8];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, url.port);
      out += ':';
      out.append(digits, ec == std::errc() ? end : digits);
    }
    if (!url.path.empty() && url.path[0] != '/' && url.path[0] != '\\') out += '/';
  }
  out += url.path;
}

bool Url::ToString(std::string& out, uint32_t /*flags*/) const noexcept {
  out.clear();
  const UrlPieces pieces = Pieces();
  try {
    out.reserve(ComposedUrlLength(pieces));
  } catch (const std::exception&) {
    VXTRACE(kUrlComposeNoMemory);
    return false;
  }
  // The buffer holds the longest text the record can give, so the appends below don't
  // allocate; a reallocation all the same means the length was wrong.
  const size_t capacity = out.capacity();
  try {
    AppendUrlBeforeExtraInfo(pieces, out);
    out += rec_.extra;
    if (out.capacity() == capacity) return true;
  } catch (const std::exception&) {
  }
  out.clear();
  VXTRACE(kUrlComposeFailed);
  return false;
}

bool Url::SetExtraInfo(std::string_view extra, std::string* out) noexcept {
  // Copied before out is cleared: extra may be a view of it.
  std::string next;
  try {
    next.assign(extra);
  } catch (const std::exception&) {
    try {
      VXTRACE(kUrlExtraInfoRefused, vxtrace::MaskQuery(extra));
    } catch (const std::exception&) {
      // No memory for the message: it is dropped.
    }
    if (out != nullptr) out->clear();
    return false;
  }
  if (out != nullptr) out->clear();
  rec_.extra.swap(next);
  return out == nullptr || ToString(*out);
}

bool Url::AdoptExtraInfo(std::string&& extra, std::string* out) noexcept {
  rec_.extra.swap(extra);
  extra.clear();
  return out == nullptr || ToString(*out);
}

}  // namespace Provider
}  // namespace SrvFrwk
