// One scan of one request shape at one size, with the shipped rules already in memory: the
// program that scripts/test-valgrind.sh runs under callgrind to count the instructions of a
// scan (only MeasuredScan is counted) at two sizes a factor 8 apart.
//
//   vxsafe_scan_cost --list          # the shape names, one a line
//   vxsafe_scan_cost SHAPE BYTES     # scans SHAPE of about BYTES bytes once
//
// Exit status 0 when the scan gave a result, 1 when it failed, 2 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "convert/safe_search_url_converter.h"
#include "request/scan_pipeline.h"
#include "request_shapes.h"
#include "rules/rule_loader.h"

using vxsafe::convert::SiteEntries;
using vxsafe::request::ProcessRequestWithEntries;

namespace {

using MakeRequest = std::string (*)(size_t);

MakeRequest FindShape(std::string_view name) {
  if (name == "ordinary") return &vxsafe::test::OrdinaryRequestOfSize;
  for (const vxsafe::test::RequestShape& shape : vxsafe::test::HostileShapes()) {
    if (shape.name == name) return shape.make;
  }
  return nullptr;
}

}  // namespace

// The counted part: the callgrind run toggles collection on entering and leaving it.
extern "C" __attribute__((noinline)) int MeasuredScan(
    const std::string& request, const std::shared_ptr<const SiteEntries>& entries) {
  VxpeScanInput input{};
  input.Data = request.data();
  input.Length = static_cast<uint32_t>(request.size());
  VxpeScanOutput output{};
  const int32_t rc = ProcessRequestWithEntries(&input, &output, entries);
  const bool ok = rc == 0 && output.Result != nullptr;
  delete output.Result;
  return ok ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--list") {
    std::puts("ordinary");
    for (const vxsafe::test::RequestShape& shape : vxsafe::test::HostileShapes()) {
      std::printf("%.*s\n", static_cast<int>(shape.name.size()), shape.name.data());
    }
    return 0;
  }
  MakeRequest make = argc == 3 ? FindShape(argv[1]) : nullptr;
  const long size = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (make == nullptr || size <= 0) {
    std::fprintf(stderr, "usage: %s --list | SHAPE BYTES\n", argv[0]);
    return 2;
  }
  SafeSearchRuleSet set;
  if (LoadSafeSearchRules(VXSAFE_SHIPPED_RULES, set) != 0) {
    std::fprintf(stderr, "cannot load %s\n", VXSAFE_SHIPPED_RULES);
    return 1;
  }
  const std::shared_ptr<const SiteEntries> entries = CSafeSearchUrlConverter::BuildEntries(set);
  const std::string request = make(static_cast<size_t>(size));
  return MeasuredScan(request, entries);
}
