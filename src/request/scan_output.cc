#include "request/scan_output.h"

#include <new>
#include <utility>

#include "trace/trace_points.h"

int32_t BuildOutput(VxpeScanOutput* output, uint8_t changed, std::string&& text) {
  VxpeScanResult* result = new (std::nothrow) VxpeScanResult();
  if (result == nullptr) {
    VXTRACE(kEngineOutputNoMemory);
    return VXPE_E_NOMEMORY;
  }
  result->Changed = changed;
  // Moving takes the text's buffer: no allocation can fail past this point.
  if (changed == 1) result->Request = std::move(text);
  output->Size = VXPE_SCAN_OUTPUT_SIZE;
  output->Result = result;
  return VXPE_OK;
}

int32_t FreeOutput(void* /*context*/, VxpeScanOutput* output) {
  if (output == nullptr) {
    VXTRACE(kEngineFreeOutputNull);
    return VXPE_E_INVALIDARG;
  }
  if (output->Size != VXPE_SCAN_OUTPUT_SIZE) {
    VXTRACE(kEngineFreeOutputBadSize);
    return VXPE_E_INVALIDARG;
  }
  if (output->Result == nullptr) {
    VXTRACE(kEngineFreeOutputNoResult);
    return VXPE_E_INVALIDARG;
  }
  delete output->Result;
  // A second free of the same record is then refused instead of freeing twice.
  output->Result = nullptr;
  return VXPE_OK;
}
