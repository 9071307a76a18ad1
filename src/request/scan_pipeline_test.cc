#include "request/scan_pipeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "alloc_faults.h"
#include "engine/library_module.h"
#include "host_library.h"

using vxsafe::request::AssembleUrl;
using vxsafe::request::ParseRequestFields;
using vxsafe::request::PatchRequest;
using vxsafe::request::RequestFields;
using vxsafe::rules::RuleFilePathSource;

namespace {

using namespace std::string_literals;

TEST(AssembleUrlTest, BuildsFromHostForPathsAndStarOnly) {
  struct Row {
    const char* host;
    const char* target;
    const char* url;
    bool from_host;
  } rows[] = {
      {"h", "/", "http://h/", true},
      {"h", "/p?q=1", "http://h/p?q=1", true},
      {"h", "*", "http://h", true},
      {"", "/x", "http:///x", true},
      {"h", "http://o/x", "http://o/x", false},
      {"h", "", "", false},
      {"h", "x/y", "x/y", false},
      {"h", "*x", "*x", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.host) + " " + r.target);
    bool from_host = !r.from_host;
    EXPECT_EQ(AssembleUrl(r.host, r.target, &from_host), r.url);
    EXPECT_EQ(from_host, r.from_host);
  }
}

// Parses request, assembles its URL and patches it as a scan does with the given result.
std::optional<std::string> Patch(const std::string& request, int32_t kind, const char* url,
                                 const char* cookie) {
  RequestFields fields;
  if (!ParseRequestFields(request, &fields)) return std::nullopt;
  const std::string host(fields.host.In(request));
  bool from_host = false;
  AssembleUrl(host, fields.target.In(request), &from_host);
  UrlConvertRecord result;
  result.kind = kind;
  result.url = url;
  result.cookie = cookie;
  std::string output = "untouched";
  if (!PatchRequest(request, fields, from_host, host, result, &output)) {
    EXPECT_EQ(output, "untouched");
    return std::nullopt;
  }
  return output;
}

struct PatchRow {
  const char* name;
  std::string request;
  int32_t kind;
  const char* url;
  const char* cookie;
  std::optional<std::string> expected;  // nullopt: nothing replaced
};

