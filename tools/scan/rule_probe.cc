#include "scan/rule_probe.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "host/engine_loader.h"
#include "request/scan_output.h"
#include "request/scan_pipeline.h"
#include "rules/rule_loader.h"
#include "scan/json_text.h"
#include "scan/trace_decoder.h"
#include "url/url_wildcard_match.h"

#if !defined(_WIN32)
#include "platform/trace_controller.h"
#include "scan/platform_trace.h"
#endif

using vxsafe::rules::kHttpTypeCookie;
using vxsafe::rules::kRuleFileName;

namespace vxsafe::scan {

namespace {

namespace fs = std::filesystem;
using SrvFrwk::Provider::UrlWildCardMatch;

// The site's rule load as the library's trace tells it: one record per configuration.
struct TracedSite {
  std::string section, id, type, host, paths, name, value;
  int32_t enable = 0, http_type = 0, apply_type = 0, defect = 0;
};
struct TracedLoad {
  bool seen = false;  // a whole load (its begin and end) was traced
  std::string path;
  std::vector<TracedSite> sites;
};

// Site trace numbers of the rule load.
enum : uint16_t {
  kLoadBegin = 33,
  kLoadPath = 34,
  kLoadConfig = 35,
  kLoadRule = 36,
  kLoadEnd = 37,
  kLoadPassedOver = 38
};

#if !defined(_WIN32)
// Collects the first rule load the library traces. The sink runs on the scanning thread, but
// under the controller's lock: it only copies.
struct LoadCollector {
  std::mutex mu;
  TracedLoad load;
  bool in_load = false;
  TraceGuid site_set{};

  static void Sink(void* context, const vxsafe::platform::Guid& guid, uint16_t number, uint32_t,
                   const vxsafe::platform::TraceArg* args, size_t arg_count) {
    auto* self = static_cast<LoadCollector*>(context);
    try {
      self->Take(FromPlatformGuid(guid), number, args, arg_count);
    } catch (...) {
      // A message lost to a failed allocation leaves the load unseen; it must not throw into
      // the engine.
    }
  }

  void Take(const TraceGuid& set, uint16_t number, const vxsafe::platform::TraceArg* args,
            size_t arg_count) {
    if (!(set == site_set)) return;
    std::lock_guard lock(mu);
    if (load.seen) return;
    auto text = [&](size_t i) -> std::string {
      if (i >= arg_count || args[i].length == 0) return std::string();
      const char* p = static_cast<const char*>(args[i].data);
      size_t n = args[i].length;
      if (p[n - 1] == '\0') --n;
      return std::string(p, n);
    };
    auto number_at = [&](size_t i) -> int32_t {
      int32_t v = 0;
      if (i < arg_count && args[i].length == sizeof v) std::memcpy(&v, args[i].data, sizeof v);
      return v;
    };
    if (number == kLoadBegin) {
      in_load = true;
      load.sites.clear();
      return;
    }
    if (!in_load) return;
    switch (number) {
      case kLoadPath:
        load.path = text(0);
        break;
      case kLoadConfig:
        load.sites.push_back(TracedSite{text(0), text(1), text(3), "", "", "", "", number_at(2),
                                        number_at(4), number_at(5), 0});
        break;
      case kLoadRule:
        if (!load.sites.empty()) {
          TracedSite& s = load.sites.back();
          s.host = text(1);
          s.paths = text(2);
          s.name = text(3);
          s.value = text(4);
        }
        break;
      case kLoadPassedOver:
        if (!load.sites.empty()) load.sites.back().defect = number_at(1);
        break;
      case kLoadEnd:
        load.seen = true;
        in_load = false;
        break;
      default:
        break;
    }
  }
};

TraceGuid SiteTraceSet() {
  for (const TraceSet& s : TraceSets()) {
    if (std::strcmp(s.name, "SiteTrace") == 0) return s.guid;
  }
  return TraceGuid{};
}
#endif

// The library's trace of its first rule load, from the provider enabled at construction
// (before the library is loaded, so that it is on from its attach) to Stop. On Windows the
// tool can't read the engine's trace: Stop gives a load not seen.
class LoadTrace {
 public:
  LoadTrace() {
#if !defined(_WIN32)
    collector_.site_set = SiteTraceSet();
    // No provider is there yet to answer the enable.
    (void)vxsafe::platform::EnableTraceProvider(ToPlatformGuid(kEngineControlGuid),
                                                kDefaultTraceLevel, kDefaultTraceFlags,
                                                &LoadCollector::Sink, &collector_);
#endif
  }
  ~LoadTrace() { (void)Stop(); }
  LoadTrace(const LoadTrace&) = delete;
  LoadTrace& operator=(const LoadTrace&) = delete;

