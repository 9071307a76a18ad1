// The library entry of the engine on Windows: the loader's notifications, passed to the engine.

#include "engine/library_module.h"

// clang-format off
#include <windows.h>
// clang-format on

// Reports success to the loader in every case. The engine's entry functions throw nothing, so
// nothing escapes into the loader.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) noexcept {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      vxsafe::engine::OnProcessAttach(instance);
      break;
    case DLL_PROCESS_DETACH:
      vxsafe::engine::OnProcessDetach();
      break;
    case DLL_THREAD_ATTACH:
    case DLL_THREAD_DETACH:
      break;
    default:
      vxsafe::engine::OnUnknownEntryReason();
      break;
  }
  return TRUE;
}
