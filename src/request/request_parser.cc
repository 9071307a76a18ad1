#include "request/request_parser.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/ascii.h"
#include "common/byte_finder.h"
#include "common/byte_search.h"
#include "trace/trace_points.h"

using vxsafe::request::ByteSet;
using vxsafe::request::ParseRequestFields;
using vxsafe::request::RequestFields;
using vxsafe::request::TextSpan;

namespace {

using vxsafe::common::FindFirstOf;
using vxsafe::common::StartsWithNoCase;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A header name looked for, in lower case (letters, under 8 of them), and as a word: its
// bytes, first byte lowest, and the bits that hold them.
struct LowerName {
  std::string_view text;
  uint64_t word = 0;
  uint64_t bytes = 0;
};

constexpr LowerName MakeLowerName(std::string_view text) {
  LowerName name{text};
  for (size_t i = 0; i < text.size(); ++i) {
    name.word |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    name.bytes |= uint64_t{0xFF} << (8 * i);
  }
  return name;
}

constexpr LowerName kCookieName = MakeLowerName("cookie");
constexpr LowerName kHostName = MakeLowerName("host");

// Whether line starts with name without regard to case: as one word when 8 bytes can be read,
// since every line of a head is looked at.
[[gnu::always_inline]] inline bool NameAt(std::string_view line, const LowerName& name) {
  if (line.size() >= sizeof(uint64_t) && std::endian::native == std::endian::little) {
    uint64_t front;
    std::memcpy(&front, line.data(), sizeof front);
    // A letter's case is its 0x20 bit; a byte | 0x20 is 'c' only for 'C' and 'c'.
    return ((front | 0x2020202020202020) & name.bytes) == name.word;
  }
  return StartsWithNoCase(line, name.text);
}

// The value of the header line [begin, end) of text when its name is name (any case)
// followed by ':': the rest of the line without the blanks after the ':' and at its end.
// Inlined always: a value handed back through memory and copied on into the list as a whole
// costs more than the rest of a short line.
[[gnu::always_inline]] inline bool HeaderValue(std::string_view text, size_t begin, size_t end,
                                               const LowerName& name, TextSpan* value) {
  const std::string_view line = text.substr(begin, end - begin);
  if (line.size() <= name.text.size() || line[name.text.size()] != ':' || !NameAt(line, name)) {
    return false;
  }
  size_t first = begin + name.text.size() + 1;
  while (first < end && IsBlank(text[first])) ++first;
  size_t last = end;
  while (last > first && IsBlank(text[last - 1])) --last;
  *value = {first, last - first, true};
  return true;
}

// Takes the line [begin, stop) of request as the Host line or a Cookie line when it is one.
void TakeHeaderLine(std::string_view request, size_t begin, size_t stop, RequestFields* fields) {
  if (begin == stop) return;
  // The first byte tells which of the two names the line may hold.
  const char first = vxsafe::common::AsciiLower(request[begin]);
  TextSpan value;
  if (first == 'c' && HeaderValue(request, begin, stop, kCookieName, &value)) {
    fields->cookies.push_back(value);
  } else if (first == 'h' && HeaderValue(request, begin, stop, kHostName, &value)) {
    fields->host = value;
  }
}

// The request line, up to the first LF (a CR right before it is part of the line end): a
// method that is "GET" in any case, a space, the target, a space. Sets fields->target and
// returns the LF; null, after the trace point of the reason, for a request without such a line.
[[nodiscard]] const char* ParseRequestLine(std::string_view request, RequestFields* fields) {
  if (request.data() == nullptr) {
    VXTRACE(kEngineParseNullRequest);
    return nullptr;
  }
  // The request ends at its first NUL byte: a NUL before the first LF leaves no line end.
  const char* const data = request.data();
  const char* const end = data + request.size();
  const char* const first_lf = FindFirstOf<'\n', '\0'>(data, end);
  if (first_lf == end || *first_lf == '\0') {
    VXTRACE(kEngineParseNoCrLf);
    return nullptr;
  }
  size_t line_end = static_cast<size_t>(first_lf - data);
  if (line_end > 0 && data[line_end - 1] == '\r') --line_end;
  const std::string_view line = request.substr(0, line_end);
  const size_t method_end = line.find(' ');
  if (method_end == std::string_view::npos) {
    VXTRACE(kEngineParseNoSpace);
    return nullptr;
  }
  // The whole method token must be "GET" in any case; an empty token is no GET.
  const std::string_view method = line.substr(0, method_end);
  if (method.size() != 3 || !StartsWithNoCase(method, "get")) {
    VXTRACE(kEngineParseNotGet);
    return nullptr;
  }
  const size_t target_begin = method_end + 1;
  const size_t target_end = line.find(' ', target_begin);
  if (target_end == std::string_view::npos) {
    VXTRACE(kEngineParseNoSpaceAfterTarget);
    return nullptr;
  }
  fields->target = {target_begin, target_end - target_begin, true};
  return first_lf;
}

// The header lines, from the LF that ends the request line (first_lf) up to the first empty
// line, which sets fields->header_end and fields->line_end; without an empty line every line up
// to the end (or a NUL) is a header line, so the lines of a body are never taken for Host or
// Cookie. Every CR and every LF cuts a line; runs of them make empty lines, which name no
// header. The last Host line wins; every Cookie line is kept.
void ParseHeaderLines(std::string_view request, const char* first_lf, RequestFields* fields) {
  const char* const data = request.data();
  const char* const end = data + request.size();
  // The line ends, found block by block: the lines of a head are a few bytes each.
  vxsafe::common::ByteFinder<'\r', '\n', '\0'> line_ends(first_lf + 1, end);
  // Kept in a local while the lines are read: a store into *fields per line would be read again.
  ByteSet starts;
  // cut: the CR or LF that ends the line before.
  for (const char* cut = first_lf;;) {
    // The empty piece between the CR and the LF of a CRLF names nothing: the LF is next.
    const char* next = cut + 1;
    if (*cut == '\r' && next < end) {
      if (*next == '\n') {
        cut = next++;
      } else if (*next == '\r') {
        // A CR followed by a CR ends an empty piece, which names nothing: a run of CRs is
        // passed over up to its last CR, which ends the run as a CR on its own would.
        next = vxsafe::common::SkipRun<'\r'>(next, end);
        cut = next - 1;
        if (next < end && *next == '\n') cut = next++;
      }
    }
    // An LF followed by an LF, or by a CR and an LF, starts the empty line. A NUL is neither,
    // so looking past the end of the text at a NUL changes nothing.
    if (*cut == '\n' && next < end &&
        (*next == '\n' || (*next == '\r' && next + 1 < end && next[1] == '\n'))) {
      fields->line_starts = starts;
      fields->header_end = static_cast<size_t>(next - data);
      fields->line_end = cut > data && cut[-1] == '\r' ? "\r\n" : "\n";
      return;
    }
    const char* const line = next;
    // Set only when new: most lines start with a byte seen before, and a store on every line
    // would put its latency between one line and the next.
    if (line < end) {
      const auto first = static_cast<unsigned char>(vxsafe::common::AsciiLower(*line));
      if (!starts.Has(first)) starts.Add(first);
    }
    cut = line_ends.Find(line);
    TakeHeaderLine(request, static_cast<size_t>(line - data), static_cast<size_t>(cut - data),
                   fields);
    if (cut == end || *cut == '\0') {
      fields->line_starts = starts;
      return;
    }
  }
}

}  // namespace

bool vxsafe::request::ParseRequestFields(std::string_view request, RequestFields* fields) {
  fields->target = {};
  fields->host = {};
  fields->cookie = {};
  fields->cookies.clear();  // keeps its room for the next request
  fields->header_end = std::string_view::npos;
  fields->line_starts = {};
  fields->line_end = "\r\n";
  const char* const first_lf = ParseRequestLine(request, fields);
  if (first_lf == nullptr) return false;
  ParseHeaderLines(request, first_lf, fields);
  // The last Cookie line's value, set once: a store for every line would cost a head of many
  // Cookie lines about as much as reading them.
  if (!fields->cookies.empty()) fields->cookie = fields->cookies.back();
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
