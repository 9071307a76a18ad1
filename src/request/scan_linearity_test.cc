// A scan's cost grows linearly with the request, whatever its shape. Each shape is scanned at
// two sizes a factor 8 apart, with the shipped rules already in memory; the processor time of
// the scanning thread (not wall time) may grow about 8 times, while a cost quadratic in the
// size grows 64 times. The bound, 24, leaves room for caches and a busy machine and is still
// far below quadratic growth; the least of a few runs counts. The figures themselves are the
// benchmark's business (bench/hostile_bench.cc).
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "convert/safe_search_url_converter.h"
#include "request/scan_pipeline.h"
#include "request_shapes.h"
#include "rules/rule_loader.h"

namespace {

constexpr size_t kSmall = 128 * 1024;
constexpr size_t kLarge = 8 * kSmall;
constexpr double kMaxGrowth = 24;

int64_t ThreadCpuNanos() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

class ScanLinearityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SafeSearchRuleSet set;
    ASSERT_EQ(LoadSafeSearchRulesFromFile(VXSAFE_SHIPPED_RULES, set), 0);
    entries_ = CSafeSearchUrlConverter::BuildEntries(set);
  }

  // Processor time of the cheapest of three scans of request; whether it was rewritten.
  static int64_t Cost(const std::string& request, bool* changed) {
    VxpeScanInput input{};
    input.Data = request.data();
    input.Length = static_cast<uint32_t>(request.size());
    int64_t best = INT64_MAX;
    for (int i = 0; i < 3; ++i) {
      VxpeScanOutput output{};
      const int64_t start = ThreadCpuNanos();
      EXPECT_EQ(ProcessRequestWithEntries(&input, &output, entries_), 0);
      best = std::min(best, ThreadCpuNanos() - start);
      *changed = output.Result != nullptr && output.Result->Changed == 1;
      delete output.Result;
    }
    return std::max<int64_t>(best, 1);
  }

  static void ExpectLinear(std::string_view name, std::string (*make)(size_t)) {
    SCOPED_TRACE(std::string(name));
    bool small_changed = false;
    bool large_changed = false;
    const int64_t small = Cost(make(kSmall), &small_changed);
    const int64_t large = Cost(make(kLarge), &large_changed);
    EXPECT_EQ(small_changed, large_changed);
    EXPECT_LE(static_cast<double>(large) / static_cast<double>(small), kMaxGrowth)
        << small << " ns at " << kSmall << " bytes, " << large << " ns at " << kLarge;
  }

  static std::shared_ptr<const SiteEntries> entries_;
};

std::shared_ptr<const SiteEntries> ScanLinearityTest::entries_;

TEST_F(ScanLinearityTest, EveryShapeCostsInProportionToItsSize) {
  ExpectLinear("ordinary", &vxtest::OrdinaryRequestOfSize);
  for (const vxtest::RequestShape& shape : vxtest::HostileShapes()) {
    ExpectLinear(shape.name, shape.make);
  }
}

}  // namespace
