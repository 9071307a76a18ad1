#include "request/request_parser.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/ascii.h"
#include "common/byte_finder.h"
#include "common/byte_search.h"
#include "trace/trace_points.h"

using vxsafe::request::ByteSet;
using vxsafe::request::kInlineCookieLines;
using vxsafe::request::LineSpan;
using vxsafe::request::ParseRequestFields;
using vxsafe::request::RequestFields;
using vxsafe::request::TextSpan;

namespace {

using vxsafe::common::FindFirstOf;
using vxsafe::common::StartsWithNoCase;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A header name looked for, in lower case (letters, under 7 of them), and as a word: its
// bytes, first byte lowest, and the bits that hold them; the same with the ':' after it, and
// the case bits of its letters.
struct LowerName {
  std::string_view text;
  uint64_t word = 0;
  uint64_t bytes = 0;
  uint64_t word_colon = 0;
  uint64_t bytes_colon = 0;
  uint64_t case_bits = 0;
};

constexpr LowerName MakeLowerName(std::string_view text) {
  LowerName name{text};
  for (size_t i = 0; i < text.size(); ++i) {
    name.word |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    name.bytes |= uint64_t{0xFF} << (8 * i);
  }
  name.case_bits = 0x2020202020202020 & name.bytes;
  name.word_colon = name.word | uint64_t{':'} << (8 * text.size());
  name.bytes_colon = name.bytes | uint64_t{0xFF} << (8 * text.size());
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
  // The one space that most values have after the ':' is passed without a loop.
  first += first < end && text[first] == ' ';
  while (first < end && IsBlank(text[first])) ++first;
  size_t last = end;
  while (last > first && IsBlank(text[last - 1])) --last;
  *value = {first, last - first, true};
  return true;
}

// HeaderValue for a line of a block run, whose line end (at end) lies in the text, as do the 8
// bytes from its start: the name and its ':' are read as one word, and the blanks are passed
// without a look at the line's bounds, since the line end is no blank. A line shorter than the
// name and ':' fails the word: its CR or LF, with or without the case bit, is neither a letter
// nor a ':'.
[[gnu::always_inline]] inline bool BlockLineValue(const char* data, size_t begin, size_t end,
                                                  const LowerName& name, TextSpan* value) {
  const char* const line = data + begin;
  if (std::endian::native == std::endian::little) {
    uint64_t front;
    std::memcpy(&front, line, sizeof front);
    if (((front | name.case_bits) & name.bytes_colon) != name.word_colon) return false;
  } else if (end - begin <= name.text.size() || line[name.text.size()] != ':' ||
             !StartsWithNoCase(std::string_view(line, end - begin), name.text)) {
    return false;
  }
  // Most values have one space before them: it is passed without a branch.
  const char* first = line + name.text.size() + 1;
  first += *first == ' ';
  while (IsBlank(*first)) ++first;
  const char* last = data + end;
  while (last > first && IsBlank(last[-1])) --last;
  *value = {static_cast<size_t>(first - data), static_cast<size_t>(last - first), true};
  return true;
}

// The list of Cookie lines, about to leave the room inside it when lines lines are in it, the
// first at first and the last at last: sized at once for as many lines as the request holds at
// their spacing, so that a head of thousands of Cookie lines grows its list once, not once per
// doubling.
[[gnu::noinline]] void ReserveCookieLines(std::string_view request, size_t first, size_t last,
                                          size_t lines, RequestFields* fields) {
  const size_t spacing = std::max<size_t>((last - first) / std::max<size_t>(lines - 1, 1), 1);
  const size_t estimate = (request.size() - last) / spacing + 1;
  fields->cookies.reserve(lines + estimate + estimate / 8);
}

// Appends the n Cookie values at values to the list. Out of line: inlined where n is known, the
// copy becomes a string move, whose start costs more than a call.
[[gnu::noinline]] void AppendCookieLines(std::string_view request, const LineSpan* values, size_t n,
                                         RequestFields* fields) {
  if (n == 0) return;
  const size_t had = fields->cookies.size();
  if (had <= kInlineCookieLines && had + n > kInlineCookieLines) {
    ReserveCookieLines(request, had != 0 ? fields->cookies[0].pos : values[0].pos,
                       values[n - 1].pos, had + n, fields);
  }
  fields->cookies.append(values, n);
}

// Takes the line [begin, stop) of request, whose first byte in lower case is first (when it has
// one), as the Host line or a Cookie line when it is one.
[[gnu::always_inline]] inline void TakeHeaderLine(std::string_view request, size_t begin,
                                                  size_t stop, char first, RequestFields* fields) {
  if (begin == stop) return;
  // The first byte tells which of the two names the line may hold.
  TextSpan value;
  if (first == 'c' && HeaderValue(request, begin, stop, kCookieName, &value)) {
    if (fields->cookies.size() == kInlineCookieLines) {
      ReserveCookieLines(request, fields->cookies[0].pos, begin, kInlineCookieLines + 1, fields);
    }
    fields->cookies.push_back({value.pos, value.len});
  } else if (first == 'h' && HeaderValue(request, begin, stop, kHostName, &value)) {
    fields->host = value;
  }
}

// The CRs and the LFs of the 64 bytes at block, as the bits of *cr and *lf; true when one of
// them is a NUL.
inline bool LineEndsOf64(const char* block, uint64_t* cr, uint64_t* lf) {
#if defined(__SSE2__)
  uint64_t crs = 0;
  uint64_t lfs = 0;
  __m128i least = _mm_set1_epi8(-1);
  for (int i = 0; i < 64; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    const auto bits = [&](char byte) {
      return uint64_t{
          static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte))))};
    };
    crs |= bits('\r') << i;
    lfs |= bits('\n') << i;
    least = _mm_min_epu8(least, bytes);
  }
  *cr = crs;
  *lf = lfs;
  return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0;
