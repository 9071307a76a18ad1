// What keeping the rule file fresh costs, and what a big rule file costs:
//
// - BM_VxpeScanStatPath: BM_VxpeScan with the inotify fast path off, so that every scan stats
//   the path (the check on file systems where the fast path is off).
// - BM_VxpeScanFutureTimestamp: BM_VxpeScan with the rule file's modification time a day
//   ahead; such a file is trusted like any other.
// - BM_StartAtOnce: eight threads that start scanning at once, 1,000 scans each, timed from
//   the start to the last scan. cold:1 switches the rule file to another content before each
//   round (a symbolic link swapped to another, older file, as a deployment does), cold:0
//   leaves it; the round times should be within a few per cent of each other. Counters: the
//   median round, the median time to the end of the last thread's first scan (the one that
//   waits for the new content), and for cold:1 its median round over the median of warm rounds
//   made right after each cold one (the same load of the machine for both).
// - BM_InMemoryScanSites: the in-memory scan with the shipped sites alone (sites:14) and with
//   4,082 other sites before them (sites:4096).
// - BM_LoadLargeRuleFile: a changed rule file taken and loaded: 80,000 sections (shape:0) or
//   one value of 1 MiB (shape:1).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VxsafeFlt.h"
#include "bench_inputs.h"
#include "convert/safe_search_url_converter.h"
#include "platform/posix/profile_watch.h"
#include "platform/profile_snapshot.h"
#include "request/scan_output.h"
#include "request/scan_pipeline.h"
#include "rules/rule_loader.h"
#include "scan_loop.h"
#include "url/url_wildcard_match.h"

using vxsafe::convert::SiteEntries;
using vxsafe::request::ProcessRequestWithEntries;
using vxsafe::rules::LoadSafeSearchRulesFrom;

namespace {

namespace fs = std::filesystem;

// "v" + the number, built by appends (GCC 12 reports a false -Wrestrict on "v" + std::string).
std::string VersionName(int version) {
  std::string name = "v";
  name += std::to_string(version);
  return name;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) std::abort();
}

void ScanLoop(benchmark::State& state) {
  VxpeContextHandle context = vxsafe::bench::NewContext();
  vxsafe::bench::ScanLoop(state, context, vxsafe::bench::SampleRequest(state.range(0)));
  state.SetItemsProcessed(state.iterations());
  VxpeFreeContext(context);
}

void BM_VxpeScanStatPath(benchmark::State& state) {
  if (state.thread_index() == 0) vxsafe::platform::posix::SetProfileWatchEnabledForTesting(false);
  ScanLoop(state);
  if (state.thread_index() == 0) vxsafe::platform::posix::SetProfileWatchEnabledForTesting(true);
}
BENCHMARK(BM_VxpeScanStatPath)
    ->ArgName("ordinary")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

void BM_VxpeScanFutureTimestamp(benchmark::State& state) {
  const std::string& path = vxsafe::bench::RuleFilePath();
  struct stat before;
  if (stat(path.c_str(), &before) != 0) std::abort();
  timespec times[2] = {before.st_atim, before.st_mtim};
  times[1].tv_sec += 86400;
  utimensat(AT_FDCWD, path.c_str(), times, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the trust window
  ScanLoop(state);
  times[1] = before.st_mtim;
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}
BENCHMARK(BM_VxpeScanFutureTimestamp)->ArgName("ordinary")->Arg(0)->UseRealTime();

void BM_StartAtOnce(benchmark::State& state) {
  constexpr int kThreads = 8;
  constexpr int kScans = 1000;
  constexpr int kVersions = 64;
  const bool cold = state.range(0) == 1;
  const fs::path rule_file = vxsafe::bench::RuleFilePath();
  const fs::path dir = rule_file.parent_path();
  const fs::path versions = dir / ".bench-versions";
  const fs::path saved = rule_file.string() + ".bench-saved";
  // SsRule.ini -> .bench-versions/current -> vN, every vN the shipped rules and a comment of
  // its own, written well before they are used.
  fs::remove_all(versions);
  fs::create_directories(versions);
  for (int v = 0; v < kVersions; ++v) {
    fs::create_directory(versions / VersionName(v));
    WriteFile(versions / VersionName(v) / "SsRule.ini",
              vxsafe::bench::RuleFileBytes() + "\n; version " + std::to_string(v) + "\n");
  }
  fs::rename(rule_file, saved);
  fs::create_directory_symlink("v0", versions / "current");
  fs::create_symlink(".bench-versions/current/SsRule.ini", rule_file);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const std::string& request = vxsafe::bench::RewrittenRequest();
  std::barrier sync(kThreads + 1);
  bool stop = false;
  using Clock = std::chrono::steady_clock;
  Clock::time_point start;
  // The latest end of a thread's first scan in the round, in ns after the release.
  std::atomic<int64_t> first_done{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      VxpeContextHandle context = vxsafe::bench::NewContext();
      VxpeScanInput input{};
      input.Data = request.data();
      input.Length = static_cast<uint32_t>(request.size());
      for (;;) {
        sync.arrive_and_wait();  // start
        if (stop) break;
        for (int i = 0; i < kScans; ++i) {
          VxpeScanOutput output{};
          VxpeScan(context, &input, &output);
          benchmark::DoNotOptimize(output.Result->Changed);
          VxpeFreeOutput(context, &output);
          if (i == 0) {
            const int64_t ns = (Clock::now() - start).count();
            int64_t seen = first_done.load();
            while (seen < ns && !first_done.compare_exchange_weak(seen, ns)) {
            }
          }
        }
        sync.arrive_and_wait();  // done
      }
      VxpeFreeContext(context);
    });
  }
  // One round: the seconds from the release to the last scan, and to the latest end of a
  // thread's first scan.
  auto round = [&](double* first_scan) {
    first_done.store(0);
    start = Clock::now();
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *first_scan = static_cast<double>(first_done.load()) * 1e-9;
    return seconds;
  };
  // Medians: a round that another process interrupts weighs no more than any other.
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  int version = 0;
  std::vector<double> rounds;
  std::vector<double> first_scans;
  std::vector<double> warm_rounds;
  for (auto _ : state) {
    if (cold) {
      version = (version + 1) % kVersions;
      fs::create_directory_symlink(VersionName(version), versions / "next");
      fs::rename(versions / "next", versions / "current");
    }
    double first_scan = 0;
    rounds.push_back(round(&first_scan));
    first_scans.push_back(first_scan);
    state.SetIterationTime(rounds.back());
    if (cold) {
      // A warm round right after, untimed, so that the ratio compares rounds made under the
      // same load of the machine.
      double unused = 0;
      warm_rounds.push_back(round(&unused));
    }
  }
  stop = true;
  sync.arrive_and_wait();
  for (std::thread& w : workers) w.join();
  state.SetItemsProcessed(state.iterations() * kThreads * kScans);
  state.counters["round_median_us"] = median(rounds) * 1e6;
  state.counters["first_scan_median_us"] = median(first_scans) * 1e6;
  if (cold) state.counters["over_next_warm"] = median(rounds) / median(warm_rounds);
  fs::remove(rule_file);
  fs::rename(saved, rule_file);
  fs::remove_all(versions);
}
BENCHMARK(BM_StartAtOnce)->ArgName("cold")->Arg(0)->Arg(1)->UseManualTime()->Iterations(200);

