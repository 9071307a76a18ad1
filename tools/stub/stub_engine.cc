// Stand-ins for the engine library that exercise vxsafe-scan's error paths:
//   VXSTUB_LACK_FREE_OUTPUT  exports six of the seven functions (VxpeFreeOutput is missing);
//   VXSTUB_FAILING_SCAN      exports all seven; every scan notifies (0, 1024, -3) and fails;
//   VXSTUB_NO_SITES          exports all seven; every scan leaves the request unchanged, as a
//                            library that reads no site from its rule file.

#include <atomic>
#include <new>

#include "VxsafeFlt.h"

namespace {
std::atomic<const VxpeHostCallbacks*> g_callbacks{nullptr};
int g_context = 0;
}  // namespace

extern "C" {

VXPE_API int32_t VxpeInit(const VxpeHostCallbacks* callbacks) noexcept {
  if (callbacks == nullptr) return VXPE_E_INVALIDARG;
  g_callbacks.store(callbacks);
  return VXPE_OK;
}

VXPE_API int32_t VxpeExit() noexcept { return VXPE_OK; }

VXPE_API VxpeContextHandle VxpeCreateContext(const VxpeContextParams*) noexcept {
  return &g_context;
}

VXPE_API void VxpeFreeContext(VxpeContextHandle) noexcept {}

#if defined(VXSTUB_NO_SITES)
VXPE_API int32_t VxpeScan(VxpeContextHandle, const VxpeScanInput* input,
                          VxpeScanOutput* output) noexcept {
  if (input == nullptr || output == nullptr) return VXPE_E_INVALIDARG;
  output->Result = new (std::nothrow) VxpeScanResult{};
  if (output->Result == nullptr) return VXPE_E_NOMEMORY;
  output->Size = VXPE_SCAN_OUTPUT_SIZE;
  return VXPE_OK;
}

VXPE_API int32_t VxpeFreeOutput(VxpeContextHandle, VxpeScanOutput* output) noexcept {
  if (output == nullptr || output->Size != VXPE_SCAN_OUTPUT_SIZE || output->Result == nullptr) {
    return VXPE_E_INVALIDARG;
  }
  delete output->Result;
  output->Result = nullptr;
  return VXPE_OK;
}
#else
VXPE_API int32_t VxpeScan(VxpeContextHandle, const VxpeScanInput*, VxpeScanOutput*) noexcept {
  const VxpeHostCallbacks* cb = g_callbacks.load();
  if (cb != nullptr && cb->Notify != nullptr) cb->Notify(0, VXPE_EVENT_FAILURE, VXPE_E_INVALIDARG);
  return VXPE_E_INVALIDARG;
}

#if !defined(VXSTUB_LACK_FREE_OUTPUT)
VXPE_API int32_t VxpeFreeOutput(VxpeContextHandle, VxpeScanOutput*) noexcept {
  return VXPE_E_INVALIDARG;
}
#endif
#endif

VXPE_API int32_t VxpeAction(void*) noexcept { return VXPE_OK; }

}  // extern "C"
