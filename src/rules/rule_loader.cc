#include "rules/rule_loader.h"

#include <algorithm>
#include <new>
#include <utility>

#include "common/srclib/VxComn_String.h"
#include "trace/trace_points.h"

using vxsafe::rules::IsHeaderName;
using vxsafe::rules::IsHeaderValue;
using vxsafe::rules::kHttpTypeHeader;
using vxsafe::rules::kMaxRuleConfigurations;
using vxsafe::rules::kRuleLoadOutOfMemory;
using vxsafe::rules::LoadSafeSearchRulesFrom;
using vxsafe::rules::RuleDefect;
using vxsafe::rules::SplitPathPatterns;

namespace {

using SrvFrwk::Provider::UrlWildCardMatch;

// Reads keys from one snapshot with the rules of the INI helpers: a missing file, section or
// key gives the default, integers are taken as signed, and a text that may have been cut is read
// again with a larger buffer. A snapshot's reads cannot fail, so no error
// code is collected; only the buffer's growth can run out of memory (std::bad_alloc).
class RuleFileReader {
 public:
  explicit RuleFileReader(const vxsafe::platform::ProfileSnapshot& snapshot)
      : snapshot_(snapshot) {}

  int32_t Int(const std::string& section, const char* key, int32_t def) const {
    return static_cast<int32_t>(snapshot_.GetInt(section.c_str(), key, def));
  }

  std::string Text(const std::string& section, const char* key, const char* def) {
    if (buffer_.empty()) buffer_.resize(VxCommon::String::BufferStartSize());
    for (;;) {
      const uint32_t size = static_cast<uint32_t>(buffer_.size());
      const uint32_t n = snapshot_.GetString(section.c_str(), key, def, buffer_.data(), size);
      if (!VxCommon::String::ProfileTextMayBeCut(n, size)) return std::string(buffer_.data(), n);
      buffer_.resize(VxCommon::String::NextBufferSize(size));
    }
  }

  // A text read that tells a missing key from an empty one: *present says which, and a
  // missing key gives the empty text. A value read from the file never holds a line end, so
  // the line end that stands for the default can't be one.
  std::string TextIfPresent(const std::string& section, const char* key, bool* present) {
    std::string text = Text(section, key, kAbsent);
    *present = text != kAbsent;
    if (!*present) text.clear();
    return text;
  }

 private:
  static constexpr const char* kAbsent = "\n";

