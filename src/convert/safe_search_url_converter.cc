#include "convert/safe_search_url_converter.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#include "common/byte_search.h"
#include "common/small_buffers.h"
#include "common/spin_mutex.h"
#include "convert/cookie_rewrite.h"
#include "convert/query_rewrite.h"
#include "platform/profile_snapshot.h"
#include "rules/rule_loader.h"
#include "trace/trace_points.h"
#include "url/url.h"
#include "url/url_wildcard_match.h"

using vxsafe::convert::ApplyCookieEdits;
using vxsafe::convert::ComposeWithQueryParameter;
using vxsafe::convert::HeaderEdit;
using vxsafe::convert::SiteEntries;
using vxsafe::convert::SiteEntryBuildsForTesting;
using vxsafe::convert::SiteIndex;
using vxsafe::rules::kHttpTypeCookie;
using vxsafe::rules::kHttpTypeHeader;
using vxsafe::rules::kHttpTypeQuery;
using vxsafe::rules::kRuleLoadOutOfMemory;
using vxsafe::rules::LoadSafeSearchRulesFrom;
using vxsafe::rules::RuleDefect;
using vxsafe::rules::RuleFilePathSource;

namespace {

// A subject in the form a trace message may carry it: a cookie subject with every cookie value
// hidden, a URL without its password and query values (but that of shown_name).
std::string MaskSubject(std::string_view subject, bool cookie_subject,
                        std::string_view shown_name = {}) {
  return cookie_subject ? vxsafe::trace::MaskCookieSubject(subject)
                        : vxsafe::trace::MaskUrl(subject, shown_name);
}

// The subject that parts hold, made (into subject).
void MakeSubject(const SrvFrwk::Provider::CookieSubjectParts& parts, std::string& subject) {
  subject.reserve(parts.head.size() + parts.cookie.size());
  subject.assign(parts.head).append(parts.cookie);
}

}  // namespace

