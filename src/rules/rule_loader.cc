#include "rules/rule_loader.h"

#include <algorithm>
#include <new>
#include <utility>

#include "common/srclib/VxComn_IniFile.h"
#include "common/srclib/VxComn_String.h"
#include "engine/library_module.h"
#include "trace/trace_points.h"

namespace {

using SrvFrwk::Provider::UrlWildCardMatch;
using VxCommon::Storage::kErrorUnexpected;
using VxCommon::Storage::ReadIniInt;
using VxCommon::Storage::ReadIniString;

// The INI helpers turn every failure into the key's default. A storage failure (code 160 or
// the platform's) is taken as that default and the load goes on; but "anything else" means
// memory ran out inside the read, and a default taken for it would make a rule set that looks
// complete and is not, so the load is abandoned instead.
class RuleFileReader {
 public:
  explicit RuleFileReader(const std::string& path) : path_(path) {}

  int32_t Int(const std::string& section, const char* key, int32_t def,
              int32_t* error_code = nullptr) const {
    int32_t code = 0;
    const int32_t value = ReadIniInt(path_, section, key, def, &code);
    Check(code);
    if (error_code != nullptr) *error_code = code;
    return value;
  }

  std::string Text(const std::string& section, const char* key, const char* def) const {
    int32_t code = 0;
    std::string value = ReadIniString(path_, section, key, def, &code);
    Check(code);
    return value;
  }

 private:
  static void Check(int32_t code) {
    if (code == kErrorUnexpected) throw std::bad_alloc();
  }

  const std::string& path_;
};

// Compile fails only when memory runs out; a half-built matcher must not go into a rule.
UrlWildCardMatch CompileMatcher(const std::string& pattern) {
  UrlWildCardMatch matcher;
  if (!matcher.Compile(pattern.c_str())) throw std::bad_alloc();
  return matcher;
}

void Load(const std::string& path, SafeSearchRuleSet& set) {
  const RuleFileReader ini(path);

  int32_t count_error = 0;
  const uint32_t count = static_cast<uint32_t>(ini.Int("Configurations", "Count", 0, &count_error));
  VXTRACE(kSiteLoadCount, path, count_error);

  // "Count" is not trusted beyond the cap: four billion would mean hours of reads.
  const uint32_t limit = std::min(count, kMaxRuleConfigurations);
  set.configs.reserve(limit);
  set.rules.reserve(limit);

  std::string section;
  std::string rule_section;
  for (uint32_t i = 0; i < limit; ++i) {
    VxCommon::String::Format(section, "Configuration%u", i);
    SafeSearchConfig config;
    config.id = ini.Text(section, "id", "");
    config.enable = ini.Int(section, "enable", 1) == 1;
    config.type = ini.Text(section, "type", "active");
    config.HttpType = ini.Int(section, "HttpType", 0);
    config.ApplyType = ini.Int(section, "ApplyType", 0);
    set.configs.push_back(config);
    VXTRACE(kSiteLoadConfig, section, config.id, config.enable ? 1 : 0, config.type,
            config.HttpType, config.ApplyType);

    VxCommon::String::Format(rule_section, "Rule_%s", config.id.c_str());
    SafeSearchRuleConfig rule;
    rule.id = config.id;
    // The host pattern is never split: a '|' in it is part of the pattern.
    const std::string host = ini.Text(rule_section, "Host", "");
    rule.hosts.push_back(CompileMatcher(host));
    const std::string paths = ini.Text(rule_section, "Paths", "");
    for (const std::string& pattern : SplitPathPatterns(paths)) {
      rule.paths.push_back(CompileMatcher(pattern));
    }
    SafeSearchParam param;
    param.Name = ini.Text(rule_section, "Name", "");
    param.Value = ini.Text(rule_section, "Value", "");
    rule.params.push_back(std::move(param));
    VXTRACE(kSiteLoadRule, rule_section, host, paths, rule.params.back().Name,
            rule.params.back().Value);
    set.rules.push_back(std::move(rule));
  }
}

}  // namespace

std::string RuleFilePath() {
  std::string path = VxCommon::GetModuleDirectory(vxengine::LibraryModule());
  path += kRuleFileName;
  return path;
}

namespace {

// One load with its begin and end points. explicit_path null: the file beside the library.
int32_t GuardedLoad(const std::string* explicit_path, SafeSearchRuleSet& set) noexcept {
  VXTRACE(kSiteLoadBegin);
  int32_t result = 0;
  try {
    if (explicit_path != nullptr) {
      Load(*explicit_path, set);
    } else {
      Load(RuleFilePath(), set);
    }
  } catch (...) {
    // Only allocation failures come this far (the INI helpers throw nothing else); anything
    // else is handled alike, so that no half-filled set is ever handed on.
    set.configs.clear();
    set.rules.clear();
    result = kRuleLoadOutOfMemory;
  }
  VXTRACE(kSiteLoadEnd);
  return result;
}

}  // namespace

int32_t LoadSafeSearchRules(SafeSearchRuleSet& set) noexcept { return GuardedLoad(nullptr, set); }

int32_t LoadSafeSearchRulesFromFile(const std::string& path, SafeSearchRuleSet& set) noexcept {
  return GuardedLoad(&path, set);
}

std::vector<std::string> SplitPathPatterns(std::string_view paths) {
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
