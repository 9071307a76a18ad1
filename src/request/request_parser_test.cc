#include "request/request_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using vxsafe::request::ParseRequestFields;
using vxsafe::request::RequestFields;
using vxsafe::request::TextSpan;

namespace {

using namespace std::string_literals;

struct ParseRow {
  const char* name;
  std::string request;
  bool ok;
  const char* target = "";
  const char* host = "";
  const char* cookie = "";
};

// Each request is parsed from a heap buffer of exactly its size, so that a read past the end
// shows under ASan.
bool ParseExact(const std::string& request, RequestFields* fields, std::vector<char>* buffer) {
  buffer->assign(request.begin(), request.end());
  return ParseRequestFields(std::string_view(buffer->data(), buffer->size()), fields);
}

TEST(ParseRequestTest, FindsTargetHostAndCookieOrFails) {
  const ParseRow rows[] = {
      {"plain", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", true, "/", "h", ""},
      {"lower case method and header", "get /x HTTP/1.1\r\nhost: h\r\n\r\n", true, "/x", "h", ""},
      {"mixed case method", "gEt /x HTTP/1.0\r\n\r\n", true, "/x", "", ""},
      {"post", "POST / HTTP/1.1\r\nHost: h\r\n\r\n", false},
      {"head", "HEAD / HTTP/1.1\r\n\r\n", false},
      {"put", "PUT / HTTP/1.1\r\n\r\n", false},
      {"delete", "DELETE / HTTP/1.1\r\n\r\n", false},
      {"options", "OPTIONS * HTTP/1.1\r\n\r\n", false},
      {"connect", "CONNECT h:443 HTTP/1.1\r\n\r\n", false},
      {"trace", "TRACE / HTTP/1.1\r\n\r\n", false},
      {"patch", "PATCH / HTTP/1.1\r\n\r\n", false},
      {"longer token starting with GET", "GETX / HTTP/1.1\r\n\r\n", false},
      {"shorter token", "GE / HTTP/1.1\r\n\r\n", false},
      {"empty method", " / HTTP/1.1\r\n\r\n", false},
      {"no second space", "GET /x\r\nHost: h\r\n\r\n", false},
      {"no space at all", "GET\r\n\r\n", false},
      {"LF line ends only", "GET / HTTP/1.1\nHost: h\nCookie: c\n\n", true, "/", "h", "c"},
      {"no line end", "GET / HTTP/1.1", false},
      {"empty request", "", false},
      {"later Host wins", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", true, "/", "b", ""},
      {"Host without space", "GET / HTTP/1.1\r\nHost:h\r\n\r\n", true, "/", "h", ""},
      {"blanks around the value", "GET / HTTP/1.1\r\nHost: \t h \t\r\nCookie:\tc=1 \r\n\r\n", true,
       "/", "h", "c=1"},
      {"a blank before the colon is no header", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", true, "/", "",
       ""},
      {"upper case cookie", "GET / HTTP/1.1\r\nCOOKIE: a=1; b=2\r\n\r\n", true, "/", "",
       "a=1; b=2"},
      {"later Cookie wins", "GET / HTTP/1.1\r\nCookie: a=1\r\nCookie: b=2\r\n\r\n", true, "/", "",
       "b=2"},
      {"values kept as they stand but their end blanks",
       "GET / HTTP/1.1\r\nHost: h:80 \r\nCookie: a=1;\t\r\n\r\n", true, "/", "h:80", "a=1;"},
      {"two spaces after method", "GET  HTTP/1.1\r\nHost: h\r\n\r\n", true, "", "h", ""},
      {"star target", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", true, "*", "h", ""},
      {"absolute target", "GET http://h/p?q=1 HTTP/1.1\r\n\r\n", true, "http://h/p?q=1", "", ""},
      {"headers after a NUL unseen", "GET / HTTP/1.1\r\nHost: h\r\n\0Host: x\r\n\r\n"s, true, "/",
       "h", ""},
      {"NUL inside the request line", "GET /a\0 HTTP/1.1\r\n\r\n"s, false},
      {"body lines are not headers",
       "GET / HTTP/1.1\r\nHost: h\r\n\r\nHost: body\r\nCookie: c=1\r\n", true, "/", "h", ""},
      {"no empty line: every line is a header", "GET / HTTP/1.1\r\nHost: h\r\nCookie: c=1", true,
       "/", "h", "c=1"},
      {"lone CR and LF end header lines", "GET / HTTP/1.1\r\nX: 1\rHost: h\nCookie: c\r\n\r\n",
       true, "/", "h", "c"},
      {"header name needs the line start", "GET / HTTP/1.1\r\nX-Host: y\r\nX: Cookie: z\r\n\r\n",
       true, "/", "", ""},
      {"a lone CR in the request line starts no header",
       "GET /w\rCookie:PREF=1\rHost:x HTTP/1.1\r\nHost: h\r\n\r\n", true,
       "/w\rCookie:PREF=1\rHost:x", "h", ""},
  };
  for (const ParseRow& r : rows) {
    SCOPED_TRACE(r.name);
    RequestFields fields;
    std::vector<char> buffer;
    ASSERT_EQ(ParseExact(r.request, &fields, &buffer), r.ok);
    const std::string_view text(buffer.data(), buffer.size());
    if (!r.ok) {
      EXPECT_FALSE(fields.target.found || fields.host.found || fields.cookie.found);
      continue;
    }
    EXPECT_TRUE(fields.target.found);
    EXPECT_EQ(fields.target.In(text), r.target);
    EXPECT_EQ(fields.host.In(text), r.host);
    EXPECT_EQ(fields.cookie.In(text), r.cookie);

    std::string host, target, cookie;
    EXPECT_TRUE(ParseRequest(buffer.data(), buffer.size(), host, target, cookie));
    EXPECT_EQ(target, r.target);
    EXPECT_EQ(host, r.host);
    EXPECT_EQ(cookie, r.cookie);
  }
}

TEST(ParseRequestTest, TellsAnEmptyCookieFromNoneAndFindsTheHeaderEnd) {
  struct Row {
    const char* name;
    const char* request;
    bool cookie_found;
    size_t header_end;  // npos: none
  } rows[] = {
      {"no cookie", "GET / HTTP/1.1\r\nHost: h\r\n\r\nbody", false, 25},
      {"empty cookie", "GET / HTTP/1.1\r\nCookie: \r\n\r\n", true, 26},
      {"no headers", "GET / HTTP/1.1\r\n\r\n", false, 16},
      {"no empty line", "GET / HTTP/1.1\r\nHost: h\r\n", false, std::string_view::npos},
      {"bare LF empty line", "GET / HTTP/1.1\nHost: h\n\nCookie: c\r\n\r\n", false, 23},
      {"CR LF, then a bare LF", "GET / HTTP/1.1\r\nHost: h\r\n\nCookie: c\r\n\r\n", false, 25},
      {"bare LF, then CR LF", "GET / HTTP/1.1\nHost: h\n\r\nCookie: c\r\n\r\n", false, 23},
      {"lone CRs make no empty line", "GET / HTTP/1.1\r\nX: 1\r\rCookie: \r\n\r\n", true, 32},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RequestFields fields;
    std::vector<char> buffer;
    ASSERT_TRUE(ParseExact(r.request, &fields, &buffer));
    EXPECT_EQ(fields.cookie.found, r.cookie_found);
    EXPECT_EQ(fields.cookie.len, 0u);
    EXPECT_EQ(fields.header_end, r.header_end);
  }
}

TEST(ParseRequestTest, KeepsEveryCookieLineAndTheHeadsLineEnd) {
  RequestFields fields;
  const std::string_view request =
      "GET / HTTP/1.1\r\nCookie: a=1\r\nHost: h\nCOOKIE:b=2 \r\ncookie:\r\n\n";
  ASSERT_TRUE(ParseRequestFields(request, &fields));
  std::vector<std::string_view> values;
  for (const auto& span : fields.cookies) values.push_back(span.In(request));
  EXPECT_EQ(values, (std::vector<std::string_view>{"a=1", "b=2", ""}));
  EXPECT_EQ(fields.cookie.In(request), "");
  EXPECT_EQ(fields.line_end, "\r\n");
  ASSERT_TRUE(ParseRequestFields("GET / HTTP/1.1\r\nHost: h\n\n", &fields));
  EXPECT_EQ(fields.line_end, "\n");
  EXPECT_TRUE(fields.cookies.empty());

  // More lines than the list holds in place, then fewer again in the same fields.
  std::string many = "GET / HTTP/1.1\r\n";
  std::vector<std::string> want;
  for (int i = 0; i < 7; ++i) {
    want.push_back("c=" + std::to_string(i));
    many += "Cookie: " + want.back() + "\r\n";
  }
  many += "\r\n";
  ASSERT_TRUE(ParseRequestFields(many, &fields));
  std::vector<std::string> got;
  for (const auto& span : fields.cookies) got.emplace_back(span.In(many));
  EXPECT_EQ(got, want);
  EXPECT_EQ(fields.cookie.In(many), "c=6");
  ASSERT_TRUE(ParseRequestFields(request, &fields));
  ASSERT_EQ(fields.cookies.size(), 3u);
  EXPECT_EQ(fields.cookies[1].In(request), "b=2");
}

// The Cookie values, the last Host value and the head's end of request as a cut at every CR and
// LF gives them: the head ends at the first LF followed by an LF or a CRLF, the text at its
// first NUL.
std::vector<std::string> CookiesCutAtEveryLineEnd(std::string text, std::string* host,
                                                  size_t* header_end) {
  text = text.substr(0, text.find('\0'));
  const size_t first_lf = text.find('\n');
  size_t end = text.size();
  *header_end = std::string::npos;
  for (size_t i = first_lf; i + 1 < text.size(); ++i) {
    if (text[i] == '\n' && (text[i + 1] == '\n' || text.compare(i + 1, 2, "\r\n") == 0)) {
      *header_end = end = i + 1;
      break;
    }
  }
  std::vector<std::string> cookies;
  for (size_t begin = first_lf + 1; begin < end;) {
    const size_t cut = std::min(text.find_first_of("\r\n", begin), end);
    std::string line = text.substr(begin, cut - begin);
    std::transform(line.begin(), line.end(), line.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    const auto value = [&](size_t at) {
      const size_t first = line.find_first_not_of(" \t", at);
      const size_t last = line.find_last_not_of(" \t");
      return first == std::string::npos ? "" : text.substr(begin + first, last + 1 - first);
    };
    if (line.starts_with("cookie:")) cookies.push_back(value(7));
    if (line.starts_with("host:")) *host = value(5);
    begin = cut + 1;
  }
  return cookies;
}

TEST(ParseRequestTest, LongHeadsOfAlikeLinesCutAsEveryLineEndSays) {
  // Many short lines, read a block at a time past the head's first kilobyte, with one odd
  // byte at each place of a stretch that spans several blocks there: a bare LF, a lone CR, a
  // CR before the CRLF, an empty line, a NUL, a blank.
  std::string head = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 120; ++i)
    head += (i % 3 == 1 ? "X-A: v" : "Cookie: c=" + std::to_string(i)) + "\r\n";
  constexpr size_t kStretch = 1100;
  // And whole lines that are nearly a Cookie or Host line, or are one.
  const std::string odd[] = {"\n",
                             "\r",
                             "\r\r\n",
                             "\r\n\r\n",
                             "\n\n",
                             std::string(1, '\0'),
                             " ",
                             "\r\nCookie\r\n",
                             "\r\ncooki\r\n",
                             "\r\nCOOKIE:\r\n",
                             "\r\nHoSt:h \n",
                             "\r\nHost\r\n"};
  for (const std::string& piece : odd) {
    for (size_t at = kStretch; at < kStretch + 3 * 64 + 2; ++at) {
      std::string request = head;
      request.insert(at, piece);
      request += "\r\n";
      SCOPED_TRACE(testing::Message() << "piece " << testing::PrintToString(piece) << " at " << at);
      size_t header_end = 0;
      std::string host;
      const std::vector<std::string> want = CookiesCutAtEveryLineEnd(request, &host, &header_end);
      RequestFields fields;
      std::vector<char> buffer;
      ASSERT_TRUE(ParseExact(request, &fields, &buffer));
      std::vector<std::string> got;
      for (const auto& span : fields.cookies) got.emplace_back(span.In(request));
      EXPECT_EQ(got, want);
      EXPECT_EQ(fields.header_end, header_end);
      EXPECT_EQ(fields.host.In(request), host);
    }
  }
}

TEST(ParseRequestTest, NullRequestFailsAndFailureResetsEarlierFields) {
  std::string host, target, cookie;
  EXPECT_FALSE(ParseRequest(nullptr, 10, host, target, cookie));
  EXPECT_TRUE(host.empty() && target.empty() && cookie.empty());

  RequestFields fields;
  ASSERT_TRUE(ParseRequestFields("GET /x HTTP/1.1\r\nHost: h\r\n\r\n", &fields));
  EXPECT_FALSE(ParseRequestFields("POST /x HTTP/1.1\r\nHost: h\r\n\r\n", &fields));
  EXPECT_FALSE(fields.target.found || fields.host.found);
  EXPECT_EQ(fields.header_end, std::string_view::npos);
}

}  // namespace