namespace SrvFrwk {
namespace Provider {

namespace {

// MatchAny with the text of its "matched" trace point hidden when it is a cookie.
bool MatchAnyOf(const std::list<UrlWildCardMatch>& patterns, std::string_view text,
                const std::string_view* cookie_path) {
  if (patterns.empty()) {
    VXTRACE(kSiteMatchAnyNoPatterns);
    VXTRACE(kSiteMatchAnyNoPatternsReturn);
    return false;
  }
  if (text.empty()) {
    VXTRACE(kSiteMatchAnyEmptyText);
    VXTRACE(kSiteMatchAnyEmptyTextReturn);
    return false;
  }
  for (const UrlWildCardMatch& pattern : patterns) {
    if (pattern.Match(text)) {
      VXTRACE(kSiteMatchAnyMatched,
              cookie_path != nullptr ? vxsafe::trace::MaskCookie(*cookie_path) : std::string(text));
      return true;
    }
  }
  return false;
}

// MatchAnyOf for the path of a cracked subject. A cookie subject's path is made only when a
// pattern needs it: one that matches every path ("*", as most cookie entries have first)
// decides without it.
bool MatchPathOf(const std::list<UrlWildCardMatch>& patterns, MatchSubject& cracked) {
  if (!cracked.cookie) return MatchAnyOf(patterns, cracked.path, nullptr);
  if (cracked.path_pending && !patterns.empty() && patterns.front().MatchesAll()) {
    VXTRACE(kSiteMatchAnyMatched, vxsafe::trace::MaskCookie(cracked.RawPath()));
    return true;
  }
  return MatchAnyOf(patterns, cracked.ResolvedPath(), &cracked.raw_path);
}

}  // namespace

int32_t SafeSearchUrlRule::Apply(const std::string& type, int32_t http_type,
                                 std::string& subject) const {
  return Apply(type, http_type, subject, nullptr);
}

int32_t SafeSearchUrlRule::Apply(const std::string& type, int32_t http_type, std::string& subject,
                                 const UrlPieces* cracked, const CookieSubjectParts* parts) const {
  VXTRACE(kSiteApplyBegin);
  if (type.empty() || (subject.empty() && parts == nullptr)) {
    VXTRACE(kSiteApplyEmptyInput);
    VXTRACE(kSiteApplyEmptyInputReturn);
    return SSURL_E_INVALID_INPUT;
  }
  const bool cookie_subject = http_type == 1;
  // Only a cookie edit reads the subject's parts where they lie.
  if (parts != nullptr && (!cookie_subject || config_.params.empty())) {
    MakeSubject(*parts, subject);
    parts = nullptr;
  }
  int32_t result = SSURL_S_NOT_CONVERTED;
  for (const SafeSearchParam& pair : config_.params) {
    bool changed = false;
    VXTRACE(kSiteApplyPairBefore,
            MaskSubject(parts != nullptr ? std::string(parts->head).append(parts->cookie)
                                         : std::string_view(subject),
                        cookie_subject));
    if (parts != nullptr) {
      ApplyCookieEdits(parts->head, parts->cookie, pair.Name, pair.Value, subject, &changed);
      parts = nullptr;
    } else if (cookie_subject) {
      ApplyCookieEdits(subject, pair.Name, pair.Value, &changed);
    } else if (cracked != nullptr && !pair.Name.empty()) {
      // The subject as cracked for matching: no second crack. Later pairs see the edited text.
      if (!ComposeWithQueryParameter(*cracked, pair.Name, pair.Value, &subject)) {
        VXTRACE(kSiteApplySetParamFailed);
        return SSURL_E_SET_PARAMETER;
      }
      changed = true;
    } else if (!SetQueryParameter(subject, pair.Name, pair.Value, &changed)) {
      VXTRACE(kSiteApplySetParamFailed);
      return SSURL_E_SET_PARAMETER;
    }
    cracked = nullptr;
    VXTRACE(kSiteApplyPairAfter, MaskSubject(subject, cookie_subject, pair.Name));
    if (changed) {
      VXTRACE(kSiteApplyPairChanged);
      result = SSURL_S_CONVERTED;
    }
  }
  VXTRACE(kSiteApplyEnd, result);
  return result;
}

int32_t SafeSearchUrl::Init(const SafeSearchConfig& config,
                            const std::vector<SafeSearchRuleConfig>& rules) {
  std::vector<const SafeSearchRuleConfig*> mine;
  for (const SafeSearchRuleConfig& rule : rules) {
    if (rule.id == config.id) mine.push_back(&rule);
  }
  return Init(config, mine);
}

int32_t SafeSearchUrl::Init(const SafeSearchConfig& config,
                            std::span<const SafeSearchRuleConfig* const> rules) {
  if (config.id.empty() || config.type.empty()) {
    VXTRACE(kSiteInitEmptyIdOrType);
    VXTRACE(kSiteInitEmptyIdOrTypeReturn);
    return SSURL_E_INVALID_INPUT;
  }
  std::vector<SafeSearchUrlRule> added = rules_;
  added.reserve(added.size() + rules.size());
  for (const SafeSearchRuleConfig* rule : rules) {
    // The loader passed it over (and said why): the entry goes without it.
    if (rule->defect == RuleDefect::kNone) added.emplace_back(*rule);
  }
  SafeSearchConfig copy = config;
  rules_ = std::move(added);
  config_ = std::move(copy);
  return SSURL_S_CONVERTED;
}

namespace {

// CrackUrl, with Url::Parse's trace of a text that can't be cracked.
bool CrackTraced(std::string_view text, UrlPieces* out) {
  if (CrackUrl(text, out)) return true;
  (void)Url().Parse(text, 0);  // for its trace point: the text is known not to crack
  return false;
}

}  // namespace

void SafeSearchUrl::CrackSubject(std::string_view subject, bool cookie_subject, MatchSubject& out) {
  out.cracked = false;
  out.cookie = cookie_subject;
  out.path_pending = false;
  out.host = out.path = out.raw_path = {};
  out.raw_path_uncut = false;
  out.deferred_text = nullptr;
  out.deferred_rest = {};
  out.whole_url = false;
  out.url = UrlPieces{};
  constexpr std::string_view kHttp = "http://";
  UrlPieces url;
  size_t path_at = 0;
  size_t path_len = 0;
  const size_t slash = cookie_subject && subject.starts_with(kHttp)
                           ? subject.find('/', kHttp.size())
                           : std::string_view::npos;
  if (slash != std::string_view::npos) {
    // The authority ends at or before the first '/' after "http://", whatever follows, so
    // cracking "http://host/" gives the scheme, user, password, host and port of the whole
    // subject. Path and extra info are the rest of the text, split at its first '?' or '#'.
    const std::string_view authority = subject.substr(0, slash + 1);
    if (!CrackTraced(authority, &url)) return;
    path_at = authority.size() - url.path.size() - url.extra.size();
    // Where the path ends is searched for when it is read (RawPath); an empty one is told now.
    const bool empty_path =
        path_at == subject.size() || subject[path_at] == '?' || subject[path_at] == '#';
    path_len = empty_path ? 0 : subject.size() - path_at;
    out.raw_path_uncut = !empty_path;
  } else {
    if (!CrackTraced(subject, &url)) return;
    // Path and extra info are always the tail of the text.
    path_len = url.path.size();
    path_at = subject.size() - path_len - url.extra.size();
    out.whole_url = true;
    out.url = url;
  }
  out.cracked = true;
  out.raw_path = subject.substr(path_at, path_len);
  char* const host = out.host_text.Room(url.host.size());
  out.host = std::string_view(host, NormalizeUrlPieceTo(url.host, host));
  if (!out.host.empty() && out.host.back() == '.') out.host.remove_suffix(1);
  // A cookie subject's path (the cookie, from the '/' after the host on: never empty once
  // made) is made when a pattern first needs it; a URL's at once, and an empty one.
  out.path_pending = true;
  if (slash == std::string_view::npos || out.raw_path.empty()) (void)out.ResolvedPath();
}

std::string_view MatchSubject::RawPath() {
  if (deferred_text != nullptr) {
    // The rest goes into the room reserved for it: the subject's views stay where they are.
    const size_t at = static_cast<size_t>(raw_path.data() - deferred_text->data());
    deferred_text->append(deferred_rest);
    raw_path = std::string_view(*deferred_text).substr(at);
    deferred_text = nullptr;
  }
  if (raw_path_uncut) {
    raw_path_uncut = false;
    const char* const end = raw_path.data() + raw_path.size();
    raw_path = std::string_view(
        raw_path.data(),
        static_cast<size_t>(vxsafe::common::FindFirstOf<'?', '#'>(raw_path.data(), end) -
                            raw_path.data()));
  }
  return raw_path;
}

std::string_view MatchSubject::ResolvedPath() {
  if (!path_pending) return path;
  path_pending = false;
  (void)RawPath();
  char* const room = path_text.Room(raw_path.size());
  path = std::string_view(room, NormalizeUrlPieceTo(raw_path, room));
  // A URL with a host and no path ("http://host?q=x") asks the server for "/".
  if (path.empty() && !host.empty()) path = "/";
  // The path is resolved where it was normalized: the path's bytes are the crack's own.
  if (HasDotSegments(path)) {
    path = std::string_view(room, RemoveDotSegmentsInPlace(room, path.size()));
  }
  return path;
}

int32_t SafeSearchUrl::Match(const std::string& subject,
                             std::vector<const SafeSearchUrlRule*>& selection) const {
  MatchSubject cracked;
  if (!subject.empty()) CrackSubject(subject, config_.HttpType == 1, cracked);
  RuleSelection selected;
  const int32_t rc = Match(subject, cracked, selected);
  selection.assign(selected.begin(), selected.end());
  return rc;
}

int32_t SafeSearchUrl::Match(std::string_view subject, MatchSubject& cracked,
                             RuleSelection& selection) const {
  selection.clear();
  if (subject.empty()) {
    VXTRACE(kSiteMatchEmptySubject);
    VXTRACE(kSiteMatchEmptySubjectReturn);
    return SSURL_E_INVALID_INPUT;
  }
  if (!cracked.cracked) {
    VXTRACE(kSiteMatchParseFailed, MaskSubject(subject, cracked.cookie));
    VXTRACE(kSiteMatchParseFailedReturn);
    return SSURL_E_INVALID_INPUT;
  }
  if (!config_.enable) {
    VXTRACE(kSiteMatchDisabled);
    VXTRACE(kSiteMatchDisabledReturn);
    return SSURL_S_NOT_CONVERTED;
  }
  int32_t result = SSURL_S_NOT_CONVERTED;
  for (const SafeSearchUrlRule& rule : rules_) {
    if (!MatchAnyOf(rule.config().hosts, cracked.host, nullptr)) {
      VXTRACE(kSiteMatchHostMismatch, config_.id, config_.type);
      continue;
    }
    if (!MatchPathOf(rule.config().paths, cracked)) {
      VXTRACE(kSiteMatchPathMismatch, config_.id, config_.type);
      continue;
    }
    selection.push_back(&rule);
    result = SSURL_S_CONVERTED;
  }
  return result;
}

bool SafeSearchUrl::MatchAny(const std::list<UrlWildCardMatch>& patterns, const std::string& text) {
  return MatchAnyOf(patterns, text, nullptr);
}

}  // namespace Provider
}  // namespace SrvFrwk

