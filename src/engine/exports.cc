// The seven exports: each traces its entry and its return and forwards to the engine object.
//
// How the engine fails. A scan starts here (VxpeScan, then ProcessRequest). Inside the engine
// there is one failure that is no answer: memory running out, which is std::bad_alloc and
// travels up uncaught. Everything the input decides (a request that isn't parsed, a URL that
// no rule converts, a malformed rule line) is an answer, returned as a value. std::bad_alloc
// ends at the scan boundary (ProcessRequest: the request goes out unchanged, result 0) or at
// an export below (its documented code); only functions whose contract asks for a value on
// running out of memory convert it themselves (BuildOutput and CreateContext allocate without
// throwing, Url's Parse and ToString and UrlWildCardMatch::Compile answer false, the rule
// loader answers its failure code, the support library's INI helpers their error code).
// Trace points drop a message they can't build (trace_points.h). What an export catches here
// is the last line of defence: no C++ exception reaches the host.
#include "VxsafeFlt.h"
#include "engine/safe_search_filter_engine.h"
#include "trace/trace_points.h"

using vxsafe::engine::Engine;

namespace {

// Runs one engine operation for an export; whatever it throws ends here as failed.
template <typename Result, typename Operation>
[[nodiscard]] Result AtBoundary(Result failed, Operation operation) noexcept {
  try {
    return operation();
  } catch (...) {
    return failed;
  }
}

}  // namespace

extern "C" {

VXPE_API int32_t VxpeInit(const VxpeHostCallbacks* callbacks) noexcept {
  VXTRACE(kEntryInitBegin);
  const int32_t rc =
      AtBoundary<int32_t>(VXPE_E_INVALIDARG, [&] { return Engine().Init(callbacks); });
  VXTRACE(kEntryInitEnd, rc);
  return rc;
}

VXPE_API int32_t VxpeExit() noexcept {
  VXTRACE(kEntryExitBegin);
  const int32_t rc = AtBoundary<int32_t>(VXPE_OK, [] { return Engine().Exit(); });
  VXTRACE(kEntryExitEnd, rc);
  return rc;
}

VXPE_API VxpeContextHandle VxpeCreateContext(const VxpeContextParams* params) noexcept {
  VXTRACE(kEntryCreateContextBegin);
  CSafeSearchFilterContext* const context = AtBoundary<CSafeSearchFilterContext*>(
      nullptr, [&] { return Engine().CreateContext(params); });
  VXTRACE(kEntryCreateContextEnd, vxsafe::trace::HandleLow32(context));
  return context;
}

VXPE_API void VxpeFreeContext(VxpeContextHandle context) noexcept {
  VXTRACE(kEntryFreeContextBegin, vxsafe::trace::HandleLow32(context));
  // The export returns nothing: a bad handle reaches the host as the notification alone.
  (void)AtBoundary<int32_t>(VXPE_E_INVALIDARG, [&] {
    return Engine().FreeContext(static_cast<CSafeSearchFilterContext*>(context));
  });
  VXTRACE(kEntryFreeContextEnd);
}

VXPE_API int32_t VxpeScan(VxpeContextHandle context, const VxpeScanInput* input,
                          VxpeScanOutput* output) noexcept {
  VXTRACE(kEntryScanBegin);
  const int32_t rc = AtBoundary<int32_t>(VXPE_E_INVALIDARG, [&] {
    return Engine().Scan(static_cast<CSafeSearchFilterContext*>(context), input, output);
  });
  VXTRACE(kEntryScanEnd, rc);
  return rc;
}

VXPE_API int32_t VxpeFreeOutput(VxpeContextHandle context, VxpeScanOutput* output) noexcept {
  VXTRACE(kEntryFreeOutputBegin);
  const int32_t rc = AtBoundary<int32_t>(VXPE_E_INVALIDARG, [&] {
    return Engine().FreeOutput(static_cast<CSafeSearchFilterContext*>(context), output);
  });
  VXTRACE(kEntryFreeOutputEnd, rc);
  return rc;
}

VXPE_API int32_t VxpeAction(void* /*unused*/) noexcept { return VXPE_OK; }

}  // extern "C"