TEST(PatchRequestTest, ReplacesOnlyTheParsedTargetAndCookieBytes) {
  // The target and the cookie value also stand elsewhere in the request (another header, a
  // body): only the parsed places change.
  const std::string head =
      "GET /s?q=a=1 HTTP/1.1\r\nHost: www.h.com\r\nX-Copy: /s?q=a=1 a=1\r\nCookie: a=1\r\n";
  const std::string body = "\r\n/s?q=a=1 Host: www.h.com Cookie: a=1";
  const PatchRow rows[] = {
      {"kind 1: from-host URL gives a path", head + body, ConvertUrl,
       "http://www.h.com/s?q=a=1&safe=on", "",
       "GET /s?q=a=1&safe=on HTTP/1.1\r\nHost: www.h.com\r\nX-Copy: /s?q=a=1 a=1\r\n"
       "Cookie: a=1\r\n" +
           body},
      {"kind 2: only the Cookie line's value", head + body, ConvertCookie, "", "a=1; PREF=f2=8",
       "GET /s?q=a=1 HTTP/1.1\r\nHost: www.h.com\r\nX-Copy: /s?q=a=1 a=1\r\n"
       "Cookie: a=1; PREF=f2=8\r\n" +
           body},
      {"kind 3: both", head + body, ConvertUrlAndCookie, "http://www.h.com/s?q=a=1&safe=on",
       "a=1; PREF=f2=8",
       "GET /s?q=a=1&safe=on HTTP/1.1\r\nHost: www.h.com\r\nX-Copy: /s?q=a=1 a=1\r\n"
       "Cookie: a=1; PREF=f2=8\r\n" +
           body},
      {"kind 0", head + body, ConvertNone, "http://www.h.com/x", "x=1", std::nullopt},
      {"unknown kind", head + body, 4, "http://www.h.com/x", "x=1", std::nullopt},
      {"host that is also in the scheme", "GET /p HTTP/1.1\r\nHost: h\r\n\r\n", ConvertUrl,
       "http://h/p?s=1", "", "GET /p?s=1 HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"host with default port: whole URL", "GET /p HTTP/1.1\r\nHost: h:80\r\n\r\n", ConvertUrl,
       "http://h/p?s=1", "", "GET http://h/p?s=1 HTTP/1.1\r\nHost: h:80\r\n\r\n"},
      {"host prefix needs the exact bytes", "GET /p HTTP/1.1\r\nHost: H\r\n\r\n", ConvertUrl,
       "http://h/p?s=1", "", "GET http://h/p?s=1 HTTP/1.1\r\nHost: H\r\n\r\n"},
      {"star replaced by the path", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", ConvertUrl,
       "http://h/?s=1", "", "GET /?s=1 HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"absolute target replaced whole", "GET http://h/p HTTP/1.1\r\nHost: h\r\n\r\n", ConvertUrl,
       "http://h/p?s=1", "", "GET http://h/p?s=1 HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"empty target", "GET  HTTP/1.1\r\nHost: h\r\n\r\n", ConvertUrl, "http://h/?s=1", "",
       "GET http://h/?s=1 HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"shorter target", "GET /abcdef HTTP/1.1\r\nHost: h\r\n\r\n", ConvertUrl, "http://h/a", "",
       "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"every Cookie line its piece", "GET / HTTP/1.1\r\nCookie: a=1\r\nCookie: a=1\r\n\r\n",
       ConvertCookie, "", "c=3\nb=2", "GET / HTTP/1.1\r\nCookie: c=3\r\nCookie: b=2\r\n\r\n"},
      {"pieces out of step with the lines: no cookie edit",
       "GET / HTTP/1.1\r\nCookie: a=1\r\nCookie: a=1\r\n\r\n", ConvertCookie, "", "b=2",
       std::nullopt},
      {"bytes after a NUL stay", "GET / HTTP/1.1\r\nHost: h\r\n\r\n\0tail\r\n"s, ConvertUrl,
       "http://h/?s=1", "", "GET /?s=1 HTTP/1.1\r\nHost: h\r\n\r\n\0tail\r\n"s},
  };
  for (const PatchRow& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Patch(r.request, r.kind, r.url, r.cookie), r.expected);
  }
}

// Many Cookie lines, whose pieces the patch writes as blocks where both texts have one: every
// line still gets its own piece, whether short, longer than a block, empty, for an empty value
// (which drops its separator), or the last of the cookie and of the head, whose end moves
// with them; a piece too many or too few edits no line.
TEST(PatchRequestTest, ManyCookieLinesEachGetTheirOwnPiece) {
  struct Line {
    std::string value;
    std::string piece;
    std::string written;
  };
  const Line kinds[] = {
      {"a=1", "a=1; PREF=f2=8000000&f1=5", "a=1; PREF=f2=8000000&f1=5"},
      {"b=2", std::string(40, 'x'), std::string(40, 'x')},
      {"", "; PREF=f2=8", "PREF=f2=8"},
      {"c=3", "", ""},
      {"d=4", std::string(31, 'y'), std::string(31, 'y')},
      {std::string(45, 'v'), "e=5", "e=5"},
  };
  for (const size_t count : {9u, 40u}) {
    for (const char* tail : {"", "body"}) {
      SCOPED_TRACE(std::to_string(count) + " lines, body \"" + tail + "\"");
      std::string request = "GET /p HTTP/1.1\r\nHost: h\r\n";
      std::string head = "GET /p?s=1 HTTP/1.1\r\nHost: h\r\n";
      std::string cookie;
      for (size_t i = 0; i < count; ++i) {
        const Line& line = kinds[(i * 7) % std::size(kinds)];
        request += "Cookie: " + line.value + "\r\n";
        head += "Cookie: " + line.written + "\r\n";
        cookie += (i == 0 ? "" : "\n") + line.piece;
      }
      request += "\r\n"s + tail;
      RequestFields fields;
      ASSERT_TRUE(ParseRequestFields(request, &fields));
      UrlConvertRecord result;
      result.kind = ConvertUrlAndCookie;
      result.url = "http://h/p?s=1";
      result.cookie = cookie;
      std::string output;
      size_t header_end = 0;
      ASSERT_TRUE(PatchRequest(request, fields, true, "h", result, &output, &header_end));
      EXPECT_EQ(output, head + "\r\n" + tail);
      EXPECT_EQ(header_end, head.size());

      for (const std::string& wrong : {cookie + "\nz=1", cookie.substr(0, cookie.rfind('\n'))}) {
        result.cookie = wrong;
        ASSERT_TRUE(PatchRequest(request, fields, true, "h", result, &output));
        EXPECT_EQ(output, "GET /p?s=1" + request.substr(6));
      }
    }
  }
}

