/*
 * Classifies a file by a stat, an open and a bounded read, ending at the first cause that applies.
 */
#include "host/rule_file_look.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace vxsafe::host {

RuleFileLook LookAtRuleFile(const std::string& path, size_t max_bytes) {
  RuleFileLook look;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    look.cause = RuleFileCause::kCannotOpen;
    look.error = errno;
    return look;
  }
  // Checked before opening, because on Linux fopen with "rb" succeeds on a directory and only the
  // read fails.
  if (S_ISDIR(st.st_mode)) {
    look.cause = RuleFileCause::kDirectory;
    return look;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    look.cause = RuleFileCause::kCannotOpen;
    look.error = errno;
    return look;
  }
  char buf[65536];
  size_t n;
  // The size test comes first, so a max_bytes of 0 reads nothing and ends as kEmpty.
  while (look.text.size() < max_bytes &&
         (n = std::fread(buf, 1, std::min(sizeof buf, max_bytes - look.text.size()), f)) > 0) {
    look.text.append(buf, n);
  }
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may overwrite errno.
  const int err = errno;
  std::fclose(f);
  if (failed) {
    look.cause = RuleFileCause::kCannotRead;
    look.error = err;
  } else if (look.text.empty()) {
    look.cause = RuleFileCause::kEmpty;
#if !defined(_WIN32)
  } else if (look.text.size() >= 2 && look.text[0] == '\xFE' && look.text[1] == '\xFF') {
    look.cause = RuleFileCause::kUtf16Be;
#endif
  }
  return look;
}

}  // namespace vxsafe::host
