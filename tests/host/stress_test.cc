// Stress: many threads scan through the exports of the loaded library, on shared contexts and
// on contexts of their own, while other threads create and free contexts and SsRule.ini is
// rewritten in place, renamed into place, truncated, deleted and restored.
//
// Every scan must return 0 and give an output that the rule files on disk allow:
//   - a scan that ran while the file stood still must give exactly what a single-threaded scan
//     with that file gives;
//   - a scan that overlapped a change may have read some keys before it and some after (each
//     read looks at the file as it is), so its output is one that one site with the name, value
//     and kind of some state (or a key's default) makes, or no change.
// No notification may arrive, and VxpeExit must return once every context is freed.
//
// The run takes about a second (the thread count and the pace are fixed); set
// VXSAFE_STRESS_SECONDS for a longer one. The figures (threads, scans, rule-file changes, peak
// and final resident memory) are printed; a run of a minute or more also checks that resident
// memory stays flat after the first quarter.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VxsafeFlt.h"
#include "host_library.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- The rule files ------------------------------------------------------------------------

std::string SiteRule(const std::string& id, int http_type, const std::string& host,
                     const std::string& paths, const std::string& name, const std::string& value) {
  return "[Configuration" + std::string(id == "q" ? "0" : "1") + "]\r\nid=" + id +
         "\r\nenable=1\r\ntype=active\r\nHttpType=" + std::to_string(http_type) +
         "\r\nApplyType=0\r\n[Rule_" + id + "]\r\nHost=" + host + "\r\nPaths=" + paths +
         "\r\nName=" + name + "\r\nValue=" + value + "\r\n";
}

// A search site whose searches get safe=<query_value> and the video site whose PREF cookie
// gets f2=<cookie_value>.
std::string Rules(const std::string& query_value, const std::string& cookie_value) {
  return "[Configurations]\r\nCount=2\r\n" +
         SiteRule("q", 0, "www.stress.test", "/search*", "safe", query_value) +
         SiteRule("c", 1, "www.youtube.com", "*", "f2", cookie_value);
}

enum State { kAlpha, kBravo, kCharlie, kEmpty, kNone, kStateCount };

struct StateFile {
  const char* name;
  bool present;
  std::string content;
};

const std::vector<StateFile>& States() {
  static const std::vector<StateFile> states = {
      {"alpha", true, Rules("alpha", "1")},
      {"bravo", true, Rules("bravo", "4")},  // the same size as alpha
      {"charlie", true, Rules("charlie-longer", "8000000")},
      {"empty", true, ""},
      {"none", false, ""},
  };
  return states;
}

// Every value a key of some state holds; "" stands for a key read from an empty or missing file.
const std::vector<std::string> kNames = {"safe", "f2", ""};
const std::vector<std::string> kValues = {"alpha",   "bravo", "charlie-longer", "1", "4",
                                          "8000000", ""};

const std::vector<std::string>& Requests() {
  static const std::vector<std::string> requests = {
      "GET /search?q=stress HTTP/1.1\r\nHost: www.stress.test\r\nAccept: */*\r\n\r\n",
      "GET /watch?v=1 HTTP/1.1\r\nHost: www.youtube.com\r\nCookie: PREF=f1=5; SID=x\r\n\r\n",
      "GET /index.html HTTP/1.1\r\nHost: www.other.test\r\n\r\n",
      "POST /search?q=1 HTTP/1.1\r\nHost: www.stress.test\r\nContent-Length: 0\r\n\r\n",
  };
  return requests;
}

// ---- Writing the file as editors and deployment tools do -----------------------------------
// Each operation retries a little: on Windows a file that a reader holds open can refuse to
// be replaced or removed for a moment. False when it never went through (nothing changed).

template <typename Op>
bool Retry(Op op) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (op()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

bool WriteWhole(const fs::path& path, const std::string& content) {
  // One fwrite of a few hundred bytes: the bytes reach the file in one write at fclose.
  std::FILE* f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  return std::fclose(f) == 0 && ok;
}

bool RenameInto(const fs::path& path, const std::string& content) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(counter++);
  if (!Retry([&] { return WriteWhole(tmp, content); })) return false;
  bool ok = Retry([&] {
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
  });
  if (!ok) {
    std::error_code ec;
    fs::remove(tmp, ec);
  }
  return ok;
}

