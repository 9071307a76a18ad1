#include "scan/rule_file_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/ascii.h"
#include "common/srclib/VxComn_IniFile.h"
#include "platform/profile_snapshot.h"
#include "rules/rule_loader.h"
#include "rules/rule_model.h"
#include "scan/json_text.h"
#include "scan/rule_check.h"

namespace vxscan {

namespace {

const IniSection* FindSection(const std::vector<IniSection>& sections, std::string_view name) {
  for (const IniSection& s : sections) {
    if (vxcommon::EqualsNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

// The file's bytes; false with *why when it can't be read.
bool ReadBytes(const std::string& path, std::string* out, std::string* why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    *why = "cannot open it: " + std::string(std::strerror(errno));
    return false;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) *why = "cannot read it: " + std::string(std::strerror(err));
  return !failed;
}

}  // namespace

const RuleLoadState& RuleLoadWatch::Current() {
  const vxplat::ProfileSnapshot snapshot = vxplat::ProfileSnapshot::Take(state_.path.c_str());
  if (snapshot.Generation() != 0 && snapshot.Generation() == generation_) return state_;
  generation_ = snapshot.Generation();
  SafeSearchRuleSet set;
  const int32_t rc = LoadSafeSearchRulesFrom(state_.path, snapshot, set);
  state_.seen = true;
  state_.configs = set.configs.size();
  state_.refused = rc < 0;
  for (const SafeSearchConfig& c : set.configs) {
    if (c.id.empty() || c.type.empty()) state_.refused = true;
  }
  return state_;
}

std::string WhyNoConfigurations(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return "cannot open it: " + std::string(std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  std::string bytes;
  std::string why;
  if (!ReadBytes(path, &bytes, &why)) return why;
  if (bytes.empty()) return "it is empty";
#if !defined(_WIN32)
  // The POSIX reader takes UTF-8 and UTF-16LE with its mark; Windows' own reads UTF-16BE too.
  if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
    return "it is UTF-16BE text, which the engine does not read (save it as UTF-8 or UTF-16LE)";
  }
#endif
  return {};
}

std::string WhyNoSites(const RuleLoadState& state) {
  if (std::string why = WhyNoConfigurations(state.path); !why.empty()) return why;
  std::string bytes;
  std::string why;
  if (!ReadBytes(state.path, &bytes, &why)) return why;
  const std::vector<IniSection> sections = ListIniSections(bytes);
  const IniSection* configurations = FindSection(sections, "Configurations");
  if (configurations == nullptr) return "no [Configurations] section";
  bool has_count = false;
  for (const IniKey& k : configurations->keys)
    has_count = has_count || vxcommon::EqualsNoCase(k.name, "Count");
  if (!has_count) return "no Count key in [Configurations]";
  const std::string count =
      VxCommon::Storage::ReadIniString(state.path, "Configurations", "Count", "", nullptr);
  if (state.configs == 0) return "Count=" + Quoted(count) + " reads as 0";
  for (size_t i = 0; i < state.configs; ++i) {
    const std::string name = "Configuration" + std::to_string(i);
    if (FindSection(sections, name) == nullptr) {
      return "[" + name + "] is missing although Count=" + count +
             ", and a missing section reads as an empty id";
    }
  }
  return "a configuration has an empty id or type, so the engine refuses the whole file";
}

}  // namespace vxscan
