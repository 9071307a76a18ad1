/*
 * Gives a test its own copy of the engine library and records the notifications it sends.
 * HostLibrary::Load fills a fresh TempDir and loads the copy from there; the destructor unloads it
 * before the directory is removed. Both callback tables write to one process-wide list behind a
 * mutex, which TakeNotifications empties.
 */
#include "host_library.h"

#include "test_paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <vector>

namespace vxsafe::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  // create_directory returns false when the name is already taken, and the next round tries
  // another. After 100 failures path_ stays empty, and the destructor then removes nothing.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() /
                 ("vxsafe-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary directory";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  static std::atomic<unsigned> counter{0};
  // The counter gives each write its own temporary name, so two writes of the same file don't
  // share one.
  fs::path tmp = path_ / (name + ".tmp" + std::to_string(counter++));
  {
    // The inner block closes the stream, so the content is written out before the rename puts the
    // file in place.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  std::error_code ec;
  fs::rename(tmp, path_ / name, ec);
  if (ec) ADD_FAILURE() << "rename into " << (path_ / name).string() << ": " << ec.message();
}

std::string TempDir::Read(const std::string& name) const {
  // A missing file isn't reported; it reads as an empty string.
  std::ifstream in(path_ / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string BuiltLibraryPath() { return VXSAFE_TEST_LIBRARY_PATH; }

std::unique_ptr<HostLibrary> HostLibrary::Load(const char* rules) {
  // The constructor is private, so std::make_unique can't be used here.
  std::unique_ptr<HostLibrary> lib(new HostLibrary());
  fs::path source = BuiltLibraryPath();
  fs::path copy = lib->dir_.path() / source.filename();
  std::error_code ec;
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    ADD_FAILURE() << "copy " << source.string() << ": " << ec.message();
    return nullptr;
  }
  // Written before the load, so the rules are in place when the engine starts.
  if (rules != nullptr) lib->WriteRules(rules);
  std::string error;
  // Named in full because HostLibrary::Load hides the Load of the base class.
  if (!lib->vxsafe::host::EngineModule::Load(copy.string(), &error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  return lib;
}

// Unloaded before the directory with the copy goes (Windows can't delete a loaded library).
HostLibrary::~HostLibrary() { Unload(); }

std::string HostLibrary::library_path() const {
  return (dir_.path() / fs::path(BuiltLibraryPath()).filename()).string();
}

void HostLibrary::RemoveRules() const {
  std::error_code ec;
  // The error is dropped, so removing a rule file that isn't there is fine.
  fs::remove(dir_.path() / "SsRule.ini", ec);
}

std::string HostLibrary::ScanText(VxpeContextHandle context, const std::string& request,
                                  bool* changed, int32_t* code) const {
  VxpeScanInput in{};
  in.Length = static_cast<uint32_t>(request.size());
  in.Data = request.data();
  VxpeScanOutput out{};
  int32_t rc = Scan(context, &in, &out);
  if (code != nullptr) *code = rc;
  std::string text;
  bool was_changed = false;
  if (rc == 0 && out.Result != nullptr) {
    was_changed = out.Result->Changed != 0;
    // Copied out before FreeOutput releases the result.
    text = out.Result->Request;
    FreeOutput(context, &out);
  }
  if (changed != nullptr) *changed = was_changed;
  return text;
}

namespace {

std::mutex g_mu;
std::vector<Notification> g_notes;

void Record1(int32_t id, int32_t event, int32_t code) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_notes.push_back({id, event, code});
}
void Record2(int32_t id, int32_t event, int32_t code) {
  std::lock_guard<std::mutex> lock(g_mu);
  // The offset marks the second table: event 3 is stored as 1000003.
  g_notes.push_back({id, event + 1000000, code});
}

const VxpeHostCallbacks kCallbacks1{&Record1};
const VxpeHostCallbacks kCallbacks2{&Record2};

}  // namespace

const VxpeHostCallbacks* RecordingCallbacks() { return &kCallbacks1; }
const VxpeHostCallbacks* RecordingCallbacks2() { return &kCallbacks2; }

std::vector<Notification> TakeNotifications() {
  std::lock_guard<std::mutex> lock(g_mu);
  std::vector<Notification> out;
  // Swapping under the lock returns and clears the list in one step, so a notification arriving
  // meanwhile lands in the next take.
  out.swap(g_notes);
  return out;
}

}  // namespace vxsafe::test
