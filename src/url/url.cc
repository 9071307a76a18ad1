#include "url/url.h"

#include <bit>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>

#include "common/ascii.h"
#include "common/byte_finder.h"
#include "common/byte_mask.h"
#include "common/byte_search.h"
#include "trace/trace.h"
#include "trace/trace_points.h"

// The crack reads the text once, left to right, in three phases:
//   A. the scheme, then the authority, from one separator byte to the next: ':' ends the
//      scheme, a later ':' starts a port or a password, '@' ends the user information, '/',
//      '?' or the end of the text ends the host (CrackScheme, CrackAuthority);
//   B. the path, up to the first '?' or '#' (a file URL keeps both in its path);
//   C. the extra info: everything from that '?' or '#' on (CrackPathAndExtraInfo).
// The cases of phase A are tested in a fixed order, and the order is part of the behaviour:
// "host:8080/x" has the scheme "host", "http://host#frag/x" has the host "host#frag", and the
// last byte of the text closes the host unless it is a ':' or an '@'.
//
// Each phase is a function over one cursor (CrackCursor), which holds the next byte to read and
// where the working piece starts. Components are slices of the text: nothing is copied until
// Url takes them.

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
    if (vxsafe::common::EqualsNoCase(name, kSchemes[kind].name)) return kind;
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
  // The search looks at the first byte itself, so a path full of dots costs no call per dot.
  const char* const begin = path.data();
  const char* const end = begin + path.size();
  for (const char* dot = begin; (dot = vxsafe::common::FindFirstOf<'.'>(dot, end)) != end; ++dot) {
    if (dot != begin && dot[-1] != '/') continue;
    const char* after = dot + 1;
    if (after != end && *after == '.') ++after;
    if (after == end || *after == '/') return true;
  }
  return false;
}

