// Finds the bytes of a range that equal one of a few bytes, front to back, for passes that
// stop at many of them a few bytes apart (the items of a long cookie, the segments of a path).
// Each block of 16 bytes is compared once and its hits kept as a bit mask, so that stepping
// from one hit to the next costs a few instructions: a search for each (FindFirstOf) would put
// its whole latency between one short piece and the next.

#ifndef VXSAFE_COMMON_BYTE_FINDER_H_
#define VXSAFE_COMMON_BYTE_FINDER_H_

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vxcommon {

template <char... Bytes>
class ByteFinder {
 public:
  // Searches [begin, end).
  ByteFinder(const char* begin, const char* end) : block_(begin), end_(end), mask_(MaskAt(begin)) {}

  // The first hit at or after p, or end when there is none. p is never before the p of the
  // call before, nor before begin (the bytes from there to the hit are known to be no hits).
  const char* Find(const char* p) {
    const ptrdiff_t offset = p - block_;
    if (offset >= kBlock) {
      block_ = p;
      mask_ = MaskAt(p);
    } else if (offset > 0) {
      mask_ &= ~uint32_t{0} << offset;
    }
    while (mask_ == 0) {
      block_ += kBlock;
      if (block_ >= end_) {
        block_ = end_;
        return end_;
      }
      mask_ = MaskAt(block_);
    }
    return block_ + __builtin_ctz(mask_);
  }

 private:
  static constexpr ptrdiff_t kBlock = 16;

  uint32_t MaskAt(const char* block) const {
#if defined(__SSE2__)
    if (end_ - block >= kBlock) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
      __m128i hits = _mm_setzero_si128();
      ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Bytes)))), ...);
      return static_cast<uint32_t>(_mm_movemask_epi8(hits));
    }
#endif
    uint32_t mask = 0;
    const ptrdiff_t n = end_ - block < kBlock ? end_ - block : kBlock;
    for (ptrdiff_t i = 0; i < n; ++i) {
      mask |= static_cast<uint32_t>(((block[i] == Bytes) || ...)) << i;
    }
    return mask;
  }

  const char* block_;
  const char* end_;
  uint32_t mask_;
};

}  // namespace vxcommon

#endif  // VXSAFE_COMMON_BYTE_FINDER_H_
