#include "scan/rule_file_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/ascii.h"
#include "common/srclib/VxComn_IniFile.h"
#include "rules/rule_loader.h"
#include "rules/rule_model.h"
#include "scan/json_text.h"
#include "scan/rule_check.h"

namespace vxscan {

namespace {

const TraceGuid& SetGuid(const char* name) {
  for (const TraceSet& s : TraceSets()) {
    if (std::strcmp(s.name, name) == 0) return s.guid;
  }
  static const TraceGuid kNone{};
  return kNone;
}

const TraceGuid& SiteSet() {
  static const TraceGuid guid = SetGuid("SiteTrace");
  return guid;
}

const TraceGuid& ConverterSet() {
  static const TraceGuid guid = SetGuid("ConverterTrace");
  return guid;
}

std::string TextArg(const TraceArgBytes& arg) {
  const char* p = static_cast<const char*>(arg.data);
  if (p == nullptr || arg.length == 0) return {};
  return std::string(p, strnlen(p, arg.length));
}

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

bool RuleLoadWatch::Wants(const TraceGuid& set, uint16_t number) {
  switch (number) {
    case 18:  // a configuration with an empty id or type
    case 34:  // a load: the path, after the Count read
    case 35:  // one configuration read
      return set == SiteSet();
    case 17:  // the loader failed
    case 19:  // a site could not be set up
      return set == ConverterSet();
    default:
      return false;
  }
}

void RuleLoadWatch::OnMessage(const TraceGuid& set, uint16_t number, const TraceArgBytes* args,
                              size_t arg_count) {
  if (!Wants(set, number)) return;
  std::lock_guard lock(mu_);
  if (set == ConverterSet() || number == 18) {
    state_.refused = true;
  } else if (number == 34) {
    state_ = RuleLoadState{};
    state_.seen = true;
    state_.path = arg_count >= 1 ? TextArg(args[0]) : std::string();
  } else {
    ++state_.configs;
  }
}

void RuleLoadWatch::LoadItself(const std::string& path) {
  SafeSearchRuleSet set;
  const int32_t rc = LoadSafeSearchRulesFromFile(path, set);
  std::lock_guard lock(mu_);
  state_ = RuleLoadState{};
  state_.seen = true;
  state_.path = path;
  state_.configs = set.configs.size();
  state_.refused = rc < 0;
  for (const SafeSearchConfig& c : set.configs) {
    if (c.id.empty() || c.type.empty()) state_.refused = true;
  }
}

RuleLoadState RuleLoadWatch::State() const {
  std::lock_guard lock(mu_);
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