namespace {

// The n bytes at from moved to to, which lies before from (the two may overlap). A piece of up
// to 16 bytes goes as its first and its last word (which may overlap), both read before either
// is written, or byte by byte front to back: no call for the short segments of a path.
void MoveDown(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memmove(to, from, n);
  } else if (n >= 8) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// The end of a run of the dot segment "/." (n 1) or "/.." (n 2) that starts at p, a whole
// block of them at a time (eight "/." or five "/.." followed by a '/'), or p when the run is
// shorter than a block; pop is called for each "/.." passed. Reads up to 16 bytes from p,
// which must lie more than 16 bytes before limit.
template <class Pop>
const char* SkipDotSegmentRun(const char* p, const char* limit, size_t n, Pop& pop) {
  static constexpr char kDots[] = "/./././././././.";
  static constexpr char kDotDots[] = "/../../../../..";
  const char* const block = n == 1 ? kDots : kDotDots;
  const size_t size = n == 1 ? 16 : 15;
  while (limit - p > 16 && std::memcmp(p, block, size) == 0 && p[size] == '/') {
    if (n == 2) {
      for (int i = 0; i < 5; ++i) pop();
    }
    p += size;
  }
  return p;
}

// RemoveDotSegments into out, which has room for the path's bytes: another buffer, or the
// path itself (in_place). Answers the result's length.
size_t ResolveDotSegments(std::string_view path, char* out, bool in_place) {
  // One pass over the segments, with the result of the input-buffer loop of RFC 3986 section
  // 5.2.4: leading "../" and "./" go; a path that is then "." or ".." is empty; after a first
  // segment that doesn't start with '/' every segment is a '/' and the bytes up to the next
  // '/': "/." goes, "/.." takes the last segment written (from its '/' on) with it, and either
  // leaves a '/' when it ends the path; any other segment is written as it is. The result is
  // never longer than the bytes read so far, so it fits into the path's room, the path's own
  // bytes included: what is written lies before what is still to read.
  const char* p = path.data();
  const char* const end = p + path.size();
  for (;;) {
    if (end - p >= 3 && p[0] == '.' && p[1] == '.' && p[2] == '/') {
      p += 3;
    } else if (end - p >= 2 && p[0] == '.' && p[1] == '/') {
      p += 2;
    } else {
      break;
    }
  }
  char* const base = out;
  char* at = base;
  // Writes [from, to), which lies at or after the byte that at stands for. Pieces of up to 16
  // bytes go as one 16-byte move where the path has that much left: the room then has it too.
  // In place, the move's bytes past the piece must not reach what is still to read: it is
  // made when the piece moves by 16 bytes or more, or not at all (its bytes land on
  // themselves); a piece that moves by less goes by MoveDown.
  auto write = [&](const char* from, const char* to) {
    const size_t n = static_cast<size_t>(to - from);
    if (n <= 16 && end - from >= 16 && (!in_place || from - at >= 16 || from == at)) {
      char bytes[16];
      std::memcpy(bytes, from, 16);
      std::memcpy(at, bytes, 16);
    } else {
      MoveDown(at, from, n);
    }
    at += n;
  };
  auto is_dots = [](const char* segment, size_t n) {
    return (n == 1 || n == 2) && segment[0] == '.' && segment[n - 1] == '.';
  };
  vxsafe::common::BlockByteFinder<64, '/'> slashes(p, end);
  const char* const first_slash = slashes.Find(p);
  if (p != first_slash) {
    // A first segment without a '/' in front: "." or ".." here is the whole path.
    const size_t n = static_cast<size_t>(first_slash - p);
    if (first_slash == end && is_dots(p, n)) return 0;
    write(p, first_slash);
    p = first_slash;
  }
  // Where the last segment written starts (its '/'), while that is known: a ".." right after
  // a segment goes back there without reading what was just written.
  char* last_segment = nullptr;
  // A ".." takes the last segment written (from its '/' on) with it.
  auto pop = [&] {
    if (last_segment != nullptr) {
      at = last_segment;
    } else {
      // Back to the last '/' written, or to the start.
      while (at != base && *--at != '/') {
      }
    }
    last_segment = nullptr;
  };
  // The bulk of a long path, all but its last kBulkTail bytes, goes by the same steps cut to
  // what such a path costs: the slashes come off a mask of each 64-byte block, a "/../" after
  // a segment is one word compare, and no read there needs a check of the path's end. The loop
  // below takes over at the first segment that doesn't end before the tail.
  constexpr ptrdiff_t kBulkTail = 64;
  if (p != end && end - p > kBulkTail) {
    const char* const limit = end - kBulkTail;
    uint32_t slash_dots_slash;
    std::memcpy(&slash_dots_slash, "/../", sizeof slash_dots_slash);
    // "/./" as the first three bytes of a word, and the bits that hold them.
    uint32_t slash_dot_slash = 0;
    std::memcpy(&slash_dot_slash, "/./", 3);
    uint32_t slash_dot_slash_bytes = 0;
    std::memset(&slash_dot_slash_bytes, 0xFF, 3);
    vxsafe::common::BulkByteHits<'/'> slash_hits(p + 1, limit);
    // p is at a '/'; the segment is the bytes after it up to the next '/'.
    while (const char* const segment_end = slash_hits.Next()) {
      const size_t n = static_cast<size_t>(segment_end - p - 1);
      if (is_dots(p + 1, n)) {
        if (n == 2) pop();
        p = segment_end;
        // A run of the same dot segment ("/./././" or "/../../") goes 16 or 15 bytes at a
        // time: "/." changes nothing written, each "/.." takes a segment with it.
        if (p[1] == '.' && (p[2] == '/' || (p[2] == '.' && p[3] == '/'))) {
          const char* const run_end = SkipDotSegmentRun(p, limit, n, pop);
          if (run_end != p) {
            p = run_end;
            slash_hits.From(p + 1);
          }
        }
        continue;
      }
      if (__builtin_expect(n == 0, 0) && segment_end[1] == '/') {
        // A run of empty segments ("///"): written as they are in one piece, but for the last
        // two, which the loop takes one by one (a "/.." may follow).
        const char* const run_end = vxsafe::common::SkipRun<'/'>(segment_end, end);
        write(p, run_end - 2);
        last_segment = at - 1;
        p = run_end - 2;
        slash_hits.From(run_end - 1);
        continue;
      }
      uint32_t next;
      std::memcpy(&next, segment_end, sizeof next);
      if (next == slash_dots_slash) {
        // A segment with "/.." right after it: one step, with nothing written; the '/' that
        // ends the dots is the next one.
        last_segment = nullptr;
        p = segment_end + 3;
        slash_hits.PassOver(p);
        continue;
      }
      last_segment = at;
      write(p, segment_end);
      p = segment_end;
      if ((next & slash_dot_slash_bytes) == slash_dot_slash) {
        // A segment with "/." right after it: the dot segment goes in the same step, and the
        // '/' that ends it is the next one.
        p = segment_end + 2;
        slash_hits.PassOver(p);
      }
    }
    slashes = vxsafe::common::BlockByteFinder<64, '/'>(p, end);
    (void)slashes.Find(p);
  }
  while (p != end) {
    // p is at a '/'; the segment is the bytes after it up to the next '/'.
    const char* const segment_end = slashes.Next();
    const size_t n = static_cast<size_t>(segment_end - p - 1);
    if (is_dots(p + 1, n)) {
      if (n == 2) pop();
      if (segment_end == end) *at++ = '/';
    } else if (end - segment_end >= 3 && segment_end[1] == '.' && segment_end[2] == '.' &&
               (end - segment_end == 3 || segment_end[3] == '/')) {
      // A segment with "/.." right after it: the two go together, and the loop takes them
      // as one step, with nothing written.
      const char* const dots_end = slashes.Next();
      last_segment = nullptr;
      if (dots_end == end) *at++ = '/';
      p = dots_end;
      continue;
    } else {
      last_segment = at;
      write(p, segment_end);
    }
    p = segment_end;
  }
  return static_cast<size_t>(at - base);
}

}  // namespace