using SrvFrwk::Provider::CookieSubjectParts;
using SrvFrwk::Provider::MatchSubject;
using SrvFrwk::Provider::SafeSearchUrl;
using SrvFrwk::Provider::SafeSearchUrlRule;
using SrvFrwk::Provider::UrlPieces;

namespace {

// Builds the entries of set into sites: each configuration takes every rule record of its id.
// A negative code (an Init that failed) leaves sites empty. Throws std::bad_alloc.
int32_t BuildSites(const SafeSearchRuleSet& set, std::list<SafeSearchUrl>& sites) {
  // Sorting the records by id once (a stable sort keeps the rule-set order among equal ids)
  // keeps a file of thousands of configurations from costing a comparison of every
  // configuration with every record.
  std::vector<const SafeSearchRuleConfig*> by_id(set.rules.size());
  std::transform(set.rules.begin(), set.rules.end(), by_id.begin(),
                 [](const SafeSearchRuleConfig& rule) { return &rule; });
  struct ById {
    bool operator()(const SafeSearchRuleConfig* a, const SafeSearchRuleConfig* b) const {
      return a->id < b->id;
    }
    bool operator()(const SafeSearchRuleConfig* a, const std::string& id) const {
      return a->id < id;
    }
    bool operator()(const std::string& id, const SafeSearchRuleConfig* b) const {
      return id < b->id;
    }
  };
  std::stable_sort(by_id.begin(), by_id.end(), ById());

  for (const SafeSearchConfig& config : set.configs) {
    auto range = std::equal_range(by_id.begin(), by_id.end(), config.id, ById());
    SafeSearchUrl site;
    const int32_t code = site.Init(
        config, std::span<const SafeSearchRuleConfig* const>(
                    by_id.data() + (range.first - by_id.begin()), range.second - range.first));
    if (code < 0) {
      VXTRACE(kConvSiteInitFailed, code);
      sites.clear();
      VXTRACE(kConvSiteInitFailedCleared);
      return code;
    }
    sites.push_back(std::move(site));
  }
  VXTRACE(kConvLoadAllSites);
  return SSURL_S_CONVERTED;
}

// ---- Entries shared by the scans -------------------------------------------------------------
// Building the entries costs a read of every key and a compile of every pattern; a scan only
// needs to know that the file still holds the content they were built from, which the
// snapshot's generation tells. The entries of the latest content are kept for every thread.
// A scan takes its reference from one of a few shards, each with a handle of its own (an alias
// whose reference count lives in the shard's own holder), so that scans on different threads
// write different cache lines: the shared count of the entries is touched only when a shard
// moves to a new content.

constexpr size_t kShardCount = 16;

std::atomic<uint64_t> g_entry_builds{0};

// A handle's reference count, on cache lines of its own.
struct alignas(64) Holder {
  std::shared_ptr<const SiteEntries> entries;
};

struct alignas(64) Shard {
  vxsafe::common::SpinMutex mu;
  std::shared_ptr<const SiteEntries> handle;  // under mu
};

// Threads run on stacks of their own that lie at least 64 KiB apart, so the stack's address
// tells threads apart without any per-thread state, and a thread keeps its shard. Two threads
// on one shard share a cache line, nothing more.
size_t ShardOfCallingThread() {
  volatile char marker = 0;
  const uint64_t block = reinterpret_cast<uintptr_t>(&marker) >> 16;
  return static_cast<size_t>((block * 0x9E3779B97F4A7C15ull) >> 60) % kShardCount;
}

class SharedEntries {
 public:
  // The entries built from the snapshot's content (taken of path). Null when the load ran out
  // of memory (nothing is kept then). Throws std::bad_alloc.
  std::shared_ptr<const SiteEntries> For(const std::string& path,
                                         const vxsafe::platform::ProfileSnapshot& snapshot) {
    const uint64_t generation = snapshot.Generation();
    Shard& shard = shards_[ShardOfCallingThread()];
    {
      std::lock_guard lock(shard.mu);
      if (shard.handle != nullptr && shard.handle->generation == generation) return shard.handle;
    }
    std::shared_ptr<const SiteEntries> entries = Latest(generation);
    if (entries == nullptr) {
      // One build at a time: the scans that see a new content at once wait for one build.
      std::lock_guard build(build_mu_);
      entries = Latest(generation);
      if (entries == nullptr) {
        entries = Build(path, snapshot);
        if (entries == nullptr) return nullptr;
        std::lock_guard lock(latest_mu_);
        // An older content (a snapshot taken before a change) doesn't replace a newer one.
        if (latest_ == nullptr || latest_->generation < generation) latest_ = entries;
      }
    }
    auto holder = std::make_shared<Holder>();
    holder->entries = std::move(entries);
    std::shared_ptr<const SiteEntries> handle(holder, holder->entries.get());
    std::shared_ptr<const SiteEntries> replaced;
    {
      std::lock_guard lock(shard.mu);
      replaced.swap(shard.handle);
      shard.handle = handle;
    }
    return handle;  // replaced, perhaps the last reference to old entries, goes outside the lock
  }

