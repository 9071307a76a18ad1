#include "icap/rule_file_watch.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/ascii.h"

namespace vxicap {

namespace {

// Enough of the file to find its section list; rule files are a few kilobytes.
constexpr size_t kLookAt = 1 << 20;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mode == b.st_mode && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether a line of the text is "[Configurations]" (letter case and blanks aside), after a
// UTF-8 or UTF-16LE byte order mark. UTF-16LE text is looked at with its zero bytes dropped.
bool HasConfigurationsSection(const std::string& text) {
  static const char kName[] = "[configurations]";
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
      if (line_start || matched == sizeof kName - 1) continue;
    }
    line_start = false;
    char lower = vxcommon::AsciiLower(c);
    if (matched < sizeof kName - 1 && lower == kName[matched]) {
      ++matched;
    } else {
      matched = sizeof kName;  // not this line
    }
  }
  return matched == sizeof kName - 1;
}

}  // namespace

std::string RuleFileProblem(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
  struct stat st {};
  std::string problem;
  if (fstat(fd, &st) != 0) {
    problem = std::string("cannot be read: ") + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    problem = "is a directory";
  } else {
    std::string text(kLookAt, '\0');
    size_t got = 0;
    while (got < text.size()) {
      ssize_t n = read(fd, &text[got], text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    text.resize(got);
    if (!problem.empty()) {
      // the read error says it
    } else if (got == 0) {
      problem = "is empty";
    } else if (got >= 2 && text[0] == '\xFE' && text[1] == '\xFF') {
      problem = "is UTF-16BE text, which the engine does not read";
    } else if (!HasConfigurationsSection(text)) {
      problem = "has no [Configurations] section";
    }
  }
  close(fd);
  return problem;
}

std::string RuleFileWatch::Poll() {
  std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return {};
  struct stat st {};
  int err = stat(path_.c_str(), &st) == 0 ? 0 : errno;
  if (polled_ && err == stat_errno_ && (err != 0 || SameFile(st, seen_))) return {};
  bool first = !polled_;
  polled_ = true;
  stat_errno_ = err;
  seen_ = st;
  std::string problem = RuleFileProblem(path_);
  if (problem == problem_ && !first) return {};
  bool was_broken = !problem_.empty();
  problem_ = problem;
  if (!problem.empty()) {
    return "rule file " + path_ + " " + problem + ": no site is filtered, requests pass unchanged";
  }
  if (was_broken) return "rule file " + path_ + " is usable again";
  return {};
}

}  // namespace vxicap