TEST(PatchRequestTest, GivesACookieToARequestWithoutOne) {
  const PatchRow rows[] = {
      {"added as the last header line", "GET / HTTP/1.1\r\nHost: h\r\nX: 1\r\n\r\nbody",
       ConvertCookie, "", "; PREF=f2=8",
       "GET / HTTP/1.1\r\nHost: h\r\nX: 1\r\nCookie: PREF=f2=8\r\n\r\nbody"},
      {"added to a request without headers", "GET / HTTP/1.1\r\n\r\n", ConvertCookie, "",
       "; PREF=f2=8", "GET / HTTP/1.1\r\nCookie: PREF=f2=8\r\n\r\n"},
      {"value without separator kept whole", "GET / HTTP/1.1\r\n\r\n", ConvertCookie, "", "sB=1",
       "GET / HTTP/1.1\r\nCookie: sB=1\r\n\r\n"},
      {"empty value replaced in place", "GET / HTTP/1.1\r\nCookie: \r\nHost: h\r\n\r\n",
       ConvertCookie, "", "; PREF=f2=8", "GET / HTTP/1.1\r\nCookie: PREF=f2=8\r\nHost: h\r\n\r\n"},
      {"kind 3 adds the line too", "GET /p HTTP/1.1\r\nHost: h\r\n\r\n", ConvertUrlAndCookie,
       "http://h/p?s=1", "; PREF=f2=8",
       "GET /p?s=1 HTTP/1.1\r\nHost: h\r\nCookie: PREF=f2=8\r\n\r\n"},
      {"no header end: nothing to do", "GET / HTTP/1.1\r\nHost: h\r\n", ConvertCookie, "",
       "; PREF=f2=8", std::nullopt},
      {"no header end: kind 3 still sets the target", "GET /p HTTP/1.1\r\nHost: h\r\n",
       ConvertUrlAndCookie, "http://h/p?s=1", "; PREF=f2=8", "GET /p?s=1 HTTP/1.1\r\nHost: h\r\n"},
  };
  for (const PatchRow& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Patch(r.request, r.kind, r.url, r.cookie), r.expected);
  }
}