 private:
  std::shared_ptr<const SiteEntries> Latest(uint64_t generation) {
    std::lock_guard lock(latest_mu_);
    if (latest_ != nullptr && latest_->generation == generation) return latest_;
    return nullptr;
  }

  static std::shared_ptr<const SiteEntries> Build(
      const std::string& path, const vxsafe::platform::ProfileSnapshot& snapshot) {
    g_entry_builds.fetch_add(1, std::memory_order_relaxed);
    SafeSearchRuleSet set;
    const int32_t code = LoadSafeSearchRulesFrom(path, snapshot, set);
    if (code < 0) {
      VXTRACE(kConvLoaderFailed, code);
      VXTRACE(kConvLoaderFailedReturn);
      return nullptr;
    }
    auto entries = std::make_shared<SiteEntries>();
    entries->code = BuildSites(set, entries->sites);
    entries->index = SiteIndex(entries->sites);
    entries->generation = snapshot.Generation();
    return entries;
  }

  Shard shards_[kShardCount];
  // Both spin before they sleep: the scans that see a new content at once wait a short time
  // for one build and then pass latest_mu_ one after another.
  vxsafe::common::SpinMutex build_mu_;
  vxsafe::common::SpinMutex latest_mu_;
  std::shared_ptr<const SiteEntries> latest_;  // under latest_mu_
};

SharedEntries& Shared() {
  static SharedEntries shared;
  return shared;
}

const std::list<SafeSearchUrl>& NoSites() {
  static const std::list<SafeSearchUrl> none;
  return none;
}

}  // namespace