  TracedLoad Stop() {
#if !defined(_WIN32)
    if (on_) {
      (void)vxsafe::platform::DisableTraceProvider(ToPlatformGuid(kEngineControlGuid));
      on_ = false;
    }
    std::lock_guard lock(collector_.mu);
    return collector_.load;
#else
    return TracedLoad();
#endif
  }

 private:
#if !defined(_WIN32)
  LoadCollector collector_;
  bool on_ = true;
#endif
};

// What one scan gave.
struct ScanOutcome {
  int32_t code = 0;
  bool changed = false;
  std::string request;
  bool operator==(const ScanOutcome&) const = default;
};

std::string g_compiled_rule_file;
const std::string& CompiledRuleFile() { return g_compiled_rule_file; }

// One scan with scan and free (the exports' signatures), the output record read and freed.
template <typename ScanFn, typename FreeFn>
ScanOutcome ScanThrough(const std::string& request, ScanFn scan, FreeFn free_output) {
  VxpeScanInput in{0, static_cast<uint32_t>(request.size()), 0, request.data()};
  VxpeScanOutput out{};
  ScanOutcome outcome;
  outcome.code = scan(&in, &out);
  if (outcome.code == VXPE_OK && out.Result != nullptr) {
    outcome.changed = out.Result->Changed != 0;
    outcome.request = out.Result->Request;
    (void)free_output(&out);
  }
  return outcome;
}

// The request through vxsafe-scan's compiled-in copy of the engine, with the checked file.
ScanOutcome ScanCompiled(const std::string& request) {
  return ScanThrough(
      request,
      [](const VxpeScanInput* in, VxpeScanOutput* out) {
        return ProcessRequest(in, out, &CompiledRuleFile);
      },
      [](VxpeScanOutput* out) { return FreeOutput(nullptr, out); });
}

// The request through the loaded library.
ScanOutcome ScanLibrary(const vxsafe::host::EngineModule& engine, VxpeContextHandle context,
                        const std::string& request) {
  return ScanThrough(
      request,
      [&](const VxpeScanInput* in, VxpeScanOutput* out) { return engine.Scan(context, in, out); },
      [&](VxpeScanOutput* out) { return engine.FreeOutput(context, out); });
}

void IgnoreNotification(int32_t, int32_t, int32_t) {}
const VxpeHostCallbacks kCallbacks{&IgnoreNotification};
const VxpeContextParams kProbeContext{1, 0};

// A text that the pattern matches: each '*' filled with fill. Empty when none of this form is.
std::optional<std::string> Concrete(const UrlWildCardMatch& pattern, std::string_view fill) {
  std::string text = pattern.prefix();
  if (!pattern.exact()) {
    text += fill;
    for (const std::string& segment : pattern.segments()) {
      text += segment;
      text += fill;
    }
    text += pattern.suffix();
  }
  if (!pattern.Match(text)) return std::nullopt;
  return text;
}

// Host names the probes can send as they are.
bool IsPlainHost(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  for (char c : host) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) {
      return false;
    }
  }
  return true;
}

// A decoded path as request-target text: bytes that a target can't hold as they are, and '%',
// percent-encoded (the engine decodes them again before it matches).
std::string EncodePath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool plain =
        (u > 0x20 && u < 0x7f && c != '%' && c != '?' && c != '#' && c != '"' && c != '<' &&
         c != '>' && c != '\\' && c != '^' && c != '`' && c != '{' && c != '|' && c != '}');
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

struct Probe {
  std::string url;  // for the messages: the URL, and the cookie when there is one
  std::string request;
};

