// Loading the engine as a host does: the library file is opened at run time (dlopen on POSIX,
// LoadLibrary on Windows) and its seven exports are looked up by name. Shared by the tool, the
// ICAP service and the tests; nothing of the engine is linked in, only the public header is used.

#ifndef VXSAFE_HOST_ENGINE_LOADER_H_
#define VXSAFE_HOST_ENGINE_LOADER_H_

#include <string>

#include "VxsafeFlt.h"

namespace vxsafe::host {

class EngineModule {
 public:
  EngineModule() = default;
  ~EngineModule() { Unload(); }
  EngineModule(const EngineModule&) = delete;
  EngineModule& operator=(const EngineModule&) = delete;

  // Opens the library file and looks up every export. False, with *error naming the file and
  // what failed (the loader's own message, or every missing export), and nothing left loaded.
  [[nodiscard]] bool Load(const std::string& path, std::string* error);
  // Unloads the library (its process-detach runs). The export pointers become null.
  void Unload();

  VxpeInitFn Init = nullptr;
  VxpeExitFn Exit = nullptr;
  VxpeCreateContextFn CreateContext = nullptr;
  VxpeFreeContextFn FreeContext = nullptr;
  VxpeScanFn Scan = nullptr;
  VxpeFreeOutputFn FreeOutput = nullptr;
  VxpeActionFn Action = nullptr;

 private:
  void* handle_ = nullptr;
};

// The file name hosts load: "libVxsafeFlt.so" or "VxsafeFlt.dll".
const char* LibraryFileName();

// The full path of the running program, or empty when it can't be found.
std::string ToolPath();

// The library that belongs to this program: beside it (a build tree, or an installed
// Windows bin directory), else in the library directory of the installation it lies in.
// When neither file exists, the first of the two paths (the error then names it).
std::string DefaultLibraryPath();

// The directory part of a path, without its trailing separator ("" for a bare name).
std::string DirectoryOf(const std::string& path);

// Joins a directory and a name with the platform's separator.
std::string JoinPath(const std::string& directory, const std::string& name);

}  // namespace vxsafe::host

#endif  // VXSAFE_HOST_ENGINE_LOADER_H_