uint64_t vxsafe::convert::SiteEntryBuildsForTesting() { return g_entry_builds.load(); }

int32_t CSafeSearchUrlConverter::LoadRules(RuleFilePathSource rule_file) {
  VXTRACE(kConvLoadBegin);
  VXTRACE(kConvLoadClearing);
  ClearSites();
  int32_t code = SSURL_S_CONVERTED;
  try {
    const std::string& path = rule_file();
    const vxsafe::platform::ProfileSnapshot snapshot =
        vxsafe::platform::ProfileSnapshot::Take(path.c_str());
    entries_ = Shared().For(path, snapshot);
    code = entries_ != nullptr ? entries_->code : kRuleLoadOutOfMemory;
  } catch (const std::bad_alloc&) {
    // A load that runs out of memory is a failed load, as the rule loader's own is: the scan
    // goes on without site entries and converts nothing.
    code = kRuleLoadOutOfMemory;
  }
  if (code < 0) {
    entries_.reset();
    VXTRACE(kConvLoadFailed, code);
  }
  VXTRACE(kConvLoadEnd);
  return code;
}

int32_t CSafeSearchUrlConverter::LoadRulesFrom(const SafeSearchRuleSet& set) {
  ClearSites();
  return UseEntries(BuildEntries(set));
}

int32_t CSafeSearchUrlConverter::UseEntries(std::shared_ptr<const SiteEntries> entries) {
  entries_ = std::move(entries);
  return entries_ != nullptr ? entries_->code : SSURL_S_CONVERTED;
}

std::shared_ptr<const SiteEntries> CSafeSearchUrlConverter::BuildEntries(
    const SafeSearchRuleSet& set) {
  auto entries = std::make_shared<SiteEntries>();
  entries->code = BuildSites(set, entries->sites);
  entries->index = SiteIndex(entries->sites);
  return entries;
}

const std::list<SafeSearchUrl>& CSafeSearchUrlConverter::sites() const {
  return entries_ != nullptr ? entries_->sites : NoSites();
}

void CSafeSearchUrlConverter::ClearSites() {
  VXTRACE(kConvClearSitesBegin);
  entries_.reset();
  VXTRACE(kConvClearSitesEnd);
}

int32_t CSafeSearchUrlConverter::ApplyRules(const std::vector<const SafeSearchUrlRule*>& selection,
                                            const std::string& type, int32_t http_type,
                                            std::string& subject) {
  return ApplyRules(std::span<const SafeSearchUrlRule* const>(selection), type, http_type, subject,
                    nullptr);
}

int32_t CSafeSearchUrlConverter::ApplyRules(std::span<const SafeSearchUrlRule* const> selection,
                                            const std::string& type, int32_t http_type,
                                            std::string& subject, const UrlPieces* cracked,
                                            const CookieSubjectParts* parts) {
  VXTRACE(kConvApplyRulesBegin);
  int32_t code = SSURL_S_NOT_CONVERTED;
  for (const SafeSearchUrlRule* rule : selection) {
    if (rule == nullptr) {
      VXTRACE(kConvApplyRulesNullRule);
      code = SSURL_E_NULL_RULE;
      break;
    }
    // Only the first rule sees the subject as it was cracked, and its parts: it makes it.
    const int32_t rc = rule->Apply(type, http_type, subject, cracked, parts);
    cracked = nullptr;
    parts = nullptr;
    if (rc < 0) {
      VXTRACE(kConvApplyRulesRuleFailed, rc);
      code = rc;
      break;
    }
    if (rc == SSURL_S_CONVERTED) code = SSURL_S_CONVERTED;
  }
  VXTRACE(kConvApplyRulesEnd);
  return code;
}

