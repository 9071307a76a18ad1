/*
 * Checks a rule file and reports where the engine would read it differently than it looks. The
 * file is read twice: ListIniSections gives names and line numbers for the messages, while the
 * engine's loader and INI reader give the values that are judged. RuleChecker::Run loads both,
 * runs the checks in a fixed order and prints the findings sorted by line. The checks share the
 * loaded rules, the counters, and two results that later checks rely on: which entries can convert
 * a request, and whether the whole load is refused.
 */
#include "scan/rule_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <system_error>
#include <utility>

#include "common/ascii.h"
#include "common/srclib/VxComn_IniFile.h"
#include "rules/rule_loader.h"
#include "rules/rule_model.h"
#include "scan/json_text.h"
#include "scan/punycode.h"
#include "scan/rule_file_state.h"
#include "scan/rule_probe.h"
#include "url/url_wildcard_match.h"

using vxsafe::rules::kHttpTypeCookie;
using vxsafe::rules::kHttpTypeHeader;
using vxsafe::rules::kHttpTypeQuery;
using vxsafe::rules::kMaxRuleConfigurations;
using vxsafe::rules::RuleDefect;
using vxsafe::rules::SplitPathPatterns;

namespace vxsafe::scan {

namespace {

using VxCommon::Storage::ReadIniInt;
using VxCommon::Storage::ReadIniString;

// The blanks that the INI reader cuts from lines and names.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n' || c == '\x1a';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = vxsafe::common::AsciiLower(c);
  return out;
}

// UTF-16LE text (after its mark) as narrow text; only the names matter here, which are ASCII,
// so other code units become '?'.
std::string NarrowFromUtf16(std::string_view text) {
  std::string out;
  // Each unit is two bytes, low byte first; an odd byte at the end is dropped. CR and LF come
  // through unchanged, so line numbers still fit the file.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    unsigned unit = static_cast<unsigned char>(text[i]) |
                    (static_cast<unsigned>(static_cast<unsigned char>(text[i + 1])) << 8);
    out += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return out;
}

// A plain unsigned decimal without leading zeros, as the section names are formed.
bool IsCanonicalIndex(std::string_view s, uint32_t* value) {
  // Ten digits are enough for UINT32_MAX and keep v far from overflow. "0" passes, "007" doesn't,
  // and 4294967296 gets through here but fails the range test at the end.
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool KnownHttpType(int32_t http_type) {
  return http_type == kHttpTypeQuery || http_type == kHttpTypeCookie ||
         http_type == kHttpTypeHeader;
}

// What UnknownKeys accepts in the two kinds of section. A key that the engine starts to read must
// be added here, or files that use it get a warning that it is not read.
const char* const kConfigKeys[] = {"id", "enable", "type", "HttpType", "ApplyType"};
const char* const kRuleKeys[] = {"Host", "Paths", "Name", "Value"};

// One check of one file. Run first fills ini_path_, sections_, set_, count_ and filters_; the
// check methods then only read the first four and add findings. set_.configs and set_.rules go by
// the same index: rules[i] is the rule of configs[i].
class RuleChecker {
 public:
  RuleChecker(const std::string& path, const std::string& library, ProbeWith with, std::FILE* out)
      : path_(path), library_(library), with_(with), out_(out) {}
  int Run();

 private:
  // The first section of that name wins, whatever its letter case. The pointer goes into
  // sections_, which must not change after ReadFile; CheckUnreadSections compares these addresses
  // to find repeated sections.
  const IniSection* Find(std::string_view name) const {
    for (const IniSection& s : sections_) {
      if (vxsafe::common::EqualsNoCase(s.name, name)) return &s;
    }
    return nullptr;
  }
  // A null section is allowed, so the result of Find can be passed on unchecked.
  static const IniKey* FindKey(const IniSection* s, std::string_view key) {
    if (s == nullptr) return nullptr;
    for (const IniKey& k : s->keys) {
      if (vxsafe::common::EqualsNoCase(k.name, key)) return &k;
    }
    return nullptr;
  }
  // Falls back from the key's line to the section header's, and to 0, which Finding takes as the
  // whole file, when there is no section.
  static size_t LineOf(const IniSection* s, std::string_view key) {
    const IniKey* k = FindKey(s, key);
    if (k != nullptr) return k->line;
    return s != nullptr ? s->line : 0;
  }
  // Builds a line such as "rules.ini:12: warning: [Rule_a] ..." and keeps it: Run prints the
  // findings only after sorting them. The error counter also decides the exit code, so the choice
  // between Error and Warning changes the result of the run.
  void Finding(bool error, size_t line, const std::string& section, const std::string& text) {
    std::string where = path_;
    if (line > 0) where += ":" + std::to_string(line);
    std::string msg = where + (error ? ": error: " : ": warning: ");
    if (!section.empty()) msg += "[" + section + "] ";
    msg += text;
    findings_.emplace_back(line, msg);
    ++(error ? errors_ : warnings_);
  }
  void Error(size_t line, const std::string& section, const std::string& text) {
    Finding(true, line, section, text);
  }
  void Warning(size_t line, const std::string& section, const std::string& text) {
    Finding(false, line, section, text);
  }
  void UnknownKeys(const IniSection* s, std::span<const char* const> known);
  bool ReadFile();
  // The checks, in the order of the report; each adds the findings it is named after.
  void CheckCount();
  void CheckConfigurations();
  void CheckUnreadSections();
  void CheckSharedIds();
  void CheckOverwrittenEdits();
  void CheckDuplicateKeys();
  void CheckNoEntryFilters();
  // What the loaded library makes of the file, where it can be asked.
  void CheckWithLibrary();
  // One entry of the walk: its configuration, then its rule.
  void CheckConfiguration(size_t index);
  void CheckRule(size_t index);
  void NotANumber(const IniSection* s, const std::string& section, const char* key, int32_t value);
  void TrailingComment(const IniSection* s, const std::string& section, const char* key,
                       const std::string& value);
  void RuleDefectFinding(size_t index, const IniSection* sec, const IniSection* rsec);
  void HostPattern(const IniSection* rsec, const std::string& rule_name, const std::string& host,
                   const SafeSearchParam& param);
  void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
  }

  std::string path_;
  std::string library_;  // empty: no library is asked
  ProbeWith with_;
  std::string ini_path_;  // absolute, for the engine's reader
  std::FILE* out_;
  std::vector<IniSection> sections_;
  SafeSearchRuleSet set_;
  uint32_t count_ = 0;                                    // Count as the engine reads it
  std::vector<std::pair<size_t, std::string>> findings_;  // (line, message), 0 for the file
  size_t errors_ = 0;
  size_t warnings_ = 0;
  // Set for an empty id or type and for a missing configuration section. It silences
  // CheckNoEntryFilters and tells the probes that no entry filters.
  bool refused_ = false;            // the engine refuses the whole load
  std::vector<bool> filters_;       // by entry: whether it can convert a request
  std::vector<std::string> notes_;  // printed before the result
};

// s must not be null. Key names are compared without regard to case.
void RuleChecker::UnknownKeys(const IniSection* s, std::span<const char* const> known) {
  for (const IniKey& k : s->keys) {
    // Meant as a comment; the reader takes it for a key of that odd name, which nothing reads.
    if (!k.name.empty() && (k.name[0] == ';' || k.name[0] == '#')) continue;
    bool found = std::any_of(known.begin(), known.end(), [&](const char* name) {
      return vxsafe::common::EqualsNoCase(k.name, name);
    });
    if (found) continue;
    std::string list;
    for (const char* name : known) list += (list.empty() ? "" : ", ") + std::string(name);
    Warning(k.line, s->name,
            "key " + Quoted(k.name) + " is not read (the keys read here: " + list + ")");
  }
}

// A number key whose text is no number reads as 0 (or as its leading digits).
void RuleChecker::NotANumber(const IniSection* s, const std::string& section, const char* key,
                             int32_t value) {
  // A key that isn't there takes its default, which needs no warning.
  if (FindKey(s, key) == nullptr) return;
  std::string text = ReadIniString(ini_path_, section, key, "", nullptr);
  // One minus sign is taken off before the test, so "-1" counts as a plain number. "1x" and "01"
  // are both reported, the second although it reads as 1.
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  uint32_t ignored = 0;
  if (text.empty() || IsCanonicalIndex(digits, &ignored)) return;
  Warning(LineOf(s, key), section,
          std::string(key) + "=" + Quoted(text) + " is not a plain number: it reads as " +
              std::to_string(value));
}

// The reader has no comments: "Name=safe ; the switch" or "Value=Strict; forced" gives the
// whole text as the value.
void RuleChecker::TrailingComment(const IniSection* s, const std::string& section, const char* key,
                                  const std::string& value) {
  // Each mark needs a blank next to it, so "a;b" passes as a value. "Strict; forced" is caught by
  // "; ". The first hit ends the search, which gives one warning for each value at most.
  for (const char* mark : {" ;", "\t;", "; ", ";\t", " #", "\t#"}) {
    if (value.find(mark) == std::string::npos) continue;
    Warning(LineOf(s, key), section,
            std::string(key) + "=" + Quoted(value) +
                ": the reader has no comments, so the text after ';' or '#' is part of the value");
    return;
  }
}

// The entry's configuration section: what it sets and what the engine reads differently.
void RuleChecker::CheckConfiguration(size_t index) {
  // index must be below set_.configs.size(), and the section must exist, since UnknownKeys reads
  // through sec below; CheckConfigurations calls this only for sections that it found.
  const SafeSearchConfig& cfg = set_.configs[index];
  std::string name = "Configuration" + std::to_string(index);
  const IniSection* sec = Find(name);

  // The default 1 shows a missing key as on. The number is read here in addition to cfg.enable
  // because the flag alone can't show what a text such as "2" reads as.
  int32_t enable_raw = ReadIniInt(ini_path_, name, "enable", 1, nullptr);
  const char* http_text = cfg.HttpType == kHttpTypeQuery    ? "query"
                          : cfg.HttpType == kHttpTypeCookie ? "cookie"
                          : cfg.HttpType == kHttpTypeHeader ? "header"
                                                            : "passed over";
  const char* apply_text = cfg.ApplyType == 1 ? "go on after converting" : "stop after converting";
  // Printed at once, so the listing follows the order of the entries, while the findings come
  // after it in the order of their lines.
  Print("[" + name + "] id=" + Quoted(cfg.id) + " enable=" + std::to_string(enable_raw) +
        (cfg.enable ? " (on)" : " (off)") + " type=" + Quoted(cfg.type) +
        " HttpType=" + std::to_string(cfg.HttpType) + " (" + http_text + ")" +
        " ApplyType=" + std::to_string(cfg.ApplyType) + " (" + apply_text + ")");

  if (cfg.id.empty()) {
    // The check goes on after a refusal, so one run reports the faults of the later entries too.
    refused_ = true;
    Error(LineOf(sec, "id"), name,
          "empty id: the engine refuses the whole rule file and filters nothing");
  }
  if (cfg.type.empty()) {
    refused_ = true;
    Error(LineOf(sec, "type"), name,
          "empty type: the engine refuses the whole rule file and filters nothing (leave the "
          "key out for \"active\")");
  }
  if (FindKey(sec, "enable") != nullptr) {
    std::string text = ReadIniString(ini_path_, name, "enable", "", nullptr);
    // The text is compared, not the number: "01" gets the warning too, with the number it reads as
    // and whether the entry ends up on or off.
    if (text != "0" && text != "1") {
      Warning(LineOf(sec, "enable"), name,
              "enable=" + Quoted(text) + " is neither 0 nor 1: it reads as " +
                  std::to_string(enable_raw) + ", so this entry is " +
                  (cfg.enable ? "on" : "off (only 1 enables)"));
    }
  }
  NotANumber(sec, name, "HttpType", cfg.HttpType);
  NotANumber(sec, name, "ApplyType", cfg.ApplyType);
  if (!KnownHttpType(cfg.HttpType)) {
    Warning(LineOf(sec, "HttpType"), name,
            "HttpType=" + std::to_string(cfg.HttpType) +
                " is neither 0 (query), 1 (cookie) nor 2 (header): the engine passes this entry "
                "over");
  }
  if (cfg.ApplyType != 0 && cfg.ApplyType != 1) {
    Warning(LineOf(sec, "ApplyType"), name,
            "ApplyType=" + std::to_string(cfg.ApplyType) +
                " is neither 0 nor 1: read as 0, the walk ends at this entry when it converts");
  }
  TrailingComment(sec, name, "id", cfg.id);
  TrailingComment(sec, name, "type", cfg.type);
  UnknownKeys(sec, kConfigKeys);
  CheckRule(index);
}

// The entry's rule section, as the loader read it.
void RuleChecker::CheckRule(size_t index) {
  const SafeSearchConfig& cfg = set_.configs[index];
  const SafeSearchRuleConfig& rule = set_.rules[index];
  const IniSection* sec = Find("Configuration" + std::to_string(index));
  std::string rule_name = "Rule_" + cfg.id;
  const IniSection* rsec = Find(rule_name);
  std::string host = ReadIniString(ini_path_, rule_name, "Host", "", nullptr);
  std::string paths_text = ReadIniString(ini_path_, rule_name, "Paths", "", nullptr);
  std::vector<std::string> paths = SplitPathPatterns(paths_text);
  // A rule without params is shown with an empty Name and Value.
  SafeSearchParam param = rule.params.empty() ? SafeSearchParam() : rule.params.front();
  std::string paths_shown;
  for (const std::string& p : paths) paths_shown += " " + Quoted(p);
  if (paths.empty()) paths_shown = " (none)";
  Print("    [" + rule_name + "]" + (rsec == nullptr ? " (missing)" : "") +
        " Host=" + Quoted(host) + " Paths" + paths_shown + " Name=" + Quoted(param.Name) +
        " Value=" + Quoted(param.Value));

  // A configuration that makes the engine refuse the load needs no word about its rule.
  if (cfg.id.empty() || cfg.type.empty()) return;
  // Whether the engine would walk this entry at all; an entry that is off still gets its rule
  // examined, but can't count as filtering.
  const bool enabled = cfg.enable && KnownHttpType(cfg.HttpType);
  // Comes before the return for a missing section, because that section is itself one of the
  // defects to report. From there on rsec is not null, as UnknownKeys needs.
  RuleDefectFinding(index, sec, rsec);
  if (rsec == nullptr) return;
  if (host.find('|') != std::string::npos) {
    Warning(LineOf(rsec, "Host"), rule_name,
            "Host=" + Quoted(host) +
                " is one pattern: '|' separates only Paths, so give each host its own "
                "configuration");
  } else if (host.find_first_of("/:") != std::string::npos) {
    Warning(LineOf(rsec, "Host"), rule_name,
            "Host=" + Quoted(host) +
                " holds '/' or ':', which no host name has: this rule never matches");
  }
  // A defective rule is passed over by the engine, so what its host pattern would match doesn't
  // matter.
  if (rule.defect == RuleDefect::kNone) HostPattern(rsec, rule_name, host, param);
  if (paths.empty()) {
    Warning(LineOf(rsec, "Paths"), rule_name,
            "Paths=" + Quoted(paths_text) + " holds no pattern: this rule never matches");
  }
  for (const std::string& p : paths) {
    // '*' may stand for the leading slash: "*search" and "/search" pass, "search" gets the
    // warning.
    if (!p.empty() && p[0] != '/' && p[0] != '*') {
      Warning(LineOf(rsec, "Paths"), rule_name,
              "path pattern " + Quoted(p) + " never matches: URL paths start with '/'");
    }
  }
  TrailingComment(rsec, rule_name, "Host", host);
  TrailingComment(rsec, rule_name, "Paths", paths_text);
  TrailingComment(rsec, rule_name, "Name", param.Name);
  TrailingComment(rsec, rule_name, "Value", param.Value);
  UnknownKeys(rsec, kRuleKeys);
  // The one place where an entry is marked as able to convert. Each early return above leaves it
  // false, as it does for an entry that is off, defective, without paths or with a host that can't
  // match. CheckNoEntryFilters and the probes rely on this mark.
  if (enabled && rule.defect == RuleDefect::kNone && !paths.empty() &&
      host.find_first_of("/:") == std::string::npos) {
    filters_[index] = true;
  }
}

// What the loader passed over, and why: a typo in a key or a section name must not go unseen.
void RuleChecker::RuleDefectFinding(size_t index, const IniSection* sec, const IniSection* rsec) {
  const SafeSearchConfig& cfg = set_.configs[index];
  const RuleDefect defect = set_.rules[index].defect;
  if (defect == RuleDefect::kNone) return;
  const std::string name = "Configuration" + std::to_string(index);
  const std::string rule_name = "Rule_" + cfg.id;
  const std::string over = "the engine passes this site over, so it filters nothing";
  const SafeSearchParam param =
      set_.rules[index].params.empty() ? SafeSearchParam() : set_.rules[index].params.front();
  // Off already: the typo changes nothing the engine does.
  const bool on = cfg.enable && KnownHttpType(cfg.HttpType);
  // An error needs an entry that is on: with enable=0 a missing rule section becomes a warning and
  // doesn't change the exit code. The two header defects pass false and stay warnings in both
  // cases.
  auto report = [&](bool error, size_t line, const std::string& section, const std::string& text) {
    if (error && on) {
      Error(line, section, text);
    } else {
      Warning(line, section, text);
    }
  };
  switch (defect) {
    case RuleDefect::kNoSection:
      report(
          true, LineOf(sec, "id"), name,
          "no section [" + rule_name + "] (or one without Host, Paths, Name and Value): " + over);
      break;
    case RuleDefect::kNoHost:
      report(true, rsec != nullptr ? rsec->line : 0, rule_name,
             "no Host key: " + over + " (write Host=* for every host)");
      break;
    case RuleDefect::kEmptyName:
      report(true, LineOf(rsec, "Name"), rule_name, "empty or missing Name: " + over);
      break;
    case RuleDefect::kBadHeaderName:
      report(false, LineOf(rsec, "Name"), rule_name,
             "Name=" + Quoted(param.Name) +
                 " is no header name (letters, digits and !#$%&'*+-.^_`|~ only): " + over);
      break;
    case RuleDefect::kBadHeaderValue:
      report(false, LineOf(rsec, "Value"), rule_name,
             "Value holds a CR, LF or NUL, which no header line can: " + over);
      break;
    case RuleDefect::kNone:
      break;
  }
}

// Host patterns that match more, or less, than their author meant.
void RuleChecker::HostPattern(const IniSection* rsec, const std::string& rule_name,
                              const std::string& host, const SafeSearchParam& param) {
  const size_t line = LineOf(rsec, "Host");
  // The tests look at the pattern as NormalizeUrlPiece returns it, while the messages quote Host
  // as the file has it, so that the reader can find the text.
  const std::string decoded = SrvFrwk::Provider::NormalizeUrlPiece(host);
  if (decoded.empty() || decoded == "*" || decoded == "*.*") {
    Warning(line, rule_name,
            "Host=" + Quoted(host) + " matches every website: each request to any host gets " +
                Quoted(param.Name + "=" + param.Value));
  }
  if (!decoded.empty() && decoded.back() == '.') {
    Warning(line, rule_name,
            "Host=" + Quoted(host) +
                " ends in a dot: a request's host is matched without its trailing dot, so this "
                "pattern never matches (leave the dot out)");
  }
  if (std::any_of(decoded.begin(), decoded.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    // Empty when a label beyond ASCII also holds a '*', or when the text is no valid UTF-8; the
    // message then shows only the general form "xn--...". A '*' in a label of its own does no
    // harm: it is copied, and the other labels are encoded.
    const std::string ascii = PunycodeHost(decoded);
    Warning(line, rule_name,
            "Host=" + Quoted(host) +
                " holds letters beyond ASCII, which browsers never send: they send the "
                "punycode form" +
                (ascii.empty() ? std::string(" (xn--...)") : ", " + Quoted(ascii)));
  }
}

// Two entries of one site, each going on after it converts, whose edits of the same part of
// the request replace each other: every entry starts from the request as it came, so only the
// later one's edit reaches the result.
void RuleChecker::CheckOverwrittenEdits() {
  // One entry with its Host in lower case and its Paths split, so that later entries can be
  // compared without reading the file again.
  struct Entry {
    size_t index;
    std::string host;
    std::vector<std::string> paths;
  };
  std::vector<Entry> going_on;  // earlier entries with ApplyType 1
  for (size_t i = 0; i < set_.configs.size(); ++i) {
    const SafeSearchConfig& cfg = set_.configs[i];
    if (!cfg.enable || set_.rules[i].defect != RuleDefect::kNone ||
        (cfg.HttpType != kHttpTypeQuery && cfg.HttpType != kHttpTypeCookie)) {
      continue;
    }
    const std::string name = "Configuration" + std::to_string(i);
    const std::string rule_name = "Rule_" + cfg.id;
    // Read with the section name built from the id, as CheckRule does.
    Entry entry{i, Lower(ReadIniString(ini_path_, rule_name, "Host", "", nullptr)),
                SplitPathPatterns(ReadIniString(ini_path_, rule_name, "Paths", "", nullptr))};
    for (const Entry& earlier : going_on) {
      const SafeSearchConfig& other = set_.configs[earlier.index];
      if (other.HttpType != cfg.HttpType || other.id == cfg.id || earlier.host != entry.host) {
        continue;
      }
      // An empty pattern or "*" overlaps with any other. Two other patterns overlap only when they
      // are equal but for case: "/search" and "/search*" give no warning.
      auto every = [](const std::string& p) { return p.empty() || p == "*"; };
      bool overlap = false;
      for (const std::string& a : earlier.paths) {
        for (const std::string& b : entry.paths)
          overlap |= every(a) || every(b) || Lower(a) == Lower(b);
      }
      if (!overlap) continue;
      Warning(LineOf(Find(name), "id"), name,
              "goes after [Configuration" + std::to_string(earlier.index) +
                  "] (ApplyType=1) on the same requests, and both edit the " +
                  (cfg.HttpType == kHttpTypeQuery ? "URL" : "cookie") +
                  ": each entry starts from the request as it came, so only this entry's edit "
                  "survives");
      // One warning for each later entry is enough, even when it overlaps with several earlier
      // ones.
      break;
    }
    // Added only after the comparison, so an entry never meets itself. With another ApplyType the
    // walk ends at an entry that converts, so no later edit can replace its own.
    if (cfg.ApplyType == 1) going_on.push_back(std::move(entry));
  }
}

// The same key twice in one section: the reader takes the first.
void RuleChecker::CheckDuplicateKeys() {
  for (const IniSection& s : sections_) {
    // Both tests are needed: a header "[]" also has an empty name, but its line is not 0.
    if (s.name.empty() && s.line == 0) continue;
    for (size_t k = 0; k < s.keys.size(); ++k) {
      const IniKey& key = s.keys[k];
      if (key.name.empty() || key.name[0] == ';' || key.name[0] == '#') continue;
      // The search starts at the first key, so with three equal keys the second and the third both
      // name the line of the first.
      for (size_t j = 0; j < k; ++j) {
        if (!vxsafe::common::EqualsNoCase(s.keys[j].name, key.name)) continue;
        Warning(key.line, s.name,
                "key " + Quoted(key.name) + " appears again: only the first (line " +
                    std::to_string(s.keys[j].line) + ") is read");
        break;
      }
    }
  }
}

// Sections that the engine never reads, or reads once although they appear again.
void RuleChecker::CheckUnreadSections() {
  // The number of configurations that were loaded, which may be lower than Count. With 2 loaded,
  // [Configuration2] is the first to be reported as never read.
  size_t read = set_.configs.size();
  for (size_t i = 0; i < sections_.size(); ++i) {
    const IniSection& s = sections_[i];
    // Lines before the first header (comments, as a rule) are never looked up.
    if (s.name.empty() && s.line == 0) continue;
    // Find returns the first section of the name, so another address means that this one is a
    // repeat.
    if (Find(s.name) != &s) {
      Warning(s.line, s.name,
              "appears again: only its first occurrence (line " +
                  std::to_string(Find(s.name)->line) + ") is read");
      continue;
    }
    // Must come before the prefix test below, which "Configurations" also meets: its suffix "s"
    // would be reported as no decimal number.
    if (vxsafe::common::EqualsNoCase(s.name, "Configurations")) {
      const char* const known[] = {"Count"};
      UnknownKeys(&s, known);
      continue;
    }
    if (vxsafe::common::StartsWithNoCase(s.name, "configuration")) {
      std::string_view suffix = std::string_view(s.name).substr(13);
      uint32_t index = 0;
      if (!IsCanonicalIndex(suffix, &index)) {
        Warning(s.line, s.name,
                "is never read: the engine reads Configuration0, Configuration1, ... (decimal, "
                "no leading zeros)");
      } else if (index >= read) {
        Warning(s.line, s.name,
                "is never read: Count makes the engine read " + std::to_string(read) +
                    " configuration(s)");
      }
      continue;
    }
    if (vxsafe::common::StartsWithNoCase(s.name, "rule_")) {
      // The name is built as the loader's section name and compared without regard to case, so
      // [rule_a] belongs to the id "A".
      bool owned =
          std::any_of(set_.configs.begin(), set_.configs.end(), [&](const SafeSearchConfig& c) {
            return vxsafe::common::EqualsNoCase("Rule_" + c.id, s.name);
          });
      if (!owned) {
        Warning(s.line, s.name,
                "belongs to no configuration (no id " + Quoted(std::string_view(s.name).substr(5)) +
                    "): it is never read");
      }
      continue;
    }
    Warning(s.line, s.name, "is not a section the engine reads");
  }
}

// Ids that two entries share, exactly or but for case.
void RuleChecker::CheckSharedIds() {
  // Both maps lead from an id to the first entry that has it, since emplace keeps what is there.
  // For the ids A, a, A the second entry is reported for its case and the third as an exact
  // repeat, both against the first; the continue below keeps the third from being reported twice.
  std::map<std::string, size_t> exact;
  std::map<std::string, size_t> folded;
  for (size_t i = 0; i < set_.configs.size(); ++i) {
    const std::string& id = set_.configs[i].id;
    if (id.empty()) continue;
    std::string name = "Configuration" + std::to_string(i);
    auto [it, fresh] = exact.emplace(id, i);
    if (!fresh) {
      Warning(LineOf(Find(name), "id"), name,
              "id " + Quoted(id) + " is used by [Configuration" + std::to_string(it->second) +
                  "] too: each of these entries holds the rule of [Rule_" + id +
                  "] once per configuration with that id");
      continue;
    }
    auto [fit, ffresh] = folded.emplace(Lower(id), i);
    if (!ffresh) {
      const std::string& other = set_.configs[fit->second].id;
      Warning(LineOf(Find(name), "id"), name,
              "ids " + Quoted(other) + " and " + Quoted(id) +
                  " differ only in case, so both read the same section [Rule_" + other + "]");
    }
  }
}

bool RuleChecker::ReadFile() {
  std::string content;
  std::FILE* f = std::fopen(path_.c_str(), "rb");
  if (f == nullptr) {
    // Printed directly rather than kept as a finding: Run returns 1 right after this, without
    // sorting or a result line.
    Print(path_ + ": error: cannot read the rule file (" + std::strerror(errno) +
          "): the engine reads it as empty and filters nothing");
    return false;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) content.append(buf, n);
  std::fclose(f);
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path_, ec);
  // When no absolute path can be formed, the path is used as it was given.
  ini_path_ = ec ? path_ : abs.string();
  // Only names and line numbers come from this copy of the text; the values are read from
  // ini_path_ by the engine's reader.
  sections_ = ListIniSections(content);
  return true;
}

// A [Configurations] section or Count key that is missing, or a Count that reads as 0, as
// something else than it says, or beyond what the loader reads.
void RuleChecker::CheckCount() {
  const IniSection* csec = Find("Configurations");
  std::string count_text = ReadIniString(ini_path_, "Configurations", "Count", "", nullptr);
  // The branches go from the missing section to the odd value, and the first three give one error
  // each. The last can warn twice: for a text that doesn't read as written and for a number beyond
  // the limit.
  if (csec == nullptr) {
    const std::string cause = WhyNoConfigurations(path_);
    Error(0, "",
          "no [Configurations] section" + (cause.empty() ? "" : " (" + cause + ")") +
              ": Count reads as 0 and nothing is filtered");
  } else if (FindKey(csec, "Count") == nullptr) {
    Error(csec->line, "Configurations", "no Count key: Count reads as 0 and nothing is filtered");
  } else if (count_ == 0) {
    Error(LineOf(csec, "Count"), "Configurations",
          "Count=" + Quoted(count_text) + " reads as 0: nothing is filtered");
  } else {
    uint32_t canonical = 0;
    // "Count=03" reads as 3 and still gets the warning, because the text is no canonical number. A
    // negative number gets it too: -1 has become 4294967295 in count_.
    if (!IsCanonicalIndex(Trim(count_text), &canonical) || canonical != count_) {
      Warning(LineOf(csec, "Count"), "Configurations",
              "Count=" + Quoted(count_text) + " is read as " + std::to_string(count_));
    }
    if (count_ > kMaxRuleConfigurations) {
      Warning(LineOf(csec, "Count"), "Configurations",
              "Count=" + std::to_string(count_) + ": only the first " +
                  std::to_string(kMaxRuleConfigurations) + " configurations are read");
    }
  }
}

// Each entry of the walk; configurations whose section is missing are reported as runs, not
// one by one.
void RuleChecker::CheckConfigurations() {
  const IniSection* csec = Find("Configurations");
  // The start of the open run of missing sections; SIZE_MAX means that none is open. With 5
  // entries and only sections 0 and 3 present, the run from 1 is closed at 3 and names 1 to 2; the
  // run from 4 is closed after the loop with end 5 and names 4 alone.
  size_t missing_from = SIZE_MAX;
  auto flush_missing = [&](size_t end) {
    if (missing_from == SIZE_MAX) return;
    std::string what = end - missing_from == 1
                           ? "[Configuration" + std::to_string(missing_from) + "] is"
                           : "[Configuration" + std::to_string(missing_from) +
                                 "] to [Configuration" + std::to_string(end - 1) + "] are";
    refused_ = true;
    Error(LineOf(csec, "Count"), "Configurations",
          what + " missing although Count=" + std::to_string(count_) +
              ": a missing section reads as an empty id, so the engine refuses the whole rule "
              "file and filters nothing");
    missing_from = SIZE_MAX;
  };
  for (size_t i = 0; i < set_.configs.size(); ++i) {
    if (Find("Configuration" + std::to_string(i)) == nullptr) {
      if (missing_from == SIZE_MAX) missing_from = i;
      continue;
    }
    flush_missing(i);
    CheckConfiguration(i);
  }
  // Without this last call a run that reaches the final entry would go unreported, and refused_
  // could stay false.
  flush_missing(set_.configs.size());
}

// A file the engine loads but with which no entry can convert a request.
void RuleChecker::CheckNoEntryFilters() {
  // A refused load already has its errors, and an empty set is left to CheckCount. Reads filters_,
  // so it has to run after CheckConfigurations.
  if (!refused_ && !set_.configs.empty() &&
      std::find(filters_.begin(), filters_.end(), true) == filters_.end()) {
    Error(0, "",
          "no entry can filter: every configuration is off, of an unknown HttpType, or has a "
          "rule that can't convert");
  }
}

// The checks above read the file with the compiled-in reader; the library is asked what it
// reads where its exports allow it.
void RuleChecker::CheckWithLibrary() {
  if (library_.empty()) return;
  const std::string version = LibraryVersion(library_);
  notes_.push_back("Reader: the checks above read the file with vxsafe-scan " VXSCAN_VERSION
                   "'s compiled-in copy of the engine's reader; the library at " +
                   library_ +
                   (version.empty() ? " (its exports tell no version)"
                                    : " (version " + version + " by its file name)") +
                   " may read it differently, which only the probes ask");
  // One site for each entry, by the same index, so that a finding's site leads back to its
  // configuration section. The sites point into set_.rules, which must not change during the
  // probe.
  std::vector<ProbeSite> sites(set_.configs.size());
  for (size_t i = 0; i < sites.size(); ++i) {
    const std::string rule_name = "Rule_" + set_.configs[i].id;
    sites[i].config = set_.configs[i];
    sites[i].rule = &set_.rules[i];
    sites[i].host = ReadIniString(ini_path_, rule_name, "Host", "", nullptr);
    sites[i].paths = ReadIniString(ini_path_, rule_name, "Paths", "", nullptr);
    // A refused load filters nothing, whatever the single entry could do.
    sites[i].filters = filters_[i] && !refused_;
  }
  ProbeOutcome outcome = ProbeLibrary(library_, ini_path_, sites, with_);
  for (const ProbeFinding& f : outcome.findings) {
    // SIZE_MAX marks a finding that belongs to no single entry; it is reported for the whole file.
    if (f.site == SIZE_MAX) {
      Error(0, "", f.text);
    } else {
      const std::string name = "Configuration" + std::to_string(f.site);
      Error(LineOf(Find(name), "id"), name, f.text);
    }
  }
  for (std::string& note : outcome.notes) notes_.push_back(std::move(note));
}

// The steps depend on each other: ReadFile sets the path that the loader and the INI reader use,
// and the loaded set gives the size of filters_. A failure in either of the first two ends the run
// with 1 and no result line.
int RuleChecker::Run() {
  if (!ReadFile()) return 1;
  int32_t rc = LoadSafeSearchRules(ini_path_, set_);
  if (rc < 0) {
    Print(path_ + ": error: the engine's rule loader failed with code " + std::to_string(rc));
    return 1;
  }
  int32_t count_error = 0;
  // Read apart from the loader, to keep the number as the file gives it even when fewer
  // configurations were loaded.
  count_ = static_cast<uint32_t>(ReadIniInt(ini_path_, "Configurations", "Count", 0, &count_error));
  // Has to follow the load and come before the checks: CheckRule writes filters_ by index and
  // doesn't grow it.
  filters_.assign(set_.configs.size(), false);
  Print("Rule file: " + path_);
  Print("Count=" + std::to_string(count_) +
        ", configurations read: " + std::to_string(set_.configs.size()));

  using Check = void (RuleChecker::*)();
  // The order is not free: CheckConfigurations fills filters_ and refused_, which
  // CheckNoEntryFilters and CheckWithLibrary read.
  static constexpr Check kChecks[] = {
      &RuleChecker::CheckCount,
      &RuleChecker::CheckConfigurations,
      &RuleChecker::CheckUnreadSections,
      &RuleChecker::CheckSharedIds,
      &RuleChecker::CheckOverwrittenEdits,
      &RuleChecker::CheckDuplicateKeys,
      &RuleChecker::CheckNoEntryFilters,
      &RuleChecker::CheckWithLibrary,
  };
  for (Check check : kChecks) (this->*check)();

  std::stable_sort(findings_.begin(), findings_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& f : findings_) Print(f.second);
  for (const std::string& note : notes_) Print(note);
  // Warnings change neither the verdict nor the exit code.
  std::string verdict = errors_ > 0 ? "the engine would not filter as this file intends"
                                    : "the engine filters with this file";
  Print("Result: " + std::to_string(set_.configs.size()) + " configuration(s), " +
        std::to_string(errors_) + " error(s), " + std::to_string(warnings_) +
        " warning(s): " + verdict);
  return errors_ > 0 ? 1 : 0;
}

}  // namespace