std::string RemoveDotSegments(std::string_view path) {
  // Fast path: most paths have no "." or ".." segment and come back as they are.
  if (!HasDotSegments(path)) return std::string(path);
  std::string out(path.size(), '\0');
  out.resize(ResolveDotSegments(path, out.data(), false));
  return out;
}

size_t RemoveDotSegmentsInPlace(char* path, size_t size) {
  return ResolveDotSegments(std::string_view(path, size), path, true);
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

namespace {

// Where a crack stands in the URL text: the next byte to read, and the start of the working
// piece, the bytes read since the last component was taken. Components are slices of the text.
class CrackCursor {
 public:
  explicit CrackCursor(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  // The bytes from the next one to read to the end.
  std::string_view Rest() const { return text_.substr(pos_); }
  // The offset of the first of Bytes from the next byte on; the text's size when there is none.
  template <char... Bytes>
  size_t Find() const {
    const char* const end = text_.data() + text_.size();
    return static_cast<size_t>(vxsafe::common::FindFirstOf<Bytes...>(text_.data() + pos_, end) -
                               text_.data());
  }
  // The working piece up to offset end.
  std::string_view PieceTo(size_t end) const { return text_.substr(piece_, end - piece_); }
  // Reading goes on at offset pos, with the piece growing from where it started.
  void SkipTo(size_t pos) { pos_ = pos; }
  // Reading goes on at offset pos with an empty piece (the one before was taken).
  void StartAt(size_t pos) { pos_ = piece_ = pos; }

  // Takes the piece up to the '@' at offset at as the user name; false when there is one
  // already (it may have been empty).
  [[nodiscard]] bool TakeUser(size_t at, UrlPieces& rec) {
    if (user_taken_) return false;
    rec.user = PieceTo(at);
    user_taken_ = true;
    StartAt(at + 1);
    return true;
  }
  // Takes the piece up to the ':' at offset colon as the user name and the text after it up to
  // the '@' at offset at as the password; false when a user name was taken already, or for a
  // password without a user name.
  [[nodiscard]] bool TakeUserAndPassword(size_t colon, size_t at, UrlPieces& rec) {
    const std::string_view user = PieceTo(colon);
    const std::string_view password = text_.substr(colon + 1, at - colon - 1);
    if (user_taken_ || (user.empty() && !password.empty())) return false;
    rec.user = user;
    rec.password = password;
    user_taken_ = true;
    StartAt(at + 1);
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t piece_ = 0;
  bool user_taken_ = false;  // a user name may come before the scheme as well as after it
};

// What follows the scheme.
enum class AfterScheme { kFailed, kAuthority, kPath };

// Phase A up to the ':' that ends the scheme name, with a user name and an '@' before it if
// the text has them. Leaves the cursor after the ':' and a "//" that follows it. Fails when a
// '/', a '?' or the end of the text comes first.
[[nodiscard]] AfterScheme CrackScheme(CrackCursor& cur, UrlPieces& rec) {
  const std::string_view text = cur.text();
  size_t stop;
  for (;;) {
    stop = cur.Find<':', '@', '/', '?'>();
    if (stop == text.size() || text[stop] != '@') break;
    if (!cur.TakeUser(stop, rec)) return AfterScheme::kFailed;
  }
  if (stop == text.size() || text[stop] != ':') return AfterScheme::kFailed;

  const std::string_view name = cur.PieceTo(stop);
  rec.kind = LookUpScheme(name);
  if (rec.kind == kUrlSchemeUnknown && name.size() > kUrlMaxSchemeName) {
    return AfterScheme::kFailed;
  }
  rec.scheme = name;
  rec.port = DefaultPortOf(rec.kind);
  size_t next = stop + 1;
  AfterScheme after = AfterScheme::kAuthority;
  if (text.substr(next, 2) == "//") {
    if (rec.kind == kUrlSchemeMailto) return AfterScheme::kFailed;
    next += 2;
  } else if (next < text.size() && text[next] == '/') {
    after = AfterScheme::kPath;  // a path without an authority
  }
  if (rec.kind == kUrlSchemeFile) after = AfterScheme::kPath;  // a file URL has no authority
  cur.StartAt(next);
  return after;
}

// The host up to the ':' at offset colon and the port after it, which ends at offset end (a
// '/' or the end of the text) or at a '?' before it. Leaves the cursor where the port ends.
// False for a port outside 1-65535.
[[nodiscard]] bool CrackHostAndPort(CrackCursor& cur, size_t colon, size_t end, UrlPieces& rec) {
  rec.host = cur.PieceTo(colon);
  std::string_view port = cur.text().substr(colon + 1, end - colon - 1);
  // The port ends at a '?' as the host does: the query after it stays the query.
  const size_t question = port.find('?');
  if (question != std::string_view::npos) {
    port = port.substr(0, question);
    end = colon + 1 + question;
  }
  // An empty port is the scheme's default; a number outside 1-65535 is no port, and is never
  // wrapped into one.
  if (!port.empty()) {
    const int32_t number = ReadLeadingInt(port);
    if (number < 1 || number > 65535) return false;
    rec.port = static_cast<uint16_t>(number);
  }
  cur.StartAt(end);
  return true;
}

// Phase A after the scheme: user information, host and port, up to the '/' or '?' that starts
// the path, or the end of the text. Leaves the cursor at the path.
[[nodiscard]] bool CrackAuthority(CrackCursor& cur, UrlPieces& rec) {
  const std::string_view text = cur.text();
  bool in_brackets = false;  // inside "[...]" (an IPv6 literal) a ':' is an ordinary byte
  for (;;) {
    const size_t stop = cur.Find<':', '@', '/', '?', '[', ']'>();
    const char c = stop < text.size() ? text[stop] : '/';
    if (c == '/' || c == '?') {
      rec.host = cur.PieceTo(stop);
      cur.StartAt(stop);
      return true;
    }
    if (c == '@') {
      if (!cur.TakeUser(stop, rec)) return false;
      in_brackets = false;
    } else if (c == ':' && !in_brackets) {
      // The text after the ':' up to the next '/', '@' or the end: a password when an '@'
      // ends it, else the port after the host.
      cur.SkipTo(stop + 1);
      const size_t end = cur.Find<'/', '@'>();
      if (end - stop - 1 > kUrlMaxAfterColon) return false;
      if (end == text.size() || text[end] != '@') return CrackHostAndPort(cur, stop, end, rec);
      if (!cur.TakeUserAndPassword(stop, end, rec)) return false;
    } else {
      if (c == '[') in_brackets = true;
      if (c == ']') in_brackets = false;
      cur.SkipTo(stop + 1);
    }
  }
}

// Phases B and C on the rest of the text: the path up to the first '?' or '#' (a file URL
// keeps both in its path), then the extra info.
void CrackPathAndExtraInfo(std::string_view rest, UrlPieces& rec) {
  size_t path_end = rest.size();
  if (rec.kind != kUrlSchemeFile) {
    path_end = static_cast<size_t>(
        vxsafe::common::FindFirstOf<'?', '#'>(rest.data(), rest.data() + rest.size()) -
        rest.data());
  }
  rec.path = rest.substr(0, path_end);
  rec.extra = rest.substr(path_end);
}

}  // namespace

bool CrackUrl(std::string_view text, UrlPieces* out) {
  UrlPieces& rec = *out;
  rec = UrlPieces{};
  CrackCursor cur(text);
  switch (CrackScheme(cur, rec)) {
    case AfterScheme::kFailed:
      return false;
    case AfterScheme::kAuthority:
      if (!CrackAuthority(cur, rec)) return false;
      break;
    case AfterScheme::kPath:
      break;
  }
  CrackPathAndExtraInfo(cur.Rest(), rec);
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
  // A URL may carry a password, a cookie site's subject the cookie after the host.
  VXTRACE(kUrlParseFailed, vxsafe::trace::MaskCookieSubject(text));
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
    VXTRACE(kUrlExtraInfoRefused, vxsafe::trace::MaskQuery(extra));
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