TEST(PatchRequestTest, NewTargetStaysAPathOrAWholeUrl) {
  struct Row {
    const char* name;
    const char* host;
    const char* url;
    std::optional<std::string> target;  // nullopt: the target is left alone
  } rows[] = {
      {"from the host", "h", "http://h/x?safe=1", "/x?safe=1"},
      {"default port dropped", "h:80", "http://h/x?safe=1", "http://h/x?safe=1"},
      // "http://h:" is a prefix of the converted URL, but what follows it is no path.
      {"empty port", "h:", "http://h:0/x?safe=1", "http://h:0/x?safe=1"},
      {"space in the host", "h x:80", "http://h x/x?safe=1", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string request = std::string("GET /x HTTP/1.1\r\nHost: ") + r.host + "\r\n\r\n";
    std::optional<std::string> expected;
    if (r.target) {
      expected = "GET " + *r.target + " HTTP/1.1\r\nHost: " + r.host + "\r\n\r\n";
    }
    EXPECT_EQ(Patch(request, ConvertUrl, r.url, ""), expected);
  }
}

TEST(PatchRequestTest, FailedParseReplacesNothing) {
  const std::string request = "GET /p HTTP/1.1\r\nHost: h\r\n\r\n";
  UrlConvertRecord result;
  result.kind = ConvertUrlAndCookie;
  result.url = "http://h/x";
  result.cookie = "c=1";
  std::string output;
  EXPECT_FALSE(PatchRequest(request, RequestFields{}, true, "h", result, &output));
  EXPECT_TRUE(output.empty());
}

// The scan's result record as the host sees it.
struct Outcome {
  int32_t rc;
  uint64_t size;
  bool has_result;
  uint8_t changed;
  std::string request;
};

// The outcome of a scan that returned rc into output; frees the result.
Outcome Take(int32_t rc, const VxpeScanOutput& output) {
  Outcome o{rc, output.Size, output.Result != nullptr, 0, ""};
  if (output.Result != nullptr) {
    o.changed = output.Result->Changed;
    o.request = output.Result->Request;
    delete output.Result;
  }
  return o;
}

VxpeScanInput Input(const char* data, uint32_t length) {
  VxpeScanInput input{};
  input.Data = data;
  input.Length = length;
  return input;
}

Outcome Process(const char* data, uint32_t length,
                RuleFilePathSource rule_file = &vxsafe::engine::RuleFilePath) {
  const VxpeScanInput input = Input(data, length);
  VxpeScanOutput output{};
  const int32_t rc = ProcessRequest(&input, &output, rule_file);
  return Take(rc, output);
}

TEST(ProcessRequestTest, UnconvertedRequestsGiveAnUnchangedResult) {
  // No rule converts anything in a unit test: the rule file is not there.
  const std::string get = "GET /search?q=x HTTP/1.1\r\nHost: www.h.com\r\nCookie: a=1\r\n\r\n";
  const std::string post = "POST / HTTP/1.1\r\nHost: h\r\n\r\n";
  struct Row {
    const char* name;
    const char* data;
    uint32_t length;
  } rows[] = {
      {"GET", get.data(), static_cast<uint32_t>(get.size())},
      {"POST", post.data(), static_cast<uint32_t>(post.size())},
      {"length 0", get.data(), 0},
      {"null data, length 0", nullptr, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Outcome o = Process(r.data, r.length);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.size, 40u);
    EXPECT_TRUE(o.has_result);
    EXPECT_EQ(o.changed, 0);
    EXPECT_EQ(o.request, "");
  }
}

TEST(ProcessRequestTest, MemoryRunningOutWhileConvertingGivesAnUnchangedResult) {
  const std::string get =
      "GET /search?q=a-long-enough-query HTTP/1.1\r\nHost: www.example-host.com\r\n\r\n";
  VxpeScanInput input{};
  input.Data = get.data();
  input.Length = static_cast<uint32_t>(get.size());
  VxpeScanOutput output{};
  int32_t rc;
  {
    vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kThrowing);
    rc = ProcessRequest(&input, &output, &vxsafe::engine::RuleFilePath);
  }
  EXPECT_EQ(rc, 0);
  ASSERT_NE(output.Result, nullptr);
  EXPECT_EQ(output.Size, 40u);
  EXPECT_EQ(output.Result->Changed, 0);
  EXPECT_EQ(output.Result->Request, "");
  delete output.Result;
}

// The rule file of the test below.
std::string g_rule_path;
const std::string& TestRulePath() { return g_rule_path; }

