// The seven exports: each traces its entry and its return, forwards to the engine object and
// catches everything, so that no C++ exception reaches the host. The engine operations throw
// nothing in practice; the catch clauses are the last line of defence.
#include "VxsafeFlt.h"
#include "engine/safe_search_filter_engine.h"
#include "trace/trace_points.h"

extern "C" {

VXPE_API int32_t VxpeInit(const VxpeHostCallbacks* callbacks) noexcept {
  VXTRACE(kEntryInitBegin);
  int32_t rc = VXPE_E_INVALIDARG;
  try {
    rc = Engine().Init(callbacks);
  } catch (...) {
    rc = VXPE_E_INVALIDARG;
  }
  VXTRACE(kEntryInitEnd, rc);
  return rc;
}

VXPE_API int32_t VxpeExit() noexcept {
  VXTRACE(kEntryExitBegin);
  int32_t rc = VXPE_OK;
  try {
    rc = Engine().Exit();
  } catch (...) {
    rc = VXPE_OK;
  }
  VXTRACE(kEntryExitEnd, rc);
  return rc;
}

VXPE_API VxpeContextHandle VxpeCreateContext(const VxpeContextParams* params) noexcept {
  VXTRACE(kEntryCreateContextBegin);
  CSafeSearchFilterContext* context = nullptr;
  try {
    context = Engine().CreateContext(params);
  } catch (...) {
    context = nullptr;
  }
  VXTRACE(kEntryCreateContextEnd, vxtrace::HandleLow32(context));
  return context;
}

VXPE_API void VxpeFreeContext(VxpeContextHandle context) noexcept {
  VXTRACE(kEntryFreeContextBegin, vxtrace::HandleLow32(context));
  try {
    Engine().FreeContext(static_cast<CSafeSearchFilterContext*>(context));
  } catch (...) {
  }
  VXTRACE(kEntryFreeContextEnd);
}

VXPE_API int32_t VxpeScan(VxpeContextHandle context, const VxpeScanInput* input,
                          VxpeScanOutput* output) noexcept {
  VXTRACE(kEntryScanBegin);
  int32_t rc = VXPE_E_INVALIDARG;
  try {
    rc = Engine().Scan(static_cast<CSafeSearchFilterContext*>(context), input, output);
  } catch (...) {
    rc = VXPE_E_INVALIDARG;
  }
  VXTRACE(kEntryScanEnd, rc);
  return rc;
}

VXPE_API int32_t VxpeFreeOutput(VxpeContextHandle context, VxpeScanOutput* output) noexcept {
  VXTRACE(kEntryFreeOutputBegin);
  int32_t rc = VXPE_E_INVALIDARG;
  try {
    rc = Engine().FreeOutput(static_cast<CSafeSearchFilterContext*>(context), output);
  } catch (...) {
    rc = VXPE_E_INVALIDARG;
  }
  VXTRACE(kEntryFreeOutputEnd, rc);
  return rc;
}

VXPE_API int32_t VxpeAction(void* /*unused*/) noexcept { return VXPE_OK; }

}  // extern "C"
