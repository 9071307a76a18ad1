// The scan's result object in the host's output record: built at the end of every scan that
// got past its argument checks, freed when the host hands the record back.

#ifndef VXSAFE_REQUEST_SCAN_OUTPUT_H_
#define VXSAFE_REQUEST_SCAN_OUTPUT_H_

#include <cstdint>
#include <string>

#include "VxsafeFlt.h"

// Allocates the result object (without throwing), sets Changed and, when changed is 1, Request
// (text is moved from); stores Size 40 and then Result. -7 (record untouched) when the
// allocation fails, else 0.
[[nodiscard]] int32_t BuildOutput(VxpeScanOutput* output, uint8_t changed, std::string&& text);

// Frees the result object: -3 for a null record, a Size other than 40 or a null Result (nothing
// freed); else 0, with Result set to null so that a second free is refused.
[[nodiscard]] int32_t FreeOutput(void* context, VxpeScanOutput* output);

#endif  // VXSAFE_REQUEST_SCAN_OUTPUT_H_
