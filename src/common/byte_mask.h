// The bytes of a 64-byte block that equal one byte, as the bits of a mask: for passes over the
// bulk of a long text (all but its last 64 bytes) that step from one such byte to the next
// with a bit scan, where every block they load lies inside the text without a check.

#ifndef VXSAFE_COMMON_BYTE_MASK_H_
#define VXSAFE_COMMON_BYTE_MASK_H_

#include <bit>
#include <cstddef>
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

// The bytes that equal Byte in the bulk of a text, front to back: the hits before limit, from
// 64-byte blocks that each start before it (the text holds at least 64 bytes from limit on).
template <char Byte>
class BulkByteHits {
 public:
  // The hits from begin on (begin before limit).
  BulkByteHits(const char* begin, const char* limit)
      : block_(begin), limit_(limit), bits_(MaskOf64<Byte>(begin)) {}

  // The next hit, or null when none is left before limit.
  [[gnu::always_inline]] const char* Next() {
    while (__builtin_expect(bits_ == 0, 0)) {
      block_ += 64;
      if (block_ >= limit_) return nullptr;
      bits_ = MaskOf64<Byte>(block_);
    }
    const char* const hit = block_ + std::countr_zero(bits_);
    if (__builtin_expect(hit >= limit_, 0)) return nullptr;
    bits_ &= bits_ - 1;
    return hit;
  }

  // Passes over the hit at p, which is the next one.
  void PassOver(const char* p) {
    if (p - block_ < 64) {
      bits_ &= bits_ - 1;
    } else {
      From(p + 1);
    }
  }

  // The hits from p on: those before it (p is not before the last hit given) are passed over.
  void From(const char* p) {
    const ptrdiff_t offset = p - block_;
    if (offset < 64) {
      bits_ &= ~uint64_t{0} << offset;
    } else if (p < limit_) {
      block_ = p;
      bits_ = MaskOf64<Byte>(p);
    } else {
      block_ = limit_;
      bits_ = 0;
    }
  }

 private:
  const char* block_;
  const char* limit_;
  uint64_t bits_;
};

}  // namespace vxsafe::common

#endif  // VXSAFE_COMMON_BYTE_MASK_H_
