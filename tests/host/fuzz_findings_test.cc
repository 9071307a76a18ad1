// Requests that the whole-scan fuzz target (fuzz/scan_fuzzer.cc) found to break a rewrite,
// kept as a table through the exports of the loaded library. Each must come back as a request
// that still has a request line of three parts with an origin-form ('/') or absolute-form
// ("http://") target, and scanning the rewritten request again must give it back unchanged
// (the rewrite is idempotent). The same inputs are in fuzz/corpus/scan_fuzzer/.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "VxsafeFlt.h"
#include "host_library.h"

namespace {

const char kRules[] =
    "[Configurations]\r\nCount=1\r\n"
    "[Configuration0]\r\nid=search\r\nenable=1\r\ntype=active\r\nHttpType=0\r\nApplyType=0\r\n"
    "[Rule_search]\r\nHost=www.google.*\r\nPaths=/search*\r\nName=safe\r\nValue=active\r\n";

TEST(FuzzFindingsTest, RewrittenRequestsKeepTheirRequestLineAndStayRewritten) {
  struct Row {
    const char* name;
    const char* request;
  } rows[] = {
      // The Host value "h:" (a port separator without digits) is a prefix of the converted
      // "http://h:0/...": taking the rest as the new target gave "0/search?...".
      {"empty port", "GET /search?q=cats HTTP/1.1\r\nHost: www.google.com:\r\n\r\n"},
      // A Host value with a space: the converted URL, written whole as the target, carried the
      // space into the request line.
      {"space in the host", "GET /search?q=cats HTTP/1.1\r\nHost: www.google.com x:80\r\n\r\n"},
  };
  std::unique_ptr<vxsafe::test::HostLibrary> lib = vxsafe::test::HostLibrary::Load(kRules);
  ASSERT_NE(lib, nullptr);
  ASSERT_EQ(lib->Init(vxsafe::test::RecordingCallbacks()), 0);
  const VxpeContextParams params{9, 0};
  VxpeContextHandle context = lib->CreateContext(&params);
  ASSERT_NE(context, nullptr);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    bool changed = false;
    int32_t rc = -1;
    const std::string once = lib->ScanText(context, r.request, &changed, &rc);
    EXPECT_EQ(rc, 0);
    if (!changed) continue;
    const std::string line = once.substr(0, once.find("\r\n"));
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    ASSERT_NE(sp2, std::string::npos) << line;
    EXPECT_EQ(line.find(' ', sp2 + 1), std::string::npos) << "a space entered the target: " << line;
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    EXPECT_TRUE(target.rfind('/', 0) == 0 || target.rfind("http://", 0) == 0) << line;
    bool again_changed = false;
    const std::string twice = lib->ScanText(context, once, &again_changed, &rc);
    EXPECT_TRUE(again_changed) << once;
    EXPECT_EQ(twice, once);
  }
  lib->FreeContext(context);
  EXPECT_TRUE(vxsafe::test::TakeNotifications().empty());
}

}  // namespace
