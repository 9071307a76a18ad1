// A host that links nothing of the engine: it opens the library file it is given with dlopen,
// scans one search request, and prints the file every library of the engine was loaded from,
// so that a test can see where the library found its companion libvxplatform.so.
//
//   relocated_host LIBRARY   exit 0 when the library loaded and rewrote the request

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "VxsafeFlt.h"

namespace {

void Notify(int32_t, int32_t, int32_t) {}
const VxpeHostCallbacks kCallbacks{&Notify};

int PrintEngineLibrary(dl_phdr_info* info, size_t, void*) {
  const char* name = info->dlpi_name;
  if (name != nullptr &&
      (std::strstr(name, "libvxplatform") || std::strstr(name, "libVxsafeFlt"))) {
    std::printf("loaded: %s\n", name);
  }
  return 0;
}

template <typename Fn>
Fn Export(void* library, const char* name) {
  return reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::printf("dlopen failed: %s\n", dlerror());
    return 1;
  }
  dl_iterate_phdr(&PrintEngineLibrary, nullptr);
  auto init = Export<VxpeInitFn>(library, "VxpeInit");
  auto create = Export<VxpeCreateContextFn>(library, "VxpeCreateContext");
  auto scan = Export<VxpeScanFn>(library, "VxpeScan");
  auto free_output = Export<VxpeFreeOutputFn>(library, "VxpeFreeOutput");
  auto free_context = Export<VxpeFreeContextFn>(library, "VxpeFreeContext");
  auto exit_engine = Export<VxpeExitFn>(library, "VxpeExit");
  if (!init || !create || !scan || !free_output || !free_context || !exit_engine) return 3;
  if (init(&kCallbacks) != VXPE_OK) return 4;
  VxpeContextParams params{1, 0};
  VxpeContextHandle context = create(&params);
  if (context == nullptr) return 5;
  const char request[] = "GET /search?q=frogs HTTP/1.1\r\nHost: www.google.com\r\n\r\n";
  VxpeScanInput in{};
  in.Length = sizeof request - 1;
  in.Data = request;
  VxpeScanOutput out{};
  if (scan(context, &in, &out) != VXPE_OK || out.Result == nullptr) return 6;
  const bool changed = out.Result->Changed != 0;
  std::string first = out.Result->Request.substr(0, out.Result->Request.find("\r\n"));
  free_output(context, &out);
  free_context(context);
  exit_engine();
  std::printf("%s: %s\n", changed ? "rewritten" : "unchanged", first.c_str());
  return changed ? 0 : 7;
}
