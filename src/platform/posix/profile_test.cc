// The private-profile rules on file bytes: text reads, integer reads and writes, each as one
// table whose failures name the row.

#include "platform/posix/profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vxsafe::platform::profile {
namespace {

using namespace std::string_literals;

// Builds the file bytes of a UTF-16LE text: the mark FF FE, then each code unit with its low byte
// first. U+00E9 becomes E9 00. U+1F600 is already two units in the literal, D83D DE00, and becomes
// 3D D8 00 DE. Units are copied without checking pairs, which is what lets the "lone surrogate"
// row be written at all.
std::string Utf16Le(const std::u16string& text) {
  std::string out = "\xFF\xFE";
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    // For ASCII this byte is zero; push_back stores it like any other, so the string's length, not
    // a NUL, marks where the file ends.
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// One GetString call and its expected result. The file and the result are std::string because both
// may hold NUL bytes; the arguments are plain pointers so that a row can pass null.
struct ReadCase {
  const char* name;
  // A row with a NUL inside needs the s suffix on its literal; without it the string would end at
  // the first NUL and the row would test a shorter file.
  std::string file;
  const char* section;
  const char* key;
  const char* default_value;
  // The room told to GetString, its closing NUL included. It must be at least 1 here, as the loop
  // expects a NUL at buffer[n]; size 0 has its own test below.
  uint32_t size;
  std::string text;  // what the buffer holds before its NUL (lists: with their NULs)
};

// As section it asks for the list of section names, as key for the list of a section's key names,
// and as default it counts as empty text.
const char* const kNull = nullptr;

// In rows that look something up, the default "d" differs from every value in the file, so an
// expected "d" means that nothing was found. Several rules take two rows over the same file, one
// for what is found and one for what must not be, as with the duplicate sections.
std::vector<ReadCase> ReadCases() {
  // A \x escape takes in every hex digit that follows it, and \0 up to two more octal digits. A
  // new row whose special byte is followed by such a character has to split the literal there, or
  // the byte changes.
  return {
      // Encodings.
      {"utf8 mark skipped", "\xEF\xBB\xBF[s]\nk=v", "s", "k", "d", 64, "v"},
      {"utf8 mark only at the start", "[s]\n\xEF\xBB\xBFk=v", "s", "k", "d", 64, "d"},
      {"utf16le converted to utf8", Utf16Le(u"[s]\nk=\u00e9\U0001F600"), "s", "k", "d", 64,
       "\xC3\xA9\xF0\x9F\x98\x80"},
      {"utf16le lone surrogate", Utf16Le(u"[s]\nk=a\xD800z"), "s", "k", "d", 64, "a\xEF\xBF\xBDz"},
      {"high bytes are ordinary", "[s]\nk=\xE9\xFF\xA0", "s", "k", "d", 64, "\xE9\xFF\xA0"},
      // Lines.
      {"CR ends a line", "[s]\rk=a\rm=b", "s", "m", "d", 64, "b"},
      {"LF CR ends two lines", "[s]\n\rk=a\n\rm=b", "s", "k", "d", 64, "a"},
      {"last line needs no end", "[s]\r\nk=a\r\nm=b", "s", "m", "d", 64, "b"},
      {"lines cut of every blank", " \t\v\f\x1A[s]\x1A\n\t\v k = v \f\r\x1A", "s", "k", "d", 64,
       "v"},
      {"no-break space is no blank", "[s]\n\xA0k=v", "s", "k", "d", 64, "d"},
      // NUL bytes.
      {"NUL ends the value", "[s]\nk=ab\0cd\nm=x"s, "s", "k", "d", 64, "ab"},
      {"lines after a NUL are read", "[s]\nk=ab\0cd\nm=x"s, "s", "m", "d", 64, "x"},
      {"NUL ends the name", "[s]\nn\0me=v"s, "s", "n", "d", 64, "v"},
      {"name cut at NUL", "[s]\nn\0me=v"s, "s", "name", "d", 64, "d"},
      {"NUL ends the section name", "[se\0c]\nq=1"s, "se", "q", "d", 64, "1"},
      // No comments.
      {"semicolon starts a key", "[s]\n;Name=x", "s", ";Name", "d", 64, "x"},
      {"hash starts a key", "[s]\n#k=x", "s", "#k", "d", 64, "x"},
      {"text after a value is value", "[s]\nk=v ; not a comment", "s", "k", "d", 64,
       "v ; not a comment"},
      // Section headers.
      {"header cut, text after ] ignored", "[ s\t]junk\nk=v", "s", "k", "d", 64, "v"},
      {"name runs to the last ]", "[a]b]\nk=v", "a]b", "k", "d", 64, "v"},
      {"header may hold =", "[a=b]\nk=v", "a=b", "k", "d", 64, "v"},
      {"[ without ] is a key line", "[s]\n[open\nk=v", "s", "k", "d", 64, "v"},
      {"[ without ] keys stay in section", "[s]\n[open=1", "s", "[open", "d", 64, "1"},
      // Sections.
      {"lines before a header: nameless", "k=v\n[s]\nk=w", "", "k", "d", 64, "v"},
      {"blank section arg: nameless", "k=v\n[s]\nk=w", " ", "k", "d", 64, "v"},
      {"[] is never found", "[]\nk=v", "", "k", "d", 64, "d"},
      {"first of duplicate sections", "[s]\na=1\n[t]\n[S]\nb=2", "s", "a", "d", 64, "1"},
      {"duplicate sections not merged", "[s]\na=1\n[t]\n[S]\nb=2", "s", "b", "d", 64, "d"},
      {"missing section", "[s]\nk=v", "t", "k", "d", 64, "d"},
      // Key lines.
      {"later = belong to the value", "[s]\nk = a = b", "s", "k", "d", 64, "a = b"},
      {"inner blanks stay", "[s]\nmy key  =  v  x  ", "s", "my key", "d", 64, "v  x"},
      {"inner blanks compared", "[s]\nmy key=v", "s", "mykey", "d", 64, "d"},
      {"key without = gives default", "[s]\nk", "s", "k", "d", 64, "d"},
      {"first key line wins (no =)", "[s]\nk\nk=v", "s", "k", "d", 64, "d"},
      {"first key line wins (empty)", "[s]\nk=\nk=v", "s", "k", "d", 64, ""},
      {"first key line wins (case)", "[s]\nk=1\nK=2", "s", "k", "d", 64, "1"},
      {"missing key", "[s]\nk=v", "s", "m", "d", 64, "d"},
      // Quotes.
      {"double quotes dropped", "[s]\nk=\" v \"", "s", "k", "d", 64, " v "},
      {"single quotes dropped", "[s]\nk='v'", "s", "k", "d", 64, "v"},
      {"inner quotes stay", "[s]\nk=\"a\"b\"", "s", "k", "d", 64, "a\"b"},
      {"mismatched quotes stay", "[s]\nk=\"v'", "s", "k", "d", 64, "\"v'"},
      {"lone quote stays", "[s]\nk=\"", "s", "k", "d", 64, "\""},
      {"quoted part then text stays", "[s]\nk=\"a\" b", "s", "k", "d", 64, "\"a\" b"},
      {"empty quotes: empty, no default", "[s]\nk=\"\"", "s", "k", "d", 64, ""},
      // Arguments.
      {"arguments cut of blanks", "[s]\nk=v", " s\t", "\x1A k \v", "d", 64, "v"},
      {"ASCII case ignored", "[Sec]\nKey=v", "sEC", "kEY", "d", 64, "v"},
      {"non-ASCII case kept", "[\xC3\x89]\nk=v", "\xC3\xA9", "k", "d", 64, "d"},
      {"empty key finds =v", "[s]\n=v", "s", "", "d", 64, "v"},
      {"empty key, no =v line", "[s]\nk=v", "s", "", "d", 64, "d"},
      // Defaults.
      {"default trailing spaces cut", "", "s", "k", "d  ", 64, "d"},
      {"default other blanks kept", "", "s", "k", "d\t", 64, "d\t"},
      {"default unquoted after the cut", "", "s", "k", "\"d \"  ", 64, "d "},
      {"default leading space kept", "", "s", "k", " 'x'", 64, " 'x'"},
      {"null default is empty", "", "s", "k", kNull, 64, ""},
      // Buffer sizes.
      {"cut to size - 1", "[s]\nk=abcdef", "s", "k", "d", 4, "abc"},
      {"exactly size - 1", "[s]\nk=abcdef", "s", "k", "d", 7, "abcdef"},
      {"one byte short", "[s]\nk=abcdef", "s", "k", "d", 6, "abcde"},
      {"size 1 holds the NUL", "[s]\nk=abcdef", "s", "k", "d", 1, ""},
      {"default cut too", "", "s", "k", "abcdef", 3, "ab"},
      {"quoted value of size - 1 whole", "[s]\nk='abc'", "s", "k", "d", 4, "abc"},
      // Lists of names.
      {"section names", "x=0\n[a]\n[]\n[B]\n[a]\n", kNull, kNull, "d", 64, "a\0B\0a\0"s},
      {"key names with =", "[a]\nk=1\nm\nk=2\n=3\n[b]\nz=1", "A", kNull, "d", 64, "k\0k\0"s},
      {"list of a missing section", "[a]\nk=1", "b", kNull, "d", 64, "d"},
      {"list cut", "[abc]\n[def]", kNull, kNull, "d", 6, "abc\0"s},
  };
}

TEST(ProfileDocumentTest, TextReads) {
  // The returned vector lives until the loop ends, so c and the pointers taken from it stay valid.
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    const Document doc(c.file);
    // One char more than GetString is told of, all set to '#'. With size 4 the buffer has five,
    // and index 4 must still be '#' after the call.
    std::vector<char> buffer(c.size + 1, '#');
    const uint32_t n = doc.GetString(c.section, c.key, c.default_value, buffer.data(), c.size);
    // Built from the count and not as a C string, so the NULs between the names of a list are
    // compared too: "a\0B\0a\0" is checked over all six bytes.
    EXPECT_EQ(std::string(buffer.data(), n), c.text);
    // The count is of bytes stored, not of the full value: "abcdef" read with size 4 gives 3.
    EXPECT_EQ(n, c.text.size());
    // For a list this is the second NUL in a row, the one that ends the list; the count leaves it
    // out.
    EXPECT_EQ(buffer[n], '\0');
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
  }
}

// The key exists, so a result of 0 comes from the lack of a buffer and not from a failed lookup.
TEST(ProfileDocumentTest, NothingStoredWithoutBuffer) {
  const Document doc("[s]\nk=v");
  char c = '#';
  EXPECT_EQ(doc.GetString("s", "k", "d", &c, 0), 0u);
  EXPECT_EQ(c, '#');
  // The size claims room for ten bytes; only the null pointer tells that there is none.
  EXPECT_EQ(doc.GetString("s", "k", "d", nullptr, 10), 0u);
}

// One GetInt call in section "s". The default is signed and the result unsigned, so a negative
// default comes back modulo 2^32: -5 gives 0xFFFFFFFB.
struct IntCase {
  const char* name;
  std::string file;
  const char* key;
  int32_t default_value;
  uint32_t expected;
};

TEST(ProfileDocumentTest, IntegerReads) {
  const std::string f = "[s]\n";
  // The default 9 separates two outcomes: a missing key, a key without = or an empty value gives
  // 9, while text without a leading number gives 0. Wrapping, traced: 99999999999 - 23 *
  // 4294967296 = 1215752191. In the last row the quotes go first, so the 29 bytes kept are 28
  // zeros and the 1; cut before unquoting, they would end ahead of the 1.
  const std::vector<IntCase> cases = {
      {"missing key", f, "k", -5, 0xFFFFFFFBu},
      {"missing section", "[t]\nk=1", "k", 9, 9},
      {"key without =", f + "k", "k", 9, 9},
      {"empty value", f + "k=", "k", 9, 9},
      {"empty quotes", f + "k=''", "k", 9, 9},
      {"decimal", f + "k=42", "k", 9, 42},
      {"control bytes skipped", f + "k=\"\x01\t 7\"", "k", 9, 7},
      {"plus", f + "k=+7", "k", 9, 7},
      {"minus", f + "k=-7", "k", 9, 0xFFFFFFF9u},
      {"blank after sign", f + "k=- 7", "k", 9, 0},
      {"two signs", f + "k=+-7", "k", 9, 0},
      {"hex", f + "k=0x1fA", "k", 9, 0x1FA},
      {"hex prefix is lower case", f + "k=0X1F", "k", 9, 0},
      {"octal", f + "k=0o17", "k", 9, 15},
      {"octal prefix is lower case", f + "k=0O17", "k", 9, 0},
      {"binary", f + "k=0b101", "k", 9, 5},
      {"binary stops at 2", f + "k=0b1021", "k", 9, 2},
      {"prefix alone", f + "k=0x", "k", 9, 0},
      {"negative hex", f + "k=-0x10", "k", 9, 0xFFFFFFF0u},
      {"digits up to a non-digit", f + "k=12abc", "k", 9, 12},
      {"hex letter beyond base", f + "k=0x1g", "k", 9, 1},
      {"decimal point stops", f + "k=1.5", "k", 9, 1},
      {"no digit gives 0", f + "k=abc", "k", 9, 0},
      {"largest", f + "k=4294967295", "k", 9, 0xFFFFFFFFu},
      {"wraps modulo 2^32", f + "k=4294967296", "k", 9, 0},
      {"wraps further", f + "k=99999999999", "k", 9, 1215752191u},
      {"2^31", f + "k=2147483648", "k", 9, 0x80000000u},
      {"-2^31", f + "k=-2147483648", "k", 9, 0x80000000u},
      {"first 29 bytes count", f + "k=" + std::string(28, '0') + "123", "k", 9, 1},
      {"quotes dropped before the cut", f + "k=\"" + std::string(28, '0') + "12\"", "k", 9, 1},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Document doc(c.file);
    EXPECT_EQ(doc.GetInt("s", c.key, c.default_value), c.expected);
  }
  // Here k exists with the value 1, so a 3 can only be the default: a null section or key gives
  // it, where GetString would make a list.
  const Document doc(f + "k=1");
  EXPECT_EQ(doc.GetInt(nullptr, "k", 3), 3u);
  EXPECT_EQ(doc.GetInt("s", nullptr, 3), 3u);
}

// One ApplyWrite call. A null value removes the key, and a null key along with it removes the
// whole section.
struct WriteCase {
  const char* name;
  std::string file;
  const char* section;
  const char* key;
  const char* value;
  std::string expected;  // the file after the write; equal to file: no change
};

TEST(ProfileWriteTest, Writes) {
  // Expected files are spelled out in full, so a byte changed elsewhere fails the row. An added
  // key goes after the section's last line that is not blank: with "x=1", a blank line and "[b]",
  // it lands directly below x=1. Removing a section takes its trailing blank line too. A replaced
  // value leaves the key's own spelling, so K=1 becomes K=9 when "k" is written.
  const std::vector<WriteCase> cases = {
      {"replace keeps every other byte", "; c\r\n[a]\r\n  k = old  \r\n\r\n[b]\r\nm=1", "a", "k",
       "new", "; c\r\n[a]\r\n  k = new  \r\n\r\n[b]\r\nm=1"},
      {"first section, first key", "[A]\nK=1\nk=2\n[a]\nk=3\n", "a", "k", "9",
       "[A]\nK=9\nk=2\n[a]\nk=3\n"},
      {"key without = gets one", "[a]\nk\n", "a", "k", "v", "[a]\nk=v\n"},
      {"empty value filled", "[a]\nk=  \n", "a", "k", "v", "[a]\nk=v  \n"},
      {"value with NUL replaced whole", "[a]\nk=ab\0cd\n"s, "a", "k", "v", "[a]\nk=v\n"},
      {"key added at the section's end", "[a]\nx=1\n\n[b]\ny=2\n", "a", "k", "v",
       "[a]\nx=1\nk=v\n\n[b]\ny=2\n"},
      {"key added after a last line without end", "[a]\nx=1", "a", "k", "v", "[a]\nx=1\nk=v\n"},
      {"key added to an empty section", "[a]\n[b]\n", "a", "k", "v", "[a]\nk=v\n[b]\n"},
      {"section added with the file's line end", "[a]\r\nx=1\r\n", "b", "k", "v",
       "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
      {"section added after a last line without end", "[a]\nx=1", "b", "k", "v",
       "[a]\nx=1\n[b]\nk=v\n"},
      {"new file", "", "s", "k", "v", "[s]\nk=v\n"},
      {"names written cut of blanks", "", " s ", "\tk ", "v", "[s]\nk=v\n"},
      {"nameless section", "x=1\n[a]\n", "", "k", "v", "x=1\nk=v\n[a]\n"},
      {"nameless section, empty", "[a]\n", "", "k", "v", "k=v\n[a]\n"},
      {"remove key", "[a]\nk=1\r\nm=2\n", "a", "k", nullptr, "[a]\nm=2\n"},
      {"remove section", "x\n[a]\nk=1\n\n[b]\nm=2\n", "A", nullptr, nullptr, "x\n[b]\nm=2\n"},
      {"remove missing key: no change", "[a]\nk=1\n", "a", "m", nullptr, "[a]\nk=1\n"},
      {"remove missing section: no change", "[a]\nk=1\n", "b", nullptr, nullptr, "[a]\nk=1\n"},
      {"same value: no change", "[a]\nk=1\n", "a", "k", "1", "[a]\nk=1\n"},
      {"utf8 mark kept", "\xEF\xBB\xBF[a]\nk=1\n", "a", "k", "2", "\xEF\xBB\xBF[a]\nk=2\n"},
      {"utf16le stays utf16le", Utf16Le(u"[a]\nk=\u00e9\n"), "a", "k", "\xC3\xA0",
       Utf16Le(u"[a]\nk=\u00e0\n")},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker that no row expects as a result, to show whether ApplyWrite stored anything.
    std::string out = "untouched";
    const bool changed = ApplyWrite(c.file, c.section, c.key, c.value, &out);
    // The expected answer follows from the row itself: writing "1" over k=1 leaves expected equal
    // to file, so ApplyWrite must return false.
    EXPECT_EQ(changed, c.expected != c.file);
    // Without a change the output is not the file, so the input stands in for it; a write wrongly
    // reported as no change fails here as well.
    EXPECT_EQ(changed ? out : c.file, c.expected);
    if (!changed) {
      EXPECT_EQ(out, "untouched");
    }
  }
}

// What a write stores is what a read then gives, whatever the bytes around it.
TEST(ProfileWriteTest, ReadBackAfterWrite) {
  // Each file puts the write in a different spot: no section yet, a header without a line end, a
  // key without =, a quoted value under other letter case, a value holding a NUL, and UTF-16 with
  // an empty section. None already holds "value 1", so every write must report a change.
  const std::vector<std::string> files = {"",
                                          "[s]",
                                          "[s]\nk",
                                          "x=1\r\n[S]\r\nK = \"q\"\r\n[t]",
                                          "\xEF\xBB\xBF[s]\nk=ab\0cd"s,
                                          Utf16Le(u"[t]\n[s]\n")};
  for (const std::string& file : files) {
    // These files have no name column, so the bytes themselves identify the failing one, printed
    // with unprintable ones escaped.
    SCOPED_TRACE(testing::PrintToString(file));
    std::string out;
    // Fatal, because out stays empty when nothing is written and the read below would then fail
    // for a second, misleading reason.
    ASSERT_TRUE(ApplyWrite(file, "s", "k", "value 1", &out));
    const Document doc(out);
    // The fallback text differs from the value written, so a key that is not found fails the
    // comparison with a readable message.
    EXPECT_EQ(doc.Find("s", "k").value_or("(missing)"), "value 1");
  }
}

}  // namespace
}  // namespace vxsafe::platform::profile
