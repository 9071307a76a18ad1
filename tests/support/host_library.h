// Test support: load the built engine library as a host does (through the shared loader), from a
// private copy in a temporary directory so that each test has its own engine and its own SsRule.ini
// beside it.

#ifndef VXSAFE_TESTS_SUPPORT_HOST_LIBRARY_H_
#define VXSAFE_TESTS_SUPPORT_HOST_LIBRARY_H_

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VxsafeFlt.h"
#include "host/engine_loader.h"

namespace vxsafe::test {

// A fresh, empty directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file in this directory (through a temporary file and a rename).
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// The engine library file that the build produced.
std::string BuiltLibraryPath();

// The seven exports (Init, Scan, ...) come from the loader the tool uses.
class HostLibrary : public vxsafe::host::EngineModule {
 public:
  // Copies the built library into a new temporary directory, writes rules as SsRule.ini there
  // (no rule file when rules is null) and loads the copy. Fails the test on error (returns
  // null).
  static std::unique_ptr<HostLibrary> Load(const char* rules = nullptr);
  ~HostLibrary();

  const TempDir& dir() const { return dir_; }
  std::string library_path() const;
  // Replaces SsRule.ini beside the loaded library (renamed into place).
  void WriteRules(const std::string& content) const { dir_.Write("SsRule.ini", content); }
  void RemoveRules() const;

  // Scans request on context and returns the result: "" with *changed false when unchanged.
  // Frees the output. Returns the scan's code through *code when given.
  std::string ScanText(VxpeContextHandle context, const std::string& request, bool* changed,
                       int32_t* code = nullptr) const;

 private:
  HostLibrary() = default;
  TempDir dir_;
};

// Records the notifications of the engine (thread-safe).
struct Notification {
  int32_t context_id;
  int32_t event_code;
  int32_t result_code;
  bool operator==(const Notification&) const = default;
};
const VxpeHostCallbacks* RecordingCallbacks();   // Notify appends to the record
const VxpeHostCallbacks* RecordingCallbacks2();  // a second record, appending to the same list
                                                 // with event_code + 1 000 000 (to tell them apart)
std::vector<Notification> TakeNotifications();   // and clears the list

}  // namespace vxsafe::test

#endif  // VXSAFE_TESTS_SUPPORT_HOST_LIBRARY_H_
