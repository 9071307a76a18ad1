/*
 * Tells in words why a rule file gives no sites, and reports when that answer changes.
 * RuleFileProblem maps the result of LookAtRuleFile to a phrase and, when the file was read,
 * searches the text for its section header. Poll calls it on the first call or when a stat differs
 * from the remembered one, so an unchanged file costs one stat.
 */
#include "icap/rule_file_watch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/ascii.h"
#include "host/rule_file_look.h"

namespace vxsafe::icap {

namespace {

// Enough of the file to find its section list; rule files are a few kilobytes.
constexpr size_t kLookAt = 1 << 20;

// Device and inode tell a replaced file; size, mode and modification time tell a change in place.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mode == b.st_mode && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether a line of the text is "[Configurations]" (letter case and blanks aside), after a
// UTF-8 or UTF-16LE byte order mark. UTF-16LE text is looked at with its zero bytes dropped.
bool HasConfigurationsSection(const std::string& text) {
  static const char kName[] = "[configurations]";
  // Characters of kName matched on this line: 16 means the whole name, 17 (sizeof kName, with its
  // NUL) that the line can no longer match.
  size_t matched = 0;
  bool line_start = true;
  std::string_view rest = text;
  for (std::string_view bom : {"\xEF\xBB\xBF", "\xFF\xFE"}) {
    if (rest.substr(0, bom.size()) == bom) rest.remove_prefix(bom.size());
  }
  for (char c : rest) {
    if (c == '\0') continue;
    if (c == '\n' || c == '\r') {
      if (matched == sizeof kName - 1) return true;
      matched = 0;
      line_start = true;
      continue;
    }
    if (c == ' ' || c == '\t') {
      // Blanks are skipped before and after the name; inside it they fall through and spoil the
      // match.
      if (line_start || matched == sizeof kName - 1) continue;
    }
    line_start = false;
    char lower = vxsafe::common::AsciiLower(c);
    if (matched < sizeof kName - 1 && lower == kName[matched]) {
      ++matched;
    } else {
      matched = sizeof kName;  // not this line
    }
  }
  // Covers a last line without a line end.
  return matched == sizeof kName - 1;
}

}  // namespace

std::string RuleFileProblem(const std::string& path) {
  const vxsafe::host::RuleFileLook look = vxsafe::host::LookAtRuleFile(path, kLookAt);
  switch (look.cause) {
    case vxsafe::host::RuleFileCause::kCannotOpen:
      return std::string("cannot be opened: ") + std::strerror(look.error);
    case vxsafe::host::RuleFileCause::kCannotRead:
      return std::string("cannot be read: ") + std::strerror(look.error);
    case vxsafe::host::RuleFileCause::kDirectory:
      return "is a directory";
    case vxsafe::host::RuleFileCause::kEmpty:
      return "is empty";
    case vxsafe::host::RuleFileCause::kUtf16Be:
      return "is UTF-16BE text, which the engine does not read";
    case vxsafe::host::RuleFileCause::kNone:
      break;
  }
  return HasConfigurationsSection(look.text) ? std::string() : "has no [Configurations] section";
}

std::string RuleFileWatch::Poll() {
  std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
  // Another thread is polling; this one goes on without waiting and leaves the report to it.
  if (!lock.owns_lock()) return {};
  struct stat st {};
  int err = stat(path_.c_str(), &st) == 0 ? 0 : errno;
  if (polled_ && err == stat_errno_ && (err != 0 || SameFile(st, seen_))) return {};
  bool first = !polled_;
  polled_ = true;
  stat_errno_ = err;
  // This stat was taken before the read below, so if the file changes in between, the next call
  // still compares with the older state.
  seen_ = st;
  std::string problem = RuleFileProblem(path_);
  // An edit that leaves the same problem, or still none, is not news.
  if (problem == problem_ && !first) return {};
  // Must be read before problem_ is overwritten, or a recovery could not be told from a file that
  // was usable all along.
  bool was_broken = !problem_.empty();
  problem_ = problem;
  if (!problem.empty()) {
    return "rule file " + path_ + " " + problem + ": no site is filtered, requests pass unchanged";
  }
  if (was_broken) return "rule file " + path_ + " is usable again";
  return {};
}

}  // namespace vxsafe::icap
