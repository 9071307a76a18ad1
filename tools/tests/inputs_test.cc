// vxsafe-scan's text handling on its own: cutting request streams, forming requests from URL
// lines, JSON escaping and the command line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/json_text.h"
#include "scan/options.h"
#include "scan/request_inputs.h"

namespace vxsafe::scan {
namespace {

TEST(SplitRequestStream, CutsAtTheEmptyLineAndTakesBodiesOfOtherMethods) {
  const std::string get1 = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
  // The body of the POST looks like a request; it must stay inside the POST.
  const std::string body = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
  // Content-Length is 28 here, which reaches to the end of the body's own empty line.
  const std::string post =
      "POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  const std::string get2 = "get /b HTTP/1.1\nHost: h\n\n";
  const std::string tail = "GET /c HTTP/1.1\r\nHost: h";
  struct Row {
    const char* name;
    std::string stream;
    std::vector<StreamRequest> expected;
  };
  const Row rows[] = {
      {"empty stream", "", {}},
      {"blank lines only", "\r\n\n\r\n", {}},
      {"one request", get1, {{get1, 1}}},
      {"blank lines between", "\r\n" + get1 + "\r\n\r\n" + get1, {{get1, 2}, {get1, 7}}},
      {"post body kept whole", post + get1, {{post, 1}, {get1, 8}}},
      {"bare LF stream", get2 + get2, {{get2, 1}, {get2, 4}}},
      {"last request without empty line", get1 + tail, {{get1, 1}, {tail, 4}}},
      {"content-length beyond the stream",
       "PUT /p HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc",
       {{"PUT /p HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc", 1, true, 100, 3}}},
      {"GET ignores content-length",
       "GET /g HTTP/1.1\r\nContent-Length: 5\r\n\r\n" + get1,
       {{"GET /g HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 1}, {get1, 4}}},
  };
  for (const Row& row : rows) {
    // Whole, and fed one byte at a time as a slow pipe delivers it: the same requests.
    std::vector<StreamRequest> bytewise;
    // A cutter keeps unfinished input between calls, so each row starts a new one. Single bytes
    // also split a CR from its LF and the digits of Content-Length from each other.
    RequestStreamCutter cutter;
    for (char c : row.stream) {
      for (StreamRequest& r : cutter.Feed(std::string(1, c))) bytewise.push_back(r);
    }
    // Only Finish can hand out what the stream left incomplete, such as the tail request or the
    // PUT with 3 of its 100 bytes.
    for (StreamRequest& r : cutter.Finish()) bytewise.push_back(r);
    for (const auto& got : {SplitRequestStream(row.stream), bytewise}) {
      ASSERT_EQ(got.size(), row.expected.size()) << row.name;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].text, row.expected[i].text) << row.name << ", request " << i;
        EXPECT_EQ(got[i].line, row.expected[i].line) << row.name << ", request " << i;
        EXPECT_EQ(got[i].truncated, row.expected[i].truncated) << row.name << ", request " << i;
        EXPECT_EQ(got[i].content_length, row.expected[i].content_length) << row.name;
        EXPECT_EQ(got[i].body_bytes, row.expected[i].body_bytes) << row.name;
      }
    }
  }
}

TEST(RequestStreamCutter, HandsOutARequestAsSoonAsItIsComplete) {
  RequestStreamCutter cutter;
  EXPECT_TRUE(cutter.Feed("GET /a HTTP/1.1\r\nHost: h\r\n").empty());
  EXPECT_EQ(cutter.Feed("\r\n").size(), 1u);
  // Two of three body bytes are in, so the request is held back until the c arrives.
  EXPECT_TRUE(cutter.Feed("POST /f HTTP/1.1\r\nContent-Length: 3\r\n\r\nab").empty());
  EXPECT_EQ(cutter.Feed("c").size(), 1u);
  EXPECT_TRUE(cutter.Finish().empty());
}

TEST(BareLf, ConvertsOnlyLonelyLineFeeds) {
  // The first and last line feed gain a CR, while the one that has its CR stays; a blind
  // replacement would give \r\r\n there.
  EXPECT_EQ(BareLfToCrLf("GET / HTTP/1.1\nHost: h\r\n\n"), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
}

TEST(UrlLineToRequest, FormsTheRequestAClientSends) {
  struct Row {
    const char* line;
    bool proxy_form;
    const char* request;
  };
  // User and password are dropped, the port stays in Host, and the fragment stays in the target. A
  // URL without a path gets a slash, also in front of a bare query and in the proxy form, which
  // puts the whole URL in the target.
  const Row rows[] = {
      {"http://example.com/search?q=cats", false,
       "GET /search?q=cats HTTP/1.1\r\nHost: example.com\r\n\r\n"},
      {"https://example.com", false, "GET / HTTP/1.1\r\nHost: example.com\r\n\r\n"},
      {"http://example.com?q=a#f", false, "GET /?q=a#f HTTP/1.1\r\nHost: example.com\r\n\r\n"},
      {"http://user:pw@example.com:8080/p", false,
       "GET /p HTTP/1.1\r\nHost: example.com:8080\r\n\r\n"},
      {"http://example.com/search?q=cats", true,
       "GET http://example.com/search?q=cats HTTP/1.1\r\nHost: example.com\r\n\r\n"},
      {"http://example.com?q=a", true,
       "GET http://example.com/?q=a HTTP/1.1\r\nHost: example.com\r\n\r\n"},
  };
  for (const Row& row : rows) {
    UrlLineOptions options;
    options.proxy_form = row.proxy_form;
    UrlRequest out;
    std::string error;
    ASSERT_TRUE(UrlLineToRequest(row.line, options, &out, &error)) << row.line << ": " << error;
    EXPECT_EQ(out.request, row.request) << row.line;
  }
}

TEST(UrlLineToRequest, SendsTheCookieAndJoinsRewrittenTargets) {
  UrlLineOptions options;
  options.cookie = "PREF=f1=5";
  UrlRequest sent;
  std::string error;
  ASSERT_TRUE(UrlLineToRequest("https://www.youtube.com/watch?v=1", options, &sent, &error));
  EXPECT_EQ(sent.request,
            "GET /watch?v=1 HTTP/1.1\r\nHost: www.youtube.com\r\nCookie: PREF=f1=5\r\n\r\n");
  EXPECT_EQ(RewrittenUrl(sent, "/watch?v=1&x=y"), "https://www.youtube.com/watch?v=1&x=y");
  // A target that is already absolute is returned as it is, not joined to the scheme and host of
  // sent.
  EXPECT_EQ(RewrittenUrl(sent, "http://h/abs"), "http://h/abs");
}

TEST(UrlLineToRequest, RefusesLinesThatAreNoUrl) {
  struct Row {
    const char* line;
    const char* error;
  };
  // Columns count from 1: seven bytes of scheme and slashes, the host h, a slash and the a put the
  // blank at 11. A user part with nothing after its @ counts as no host.
  const Row rows[] = {
      {"example.com/search", "no scheme:// before the host"},
      {"://example.com/", "no scheme:// before the host"},
      {"http:///path", "no host after http://"},
      {"http://user@/path", "no host after http://"},
      {"1http://h/", "the scheme holds '1'"},
      {"http://h/a b", "blank or control byte at column 11"},
      {"http://h/\x01", "blank or control byte at column 10"},
  };
  for (const Row& row : rows) {
    UrlRequest out;
    std::string error;
    EXPECT_FALSE(UrlLineToRequest(row.line, {}, &out, &error)) << row.line;
    EXPECT_EQ(error, row.error) << row.line;
  }
}

TEST(RequestText, FindsTargetAndLastCookieOfTheHeaders) {
  // Header names match in any case and the last Cookie wins; the one after the empty line is body
  // text and must not be taken.
  const std::string req = "GET /a?b HTTP/1.1\r\nCookie: x=1\r\ncookie: y=2\r\n\r\nCookie: body";
  EXPECT_EQ(RequestTarget(req), "/a?b");
  // No second blank ends the target, so the result is empty rather than /only.
  EXPECT_EQ(RequestTarget("GET /only\r\n"), "");
  bool found = false;
  EXPECT_EQ(CookieValue(req, &found), "y=2");
  EXPECT_TRUE(found);
  // found is still true from the call before, so this call has to set it to false itself.
  CookieValue("GET / HTTP/1.1\r\nHost: h\r\n\r\n", &found);
  EXPECT_FALSE(found);
}

TEST(JsonString, EscapesWhatJsonNeedsAndKeepsValidUtf8) {
  struct Row {
    std::string text;
    const char* json;
  };
  const Row rows[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"GET / HTTP/1.1\r\n\t", "\"GET / HTTP/1.1\\r\\n\\t\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\\u007f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xE9t\xE9", "\"\\u00e9t\\u00e9\""},           // Latin-1 bytes
      {"\xC0\xAF", "\"\\u00c0\\u00af\""},             // overlong '/'
      {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},  // a surrogate
      {"\xE2\x82", "\"\\u00e2\\u0082\""},             // cut short at the end
  };
  for (const Row& row : rows) EXPECT_EQ(JsonString(row.text), row.json) << row.json;
}

TEST(Quoted, ShowsControlBytesVisibly) {
  EXPECT_EQ(Quoted("a\"b\r\n\x01"), "\"a\\\"b\\r\\n\\x01\"");
}

TEST(ParseOptions, ReadsTraceLevelsAndOptionalRuleFile) {
  // The same object is used for all calls: ParseOptions must drop earlier results, or a.http would
  // still be among the inputs of the last one.
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--trace"}, &o, &error)) << error;
  EXPECT_TRUE(o.trace);
  EXPECT_EQ(o.trace_level, 5);
  EXPECT_EQ(o.trace_flags, 0x40008u);
  ASSERT_TRUE(ParseOptions({"--trace=2:0x8", "a.http"}, &o, &error)) << error;
  EXPECT_EQ(o.trace_level, 2);
  EXPECT_EQ(o.trace_flags, 0x8u);
  EXPECT_EQ(o.inputs, std::vector<std::string>{"a.http"});
  // x.so is taken as the value of --library, so no rule file is left over and rules_file stays
  // empty.
  ASSERT_TRUE(ParseOptions({"--check-rules", "--library", "x.so"}, &o, &error)) << error;
  EXPECT_EQ(o.mode, Mode::kCheckRules);
  EXPECT_EQ(o.rules_file, "");
  EXPECT_EQ(o.library, "x.so");
  ASSERT_TRUE(ParseOptions({"--check-rules", "my.ini"}, &o, &error)) << error;
  EXPECT_EQ(o.rules_file, "my.ini");
  ASSERT_TRUE(ParseOptions({"--urls", "--", "--odd-name"}, &o, &error)) << error;
  EXPECT_EQ(o.inputs, std::vector<std::string>{"--odd-name"});
}

TEST(ParseOptions, RefusesWhatDoesNotFit) {
  struct Row {
    std::vector<std::string> args;
    const char* error;
  };
  // A level is refused unless the whole text is a number in range: 6x fails, and 256 is one too
  // large. The default flags apply only without a colon, so 5: is an error. The messages are
  // compared in full, so a changed wording needs a change here too.
  const Row rows[] = {
      {{"--bogus"}, "unknown option --bogus (see --help)"},
      {{"--library"}, "--library needs a value"},
      {{"--json=1"}, "--json takes no value"},
      {{"--trace=6x"}, "--trace: the level '6x' is not a number from 0 to 255"},
      {{"--trace=256"}, "--trace: the level '256' is not a number from 0 to 255"},
      {{"--trace=5:"}, "--trace: the flags '' are not a 32-bit number (e.g. 0x40008)"},
      {{"--proxy-form"}, "--proxy-form and --cookie go with --urls"},
      {{"--check-rules", "a.ini", "b.ini"}, "--check-rules takes one rule file, not b.ini"},
      {{"--install-rules"}, "--install-rules needs a value"},
      {{"--install-rules", "a.ini", "b.ini"}, "--install-rules takes one rule file, not b.ini"},
      {{"--install-rules=a.ini", "--json"},
       "--install-rules reads a rule file only; --urls, --json, --crlf and --trace don't apply"},
  };
  for (const Row& row : rows) {
    Options o;
    std::string error;
    EXPECT_FALSE(ParseOptions(row.args, &o, &error)) << row.error;
    EXPECT_EQ(error, row.error);
  }
}

}  // namespace
}  // namespace vxsafe::scan