// The probes of one site: one request per path pattern that can be made concrete. *why says
// what kept a site from being probed when there are none.
std::vector<Probe> ProbesOf(const ProbeSite& site, std::string* why) {
  std::vector<Probe> probes;
  if (site.rule == nullptr || site.rule->hosts.empty()) {
    *why = "it has no host pattern";
    return probes;
  }
  const std::optional<std::string> host = Concrete(site.rule->hosts.front(), "x");
  if (!host || !IsPlainHost(*host)) {
    *why = "its host pattern " + Quoted(site.host) + " can't be made a plain host name";
    return probes;
  }
  const bool cookie = site.config.HttpType == kHttpTypeCookie;
  // The cookie site's patterns see "/" and the cookie; a '*' then stands for a cookie item.
  const std::string_view fills[] = {cookie ? "/vxprobe=1" : "", cookie ? "vxprobe=1" : "/"};
  for (const UrlWildCardMatch& pattern : site.rule->paths) {
    std::optional<std::string> path;
    for (std::string_view fill : fills) {
      path = Concrete(pattern, fill);
      if (path && !path->empty() && path->front() == '/') break;
      path.reset();
    }
    if (!path) continue;
    Probe probe;
    if (cookie) {
      const std::string value = path->substr(1);
      if (value.find_first_of("?#\r\n%") != std::string::npos) continue;
      probe.url = "http://" + *host + "/ with \"Cookie: " + value + "\"";
      probe.request =
          "GET / HTTP/1.1\r\nHost: " + *host + "\r\nCookie: " + value + "\r\nAccept: */*\r\n\r\n";
    } else {
      const std::string target = EncodePath(*path) + "?q=vxprobe";
      probe.url = "http://" + *host + target;
      probe.request = "GET " + target + " HTTP/1.1\r\nHost: " + *host + "\r\nAccept: */*\r\n\r\n";
    }
    probes.push_back(std::move(probe));
  }
  if (probes.empty()) *why = "none of its path patterns can be made a plain path";
  return probes;
}

// What a scan made of a request: "unchanged", a failure, or the lines it rewrote.
std::string Describe(const ScanOutcome& outcome, const std::string& request) {
  if (outcome.code != VXPE_OK) {
    const char* name = ResultCodeName(outcome.code);
    return "a failed scan (code " + std::to_string(outcome.code) +
           (name != nullptr ? std::string(" ") + name : std::string()) + ")";
  }
  if (!outcome.changed) return "unchanged";
  std::string lines;
  std::string_view rest = outcome.request;
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (!line.empty() && request.find(std::string(line) + "\r\n") == std::string::npos) {
      lines += (lines.empty() ? "" : ", ") + Quoted(line);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return "rewritten to " + (lines.empty() ? Quoted(outcome.request) : lines);
}

// The differences between the library's traced reading of a site and the compiled-in one.
std::string ReadingDifferences(const TracedSite& traced, const ProbeSite& site) {
  std::string out;
  auto compare = [&](const char* key, const std::string& library, const std::string& compiled) {
    if (library == compiled) return;
    out += (out.empty() ? "" : ", ") + std::string(key) + "=" + Quoted(library) +
           " where the compiled-in reader reads " + Quoted(compiled);
  };
  const SafeSearchParam param = site.rule != nullptr && !site.rule->params.empty()
                                    ? site.rule->params.front()
                                    : SafeSearchParam();
  compare("id", traced.id, site.config.id);
  compare("enable", traced.enable == 1 ? "on" : "off", site.config.enable ? "on" : "off");
  compare("type", traced.type, site.config.type);
  compare("HttpType", std::to_string(traced.http_type), std::to_string(site.config.HttpType));
  compare("ApplyType", std::to_string(traced.apply_type), std::to_string(site.config.ApplyType));
  compare("Host", traced.host, site.host);
  compare("Paths", traced.paths, site.paths);
  compare("Name", traced.name, param.Name);
  compare("Value", traced.value, param.Value);
  const int32_t defect = site.rule != nullptr ? static_cast<int32_t>(site.rule->defect) : 0;
  if (traced.defect != defect) {
    out += (out.empty() ? "" : ", ") + std::string("it passes the rule over ") +
           (traced.defect == 0 ? "never" : "(defect " + std::to_string(traced.defect) + ")") +
           " where the compiled-in reader " +
           (defect == 0 ? "takes it" : "passes it over (defect " + std::to_string(defect) + ")");
  }
  return out;
}

std::string SiteName(size_t index, const ProbeSite& site) {
  return "site " + std::to_string(index) + " (" + Quoted(site.config.id) + ")";
}

// A copy of the library beside a copy of a rule file, in a directory of its own under the
// system's temporary directory; removed with this object.
class PrivateCopy {
 public:
  PrivateCopy() = default;
  PrivateCopy(const PrivateCopy&) = delete;
  PrivateCopy& operator=(const PrivateCopy&) = delete;
  ~PrivateCopy() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // False with *why.
  bool Make(const std::string& library, const std::string& rule_file, std::string* why) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
      *why = "no temporary directory (" + ec.message() + ")";
      return false;
    }
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      const fs::path dir =
          base / ("vxsafe-probe-" + std::to_string(stamp) + "-" + std::to_string(attempt));
      if (fs::create_directory(dir, ec)) dir_ = dir;
      if (ec) break;
    }
    if (dir_.empty()) {
      *why = "cannot make a directory in " + base.string() +
             (ec ? " (" + ec.message() + ")" : std::string());
      return false;
    }
    fs::permissions(dir_, fs::perms::owner_all, ec);
    library_ = (dir_ / vxsafe::host::LibraryFileName()).string();
    rule_file_ = (dir_ / kRuleFileName).string();
    const fs::path original = fs::canonical(library, ec);
    if (!ec) fs::copy_file(original, library_, ec);
    if (!ec) fs::copy_file(rule_file, rule_file_, ec);
    if (ec)
      *why = "cannot copy the library and the file to " + dir_.string() + " (" + ec.message() + ")";
    return !ec;
  }
  const std::string& library() const { return library_; }
  const std::string& rule_file() const { return rule_file_; }

 private:
  fs::path dir_;
  std::string library_;
  std::string rule_file_;
};