bool RewriteInPlace(const fs::path& path, const std::string& content) {
  return Retry([&] { return WriteWhole(path, content); });
}

bool Truncate(const fs::path& path) {
  return Retry([&] {
    std::error_code ec;
    fs::resize_file(path, 0, ec);
    return !ec;
  });
}

bool Remove(const fs::path& path) {
  return Retry([&] {
    std::error_code ec;
    fs::remove(path, ec);
    return !ec && !fs::exists(path, ec);
  });
}

// ---- Figures -------------------------------------------------------------------------------

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 where there is no such file.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return 0;
}

std::string MiB(long kib) {
  if (kib <= 0) return "n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return buf;
}

double StressSeconds() {
  const char* env = std::getenv("VXSAFE_STRESS_SECONDS");
  double s = env != nullptr ? std::atof(env) : 0.0;
  return s > 0 ? s : 1.0;
}

// An outcome as one string: "0" for no change, "1" + the request for a rewrite.
std::string Outcome(bool changed, const std::string& text) { return (changed ? "1" : "0") + text; }

// ---- The test ------------------------------------------------------------------------------

class StressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = vxsafe::test::HostLibrary::Load(nullptr);
    ASSERT_NE(lib_, nullptr);
    ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks()), 0);
    rule_file_ = lib_->dir().path() / "SsRule.ini";
    const VxpeContextParams params{1, 0};
    probe_ = lib_->CreateContext(&params);
    ASSERT_NE(probe_, nullptr);
  }
  void TearDown() override {
    if (lib_ != nullptr && probe_ != nullptr) lib_->FreeContext(probe_);
  }

  // What a single-threaded scan of each request gives with content as the rule file.
  std::vector<std::string> ScanAll(bool present, const std::string& content) {
    if (present) {
      EXPECT_TRUE(RenameInto(rule_file_, content));
    } else {
      EXPECT_TRUE(Remove(rule_file_));
    }
    std::vector<std::string> out;
    for (const std::string& r : Requests()) {
      bool changed = false;
      int32_t rc = -1;
      std::string text = lib_->ScanText(probe_, r, &changed, &rc);
      EXPECT_EQ(rc, 0);
      out.push_back(Outcome(changed, text));
    }
    return out;
  }

  std::unique_ptr<vxsafe::test::HostLibrary> lib_;
  fs::path rule_file_;
  VxpeContextHandle probe_ = nullptr;
};