namespace {

std::span<const SafeSearchUrlRule* const> Rules(const SrvFrwk::Provider::RuleSelection& selection) {
  return {selection.begin(), selection.size()};
}

// The header lines that the selected rules of a header entry set, appended to headers in rule
// and pair order. Whether any was added. Like a query or cookie rule, a rule converts nothing
// under an entry whose type is empty.
bool AddHeaderEdits(std::span<const SafeSearchUrlRule* const> selection, const std::string& type,
                    std::vector<HeaderEdit>& headers) {
  if (type.empty()) return false;
  bool added = false;
  for (const SafeSearchUrlRule* rule : selection) {
    for (const SafeSearchParam& pair : rule->config().params) {
      VXTRACE(kSiteApplyHeader, pair.Name, pair.Value);
      headers.push_back(HeaderEdit{pair.Name, pair.Value});
      added = true;
    }
  }
  return added;
}

// ---- The walk over the site entries ---------------------------------------------------------
// Three parts: the subjects the entries match (built once per walk), the order in which the
// entries are asked, and one step per entry, whose conversions add up to the result.

// A subject of a walk, built and cracked when the walk first comes to an entry that needs it.
struct WalkSubject {
  bool ready = false;
  std::string_view text;  // the input's URL, or the cookie subject
  MatchSubject cracked;
};

// The two subjects of a walk: the request URL (query and header entries) and the cookie subject
// "http://" + host + "/" + cookie (cookie entries). Every entry starts from the input again: no
// entry sees what an earlier one converted.
class WalkSubjects {
 public:
  WalkSubjects(std::string_view host, std::string_view url, std::string_view cookie)
      : host_(host), url_(url), cookie_(cookie) {}
  WalkSubjects(const WalkSubjects&) = delete;
  WalkSubjects& operator=(const WalkSubjects&) = delete;

  // The cookie subject (cookie true) or the URL, built and cracked at the first call. The
  // cookie subject's text is its head alone while its cookie is not added (see
  // BuildCookieSubject): enough for matching, which reads the cookie (as the path) only when a
  // pattern or a trace asks for it. Throws std::bad_alloc.
  WalkSubject& Get(bool cookie) {
    WalkSubject& subject = cookie ? cookie_subject_ : url_subject_;
    if (!subject.ready) {
      if (cookie) {
        BuildCookieSubject(subject);
      } else {
        subject.text = url_;
        if (!subject.text.empty())
          SafeSearchUrl::CrackSubject(subject.text, false, subject.cracked);
      }
      subject.cracked.cookie = cookie;
      subject.ready = true;
    } else if (cookie) {
      subject.text = cookie_text_;  // the whole subject once its path was read
    }
    return subject;
  }

  // The whole cookie subject's text, made now if it was not.
  std::string_view CookieText() {
    WalkSubject& subject = Get(true);
    if (subject.cracked.deferred_text != nullptr) (void)subject.cracked.RawPath();
    subject.text = cookie_text_;
    return subject.text;
  }

  // The cookie subject starts with this many bytes of "http://" + host + "/".
  size_t CookiePrefix() const { return 7 + host_.size() + 1; }

  // Hands the cookie subject to a step that edits it: its parts (true), read where they lie,
  // when the cookie was not added to it; else its text, swapped into to (whose bytes go), and an
  // entry that asks for the subject later gets it built again. No copy either way.
  [[nodiscard]] bool TakeCookieText(std::string& to, CookieSubjectParts* parts) {
    const WalkSubject& subject = Get(true);
    if (subject.cracked.deferred_text != nullptr) {
      *parts = CookieSubjectParts{cookie_text_, cookie_};
      return true;
    }
    to.swap(cookie_text_);
    cookie_subject_.ready = false;  // its text and crack lie in what was handed over
    return false;
  }

 private:
  // "http://" + host + "/" + cookie, cracked. Only the head before the cookie decides the crack,
  // so the cookie is left out where its path runs on into it, to be added (into the room kept
  // for it) when the path is read: a walk that never reads it never copies the cookie.
  void BuildCookieSubject(WalkSubject& subject) {
    cookie_text_.clear();
    cookie_text_.reserve(CookiePrefix() + cookie_.size());
    cookie_text_.append("http://").append(host_).append("/");
    MatchSubject& cracked = subject.cracked;
    SafeSearchUrl::CrackSubject(cookie_text_, true, cracked);
    subject.text = cookie_text_;
    if (cookie_.empty()) return;
    if (cracked.cracked && cracked.raw_path_uncut) {
      cracked.deferred_text = &cookie_text_;
      cracked.deferred_rest = cookie_;
      return;
    }
    // Whole at once: a subject that doesn't crack (its trace shows it whole), or whose path is
    // empty, cut in the head (cracked again when it would start at the cookie).
    const bool path_at_cookie =
        cracked.cracked && cracked.raw_path.data() == cookie_text_.data() + cookie_text_.size();
    cookie_text_.append(cookie_);
    subject.text = cookie_text_;
    if (path_at_cookie) SafeSearchUrl::CrackSubject(cookie_text_, true, cracked);
  }