class Prober {
 public:
  Prober(const std::string& library, const std::string& rule_file,
         const std::vector<ProbeSite>& sites)
      : library_(library), rule_file_(rule_file), load_(library), sites_(sites) {}

  // With a private copy of the library beside a copy of the file, named as the library in the
  // messages.
  void UseCopy(const PrivateCopy& copy) {
    load_ = copy.library();
    rule_file_ = copy.rule_file();
    copied_ = true;
  }
  ProbeOutcome Run();

 private:
  void Error(size_t site, std::string text) {
    outcome_.findings.push_back(ProbeFinding{site, std::move(text)});
  }
  // The library's traced reading against the compiled-in one. False when the trace says the
  // library read another file (the probes then say nothing of this one).
  bool CompareReading(const TracedLoad& load, std::string* told);
  // Everything asked of the loaded library: its traced reading, then the probes.
  void ProbeLoaded(const vxsafe::host::EngineModule& engine, VxpeContextHandle context,
                   LoadTrace* trace);
  void ProbeSites(const vxsafe::host::EngineModule& engine, VxpeContextHandle context);
  // The report's line on the probes, with what the trace told.
  std::string Summary(const std::string& told) const;

  std::string library_;    // for the messages
  std::string rule_file_;  // the file the probed library reads
  std::string load_;       // the library file loaded
  bool copied_ = false;    // load_ is a private copy beside a copy of the file
  const std::vector<ProbeSite>& sites_;
  ProbeOutcome outcome_;
  size_t probed_ = 0;
  size_t requests_ = 0;   // of the sites
  size_t rewritten_ = 0;  // of those, by the compiled-in reading
  size_t differing_ = 0;
};

bool Prober::CompareReading(const TracedLoad& load, std::string* told) {
  if (!load.seen) {
#if defined(_WIN32)
    *told = "its trace can't be read on Windows, so the number of sites it reads is not compared";
#else
    *told = "its trace tells no rule load, so the number of sites it reads is not compared";
#endif
    return true;
  }
  std::error_code ec;
  if (!fs::equivalent(load.path, rule_file_, ec)) {
    outcome_.notes.push_back("Probes: skipped: the library's trace says it reads " +
                             Quoted(load.path) + ", not this file");
    return false;
  }
  *told = "its trace tells " + Counted(load.sites.size(), "configuration") + " read from this file";
  if (load.sites.size() != sites_.size()) {
    Error(SIZE_MAX, "the library at " + library_ + " reads " +
                        Counted(load.sites.size(), "configuration") +
                        " of this file (its trace), " + "the compiled-in reader " +
                        std::to_string(sites_.size()));
    ++differing_;
  }
  for (size_t i = 0; i < load.sites.size() && i < sites_.size(); ++i) {
    const std::string differences = ReadingDifferences(load.sites[i], sites_[i]);
    if (differences.empty()) continue;
    Error(i, "the library at " + library_ + " reads " + SiteName(i, sites_[i]) +
                 " differently: its trace gives " + differences);
    ++differing_;
  }
  return true;
}

