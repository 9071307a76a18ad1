// No secret reaches a trace message: with every trace point enabled, requests carrying a
// session cookie, a URL with a password or search words in the query are scanned, and no
// captured message holds any of them in the clear. The POSIX OS layer plays the trace controller,
// so this runs on Linux only.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "VxsafeFlt.h"
#include "host_library.h"
#include "test_trace_recorder.h"

namespace {

// Every argument of every message, as sent.
std::vector<std::string> AllArgs(const std::vector<vxsafe::test::TraceRecord>& records) {
  std::vector<std::string> out;
  for (const vxsafe::test::TraceRecord& r : records)
    out.insert(out.end(), r.args.begin(), r.args.end());
  return out;
}

// Sites that convert, one that fails while applying its rule, and the cookie sites.
const char kRules[] =
    "[Configurations]\r\nCount=4\r\n"
    "[Configuration0]\r\nid=bad\r\n"
    "[Rule_bad]\r\nHost=www.bad.example\r\nPaths=*\r\nName=\r\nValue=x\r\n"
    "[Configuration1]\r\nid=g\r\n"
    "[Rule_g]\r\nHost=www.google.com\r\nPaths=/search*\r\nName=safe\r\nValue=active\r\n"
    "[Configuration2]\r\nid=yt\r\nHttpType=1\r\nApplyType=1\r\n"
    "[Rule_yt]\r\nHost=*youtube.com\r\nPaths=*\r\nName=f2\r\nValue=8000000\r\n"
    "[Configuration3]\r\nid=yj\r\nHttpType=1\r\n"
    "[Rule_yj]\r\nHost=*\r\nPaths=*\r\nName=vm\r\nValue=r\r\n";

std::string ShippedRules() {
  std::ifstream in(
      std::filesystem::path(vxsafe::test::BuiltLibraryPath()).parent_path() / "SsRule.ini",
      std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every text argument that scanning requests wrote at the highest level, with this file's rules
// and with the shipped ones.
void TraceTextsOf(std::span<const std::string> requests, std::vector<std::string>* texts) {
  for (const std::string& rules : {std::string(kRules), ShippedRules()}) {
    auto lib = vxsafe::test::HostLibrary::Load(rules.c_str());
    ASSERT_NE(lib, nullptr);
    vxsafe::test::TraceRecorder recorder(5, 0x00040008);
    ASSERT_EQ(lib->Init(vxsafe::test::RecordingCallbacks()), 0);
    const VxpeContextParams params{9, 0};
    VxpeContextHandle context = lib->CreateContext(&params);
    ASSERT_NE(context, nullptr);
    for (const std::string& request : requests) lib->ScanText(context, request, nullptr);
    lib->FreeContext(context);
    const std::vector<std::string> sent = AllArgs(recorder.Take());
    texts->insert(texts->end(), sent.begin(), sent.end());
  }
  vxsafe::test::TakeNotifications();
}

TEST(SecretsTest, NoCookieValueOrPasswordReachesATraceMessage) {
  const std::string cookie = "Cookie: SID=s3cr3t; PREF=f1=5\r\n";
  auto get = [&](const std::string& target, const std::string& host) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + cookie + "\r\n";
  };
  const std::string requests[] = {
      get("http://user:pw123@www.google.com/search?q=1", "www.google.com"),
      get("http://user:pw123@www.bad.example/search?q=1", "www.bad.example"),
      get("http://user:pw123@a@b/search?q=1", "a@b@www.youtube.com"),  // unparsable
      get("http://user:pw123@www.example.org/page", "www.example.org"),
      get("/watch?v=1", "www.youtube.com"),
      get("/search?p=1", "search.yahoo.co.jp"),
      get("/watch?v=1", "x@y@www.youtube.com"),  // an unparsable cookie subject
  };
  std::vector<std::string> texts;
  ASSERT_NO_FATAL_FAILURE(TraceTextsOf(requests, &texts));

  bool saw_masked_cookie = false;
  bool saw_masked_password = false;
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
    EXPECT_EQ(text.find("pw123"), std::string::npos) << text;
    saw_masked_cookie = saw_masked_cookie || text.find("SID=[6]") != std::string::npos;
    saw_masked_password = saw_masked_password || text.find("user:***@") != std::string::npos;
  }
  // The points that carry subjects were written, masked.
  EXPECT_TRUE(saw_masked_cookie);
  EXPECT_TRUE(saw_masked_password);
}

TEST(SecretsTest, NoQueryValueReachesATraceMessage) {
  // The search words stand in every place of a query a value can take; the forced parameter's
  // own value is shown.
  auto get = [](const std::string& target, const std::string& host) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: PREF=f1=5\r\n\r\n";
  };
  const std::string requests[] = {
      get("/search?q=kittens&safe=kittens", "www.google.com"),
      get("/search?q=kittens?safe=kittens#kittens", "www.google.com"),
      get("/search?kittens&%71=kittens", "www.google.com"),
      get("/maps?q=kittens", "www.google.com"),
      get("/search?q=kittens", "www.bad.example"),
      get("http://a@b@c/search?q=kittens", "c"),
      get("/watch?v=kittens", "www.youtube.com"),
      get("/search?q=" + std::string(3000, 'k') + "kittens", "www.google.com"),
  };
  std::vector<std::string> texts;
  ASSERT_NO_FATAL_FAILURE(TraceTextsOf(requests, &texts));

  bool saw_masked_query = false;
  bool saw_forced_value = false;
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find("kittens"), std::string::npos) << text;
    saw_masked_query = saw_masked_query || text.find("?q=[7]") != std::string::npos;
    saw_forced_value = saw_forced_value || text.find("safe=active") != std::string::npos;
  }
  EXPECT_TRUE(saw_masked_query);
  EXPECT_TRUE(saw_forced_value);
}

}  // namespace

#endif  // !defined(_WIN32)
