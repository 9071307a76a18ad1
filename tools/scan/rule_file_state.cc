/*
 * Turns the rule file into a load state and, when that state yields no sites, into a one-clause
 * explanation. The watch takes a snapshot, reloads through the rule loader when the generation
 * calls for it, and keeps the counts and refusal between calls. The explaining functions work from
 * a fresh look at the file instead, testing causes from the outermost inwards: file, section, key,
 * value, then single configurations.
 */
#include "scan/rule_file_state.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/ascii.h"
#include "common/srclib/VxComn_IniFile.h"
#include "host/rule_file_look.h"
#include "platform/profile_snapshot.h"
#include "rules/rule_loader.h"
#include "rules/rule_model.h"
#include "scan/json_text.h"
#include "scan/rule_check.h"

using vxsafe::rules::LoadSafeSearchRulesFrom;

namespace vxsafe::scan {

namespace {

// Names match without regard to case and the first of several equal sections wins. The result
// points into sections, so it must not outlive that vector.
const IniSection* FindSection(const std::vector<IniSection>& sections, std::string_view name) {
  for (const IniSection& s : sections) {
    if (vxsafe::common::EqualsNoCase(s.name, name)) return &s;
  }
  return nullptr;
}

// Why the look found nothing to read, as one clause; empty when it read the text.
std::string Cause(const vxsafe::host::RuleFileLook& look) {
  switch (look.cause) {
    case vxsafe::host::RuleFileCause::kCannotOpen:
      return "cannot open it: " + std::string(std::strerror(look.error));
    case vxsafe::host::RuleFileCause::kCannotRead:
      return "cannot read it: " + std::string(std::strerror(look.error));
    case vxsafe::host::RuleFileCause::kDirectory:
      return "it is a directory";
    case vxsafe::host::RuleFileCause::kEmpty:
      return "it is empty";
    case vxsafe::host::RuleFileCause::kUtf16Be:
      // The POSIX reader takes UTF-8 and UTF-16LE with its mark; Windows' own reads UTF-16BE too.
      return "it is UTF-16BE text, which the engine does not read (save it as UTF-8 or UTF-16LE)";
    case vxsafe::host::RuleFileCause::kNone:
      break;
  }
  return {};
}

}  // namespace

const RuleLoadState& RuleLoadWatch::Current() {
  const vxsafe::platform::ProfileSnapshot snapshot =
      vxsafe::platform::ProfileSnapshot::Take(state_.path.c_str());
  // Generation 0 never counts as a match, so the first call loads, and so does each call whose
  // snapshot reports 0.
  if (snapshot.Generation() != 0 && snapshot.Generation() == generation_) return state_;
  generation_ = snapshot.Generation();
  SafeSearchRuleSet set;
  const int32_t rc = LoadSafeSearchRulesFrom(state_.path, snapshot, set);
  state_.seen = true;
  state_.configs = set.configs.size();
  state_.refused = rc < 0;
  // A load can return a non-negative code and still hold such an entry; one is enough to refuse
  // all.
  for (const SafeSearchConfig& c : set.configs) {
    if (c.id.empty() || c.type.empty()) state_.refused = true;
  }
  return state_;
}

std::string WhyNoConfigurations(const std::string& path) {
  return Cause(vxsafe::host::LookAtRuleFile(path, SIZE_MAX));
}

std::string WhyNoSites(const RuleLoadState& state) {
  const vxsafe::host::RuleFileLook look = vxsafe::host::LookAtRuleFile(state.path, SIZE_MAX);
  // Must come before the section search, which would otherwise blame a missing section for a file
  // that gave no text.
  if (std::string why = Cause(look); !why.empty()) return why;
  const std::vector<IniSection> sections = ListIniSections(look.text);
  const IniSection* configurations = FindSection(sections, "Configurations");
  if (configurations == nullptr) return "no [Configurations] section";
  bool has_count = false;
  for (const IniKey& k : configurations->keys)
    has_count = has_count || vxsafe::common::EqualsNoCase(k.name, "Count");
  // Tested by key name because the read below gives an empty string for an absent key and an empty
  // value alike.
  if (!has_count) return "no Count key in [Configurations]";
  const std::string count =
      VxCommon::Storage::ReadIniString(state.path, "Configurations", "Count", "", nullptr);
  if (state.configs == 0) return "Count=" + Quoted(count) + " reads as 0";
  // Numbering starts at 0: with three configurations, Configuration0 to Configuration2 are looked
  // up and the first gap is reported.
  for (size_t i = 0; i < state.configs; ++i) {
    const std::string name = "Configuration" + std::to_string(i);
    if (FindSection(sections, name) == nullptr) {
      return "[" + name + "] is missing although Count=" + count +
             ", and a missing section reads as an empty id";
    }
  }
  return "a configuration has an empty id or type, so the engine refuses the whole file";
}

}  // namespace vxsafe::scan