  const vxsafe::platform::ProfileSnapshot& snapshot_;
  std::string buffer_;  // reused by every text read of the load
};

// Compile fails only when memory runs out; a half-built matcher must not go into a rule.
UrlWildCardMatch CompileMatcher(const std::string& pattern) {
  UrlWildCardMatch matcher;
  if (!matcher.Compile(pattern.c_str())) throw std::bad_alloc();
  return matcher;
}

// Which of the keys of a rule section are there.
struct RuleKeys {
  bool host = false;
  bool paths = false;
  bool name = false;
  bool value = false;
};

// What makes the loader pass a rule over. A section without any of the keys read counts as
// missing: the rule is made of defaults alone either way.
RuleDefect RuleDefectOf(const SafeSearchConfig& config, const RuleKeys& keys,
                        const SafeSearchParam& param) {
  if (!keys.host && !keys.paths && !keys.name && !keys.value) return RuleDefect::kNoSection;
  if (!keys.host) return RuleDefect::kNoHost;
  if (param.Name.empty()) return RuleDefect::kEmptyName;
  if (config.HttpType == kHttpTypeHeader) {
    if (!IsHeaderName(param.Name)) return RuleDefect::kBadHeaderName;
    if (!IsHeaderValue(param.Value)) return RuleDefect::kBadHeaderValue;
  }
  return RuleDefect::kNone;
}

void Load(const std::string& path, const vxsafe::platform::ProfileSnapshot& snapshot,
          SafeSearchRuleSet& set) {
  if (snapshot.Generation() == 0) throw std::bad_alloc();  // no snapshot: memory ran out
  RuleFileReader ini(snapshot);

  const std::string configurations = "Configurations";
  const uint32_t count = static_cast<uint32_t>(ini.Int(configurations, "Count", 0));
  VXTRACE(kSiteLoadCount, path, 0);

  // "Count" is not trusted beyond the cap: four billion would mean hours of reads.
  const uint32_t limit = std::min(count, kMaxRuleConfigurations);
  set.configs.reserve(limit);
  set.rules.reserve(limit);

  std::string section;
  std::string rule_section;
  for (uint32_t i = 0; i < limit; ++i) {
    (void)VxCommon::String::Format(section, "Configuration%u", i);  // true or std::bad_alloc
    SafeSearchConfig config;
    config.id = ini.Text(section, "id", "");
    config.enable = ini.Int(section, "enable", 1) == 1;
    config.type = ini.Text(section, "type", "active");
    config.HttpType = ini.Int(section, "HttpType", 0);
    config.ApplyType = ini.Int(section, "ApplyType", 0);
    set.configs.push_back(config);
    VXTRACE(kSiteLoadConfig, section, config.id, config.enable ? 1 : 0, config.type,
            config.HttpType, config.ApplyType);

    (void)VxCommon::String::Format(rule_section, "Rule_%s", config.id.c_str());
    SafeSearchRuleConfig rule;
    rule.id = config.id;
    // The host pattern is never split: a '|' in it is part of the pattern.
    RuleKeys keys;
    const std::string host = ini.TextIfPresent(rule_section, "Host", &keys.host);
    rule.hosts.push_back(CompileMatcher(host));
    const std::string paths = ini.TextIfPresent(rule_section, "Paths", &keys.paths);
    for (const std::string& pattern : SplitPathPatterns(paths)) {
      rule.paths.push_back(CompileMatcher(pattern));
    }
    SafeSearchParam param;
    param.Name = ini.TextIfPresent(rule_section, "Name", &keys.name);
    param.Value = ini.TextIfPresent(rule_section, "Value", &keys.value);
    rule.params.push_back(std::move(param));
    VXTRACE(kSiteLoadRule, rule_section, host, paths, rule.params.back().Name,
            rule.params.back().Value);
    rule.defect = RuleDefectOf(config, keys, rule.params.back());
    if (rule.defect != RuleDefect::kNone) {
      VXTRACE(kSiteLoadRulePassedOver, rule_section, static_cast<int32_t>(rule.defect));
    }
    set.rules.push_back(std::move(rule));
  }
}

}  // namespace

namespace {

// One load with its begin and end points. snapshot null: a snapshot taken of the path now.
int32_t GuardedLoad(const std::string& path, const vxsafe::platform::ProfileSnapshot* snapshot,
                    SafeSearchRuleSet& set) noexcept {
  VXTRACE(kSiteLoadBegin);
  int32_t result = 0;
  try {
    if (snapshot != nullptr) {
      Load(path, *snapshot, set);
    } else {
      Load(path, vxsafe::platform::ProfileSnapshot::Take(path.c_str()), set);
    }
  } catch (const std::bad_alloc&) {
    // The one failure a load has (its reads answer defaults): its callers take a code, and no
    // half-filled set is ever handed on.
    set.configs.clear();
    set.rules.clear();
    result = kRuleLoadOutOfMemory;
  }
  VXTRACE(kSiteLoadEnd);
  return result;
}

}  // namespace

int32_t LoadSafeSearchRules(const std::string& path, SafeSearchRuleSet& set) noexcept {
  return GuardedLoad(path, nullptr, set);
}

int32_t vxsafe::rules::LoadSafeSearchRulesFrom(const std::string& path,
                                               const vxsafe::platform::ProfileSnapshot& snapshot,
                                               SafeSearchRuleSet& set) noexcept {
  return GuardedLoad(path, &snapshot, set);
}

bool vxsafe::rules::IsHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

bool vxsafe::rules::IsHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::vector<std::string> vxsafe::rules::SplitPathPatterns(std::string_view paths) {
  std::vector<std::string> patterns;
  if (paths.find('|') == std::string_view::npos) {
    patterns.emplace_back(paths);
    return patterns;
  }
  size_t begin = 0;
  while (begin < paths.size()) {
    size_t end = paths.find('|', begin);
    if (end == std::string_view::npos) end = paths.size();
    if (end > begin) patterns.emplace_back(paths.substr(begin, end - begin));
    begin = end + 1;
  }
  return patterns;
}