void Prober::ProbeSites(const vxsafe::host::EngineModule& engine, VxpeContextHandle context) {
  for (size_t i = 0; i < sites_.size(); ++i) {
    const ProbeSite& site = sites_[i];
    if (!site.filters) continue;
    std::string why;
    const std::vector<Probe> probes = ProbesOf(site, &why);
    if (probes.empty()) {
      outcome_.notes.push_back("Probes: " + SiteName(i, site) + " not probed: " + why);
      continue;
    }
    ++probed_;
    for (const Probe& probe : probes) {
      ++requests_;
      const ScanOutcome compiled = ScanCompiled(probe.request);
      if (compiled.changed) ++rewritten_;
      const ScanOutcome loaded = ScanLibrary(engine, context, probe.request);
      if (loaded == compiled) continue;
      Error(i, "the library at " + library_ + " reads " + SiteName(i, site) +
                   " differently: the probe " + probe.url + " comes out " +
                   Describe(loaded, probe.request) + ", the compiled-in reading makes it " +
                   Describe(compiled, probe.request));
      ++differing_;
      break;
    }
  }
}

std::string Prober::Summary(const std::string& told) const {
  std::string line = "Probes: the library at " + library_;
  if (copied_) line += " (a private copy of it, beside a copy of this file)";
  line += ": " + told + "; " + Counted(probed_, "site") + " probed with " +
          Counted(requests_, "request") + " (" + std::to_string(rewritten_) +
          " rewritten by the compiled-in reading); ";
  if (differing_ == 0) return line + "each came out as the compiled-in reading makes it";
  return line + Counted(differing_, "reading") + (differing_ == 1 ? " differs" : " differ") +
         " from the compiled-in one";
}

void Prober::ProbeLoaded(const vxsafe::host::EngineModule& engine, VxpeContextHandle context,
                         LoadTrace* trace) {
  // A request that names no site makes the library read the file (and trace its reading)
  // before any site is probed.
  const std::string request = "GET / HTTP/1.1\r\nHost: vxprobe.invalid\r\n\r\n";
  const ScanOutcome compiled = ScanCompiled(request);
  const ScanOutcome loaded = ScanLibrary(engine, context, request);
  // Off for the probes: a traced scan asks every site, so that a long file would cost a walk
  // of all its sites for each probe.
  const TracedLoad load = trace->Stop();
  std::string told;
  if (!CompareReading(load, &told)) return;
  if (!(loaded == compiled)) {
    Error(SIZE_MAX, "the library at " + library_ +
                        " reads this file differently: the probe http://vxprobe.invalid/ comes "
                        "out " +
                        Describe(loaded, request) + ", the compiled-in reading makes it " +
                        Describe(compiled, request));
    ++differing_;
  }
  ProbeSites(engine, context);
  outcome_.notes.insert(outcome_.notes.begin(), Summary(told));
}

ProbeOutcome Prober::Run() {
  const std::string beside =
      vxsafe::host::JoinPath(vxsafe::host::DirectoryOf(load_), kRuleFileName);
  std::error_code ec;
  if (!fs::equivalent(rule_file_, beside, ec)) {
    outcome_.notes.push_back("Probes: skipped: the library at " + library_ + " reads " + beside +
                             ", not this file (--install-rules probes a file before it is in "
                             "place)");
    return std::move(outcome_);
  }
  g_compiled_rule_file = beside;

  LoadTrace trace;
  {
    vxsafe::host::EngineModule engine;
    std::string error;
    VxpeContextHandle context = nullptr;
    if (!engine.Load(load_, &error)) {
      outcome_.notes.push_back("Probes: skipped: " + error);
    } else if (engine.Init(&kCallbacks) != VXPE_OK ||
               (context = engine.CreateContext(&kProbeContext)) == nullptr) {
      outcome_.notes.push_back("Probes: skipped: the library at " + library_ +
                               " gives no context to scan with");
    } else {
      ProbeLoaded(engine, context, &trace);
    }
    if (context != nullptr) engine.FreeContext(context);
    if (engine.Exit != nullptr) (void)engine.Exit();
  }
  return std::move(outcome_);
}

}  // namespace

ProbeOutcome ProbeLibrary(const std::string& library, const std::string& rule_file,
                          const std::vector<ProbeSite>& sites, ProbeWith with) {
  Prober prober(library, rule_file, sites);
  PrivateCopy copy;
  if (with == ProbeWith::kPrivateCopy) {
    std::string why;
    if (!copy.Make(library, rule_file, &why)) {
      ProbeOutcome outcome;
      outcome.notes.push_back("Probes: skipped: " + why);
      return outcome;
    }
    prober.UseCopy(copy);
  }
  return prober.Run();
}

std::string LibraryVersion(const std::string& library) {
  std::error_code ec;
  const fs::path file = fs::canonical(library, ec);
  if (ec) return std::string();
  const std::string name = file.filename().string();
  const std::string base = std::string(vxsafe::host::LibraryFileName()) + ".";
  if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) return std::string();
  return name.substr(base.size());
}

}  // namespace vxsafe::scan
