// VxsafeFlt: the safe-search filter engine, as a host sees it.
//
// A web-filtering host loads the library (VxsafeFlt.dll on Windows, libVxsafeFlt.so on Linux),
// calls VxpeInit once with its callback record, creates contexts, hands every outgoing HTTP
// request to VxpeScan, returns each filled output record through VxpeFreeOutput, frees its
// contexts and calls VxpeExit last. The engine reads SsRule.ini beside the library on every
// scan and rewrites requests to search sites so that they ask for safe search.
//
// Ownership: the host owns every record it passes. The engine keeps only the address of the
// callback record (it must stay valid until the last VxpeScan / VxpeFreeContext has returned).
// Contexts and result objects are allocated by the engine and freed only by it.
//
// Thread safety: after VxpeInit has returned, every export may be called from any number of
// threads at once. The notification function may be entered from several threads at once.
//
// VxpeScanResult holds a std::string that the host reads directly, so host and library must be
// built against the same C++ standard library. This header is C++ only.

#ifndef VXSAFEFLT_H_
#define VXSAFEFLT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)
#if defined(VXPE_BUILDING_LIBRARY)
#define VXPE_API __declspec(dllexport)
#else
#define VXPE_API
#endif
#else
#define VXPE_API __attribute__((visibility("default")))
#endif

// Result codes that reach the host.
enum : int32_t {
  VXPE_OK = 0,
  VXPE_E_INVALIDARG = -3,  // a null or unknown handle, a missing record, a damaged output record
  VXPE_E_NOMEMORY = -7,    // the scan's result object could not be allocated
};

// The only event code of the notification function.
enum : int32_t { VXPE_EVENT_FAILURE = 1024 };

// Marker that VxpeScan stores in VxpeScanOutput::Size and VxpeFreeOutput requires.
enum : uint64_t { VXPE_SCAN_OUTPUT_SIZE = 40 };

// The host's notification function: (context id or 0, event code 1024, negative result code).
// Called only on failures, on the thread of the failing call, before that call returns.
typedef void (*VxpeNotifyFn)(int32_t context_id, int32_t event_code, int32_t result_code);

// Supplied to VxpeInit; the engine reads only Notify, each time it notifies.
struct VxpeHostCallbacks {
  VxpeNotifyFn Notify;
};

// Passed to VxpeCreateContext, read only during that call.
struct VxpeContextParams {
  int32_t ContextId;  // chosen by the host; passed back in notifications about this context
  int32_t Refresh;    // non-zero: run the configuration refresh step first
};

// Passed to VxpeScan, read only during that call. The request needs no terminating NUL.
struct VxpeScanInput {
  uint64_t Reserved0;  // not read by the engine
  uint32_t Length;     // number of request bytes at Data
  uint32_t Reserved1;  // not read by the engine
  const char* Data;    // the raw HTTP request; never written
};

// Filled by a successful VxpeScan (Size first, then Result); handed back to VxpeFreeOutput.
struct VxpeScanResult;
struct VxpeScanOutput {
  uint64_t Size;           // 40 in a filled record
  VxpeScanResult* Result;  // the engine's result object for this scan
};

// The result object: allocated by the engine, read by the host, freed by VxpeFreeOutput.
struct VxpeScanResult {
  std::string Request;  // the whole rewritten request when Changed is 1, otherwise empty
  uint8_t Changed;      // 1: send Request instead of the original; 0: send the original
};

// The context handle: an opaque address, valid from VxpeCreateContext to VxpeFreeContext.
typedef void* VxpeContextHandle;

#if defined(_WIN64) || defined(__x86_64__) || defined(__aarch64__)
static_assert(sizeof(void*) == 8, "the records are laid out for a 64-bit platform");
static_assert(sizeof(VxpeHostCallbacks) == 8 && offsetof(VxpeHostCallbacks, Notify) == 0);
static_assert(sizeof(VxpeContextParams) == 8 && offsetof(VxpeContextParams, ContextId) == 0 &&
              offsetof(VxpeContextParams, Refresh) == 4);
static_assert(sizeof(VxpeScanInput) == 24 && offsetof(VxpeScanInput, Length) == 8 &&
              offsetof(VxpeScanInput, Data) == 16);
static_assert(sizeof(VxpeScanOutput) == 16 && offsetof(VxpeScanOutput, Size) == 0 &&
              offsetof(VxpeScanOutput, Result) == 8);
static_assert(sizeof(VxpeScanResult) == 40 && offsetof(VxpeScanResult, Request) == 0 &&
              offsetof(VxpeScanResult, Changed) == 32);
#endif

extern "C" {

// Registers the callback record (its address is kept). -3 for a null record, else 0.
// May be called again: later notifications go through the newer record.
VXPE_API int32_t VxpeInit(const VxpeHostCallbacks* callbacks) noexcept;

// Waits, looking every 50 ms, until every context has been freed; then 0.
VXPE_API int32_t VxpeExit() noexcept;

// A new context carrying params->ContextId; null when it cannot be allocated or params is null.
VXPE_API VxpeContextHandle VxpeCreateContext(const VxpeContextParams* params) noexcept;

// Unregisters and destroys a context. A null or unknown handle is notified as (0, 1024, -3).
VXPE_API void VxpeFreeContext(VxpeContextHandle context) noexcept;

// Scans one request. 0: output filled (Size 40, Result set). -3: bad arguments, notified as
// (0, 1024, -3), output untouched. -7: no memory for the result, notified as (ContextId, 1024,
// -7), output untouched. Every other problem gives 0 and an unchanged result.
VXPE_API int32_t VxpeScan(VxpeContextHandle context, const VxpeScanInput* input,
                          VxpeScanOutput* output) noexcept;

// Frees the result object of a filled output record and clears Result. -3 (nothing freed) for a
// null record, a Size other than 40 or a null Result. The context argument is not used.
VXPE_API int32_t VxpeFreeOutput(VxpeContextHandle context, VxpeScanOutput* output) noexcept;

// Does nothing; 0.
VXPE_API int32_t VxpeAction(void* unused) noexcept;

}  // extern "C"

// Types of the exports, for hosts that look them up at run time (dlsym / GetProcAddress).
typedef int32_t (*VxpeInitFn)(const VxpeHostCallbacks*);
typedef int32_t (*VxpeExitFn)();
typedef VxpeContextHandle (*VxpeCreateContextFn)(const VxpeContextParams*);
typedef void (*VxpeFreeContextFn)(VxpeContextHandle);
typedef int32_t (*VxpeScanFn)(VxpeContextHandle, const VxpeScanInput*, VxpeScanOutput*);
typedef int32_t (*VxpeFreeOutputFn)(VxpeContextHandle, VxpeScanOutput*);
typedef int32_t (*VxpeActionFn)(void*);

#endif  // VXSAFEFLT_H_