  std::string_view host_;
  std::string_view url_;
  std::string_view cookie_;
  WalkSubject url_subject_;
  WalkSubject cookie_subject_;
  std::string cookie_text_;
};

// The entries a walk asks, in file order: of each subject (the URL, for query and header
// entries; the cookie subject) those the index finds for its host, or every one when the
// subject didn't crack (each then reports that). The cookie subject is looked up only when the
// walk comes to its first entry. Every entry is asked while the trace points that tell why an
// entry selected nothing are on, or when the index finds more candidates than there is room
// for (from the first entry of that subject on).
class EntryOrder {
 public:
  // index null: no entries. Cracks the URL subject when there are URL entries to ask.
  EntryOrder(const SiteIndex* index, WalkSubjects& subjects) : index_(index), subjects_(subjects) {
    if (index_ == nullptr) return;
    all_ = index_->All();
    indexed_ = !vxsafe::trace::Enabled(vxsafe::trace::kSiteMatchHostMismatch) &&
               !vxsafe::trace::Enabled(vxsafe::trace::kSiteMatchDisabled);
    if (indexed_ && index_->First(SiteIndex::kUrlSubject) < all_.size()) {
      Pick(SiteIndex::kUrlSubject);
    }
  }

  // The next entry to ask; null after the last.
  const SafeSearchUrl* Next() {
    Picks& url_picks = picks_[SiteIndex::kUrlSubject];
    Picks& cookie_picks = picks_[SiteIndex::kCookieSubject];
    if (indexed_ && !cookie_picks.ready && index_->First(SiteIndex::kCookieSubject) < all_.size() &&
        url_picks.Upcoming() > index_->First(SiteIndex::kCookieSubject)) {
      Pick(SiteIndex::kCookieSubject);
    }
    if (!indexed_) return full_from_ < all_.size() ? all_[full_from_++] : nullptr;
    const size_t url_at = url_picks.Upcoming();
    const size_t cookie_at = cookie_picks.Upcoming();
    if (url_at == SIZE_MAX && cookie_at == SIZE_MAX) return nullptr;
    Picks& taken = url_at < cookie_at ? url_picks : cookie_picks;
    return all_[taken.at[taken.next++]];
  }

 private:
  // The candidates of one subject, and how many of them were asked.
  struct Picks {
    bool ready = false;
    size_t count = 0;
    size_t next = 0;
    uint32_t at[SiteIndex::kCandidateRoom];
    // The position of the next candidate; SIZE_MAX after the last.
    size_t Upcoming() const { return next < count ? at[next] : SIZE_MAX; }
  };

  // Looks up the candidates of a subject; past the room for them, every entry is asked.
  void Pick(int32_t kind) {
    WalkSubject& subject = subjects_.Get(kind == SiteIndex::kCookieSubject);
    const std::string_view subject_host = subject.cracked.host;
    Picks& p = picks_[kind];
    p.count = index_->Candidates(kind, subject.cracked.cracked ? &subject_host : nullptr, p.at);
    p.ready = true;
    if (p.count <= SiteIndex::kCandidateRoom) return;
    indexed_ = false;
    // Nothing from there on was asked yet.
    full_from_ = kind == SiteIndex::kUrlSubject ? 0 : index_->First(SiteIndex::kCookieSubject);
  }

  const SiteIndex* index_;
  WalkSubjects& subjects_;
  std::span<const SafeSearchUrl* const> all_;
  bool indexed_ = false;  // the index picks the entries (else every one is asked)
  size_t full_from_ = 0;  // when not indexed: the position of the next entry
  Picks picks_[2];
};

// One walk of Convert over the site entries.
class ConversionWalk {
 public:
  ConversionWalk(CSafeSearchUrlConverter& converter, const SiteIndex* index, std::string_view host,
                 std::string_view url, std::string_view cookie)
      : converter_(converter), subjects_(host, url, cookie), order_(index, subjects_) {}
  ConversionWalk(const ConversionWalk&) = delete;
  ConversionWalk& operator=(const ConversionWalk&) = delete;

  // Asks the entries in order until one ends the walk, then fills result (Convert's answer).
  [[nodiscard]] int32_t Run(UrlConvertRecord& result, size_t* cookie_at) {
    while (const SafeSearchUrl* site = order_.Next()) {
      if (!Step(*site)) break;
    }
    VXTRACE(kConvConvertEnd);
    return BuildResult(result, cookie_at);
  }