// Memory that runs out anywhere in a scan that rewrites the target, the cookie and a header
// line (the rules loaded, the subjects cracked, the rules applied, the request patched) gives
// the whole rewrite or the unchanged request, never a part of it: the n-th allocation of a scan
// is made to fail, for every n until a scan gets through untouched, with the site entries
// already built (warm) and built by the scan itself from a rule file it hasn't seen (cold).
TEST(ProcessRequestTest, EveryFailedAllocationGivesTheWholeRewriteOrAnUnchangedRequest) {
  vxsafe::test::TempDir dir;
  const std::string rules =
      "[Configurations]\nCount=3\n"
      "[Configuration0]\nid=q\nApplyType=1\n"
      "[Rule_q]\nHost=www.youtube.com\nPaths=/search*\nName=safe\nValue=active\n"
      "[Configuration1]\nid=hd\nHttpType=2\nApplyType=1\n"
      "[Rule_hd]\nHost=www.youtube.com\nPaths=*\nName=X-Safe\nValue=Strict\n"
      "[Configuration2]\nid=c\nHttpType=1\n"
      "[Rule_c]\nHost=www.youtube.com\nPaths=*\nName=f2\nValue=8000000\n";
  dir.Write("SsRule.ini", rules);
  g_rule_path = (dir.path() / "SsRule.ini").string();
  const std::string get = "GET /search?q=" + std::string(40, 'w') +
                          " HTTP/1.1\r\nHost: www.youtube.com\r\nCookie: PREF=f1=5; YSC=x\r\n\r\n";
  const uint32_t length = static_cast<uint32_t>(get.size());
  const Outcome whole = Process(get.data(), length, &TestRulePath);
  ASSERT_EQ(whole.changed, 1);
  ASSERT_EQ(whole.request, "GET /search?safe=active&q=" + std::string(40, 'w') +
                               " HTTP/1.1\r\nHost: www.youtube.com\r\n"
                               "Cookie: PREF=f2=8000000&f1=5; YSC=x\r\nX-Safe: Strict\r\n\r\n");

  for (const bool cold : {false, true}) {
    SCOPED_TRACE(cold ? "cold" : "warm");
    long unchanged = 0;
    bool reached_the_end = false;
    for (long n = 0; n < 100000 && !reached_the_end; ++n) {
      // Another file (a new one each time: a file the rules were read from may still be open
      // on Windows, where it can't be replaced): the scan builds the entries again.
      if (cold) {
        const std::string name = "SsRule-" + std::to_string(n) + ".ini";
        dir.Write(name, rules);
        g_rule_path = (dir.path() / name).string();
      }
      const VxpeScanInput input = Input(get.data(), length);
      VxpeScanOutput output{};
      int32_t rc;
      {
        vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kThrowing, n, 1);
        rc = ProcessRequest(&input, &output, &TestRulePath);
        reached_the_end = !fault.refused();
      }
      const Outcome o = Take(rc, output);
      EXPECT_EQ(o.rc, 0) << "allocation " << n;
      EXPECT_EQ(o.size, 40u) << "allocation " << n;
      if (o.changed == 0) {
        ++unchanged;
        EXPECT_EQ(o.request, "") << "allocation " << n;
      } else {
        EXPECT_EQ(o.request, whole.request) << "allocation " << n;
      }
    }
    EXPECT_TRUE(reached_the_end);
    EXPECT_GT(unchanged, cold ? 20 : 5);
  }
}

TEST(ProcessRequestTest, NoMemoryForTheResultObjectGivesMinus7AndLeavesTheRecord) {
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  VxpeScanInput input{};
  input.Data = get.data();
  input.Length = static_cast<uint32_t>(get.size());
  VxpeScanResult* sentinel = reinterpret_cast<VxpeScanResult*>(uintptr_t{0x1234});
  VxpeScanOutput output{7, sentinel};
  int32_t rc;
  {
    vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kAll);
    rc = ProcessRequest(&input, &output, &vxsafe::engine::RuleFilePath);
  }
  EXPECT_EQ(rc, -7);
  EXPECT_EQ(output.Size, 7u);
  EXPECT_EQ(output.Result, sentinel);
}

}  // namespace
