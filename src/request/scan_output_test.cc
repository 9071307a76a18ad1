#include "request/scan_output.h"

#include <gtest/gtest.h>

#include <string>

#include "alloc_faults.h"

namespace {

TEST(BuildOutputTest, StoresTheTextOnlyWhenChanged) {
  struct Row {
    uint8_t changed;
    const char* text;
    const char* request;  // what the result holds
  } rows[] = {
      {1, "GET /?s=1 HTTP/1.1\r\n\r\n", "GET /?s=1 HTTP/1.1\r\n\r\n"},
      {0, "GET /?s=1 HTTP/1.1\r\n\r\n", ""},
      {0, "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    VxpeScanOutput output{};
    ASSERT_EQ(BuildOutput(&output, r.changed, std::string(r.text)), 0);
    EXPECT_EQ(output.Size, 40u);
    ASSERT_NE(output.Result, nullptr);
    EXPECT_EQ(output.Result->Changed, r.changed);
    EXPECT_EQ(output.Result->Request, r.request);
    EXPECT_EQ(FreeOutput(nullptr, &output), 0);
  }
}

TEST(BuildOutputTest, NoMemoryLeavesTheRecordAsItWas) {
  VxpeScanResult* sentinel = reinterpret_cast<VxpeScanResult*>(uintptr_t{0x1234});
  VxpeScanOutput output{3, sentinel};
  int32_t rc;
  {
    vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kNothrow);
    rc = BuildOutput(&output, 1, std::string("text"));
  }
  EXPECT_EQ(rc, -7);
  EXPECT_EQ(output.Size, 3u);
  EXPECT_EQ(output.Result, sentinel);
}

TEST(FreeOutputTest, RefusesDamagedRecordsWithoutFreeing) {
  VxpeScanOutput filled{};
  ASSERT_EQ(BuildOutput(&filled, 1, std::string("x")), 0);
  VxpeScanResult* const result = filled.Result;
  struct Row {
    const char* name;
    bool null_record;
    uint64_t size;
    VxpeScanResult* result;
  } rows[] = {
      {"null record", true, 40, result},
      {"size 16", false, 16, result},
      {"size 0", false, 0, result},
      {"size 40, null result", false, 40, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    VxpeScanOutput output{r.size, r.result};
    EXPECT_EQ(FreeOutput(nullptr, r.null_record ? nullptr : &output), -3);
    EXPECT_EQ(output.Size, r.size);
    EXPECT_EQ(output.Result, r.result);
  }
  // The object is still there: the refusals freed nothing (ASan would see a double free).
  EXPECT_EQ(result->Request, "x");
  EXPECT_EQ(FreeOutput(nullptr, &filled), 0);
  EXPECT_EQ(filled.Result, nullptr);
  EXPECT_EQ(filled.Size, 40u);
  EXPECT_EQ(FreeOutput(nullptr, &filled), -3);  // a second free is refused
}

}  // namespace