// Splits the text into sections with their keys, each with its 1-based line number; values are not
// kept. Works on bytes, after a byte order mark is taken off or UTF-16LE is narrowed.
std::vector<IniSection> ListIniSections(std::string_view text) {
  std::string converted;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  } else if (text.size() >= 2 && text.substr(0, 2) == "\xFF\xFE") {
    // converted lives as long as the function, because text becomes a view of it.
    converted = NarrowFromUtf16(text.substr(2));
    text = converted;
  }
  std::vector<IniSection> out;
  out.push_back(IniSection{});  // lines before the first header; dropped when empty
  size_t pos = 0;
  size_t line_no = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    // Counted before blank lines are skipped, so the numbers match what an editor shows.
    ++line_no;
    std::string_view line = text.substr(pos, end - pos);
    // CR LF is one line end; a CR or an LF alone is one too.
    if (end == text.size()) {
      pos = end;
    } else if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      pos = end + 2;
    } else {
      pos = end + 1;
    }
    size_t nul = line.find('\0');
    if (nul != std::string_view::npos) line = line.substr(0, nul);
    line = Trim(line);
    if (line.empty()) continue;
    // The last ']' closes the header: "[a]b] x" names the section "a]b", and what follows is
    // dropped. A line that starts with '[' but has no ']' is taken as a key.
    size_t close = line.rfind(']');
    if (line[0] == '[' && close != std::string_view::npos) {
      out.push_back({std::string(Trim(line.substr(1, close - 1))), line_no, {}});
      continue;
    }
    size_t eq = line.find('=');
    // A line without '=' is kept as a key named by the whole line, which lets UnknownKeys report
    // it.
    std::string_view name = eq == std::string_view::npos ? line : Trim(line.substr(0, eq));
    // There is always a section to add to, because the list starts with the one for lines before
    // any header.
    out.back().keys.push_back({std::string(name), line_no});
  }
  if (out.front().keys.empty()) out.erase(out.begin());
  return out;
}

// Returns 1 for a file that can't be read or loaded or that has errors, and 0 otherwise, warnings
// included. out stays open.
int RunRuleCheck(const std::string& path, const std::string& library, std::FILE* out,
                 ProbeWith with) {
  RuleChecker checker(path, library, with, out);
  return checker.Run();
}

}  // namespace vxsafe::scan