TEST_F(StressTest, ScansStayExactWhileContextsAndTheRuleFileChange) {
  const std::vector<std::string>& requests = Requests();
  const size_t n_requests = requests.size();

  // Exact outcomes per state, and every outcome a mixed read can make, per request.
  std::vector<std::vector<std::string>> exact;
  for (const StateFile& s : States()) exact.push_back(ScanAll(s.present, s.content));
  std::vector<std::set<std::string>> mixed(n_requests);
  for (size_t r = 0; r < n_requests; ++r) mixed[r].insert(Outcome(false, ""));
  for (int http_type : {0, 1}) {
    for (const std::string& name : kNames) {
      for (const std::string& value : kValues) {
        std::string file =
            "[Configurations]\r\nCount=1\r\n" + SiteRule("q", http_type, "", "", name, value);
        std::vector<std::string> out = ScanAll(true, file);
        for (size_t r = 0; r < n_requests; ++r) mixed[r].insert(out[r]);
      }
    }
  }
  for (size_t r = 0; r < n_requests; ++r) {
    for (int s = 0; s < kStateCount; ++s) {
      ASSERT_TRUE(mixed[r].count(exact[s][r])) << "request " << r << ", state " << s;
    }
  }
  // The file must matter, or the test shows nothing.
  ASSERT_NE(exact[kAlpha][0], exact[kBravo][0]);
  ASSERT_NE(exact[kAlpha][1], exact[kBravo][1]);
  ASSERT_EQ(exact[kNone][0], Outcome(false, ""));
  ASSERT_TRUE(RenameInto(rule_file_, States()[kAlpha].content));
  vxsafe::test::TakeNotifications();

  // The writer's log: generation g's state. seq is 2g while generation g stands on disk and
  // odd while the writer changes it.
  constexpr size_t kMaxGenerations = 1 << 20;
  std::unique_ptr<std::atomic<uint8_t>[]> log(new std::atomic<uint8_t>[kMaxGenerations]);
  log[0].store(kAlpha);
  std::atomic<uint64_t> seq{0};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> scans{0}, stable_scans{0}, changes{0}, contexts{0}, failures{0};
  std::mutex failure_mu;
  std::string first_failure;

  auto check = [&](size_t r, uint64_t s0, uint64_t s1, int32_t rc, const std::string& got) {
    bool ok;
    if (rc != 0) {
      ok = false;
    } else if (s0 == s1 && s0 % 2 == 0) {
      stable_scans.fetch_add(1, std::memory_order_relaxed);
      ok = got == exact[log[s0 / 2].load(std::memory_order_acquire)][r];
    } else {
      ok = mixed[r].count(got) != 0;
    }
    if (!ok && failures.fetch_add(1) == 0) {
      std::lock_guard<std::mutex> lock(failure_mu);
      first_failure = "request " + std::to_string(r) + ", seq " + std::to_string(s0) + ".." +
                      std::to_string(s1) + ", rc " + std::to_string(rc) + ", got: " + got;
    }
  };

  // One scan of request r on context, checked.
  auto scan = [&](VxpeContextHandle context, size_t r) {
    uint64_t s0 = seq.load(std::memory_order_acquire);
    bool changed = false;
    int32_t rc = -1;
    std::string text = lib_->ScanText(context, requests[r], &changed, &rc);
    uint64_t s1 = seq.load(std::memory_order_acquire);
    check(r, s0, s1, rc, Outcome(changed, text));
    scans.fetch_add(1, std::memory_order_relaxed);
  };

  const double seconds = StressSeconds();
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  // A bound far above what a thread manages in the time (a scan takes well over 100 ns).
  const uint64_t kMaxScansPerThread = static_cast<uint64_t>((seconds + 1) * 1e7);
  long warm_rss_kib = 0;
  bool warm_sampled = false;

  // Two contexts shared by half of the scanning threads.
  const VxpeContextParams shared_params{100, 0};
  VxpeContextHandle shared[2] = {lib_->CreateContext(&shared_params),
                                 lib_->CreateContext(&shared_params)};
  ASSERT_NE(shared[0], nullptr);
  ASSERT_NE(shared[1], nullptr);

  constexpr int kSharedScanners = 4;
  constexpr int kPrivateScanners = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kSharedScanners; ++t) {
    threads.emplace_back([&, t] {
      for (uint64_t i = 0; i < kMaxScansPerThread && !stop.load(); ++i) {
        scan(shared[(t + i) % 2], (t + i) % n_requests);
      }
    });
  }
  for (int t = 0; t < kPrivateScanners; ++t) {
    threads.emplace_back([&, t] {
      uint64_t i = 0;
      while (i < kMaxScansPerThread && !stop.load()) {
        const VxpeContextParams params{200 + t, static_cast<int32_t>(i % 2)};
        VxpeContextHandle own = lib_->CreateContext(&params);
        if (own == nullptr) {
          failures.fetch_add(1);
          return;
        }
        contexts.fetch_add(1, std::memory_order_relaxed);
        for (int k = 0; k < 50 && !stop.load(); ++k, ++i) scan(own, (t + i) % n_requests);
        lib_->FreeContext(own);
      }
    });
  }
  // Contexts that live for one scan each.
  threads.emplace_back([&] {
    for (uint64_t i = 0; i < kMaxScansPerThread && !stop.load(); ++i) {
      const VxpeContextParams params{300, static_cast<int32_t>(i % 2)};
      VxpeContextHandle c = lib_->CreateContext(&params);
      if (c == nullptr) {
        failures.fetch_add(1);
        return;
      }
      contexts.fetch_add(1, std::memory_order_relaxed);
      scan(c, i % n_requests);
      lib_->FreeContext(c);
    }
  });

  // The writer: a cycle of every kind of change, each state held for about a millisecond.
  struct Step {
    enum Kind { kRename, kInPlace, kTruncate, kDelete } kind;
    State state;
  };
  const Step cycle[] = {
      {Step::kRename, kAlpha},   {Step::kInPlace, kBravo}, {Step::kRename, kCharlie},
      {Step::kTruncate, kEmpty}, {Step::kInPlace, kAlpha}, {Step::kDelete, kNone},
      {Step::kRename, kBravo},   {Step::kInPlace, kAlpha}, {Step::kInPlace, kBravo},
  };
  uint64_t generation = 0;
  State on_disk = kAlpha;
  for (size_t i = 0; Clock::now() < deadline && generation + 1 < kMaxGenerations; ++i) {
    const Step& step = cycle[i % (sizeof cycle / sizeof cycle[0])];
    seq.store(2 * generation + 1, std::memory_order_release);
    bool done = false;
    switch (step.kind) {
      case Step::kRename:
        done = RenameInto(rule_file_, States()[step.state].content);
        break;
      case Step::kInPlace:
        done = RewriteInPlace(rule_file_, States()[step.state].content);
        break;
      case Step::kTruncate:
        done = on_disk != kNone && Truncate(rule_file_);
        break;
      case Step::kDelete:
        done = Remove(rule_file_);
        break;
    }
    if (done) on_disk = step.state;
    ++generation;
    log[generation].store(on_disk, std::memory_order_release);
    seq.store(2 * generation, std::memory_order_release);
    if (done) changes.fetch_add(1, std::memory_order_relaxed);
    if (!warm_sampled &&
        Clock::now() > deadline - std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds * 0.75))) {
      warm_rss_kib = StatusKiB("VmRSS");
      warm_sampled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop.store(true);
  for (std::thread& t : threads) t.join();
  lib_->FreeContext(shared[0]);
  lib_->FreeContext(shared[1]);
  lib_->FreeContext(probe_);
  probe_ = nullptr;
  EXPECT_EQ(lib_->Exit(), 0);

  const long final_rss = StatusKiB("VmRSS");
  const long peak_rss = StatusKiB("VmHWM");
  const int threads_total = kSharedScanners + kPrivateScanners + 2;
  std::printf(
      "[ figures  ] %.0f s, %d threads, %llu scans (%llu with the file standing still), "
      "%llu rule-file changes, %llu contexts created and freed, resident memory: peak %s, "
      "after the first quarter %s, final %s\n",
      seconds, threads_total, static_cast<unsigned long long>(scans.load()),
      static_cast<unsigned long long>(stable_scans.load()),
      static_cast<unsigned long long>(changes.load()),
      static_cast<unsigned long long>(contexts.load()), MiB(peak_rss).c_str(),
      MiB(warm_rss_kib).c_str(), MiB(final_rss).c_str());
  RecordProperty("scans", std::to_string(scans.load()));
  RecordProperty("rule_file_changes", std::to_string(changes.load()));

  EXPECT_EQ(failures.load(), 0u) << "first: " << first_failure;
  EXPECT_GT(stable_scans.load(), 0u);
  EXPECT_GT(changes.load(), 0u);
  EXPECT_EQ(vxsafe::test::TakeNotifications(), std::vector<vxsafe::test::Notification>());
  if (seconds >= 60 && warm_rss_kib > 0) {
    // Flat: what the first quarter reached (arenas, caches) is all there is.
    EXPECT_LE(final_rss, warm_rss_kib + 16 * 1024)
        << "resident memory grew from " << MiB(warm_rss_kib) << " to " << MiB(final_rss);
  }
}

}  // namespace