 private:
  // One entry: match its subject, apply the selected rules, keep what they converted. Whether
  // the walk goes on (not after a rule that failed to apply).
  [[nodiscard]] bool Step(const SafeSearchUrl& site) {
    const int32_t http_type = site.GetHttpType();
    if (http_type != kHttpTypeQuery && http_type != kHttpTypeCookie &&
        http_type != kHttpTypeHeader) {
      return true;  // no subject of its own: passed over
    }
    // A header entry matches the request URL, as a query entry does.
    const bool cookie = http_type == kHttpTypeCookie;
    WalkSubject& subject = subjects_.Get(cookie);

    int32_t rc = site.Match(subject.text, subject.cracked, selection_);
    if (rc < 0) {
      VXTRACE(kConvMatchFailed, MaskSubject(subject.text, cookie), rc);
      match_failure_ = rc;
      return true;
    }
    if (rc != SSURL_S_CONVERTED) return true;

    if (http_type == kHttpTypeHeader) {
      if (!AddHeaderEdits(Rules(selection_), site.GetType(), headers_)) return true;
      return site.GetApplyType() == 1;
    }

    const UrlPieces* const cracked = subject.cracked.whole_url ? &subject.cracked.url : nullptr;
    CookieSubjectParts parts;
    const CookieSubjectParts* cookie_parts = nullptr;
    if (cookie) {
      // The cookie edits write a new text anyway: the subject's own is theirs to read.
      if (subjects_.TakeCookieText(work_, &parts)) cookie_parts = &parts;
    } else {
      // Room for what the rules add, so that composing the edited URL into work doesn't grow
      // it.
      work_.reserve(subject.text.size() + 64);
      work_.assign(subject.text);
    }
    rc = converter_.ApplyRules(Rules(selection_), site.GetType(), http_type, work_, cracked,
                               cookie_parts);
    if (rc < 0) {
      // A failed rule ends the walk without a result, whatever converted before it.
      VXTRACE(kConvApplyFailed,
              MaskSubject(cookie ? subjects_.CookieText() : subjects_.Get(false).text, cookie), rc);
      apply_failure_ = rc;
      return false;
    }
    if (rc != SSURL_S_CONVERTED) return true;
    if (cookie) {
      // The cookie is what follows the prefix, cut when the result is built.
      cookie_at_ = std::min(subjects_.CookiePrefix(), work_.size());
      converted_cookie_.swap(work_);
      cookie_converted_ = true;
    } else {
      converted_url_.swap(work_);
      url_converted_ = true;
    }
    return site.GetApplyType() == 1;
  }

  // The result says what was converted, whichever entry the walk ended on. A rule that failed
  // to apply leaves it untouched, and so does a walk that converted nothing, which answers the
  // last failure to match or SSURL_S_NOT_CONVERTED.
  [[nodiscard]] int32_t BuildResult(UrlConvertRecord& result, size_t* cookie_at) {
    if (apply_failure_ < 0) return apply_failure_;
    if (!url_converted_ && !cookie_converted_ && headers_.empty()) return match_failure_;
    if (url_converted_) result.url = std::move(converted_url_);
    if (cookie_converted_) {
      if (cookie_at != nullptr) {
        *cookie_at = cookie_at_;
      } else {
        converted_cookie_.erase(0, cookie_at_);
      }
      result.cookie = std::move(converted_cookie_);
    }
    result.kind = (url_converted_ ? ConvertUrl : ConvertNone) |
                  (cookie_converted_ ? ConvertCookie : ConvertNone) |
                  (headers_.empty() ? ConvertNone : ConvertHeaders);
    result.headers = std::move(headers_);
    return SSURL_S_CONVERTED;
  }

  CSafeSearchUrlConverter& converter_;
  WalkSubjects subjects_;
  EntryOrder order_;
  // Working room of the steps.
  SrvFrwk::Provider::RuleSelection selection_;
  std::string work_;
  // What the steps converted so far, and how they failed.
  int32_t match_failure_ = SSURL_S_NOT_CONVERTED;
  int32_t apply_failure_ = SSURL_S_CONVERTED;
  bool url_converted_ = false;
  bool cookie_converted_ = false;
  std::string converted_url_;
  std::string converted_cookie_;  // the edited cookie subject: the cookie from cookie_at_ on
  size_t cookie_at_ = 0;
  std::vector<HeaderEdit> headers_;
};

}  // namespace

int32_t CSafeSearchUrlConverter::Convert(const UrlConvertRecord& input, UrlConvertRecord& result) {
  return Convert(input.host, input.url, input.cookie, result);
}

int32_t CSafeSearchUrlConverter::Convert(std::string_view host, std::string_view url,
                                         std::string_view cookie, UrlConvertRecord& result) {
  return Convert(host, url, cookie, result, nullptr);
}

int32_t CSafeSearchUrlConverter::Convert(std::string_view host, std::string_view url,
                                         std::string_view cookie, UrlConvertRecord& result,
                                         size_t* cookie_at) {
  VXTRACE(kConvConvertBegin);
  if (url.empty() && cookie.empty()) {
    VXTRACE(kConvConvertEmptyInput);
    VXTRACE(kConvConvertEmptyInputReturn);
    return SSURL_S_NOT_CONVERTED;
  }
  return ConversionWalk(*this, entries_ != nullptr ? &entries_->index : nullptr, host, url, cookie)
      .Run(result, cookie_at);
}