// The shipped rule set, with extra sites before it that the requests never match.
std::shared_ptr<const SiteEntries> EntriesWithSites(size_t sites) {
  SafeSearchRuleSet shipped;
  if (LoadSafeSearchRules(vxsafe::bench::RuleFilePath(), shipped) != 0) std::abort();
  SafeSearchRuleSet set;
  const size_t extra = sites > shipped.configs.size() ? sites - shipped.configs.size() : 0;
  for (size_t i = 0; i < extra; ++i) {
    const std::string id = "filler" + std::to_string(i);
    // Exact hosts, domains with their subdomains, and country families, as real lists hold.
    const std::string host = i % 3 == 0   ? "www.site" + std::to_string(i) + ".test"
                             : i % 3 == 1 ? "*.site" + std::to_string(i) + ".test"
                                          : "search.site" + std::to_string(i) + ".*";
    set.configs.push_back({id, true, "active", 0, 0});
    SafeSearchRuleConfig rule;
    rule.id = id;
    SrvFrwk::Provider::UrlWildCardMatch host_pattern;
    if (!host_pattern.Compile(host.c_str())) std::abort();
    rule.hosts.push_back(host_pattern);
    SrvFrwk::Provider::UrlWildCardMatch path_pattern;
    if (!path_pattern.Compile("/search*")) std::abort();
    rule.paths.push_back(path_pattern);
    rule.params.push_back({"safe", "on"});
    set.rules.push_back(std::move(rule));
  }
  set.configs.insert(set.configs.end(), shipped.configs.begin(), shipped.configs.end());
  set.rules.insert(set.rules.end(), shipped.rules.begin(), shipped.rules.end());
  return CSafeSearchUrlConverter::BuildEntries(set);
}

void BM_InMemoryScanSites(benchmark::State& state) {
  const std::string& request = vxsafe::bench::SampleRequest(state.range(1));
  const std::shared_ptr<const SiteEntries> entries =
      EntriesWithSites(static_cast<size_t>(state.range(0)));
  VxpeScanInput input{};
  input.Data = request.data();
  input.Length = static_cast<uint32_t>(request.size());
  for (auto _ : state) {
    VxpeScanOutput output{};
    if (ProcessRequestWithEntries(&input, &output, entries) != 0) std::abort();
    benchmark::DoNotOptimize(output.Result->Changed);
    if (FreeOutput(nullptr, &output) != 0) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InMemoryScanSites)->ArgNames({"sites", "ordinary"})->ArgsProduct({{14, 4096}, {0, 1}});

void BM_LoadLargeRuleFile(benchmark::State& state) {
  std::string bytes;
  if (state.range(0) == 0) {
    bytes = "[Configurations]\nCount=40000\n";
    for (int i = 0; i < 40000; ++i) {
      const std::string n = std::to_string(i);
      bytes += "[Configuration" + n + "]\nid=s" + n + "\n[Rule_s" + n + "]\nHost=www.s" + n +
               ".test\nPaths=/search*\nName=safe\nValue=on\n";
    }
  } else {
    bytes =
        "[Configurations]\nCount=1\n[Configuration0]\nid=s\n[Rule_s]\nHost=*\nPaths=/*\n"
        "Name=safe\nValue=" +
        std::string(1 << 20, 'v') + "\n";
  }
  const fs::path dir = fs::temp_directory_path() / ("vxsafe-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path path = dir / "large.ini";
  int round = 0;
  for (auto _ : state) {
    // Another content every time: a byte of the trailing comment differs.
    WriteFile(path, bytes + "; " + std::to_string(round++) + "\n");
    const vxsafe::platform::ProfileSnapshot snapshot =
        vxsafe::platform::ProfileSnapshot::Take(path.c_str());
    SafeSearchRuleSet set;
    if (LoadSafeSearchRulesFrom(path.string(), snapshot, set) != 0) std::abort();
    benchmark::DoNotOptimize(set.configs.size());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_LoadLargeRuleFile)->ArgName("shape")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
