// Fuzz target: UrlWildCardMatch::Compile and Match, and NormalizeUrlPiece.
//
// Input: the pattern (a random-length string; Compile sees it up to its first NUL), then the
// text to match.
//
// Checked against a plain reading of the pattern language: the pattern is cut at every '*',
// each piece is percent-decoded and then lowered (so "%2A" is a literal star byte), and a text
// matches when it is the concatenation of the pieces in order with anything in place of each
// '*'; a pattern without pieces matches everything. The reference is the usual backtracking
// wildcard match, a different algorithm from the matcher's one pass.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "url/url_wildcard_match.h"

namespace {

using SrvFrwk::Provider::UrlWildCardMatch;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeAndLower(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(c);
  }
  return out;
}

// One element of the reference pattern: a literal byte or a star.
struct Element {
  bool star;
  char byte;
};

// Classic wildcard matching with one backtrack point: the last star seen.
bool ReferenceMatch(const std::vector<Element>& pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star_p = std::string::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size() && !pattern[p].star && pattern[p].byte == text[t]) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p].star) {
      star_p = p++;
      star_t = t;
    } else if (star_p != std::string::npos) {
      p = star_p + 1;
      t = ++star_t;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p].star) ++p;
  return p == pattern.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string pattern = in.ConsumeRandomLengthString(256);
  std::string text = in.ConsumeRemainingBytesAsString();
  std::string_view written(pattern.c_str());  // what Compile sees

  // The reference pieces and the members Compile must build from them.
  std::vector<std::string> pieces;
  std::vector<Element> elements;
  size_t pos = 0;
  while (pos <= written.size()) {
    size_t star = written.find('*', pos);
    if (star == std::string_view::npos) star = written.size();
    if (star > pos) {
      std::string piece = DecodeAndLower(written.substr(pos, star - pos));
      pieces.push_back(piece);
      for (char c : piece) elements.push_back({false, c});
    }
    if (star < written.size()) elements.push_back({true, 0});
    pos = star + 1;
  }
  std::string want_prefix, want_suffix;
  std::list<std::string> want_segments(pieces.begin(), pieces.end());
  bool want_exact = false;
  if (!written.empty() && written.front() != '*' && !want_segments.empty()) {
    want_prefix = want_segments.front();
    want_segments.pop_front();
    want_exact = want_segments.empty() && written.back() != '*';
  }
  if (!written.empty() && written.back() != '*' && !want_segments.empty()) {
    want_suffix = want_segments.back();
    want_segments.pop_back();
  }

  UrlWildCardMatch m;
  if (!m.Compile(pattern.c_str())) vxsafe::fuzz::Fail("Compile failed", pattern);
  if (m.prefix() != want_prefix || m.suffix() != want_suffix || m.segments() != want_segments ||
      m.exact() != want_exact) {
    vxsafe::fuzz::Fail("compiled pieces differ from the reference", pattern);
  }
  UrlWildCardMatch copy(m);
  if (!(copy == m)) vxsafe::fuzz::Fail("a copied matcher differs", pattern);

  bool want = pieces.empty() || ReferenceMatch(elements, text);
  if (m.Match(text) != want) {
    vxsafe::fuzz::Fail(want ? "a matching text was refused" : "a text matched that mustn't",
                       pattern + "\n=== text ===\n" + text);
  }

  if (SrvFrwk::Provider::NormalizeUrlPiece(text) != DecodeAndLower(text)) {
    vxsafe::fuzz::Fail("NormalizeUrlPiece differs from the reference", text);
  }
  return 0;
}
