/*
 * Checks which texts a compiled pattern accepts, how a pattern is split, decoded and lowered into
 * its pieces, and that a refused allocation makes the compile step return false. Tables drive the
 * first two: a small helper compiles each pattern, and the test then matches the result against a
 * text or reads its pieces through the accessors. Allocation faults are switched on by a scope
 * object, so what it saw must be read while it is still alive.
 */
#include "url/url_wildcard_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc_faults.h"

namespace {

using SrvFrwk::Provider::NormalizeUrlPiece;
using SrvFrwk::Provider::UrlWildCardMatch;

UrlWildCardMatch Compiled(const char* pattern) {
  UrlWildCardMatch m;
  EXPECT_TRUE(m.Compile(pattern));
  return m;
}

// For "ab*bc" the prefix takes "ab" first: of "abc" only "c" is left, too short for the suffix
// "bc", while "abbc" leaves exactly "bc".
TEST(UrlWildCardMatchTest, MatchesEveryRow) {
  const struct {
    const char* pattern;  // may be null
    const char* text;
    bool match;
  } rows[] = {
      // Null, empty and "*" match everything, the empty text included.
      {nullptr, "", true},
      {nullptr, "abc", true},
      {"", "", true},
      {"", "abc", true},
      {"*", "", true},
      {"*", "abc", true},
      {"**", "abc", true},
      // Exact: no '*'.
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abc", "xabc", false},
      {"abc", "ab", false},
      {"abc", "", false},
      // Pieces are lowered, texts are not.
      {"ABC", "abc", true},
      {"ABC", "ABC", false},
      // Anchors.
      {"ab*", "ab", true},
      {"ab*", "abx", true},
      {"ab*", "xab", false},
      {"ab*", "", false},
      {"*bc", "bc", true},
      {"*bc", "xbc", true},
      {"*bc", "bcx", false},
      {"*bc", "", false},
      {"a*c", "ac", true},
      {"a*c", "abbc", true},
      {"a*c", "ab", false},
      {"a*c", "acx", false},
      // The suffix may not overlap the prefix or a segment.
      {"ab*bc", "abc", false},
      {"ab*bc", "abbc", true},
      {"a*a", "a", false},
      {"a*a", "aa", true},
      {"*a*a", "a", false},
      {"*a*a", "aa", true},
      // Segments in order, without overlap.
      {"a*b*c", "abc", true},
      {"a*b*c", "axbyc", true},
      {"a*b*c", "acb", false},
      {"*b*", "abc", true},
      {"*b*", "b", true},
      {"*b*", "ac", false},
      {"*b*", "", false},
      {"*a*a*", "a", false},
      {"*a*a*", "aba", true},
      {"*ab*ab*", "abab", true},
      {"*ab*ab*", "aab", false},
      {"x*yz*yz", "xyzyz", true},
      {"x*yz*yz", "xyz", false},
      // Escapes are decoded after the split; '?' is no wildcard.
      {"%2A", "*", true},
      {"%2A", "%2A", false},
      {"%2A", "x", false},
      {"x*%2a*y", "x*y", true},
      {"x*%2a*y", "xzy", false},
      {"%41%42*", "abc", true},
      {"%41%42*", "ABc", false},
      {"a%2", "a%2", true},
      {"a?c", "a?c", true},
      {"a?c", "abc", false},
      // Host names as the rules have them.
      {"*.google.com", "www.google.com", true},
      {"*.google.com", "google.com", false},
      {"*.google.com", "www.google.com.evil.example", false},
      {"www.google.*", "www.google.co.jp", true},
      {"/search*", "/search?q", true},
      {"/search*", "/s", false},
  };
  for (const auto& row : rows) {
    const UrlWildCardMatch m = Compiled(row.pattern);
    bool matched = false, allocated = false;
    {
      // Allocations are refused for the match alone. The results are copied to variables outside
      // the block, so the scope has ended before the EXPECT lines, which may allocate for their
      // messages.
      vxsafe::test::AllocFaultScope no_allocation(vxsafe::test::AllocFault::kAll);
      matched = m.Match(row.text);
      allocated = no_allocation.refused();
    }
    const char* pattern = row.pattern ? row.pattern : "(null)";
    EXPECT_EQ(matched, row.match) << "row " << pattern << " / " << row.text;
    EXPECT_FALSE(allocated) << "row " << pattern << " / " << row.text;
  }
}

TEST(UrlWildCardMatchTest, CompilesIntoAnchoredDecodedPieces) {
  const struct {
    const char* pattern;
    const char* prefix;
    std::vector<std::string> segments;
    const char* suffix;
    bool exact;
  } rows[] = {
      {nullptr, "", {}, "", false},
      {"", "", {}, "", false},
      {"***", "", {}, "", false},
      {"abc", "abc", {}, "", true},
      {"%2A", "*", {}, "", true},
      {"ab*", "ab", {}, "", false},
      {"*bc", "", {}, "bc", false},
      {"*x*", "", {"x"}, "", false},
      {"a**b", "a", {}, "b", false},
      {"A*%4A*K%4c*Z", "a", {"j", "kl"}, "z", false},
      {"*%2A**%2a*", "", {"*", "*"}, "", false},
      {"%41%42*", "ab", {}, "", false},
      {"a%2", "a%2", {}, "", true},
  };
  // "A*%4A*K%4c*Z" shows every step: the split gives "A", "%4A", "K%4c" and "Z", and decoding and
  // lowering turn these into "a", "j", "kl" and "z".
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pattern ? row.pattern : "(null)");
    const UrlWildCardMatch m = Compiled(row.pattern);
    EXPECT_EQ(m.prefix(), row.prefix);
    EXPECT_EQ(std::vector<std::string>(m.segments().begin(), m.segments().end()), row.segments);
    EXPECT_EQ(m.suffix(), row.suffix);
    EXPECT_EQ(m.exact(), row.exact);
  }
  // The empty piece between two adjacent stars is dropped, so both spellings compile to equal
  // members, which is what the defaulted operator== compares.
  EXPECT_EQ(Compiled("a**b"), Compiled("a*b"));
  EXPECT_EQ(Compiled(nullptr), UrlWildCardMatch());
}

TEST(UrlWildCardMatchTest, CompileReportsAFailedAllocation) {
  UrlWildCardMatch m;
  {
    vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kAll);
    // The suffix has 24 characters, more than the usual std::string implementations hold inline,
    // so building it has to allocate. The check of refused() proves that the false came from that.
    EXPECT_FALSE(m.Compile("a-long-enough-prefix*and-a-long-enough-suffix"));
    EXPECT_TRUE(fault.refused());
  }
}

// The order shows in "%41b": decoding gives "Ab" and lowering then "ab". Lowered first, the escape
// would still decode to a capital 'A'.
TEST(NormalizeUrlPieceTest, DecodesThenLowers) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"", ""},
      {"WWW.Google.COM", "www.google.com"},
      {"%41b", "ab"},
      {"A%2f%2F", "a//"},
      {"%2541", "%41"},  // one pass
      {"%", "%"},
      {"%4", "%4"},
      {"a%4G", "a%4g"},
      {"%zz", "%zz"},
      {"%C3%89", "\xc3\x89"},  // only ASCII letters are lowered
  };
  for (const auto& row : rows) EXPECT_EQ(NormalizeUrlPiece(row.in), row.out) << "row " << row.in;
  // Kept out of the table because a C string ends at its first NUL: both sides need explicit
  // lengths to carry the decoded zero byte.
  EXPECT_EQ(NormalizeUrlPiece(std::string_view("%00x", 4)), std::string("\0x", 2));
}

}  // namespace
