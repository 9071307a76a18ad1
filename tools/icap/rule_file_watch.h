// Tells the administrator why requests pass unchanged when the engine's rule file is missing or
// broken. The engine re-reads the file beside itself on every scan and, when the file gives no
// sites, simply changes nothing; a host sees only "unchanged". The watch looks at the file as a
// host can (stat, and the first bytes of its text) and reports each change of its state once:
// the first problem, a different problem, the file usable again.
//
// Thread-safe: Poll may be called from every worker thread at once; a call that finds another
// one looking returns at once.

#ifndef VXSAFE_TOOLS_ICAP_RULE_FILE_WATCH_H_
#define VXSAFE_TOOLS_ICAP_RULE_FILE_WATCH_H_

#include <sys/stat.h>
#include <mutex>
#include <string>

namespace vxsafe::icap {

// Why the file at `path` gives no sites, as far as that can be told without parsing it: it
// cannot be read (with the system's reason), is a directory, is empty, is UTF-16BE text, or
// has no [Configurations] section. Empty when the file looks usable.
std::string RuleFileProblem(const std::string& path);

class RuleFileWatch {
 public:
  explicit RuleFileWatch(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // Looks at the file (a stat; the text only when the file changed). Returns a sentence for
  // the log when the state differs from the one last reported, else empty. The first call
  // reports a problem but not a usable file.
  std::string Poll();

 private:
  std::string path_;
  std::mutex mu_;
  bool polled_ = false;
  int stat_errno_ = 0;
  struct stat seen_ {};
  std::string problem_;
};

}  // namespace vxsafe::icap

#endif  // VXSAFE_TOOLS_ICAP_RULE_FILE_WATCH_H_
