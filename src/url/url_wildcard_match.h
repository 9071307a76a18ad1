// UrlWildCardMatch: one compiled wildcard pattern for host names and URL paths. '*' is the only
// wildcard. Compile splits the pattern at '*' into anchored pieces (prefix, segments, suffix),
// each percent-decoded and ASCII-lowered; Match is then one left-to-right pass of substring
// searches, no backtracking. Match compares the text byte for byte: callers pass texts in the
// same decoded, lowered form (see NormalizeUrlPiece).
//
// A value type; Match is const and safe to call from many threads on one matcher.

#ifndef VXSAFE_URL_URL_WILDCARD_MATCH_H_
#define VXSAFE_URL_URL_WILDCARD_MATCH_H_

#include <list>
#include <string>
#include <string_view>

namespace SrvFrwk {
namespace Provider {

// Percent-decodes ("%41" is 'A'; a '%' without two hex digits stays; one pass, so "%2541" is
// "%41") and then lowers ASCII letters: the form in which patterns hold their pieces. Throws
// std::bad_alloc when memory runs out.
std::string NormalizeUrlPiece(std::string_view text);
// The same written to out, which has room for text.size() bytes (decoding only shortens);
// returns the length written.
size_t NormalizeUrlPieceTo(std::string_view text, char* out);

class UrlWildCardMatch {
 public:
  // Empty: matches every text.
  UrlWildCardMatch() = default;
  UrlWildCardMatch(const UrlWildCardMatch&) = default;
  UrlWildCardMatch(UrlWildCardMatch&&) noexcept = default;
  UrlWildCardMatch& operator=(const UrlWildCardMatch&) = default;
  UrlWildCardMatch& operator=(UrlWildCardMatch&&) noexcept = default;
  virtual ~UrlWildCardMatch() = default;

  // Fills the matcher from pattern (may be null; null or empty changes nothing, any other
  // pattern replaces what the matcher held). False only when memory runs out; the matcher then
  // keeps what was built.
  [[nodiscard]] bool Compile(const char* pattern);

  // Whether text matches, byte for byte. Never fails and never allocates.
  bool Match(std::string_view text) const;
  // Whether the pattern matches every text ("*"), so that the text need not be known.
  bool MatchesAll() const { return prefix_.empty() && suffix_.empty() && segments_.empty(); }

  const std::string& prefix() const { return prefix_; }
  const std::string& suffix() const { return suffix_; }
  const std::list<std::string>& segments() const { return segments_; }
  bool exact() const { return exact_; }

  bool operator==(const UrlWildCardMatch& other) const = default;

 private:
  std::string prefix_;
  std::string suffix_;
  std::list<std::string> segments_;
  bool exact_ = false;
};

}  // namespace Provider
}  // namespace SrvFrwk

#endif  // VXSAFE_URL_URL_WILDCARD_MATCH_H_
