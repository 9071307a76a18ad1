/*
 * Finds the module handle for an address, by lookup on Windows and by returning the address
 * elsewhere.
 */
#include "test_module_handle.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vxsafe::test {

vxsafe::platform::ModuleHandle ModuleHandleOf(const void* address) {
#if defined(_WIN32)
  HMODULE module = nullptr;
  // The reference count stays unchanged, so callers have nothing to release.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module)) {
    return nullptr;
  }
  return reinterpret_cast<vxsafe::platform::ModuleHandle>(module);
#else
  return const_cast<void*>(address);
#endif
}

}  // namespace vxsafe::test
