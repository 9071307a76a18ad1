// The library entry of the engine on Windows: the loader's notifications, passed to the engine.

#include "engine/library_module.h"

// clang-format off
#include <windows.h>
// clang-format on

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  try {
    switch (reason) {
      case DLL_PROCESS_ATTACH:
        vxengine::OnProcessAttach(instance);
        break;
      case DLL_PROCESS_DETACH:
        vxengine::OnProcessDetach();
        break;
      case DLL_THREAD_ATTACH:
      case DLL_THREAD_DETACH:
        break;
      default:
        vxengine::OnUnknownEntryReason();
        break;
    }
  } catch (...) {
    // Nothing may escape into the loader.
  }
  return TRUE;
}
