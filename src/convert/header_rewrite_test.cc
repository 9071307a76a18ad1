#include "convert/header_rewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vxsafe::convert::HeaderEdit;
using vxsafe::convert::SetHeaderLines;

namespace {

const std::vector<HeaderEdit> kStrict = {{"YouTube-Restrict", "Strict"}};

// The first empty line after the request line, as the request parser finds it for these
// requests (npos: none).
size_t HeaderEnd(std::string_view request) {
  size_t pos = request.find('\n');
  while (pos != std::string_view::npos && pos + 1 < request.size()) {
    const size_t begin = pos + 1;
    if (request[begin] == '\n' || request.substr(begin, 2) == "\r\n") return begin;
    pos = request.find('\n', begin);
  }
  return std::string_view::npos;
}

bool Set(std::string_view request, std::span<const HeaderEdit> edits, std::string* out) {
  return SetHeaderLines(request, HeaderEnd(request), edits, out);
}

TEST(HeaderRewriteTest, SetsTheLineInPlaceOrAddsItLast) {
  struct Row {
    const char* what;
    std::string request;
    std::string expected;
  };
  const Row rows[] = {
      {"added as the last header line", "GET / HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: h\r\nAccept: */*\r\nYouTube-Restrict: Strict\r\n\r\n"},
      {"no header lines at all", "GET / HTTP/1.1\r\n\r\n",
       "GET / HTTP/1.1\r\nYouTube-Restrict: Strict\r\n\r\n"},
      {"replaced where it stands, any case",
       "GET / HTTP/1.1\r\nyoutube-restrict: Moderate\r\nHost: h\r\n\r\n",
       "GET / HTTP/1.1\r\nYouTube-Restrict: Strict\r\nHost: h\r\n\r\n"},
      {"every line of the name",
       "GET / HTTP/1.1\r\nYouTube-Restrict: Off\r\nA: 1\r\nYOUTUBE-RESTRICT:x\r\n\r\n",
       "GET / HTTP/1.1\r\nYouTube-Restrict: Strict\r\nA: 1\r\nYouTube-Restrict: Strict\r\n\r\n"},
      {"continuation lines go with the replaced line",
       "GET / HTTP/1.1\r\nYouTube-Restrict: a\r\n b\r\n\tc\r\nA: 1\r\n d\r\n\r\n",
       "GET / HTTP/1.1\r\nYouTube-Restrict: Strict\r\nA: 1\r\n d\r\n\r\n"},
      {"blanks before the colon", "GET / HTTP/1.1\r\nYouTube-Restrict : Off\r\n\r\n",
       "GET / HTTP/1.1\r\nYouTube-Restrict: Strict\r\n\r\n"},
      {"a longer name is another header",
       "GET / HTTP/1.1\r\nYouTube-Restricted: 1\r\nX-YouTube-Restrict: 2\r\n\r\n",
       "GET / HTTP/1.1\r\nYouTube-Restricted: 1\r\nX-YouTube-Restrict: 2\r\n"
       "YouTube-Restrict: Strict\r\n\r\n"},
      {"bare LF line ends", "GET / HTTP/1.1\nHost: h\nYouTube-Restrict: x\n\nbody",
       "GET / HTTP/1.1\nHost: h\nYouTube-Restrict: Strict\n\nbody"},
      {"an added line ends like the empty line", "GET / HTTP/1.1\r\nHost: h\r\n\n",
       "GET / HTTP/1.1\r\nHost: h\r\nYouTube-Restrict: Strict\n\n"},
      {"the body and the bytes after a NUL in it stay",
       std::string("GET / HTTP/1.1\r\nHost: h\r\n\r\nYouTube-Restrict: x\r\n\0\r\n", 49),
       std::string("GET / HTTP/1.1\r\nHost: h\r\nYouTube-Restrict: Strict\r\n\r\n"
                   "YouTube-Restrict: x\r\n\0\r\n",
                   75)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string out = "untouched";
    ASSERT_TRUE(Set(r.request, kStrict, &out));
    EXPECT_EQ(out, r.expected);
  }
}

TEST(HeaderRewriteTest, NoHeaderSectionNoEdit) {
  const std::string_view request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  struct Row {
    const char* what;
    size_t header_end;
  } rows[] = {
      {"no empty line", std::string_view::npos},
      {"not at a line start", 20},
      {"at a header line", 16},
      {"inside the request line", 3},
      {"past the end", 100},
  };
  for (const Row& r : rows) {
    std::string out = "untouched";
    EXPECT_FALSE(SetHeaderLines(request, r.header_end, kStrict, &out)) << r.what;
    EXPECT_EQ(out, "untouched");
  }
  std::string out = "untouched";
  EXPECT_FALSE(SetHeaderLines(request, 25, {}, &out));
  EXPECT_TRUE(SetHeaderLines(request, 25, kStrict, &out));
}

TEST(HeaderRewriteTest, SeveralEditsAndTheLaterValueOfOneName) {
  const std::vector<HeaderEdit> edits = {
      {"A", "1"}, {"YouTube-Restrict", "Moderate"}, {"a", "2"}, {"YouTube-Restrict", "Strict"}};
  std::string out;
  ASSERT_TRUE(Set("GET / HTTP/1.1\r\nHost: h\r\nYouTube-Restrict: Off\r\n\r\n", edits, &out));
  EXPECT_EQ(out, "GET / HTTP/1.1\r\nHost: h\r\nYouTube-Restrict: Strict\r\na: 2\r\n\r\n");
}

}  // namespace
