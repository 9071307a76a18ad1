// Shared pieces of the fuzz targets: how a target gets an engine of its own that reads
// SsRule.ini from a private directory, and a trace sink that reads every message byte.
//
// The targets link the engine internals (vxsafe_core) and the exports directly, so that
// libFuzzer sees the coverage of every component. The engine finds its rule file beside the
// module that vxsafe::engine::SetLibraryModule names; a target points it at a private copy of a
// tiny anchor library inside a fresh temporary directory, so several fuzzing processes never share
// a rule file. Not thread-safe: a fuzz target runs one input at a time.

#ifndef VXSAFE_FUZZ_FUZZ_SUPPORT_H_
#define VXSAFE_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vxsafe::fuzz {

// Stops the process with a message naming the property that an input broke. libFuzzer reports
// the abort as a crash and keeps the input.
[[noreturn]] void Fail(const char* property, std::string_view detail = {});

// A temporary directory holding a copy of the anchor library; removed at process exit.
class RuleDir {
 public:
  // Creates the directory and loads the copy; aborts when it can't (the target would test
  // nothing).
  RuleDir();
  RuleDir(const RuleDir&) = delete;
  RuleDir& operator=(const RuleDir&) = delete;

  // An address inside the copied anchor: what vxsafe::engine::SetLibraryModule is given.
  void* module() const { return module_; }
  const std::string& path() const { return path_; }
  std::string rule_file() const { return path_ + "/SsRule.ini"; }

  // Replaces SsRule.ini (a new file renamed into place) or removes it.
  void WriteRules(std::string_view bytes) const;
  void RemoveRules() const;

 private:
  std::string path_;
  void* module_ = nullptr;
};

// The bytes of a file; aborts when it can't be read.
std::string ReadFileOrDie(const std::string& path);

// Turns the engine's trace provider on (every set, every level, every flag) with a sink that
// reads every byte of every argument, so that a wrong argument length shows as an over-read;
// or off. Every argument that isn't a 4-byte integer must end in the NUL of its text.
void SetTracing(bool on);

}  // namespace vxsafe::fuzz

#endif  // VXSAFE_FUZZ_FUZZ_SUPPORT_H_
