/*
 * Opens a shared library at run time, looks up its entry points by name into function pointers,
 * and works out where that library lies relative to the running program. Load first drops what was
 * loaded before; it then fills all the pointers or, on failure, leaves them null. The pointers may
 * be called only until Unload, which the destructor also runs. DefaultLibraryPath builds on
 * ToolPath, DirectoryOf and JoinPath to give a path fit for Load.
 */
#include "host/engine_loader.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifndef VXHOST_LIBDIR_FROM_BINDIR
#define VXHOST_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace vxsafe::host {

namespace {

#if defined(_WIN32)
std::string WindowsErrorText(DWORD code) {
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer, hence the
  // cast; the system allocates the text and LocalFree below releases it.
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = "error " + std::to_string(code);
  if (n > 0 && text != nullptr) {
    std::string msg(text, n);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) {
      msg.pop_back();
    }
    out += " (" + msg + ")";
  }
  if (text != nullptr) LocalFree(text);
  return out;
}
#endif

}  // namespace

bool EngineModule::Load(const std::string& path, std::string* error) {
  Unload();
#if defined(_WIN32)
  HMODULE h = LoadLibraryA(path.c_str());
  if (h == nullptr) {
    *error = "cannot load the library " + path + ": " + WindowsErrorText(GetLastError());
    return false;
  }
  auto sym = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(h, name)); };
#else
  // RTLD_NOW makes an unresolved function fail here instead of at its first call.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = dlerror();
    *error = "cannot load the library " + path + ": " + (why != nullptr ? why : "unknown error");
    return false;
  }
  auto sym = [&](const char* name) { return dlsym(h, name); };
#endif
  // Stored before the lookups so that Unload can close the library when an export is missing.
  handle_ = h;
  std::string missing;
  auto find = [&](const char* name) {
    void* p = sym(name);
    // The search goes on after a miss: without VxpeScan and VxpeAction, missing ends as "VxpeScan,
    // VxpeAction".
    if (p == nullptr) missing += missing.empty() ? name : std::string(", ") + name;
    return p;
  };
  Init = reinterpret_cast<VxpeInitFn>(find("VxpeInit"));
  Exit = reinterpret_cast<VxpeExitFn>(find("VxpeExit"));
  CreateContext = reinterpret_cast<VxpeCreateContextFn>(find("VxpeCreateContext"));
  FreeContext = reinterpret_cast<VxpeFreeContextFn>(find("VxpeFreeContext"));
  Scan = reinterpret_cast<VxpeScanFn>(find("VxpeScan"));
  FreeOutput = reinterpret_cast<VxpeFreeOutputFn>(find("VxpeFreeOutput"));
  Action = reinterpret_cast<VxpeActionFn>(find("VxpeAction"));
  if (!missing.empty()) {
    *error = "the library " + path + " lacks the export(s) " + missing;
    Unload();
    return false;
  }
  return true;
}

void EngineModule::Unload() {
  if (handle_ != nullptr) {
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
  }
  Init = nullptr;
  Exit = nullptr;
  CreateContext = nullptr;
  FreeContext = nullptr;
  Scan = nullptr;
  FreeOutput = nullptr;
  Action = nullptr;
}

const char* LibraryFileName() {
#if defined(_WIN32)
  return "VxsafeFlt.dll";
#else
  return "libVxsafeFlt.so";
#endif
}

std::string ToolPath() {
#if defined(_WIN32)
  char buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // For a path that does not fit, the call returns the buffer size, so n >= sizeof buf means a cut
  // path.
  if (n == 0 || n >= sizeof buf) return {};
  return std::string(buf, n);
#else
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p.string();
#endif
}

std::string DirectoryOf(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return {};
  // For "/tool" the result is "/": cutting at 0 would give "", which stands for a bare name.
  if (sep == 0) return path.substr(0, 1);
  return path.substr(0, sep);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
#if defined(_WIN32)
  const char sep = '\\';
#else
  const char sep = '/';
#endif
  char last = directory.back();
  if (last == '/' || last == '\\') return directory + name;
  return directory + sep + name;
}

std::string DefaultLibraryPath() {
  std::string dir = DirectoryOf(ToolPath());
  std::string beside = JoinPath(dir, LibraryFileName());
  std::error_code ec;
  if (std::filesystem::exists(beside, ec)) return beside;
  // For a program in /opt/x/bin and the default macro the directory is /opt/x/bin/../lib,
  // normalized as text to /opt/x/lib.
  std::filesystem::path installed =
      std::filesystem::path(dir) / VXHOST_LIBDIR_FROM_BINDIR / LibraryFileName();
  installed = installed.lexically_normal();
  if (std::filesystem::exists(installed, ec)) return installed.string();
  return beside;
}

}  // namespace vxsafe::host
