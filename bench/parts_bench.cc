// The parts of a scan, each alone: the request parser, the URL parser, one wildcard match, the
// query rewrite, a load of the shipped rule file and the site entries built from it; and what
// re-validating the rule file costs (a bare system call, a stat of the path, a snapshot).

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "VxsafeFlt.h"
#include "alloc_counter.h"
#include "bench_inputs.h"
#include "convert/query_rewrite.h"
#include "convert/safe_search_url_converter.h"
#include "engine/library_module.h"
#include "platform/profile_snapshot.h"
#include "request/request_parser.h"
#include "rules/rule_loader.h"
#include "url/url.h"
#include "url/url_wildcard_match.h"

using vxsafe::request::ParseRequestFields;
using vxsafe::request::RequestFields;

namespace {

using SrvFrwk::Provider::Url;
using SrvFrwk::Provider::UrlWildCardMatch;

constexpr const char kSearchUrl[] = "http://www.google.com/search?q=garden+spiders&hl=en&source=hp";

void CountAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(vxsafe::bench::ThreadAllocations() - before),
                         benchmark::Counter::kAvgIterations);
}

void BM_ParseRequestFields(benchmark::State& state) {
  const std::string& request = vxsafe::bench::RewrittenRequest();
  const uint64_t before = vxsafe::bench::ThreadAllocations();
  for (auto _ : state) {
    RequestFields fields;
    benchmark::DoNotOptimize(ParseRequestFields(request, &fields));
    benchmark::DoNotOptimize(fields);
  }
  CountAllocations(state, before);
}
BENCHMARK(BM_ParseRequestFields);

void BM_UrlParse(benchmark::State& state) {
  const uint64_t before = vxsafe::bench::ThreadAllocations();
  for (auto _ : state) {
    Url url;
    benchmark::DoNotOptimize(url.Parse(kSearchUrl));
    benchmark::DoNotOptimize(url.HostName().data());
  }
  CountAllocations(state, before);
}
BENCHMARK(BM_UrlParse);

// The host and a path pattern of the shipped Google rule, against a matching request.
void BM_UrlWildCardMatch(benchmark::State& state) {
  UrlWildCardMatch host;
  UrlWildCardMatch path;
  if (!host.Compile("www.google.*") || !path.Compile("/complete/search*")) std::abort();
  const std::string host_text = "www.google.com";
  const std::string path_text = "/complete/search";
  const uint64_t before = vxsafe::bench::ThreadAllocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.Match(host_text));
    benchmark::DoNotOptimize(path.Match(path_text));
  }
  CountAllocations(state, before);
}
BENCHMARK(BM_UrlWildCardMatch);

void BM_SetQueryParameter(benchmark::State& state) {
  const std::string name = "safe";
  const std::string value = "active";
  const uint64_t before = vxsafe::bench::ThreadAllocations();
  for (auto _ : state) {
    std::string url = kSearchUrl;
    bool changed = false;
    benchmark::DoNotOptimize(SetQueryParameter(url, name, value, &changed));
    benchmark::DoNotOptimize(url.data());
  }
  CountAllocations(state, before);
}
BENCHMARK(BM_SetQueryParameter);

// A whole load of SsRule.ini into a rule set (every key read, every pattern compiled).
void BM_RuleLoad(benchmark::State& state) {
  const std::string& path = vxsafe::bench::RuleFilePath();
  const uint64_t before = vxsafe::bench::ThreadAllocations();
  for (auto _ : state) {
    SafeSearchRuleSet set;
    benchmark::DoNotOptimize(LoadSafeSearchRules(path, set));
    benchmark::DoNotOptimize(set.configs.data());
  }
  CountAllocations(state, before);
}
BENCHMARK(BM_RuleLoad);

// The site entries of a loaded rule set: what a scan that sees a new content builds once.
void BM_BuildSiteEntries(benchmark::State& state) {
  SafeSearchRuleSet set;
  if (LoadSafeSearchRules(vxsafe::bench::RuleFilePath(), set) != 0) std::abort();
  const uint64_t before = vxsafe::bench::ThreadAllocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(CSafeSearchUrlConverter::BuildEntries(set));
  }
  CountAllocations(state, before);
}
BENCHMARK(BM_BuildSiteEntries);

// What a scan pays for its rules while the file stands still: the converter's LoadRules, a
// snapshot of SsRule.ini beside the library and the entries already built from its content.
void BM_ConverterLoadRules(benchmark::State& state) {
  // The engine code linked into this program finds the library's directory by an address
  // inside the library.
  vxsafe::engine::SetLibraryModule(reinterpret_cast<vxsafe::platform::ModuleHandle>(&VxpeScan));
  // The same file, however each names it (the loader may give the library's directory as
  // "bench/..").
  if (std::filesystem::path(vxsafe::engine::RuleFilePath()).lexically_normal() !=
      std::filesystem::path(vxsafe::bench::RuleFilePath()).lexically_normal()) {
    std::abort();
  }
  const uint64_t before = vxsafe::bench::ThreadAllocations();
  for (auto _ : state) {
    CSafeSearchUrlConverter converter;
    benchmark::DoNotOptimize(converter.LoadRules(&vxsafe::engine::RuleFilePath));
    benchmark::DoNotOptimize(converter.sites().size());
  }
  CountAllocations(state, before);
}
BENCHMARK(BM_ConverterLoadRules);

}  // namespace

namespace {

// The floor of any look at the file: one system call that does nothing.
void BM_SystemCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(syscall(SYS_getppid));
}
BENCHMARK(BM_SystemCall);

// What re-validating the rule file costs: a bare stat of its path, and a snapshot of it from
// the OS layer's cache (stat and look-up), on 1 to 8 threads.
void BM_StatRuleFile(benchmark::State& state) {
  const std::string& path = vxsafe::bench::RuleFilePath();
  for (auto _ : state) {
    struct stat st;
    benchmark::DoNotOptimize(stat(path.c_str(), &st));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatRuleFile)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_ProfileSnapshotTake(benchmark::State& state) {
  const std::string& path = vxsafe::bench::RuleFilePath();
  const uint64_t before = vxsafe::bench::ThreadAllocations();
  for (auto _ : state) {
    vxsafe::platform::ProfileSnapshot snapshot =
        vxsafe::platform::ProfileSnapshot::Take(path.c_str());
    benchmark::DoNotOptimize(snapshot.Generation());
  }
  CountAllocations(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProfileSnapshotTake)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
