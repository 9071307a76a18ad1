#include "trace/trace.h"

#include <gtest/gtest.h>

#include <string>

#include "trace/trace_points.h"

namespace {

TEST(TraceTextTest, SendsTheTextWithItsNulAndNullAsFiveBytes) {
  std::string s = "abc";
  EXPECT_EQ(vxsafe::trace::Text(s).size(), 4u);
  EXPECT_EQ(vxsafe::trace::Text("").size(), 1u);
  vxsafe::trace::Text absent(static_cast<const char*>(nullptr));
  EXPECT_EQ(absent.size(), 5u);
  EXPECT_STREQ(absent.data(), "NULL");
}

TEST(TraceMaskTest, HidesCookieValuesAndPasswords) {
  struct Row {
    const char* in;
    const char* cookie;   // MaskCookie(in)
    const char* url;      // MaskUrl(in)
    const char* subject;  // MaskCookieSubject(in)
  } rows[] = {
      {"SID=s3cr3t; PREF=f1=5", "SID=[6]; PREF=[4]", "SID=s3cr3t; PREF=f1=5", "SID=[6]; PREF=[4]"},
      {"", "", "", ""},
      {"flag; a=; secret", "[4]; a=[0]; [6]", "flag; a=; secret", "[4]; a=[0]; [6]"},
      {"http://u:pw123@h/x?q=1", "http://u:pw123@h/x?q=[1]", "http://u:***@h/x?q=[1]",
       "http://u:***@h/x?q=[1]"},
      {"http://h/SID=s3cr3t; PREF=f2=1", "http://h/SID=[6]; PREF=[4]",
       "http://h/SID=s3cr3t; PREF=f2=1", "http://h/SID=[6]; PREF=[4]"},
      {"http://user@h/", "[14]", "http://user@h/", "http://user@h/"},
      {"http://u:pw#1@h@x/", "[18]", "http://u:***@x/", "http://u:***@x/"},
      {"http:u:pw@h/x", "[13]", "http:u:***@h/x", "http:u:***@h/[1]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(vxsafe::trace::MaskCookie(r.in), r.cookie);
    EXPECT_EQ(vxsafe::trace::MaskUrl(r.in), r.url);
    EXPECT_EQ(vxsafe::trace::MaskCookieSubject(r.in), r.subject);
  }
}

TEST(TraceMaskTest, HidesQueryValuesButTheForcedOne) {
  struct Row {
    const char* url;
    const char* shown;  // the forced parameter's name
    const char* masked;
  } rows[] = {
      {"http://h/s?q=cats&safe=active", "safe", "http://h/s?q=[4]&safe=active"},
      {"http://h/s?q=cats&safe=off", "", "http://h/s?q=[4]&safe=[3]"},
      {"http://h/s?q=cats?safe=x&&cats&s%61fe=active#cats", "safe",
       "http://h/s?q=[11]&&[4]&s%61fe=active#[4]"},
      {"http://u:pw@h:81?q=cats", "", "http://u:***@h:81?q=[4]"},
      {"http://h#cats/x?q=1", "", "http://h#[10]"},
      {"http://h/s", "safe", "http://h/s"},
      {"/s?q=cats", "", "/s?q=[4]"},
      {"?", "", "?"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(vxsafe::trace::MaskUrl(r.url, r.shown), r.masked);
  }
  EXPECT_EQ(vxsafe::trace::MaskQuery("?q=cats#top"), "?q=[4]#[3]");
  EXPECT_EQ(vxsafe::trace::MaskQuery("cats"), "[4]");
}

TEST(TraceMaskTest, HidesAPasswordInAHostValue) {
  EXPECT_EQ(vxsafe::trace::MaskHost("www.example.com:80"), "www.example.com:80");
  EXPECT_EQ(vxsafe::trace::MaskHost("u:pw123@h"), "u:***@h");
  EXPECT_EQ(vxsafe::trace::MaskHost("u@h"), "u@h");
}

TEST(TracePointTest, DisabledPointEvaluatesNoArgument) {
  // The provider is not installed in a unit test binary: nothing is enabled.
  int evaluated = 0;
  auto arg = [&] {
    ++evaluated;
    return std::string("x");
  };
  VXTRACE(kUrlParseFailed, arg());
  VXTRACE(kEngineParseFailed);
  EXPECT_EQ(evaluated, 0);
  EXPECT_FALSE(vxsafe::trace::TraceEnabled(vxsafe::trace::kFlagEngine, vxsafe::trace::kLevelError));
}

TEST(TracePointTest, HandleLow32KeepsTheLowBits) {
  EXPECT_EQ(vxsafe::trace::HandleLow32(reinterpret_cast<void*>(uintptr_t{0x12345678})), 0x12345678);
  EXPECT_EQ(vxsafe::trace::HandleLow32(nullptr), 0);
}

}  // namespace