#else
  bool nul = false;
  *cr = *lf = 0;
  for (int i = 0; i < 64; ++i) {
    *cr |= uint64_t{block[i] == '\r'} << i;
    *lf |= uint64_t{block[i] == '\n'} << i;
    nul |= block[i] == '\0';
  }
  return nul;
#endif
}

// The bytes of a head that are read line by line before blocks are tried.
constexpr size_t kLinesBeforeBlocks = 1024;

// The bytes from the start of a block of a run that are read: the block, the byte after it,
// and 8 bytes from the start of its last byte.
constexpr ptrdiff_t kBlockRunRead = 64 + 8;

// The lines of a run of blocks whose line ends are all alike, 64 bytes at a time, for a head of
// many short lines: from at (the start of a line, after a line end that doesn't end the head)
// on through the blocks in which every CR is the first byte of a CRLF, no LF is followed by a
// CR or an LF (no empty line: the head doesn't end there) and no byte is a NUL, taking the
// lines that end in each block. In such a block the first CR or LF after a line's start is
// where the line ends before its LF: the lines are those that a walk from cut to cut finds.
// Answers the LF after the last line taken, or null when there was none, and sets *stopped to
// the start of the first block that is not such a block (or that ends too near the text's end).
const char* TakeUniformLines(std::string_view request, const char* at, ByteSet* starts,
                             RequestFields* fields, const char** stopped) {
  const char* const data = request.data();
  const char* const end = data + request.size();
  const char* last_lf = nullptr;
  // The Cookie values found, gathered here and appended to the list many at a time.
  // Room without the spans' member defaults, which would cost every call (most heads are not
  // run through here for long) a fill of all of it.
  constexpr size_t kGathered = 32;
  alignas(LineSpan) unsigned char gathered_room[kGathered * sizeof(LineSpan)];
  auto* const cookies = reinterpret_cast<LineSpan*>(gathered_room);
  size_t gathered = 0;
  // The first byte of the line before: most lines start as the one before.
  int known_first = -1;
  // The byte after a block tells whether its last LF starts an empty line, and a line that
  // starts in the block is read as a word: 72 bytes are read.
  for (; end - at >= kBlockRunRead; at = last_lf + 1) {
    uint64_t cr;
    uint64_t lf;
    const bool nul = LineEndsOf64(at, &cr, &lf);
    // Bit i: the byte after byte i is an LF, or a CR or an LF.
    const uint64_t lf_after = (lf >> 1) | (uint64_t{at[64] == '\n'} << 63);
    const uint64_t cut_after = lf_after | (cr >> 1) | (uint64_t{at[64] == '\r'} << 63);
    if (nul || lf == 0 || ((cr | lf) & 1) != 0 || (cr & ~lf_after) != 0 || (lf & cut_after) != 0) {
      break;
    }
    const char* line = at;
    for (uint64_t ends = lf; ends != 0; ends &= ends - 1) {
      // Bit 0 is no LF: the byte before an LF is read from the block.
      const char* const lf_at = at + std::countr_zero(ends);
      const char* const stop = lf_at - (lf_at[-1] == '\r');
      const auto first_byte = static_cast<unsigned char>(*line);
      if (first_byte != known_first) {
        const auto lower = static_cast<unsigned char>(vxsafe::common::AsciiLower(*line));
        if (!starts->Has(lower)) starts->Add(lower);
        known_first = first_byte;
      }
      // Only 'C' and 'c' give 'c' with the case bit set, only 'H' and 'h' 'h'.
      const char first = static_cast<char>(first_byte | 0x20);
      const size_t begin = static_cast<size_t>(line - data);
      TextSpan value;
      if (first == 'c' &&
          BlockLineValue(data, begin, static_cast<size_t>(stop - data), kCookieName, &value)) {
        new (&cookies[gathered++]) LineSpan{value.pos, value.len};
        if (gathered == kGathered) {
          AppendCookieLines(request, cookies, gathered, fields);
          gathered = 0;
        }
      } else if (first == 'h' &&
                 BlockLineValue(data, begin, static_cast<size_t>(stop - data), kHostName, &value)) {
        fields->host = value;
      }
      line = lf_at + 1;
    }
    last_lf = line - 1;
  }
  AppendCookieLines(request, cookies, gathered, fields);
  *stopped = at;
  return last_lf;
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
  // Lines from here on may be taken a block at a time: a block that can't be is read line by
  // line, so a head of short lines unlike each other costs a block's compare every 64 bytes.
  // The first bytes of a head are read line by line: an ordinary head is over before blocks
  // would pay for the look at them.
  const char* uniform_from =
      first_lf + 1 + std::min<size_t>(kLinesBeforeBlocks, end - first_lf - 1);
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
    if (line >= uniform_from && end - line >= kBlockRunRead) {
      const char* stopped = nullptr;
      const char* const last_lf = TakeUniformLines(request, line, &starts, fields, &stopped);
      uniform_from = stopped + 64;
      if (last_lf != nullptr) {
        cut = last_lf;
        continue;
      }
    }
    // Set only when new: most lines start with a byte seen before, and a store on every line
    // would put its latency between one line and the next.
    if (line < end) {
      const auto first = static_cast<unsigned char>(vxsafe::common::AsciiLower(*line));
      if (!starts.Has(first)) starts.Add(first);
    }
    cut = line_ends.Find(line);
    TakeHeaderLine(request, static_cast<size_t>(line - data), static_cast<size_t>(cut - data),
                   line < end ? vxsafe::common::AsciiLower(*line) : '\0', fields);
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
  if (!fields->cookies.empty()) {
    fields->cookie = {fields->cookies.back().pos, fields->cookies.back().len, true};
  }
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
