// The bytes of a 64-byte block that equal one byte, as the bits of a mask: for passes over the
// bulk of a long text (all but its last 64 bytes) that step from one such byte to the next
// with a bit scan, where every block they load lies inside the text without a check.

#ifndef VXSAFE_COMMON_BYTE_MASK_H_
#define VXSAFE_COMMON_BYTE_MASK_H_

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vxsafe::common {

// Bit i is set when block[i] is Byte (i from 0 to 63); all 64 bytes are read.
template <char Byte>
inline uint64_t MaskOf64(const char* block) {
  uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i byte = _mm_set1_epi8(Byte);
  for (int i = 0; i < 64; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    mask |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, byte)))} << i;
  }
#else
  for (int i = 0; i < 64; ++i) mask |= uint64_t{block[i] == Byte} << i;
#endif
  return mask;
}

}  // namespace vxsafe::common

#endif  // VXSAFE_COMMON_BYTE_MASK_H_
