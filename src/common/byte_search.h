// Searches of a byte range for the first of a few bytes, 16 bytes at a time where the
// processor has SSE2 (every x86-64 does), one byte at a time elsewhere. For the scan's passes
// over a request: one call finds the next line break, where a loop of memchr calls would read
// the same bytes once per byte searched for.

#ifndef VXSAFE_COMMON_BYTE_SEARCH_H_
#define VXSAFE_COMMON_BYTE_SEARCH_H_

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vxsafe::common {

#if defined(__SSE2__)
namespace internal {

// A mask of the bytes of block that equal one of First, Rest.
template <char First, char... Rest>
inline __m128i EqualBytes(__m128i block) {
  __m128i hits = _mm_cmpeq_epi8(block, _mm_set1_epi8(First));
  ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Rest)))), ...);
  return hits;
}

}  // namespace internal
#endif

// The first byte of [p, end) that equals one of Bytes; end when there is none.
template <char... Bytes>
inline const char* FindFirstOf(const char* p, const char* end) {
#if defined(__SSE2__)
  // The first byte on its own: in runs of the bytes searched for (a line of CRs, a query of
  // '&'s) each search ends here at once, where a block search would put its whole latency
  // between one search and the next.
  if (p < end && ((*p == Bytes) || ...)) return p;
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (const int mask = _mm_movemask_epi8(internal::EqualBytes<Bytes...>(block))) {
      return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (((*p == Bytes) || ...)) return p;
  }
  return end;
}

}  // namespace vxsafe::common

#endif  // VXSAFE_COMMON_BYTE_SEARCH_H_
