// Finds the bytes of a range that equal one of a few bytes, front to back, for passes that
// stop at many of them a few bytes apart (the items of a long cookie, the segments of a path),
// skips runs of one byte, and compares the short pieces between them with a name.
// Each block of 16 bytes is compared once and its hits kept as a bit mask, so that stepping
// from one hit to the next costs a few instructions: a search for each (FindFirstOf) would put
// its whole latency between one short piece and the next.

#ifndef VXSAFE_COMMON_BYTE_FINDER_H_
#define VXSAFE_COMMON_BYTE_FINDER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vxsafe::common {

// kBlock bytes are compared at a time: 16, or 64 for a pass whose hits come so thick and so
// irregularly against the blocks (a path of many short segments) that the step to the next
// block, taken every few hits, is what costs.
template <int kBlock, char... Bytes>
class BlockByteFinder {
  static_assert(kBlock == 16 || kBlock == 32 || kBlock == 64);
  using Mask = std::conditional_t<(kBlock > 32), uint64_t, uint32_t>;

 public:
  // Searches [begin, end).
  BlockByteFinder(const char* begin, const char* end)
      : block_(begin), end_(end), mask_(MaskAt(begin)) {}

  // The first hit at or after p, or end when there is none. p is never before the p of the
  // call before, nor before begin (the bytes from there to the hit are known to be no hits).
  const char* Find(const char* p) {
    const ptrdiff_t offset = p - block_;
    if (offset >= kBlock) {
      block_ = p;
      mask_ = MaskAt(p);
    } else if (offset > 0) {
      mask_ &= ~Mask{0} << offset;
    }
    return Hit();
  }

  // The hit after the one that the call before returned (which must not have been end).
  const char* Next() {
    mask_ &= mask_ - 1;
    return Hit();
  }

 private:
  // The first hit from block_ on that mask_ still holds, or end.
  const char* Hit() {
    while (mask_ == 0) {
      block_ += kBlock;
      if (block_ >= end_) {
        block_ = end_;
        return end_;
      }
      mask_ = MaskAt(block_);
    }
    return block_ + std::countr_zero(mask_);
  }

  Mask MaskAt(const char* block) const {
    const ptrdiff_t n = end_ - block < kBlock ? end_ - block : kBlock;
    Mask mask = 0;
    ptrdiff_t i = 0;
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
      __m128i hits = _mm_setzero_si128();
      ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(Bytes)))), ...);
      mask |= static_cast<Mask>(static_cast<uint32_t>(_mm_movemask_epi8(hits))) << i;
    }
#endif
    for (; i < n; ++i) {
      mask |= static_cast<Mask>(((block[i] == Bytes) || ...)) << i;
    }
    return mask;
  }

  const char* block_;
  const char* end_;
  Mask mask_;
};

template <char... Bytes>
using ByteFinder = BlockByteFinder<16, Bytes...>;

// The first byte of [p, end) that is not Byte, or end: the end of a run of Byte that starts at
// p (p itself when none does), 16 bytes at a time.
template <char Byte>
inline const char* SkipRun(const char* p, const char* end) {
  // A run of one byte (a single separator) is told at once, without a block.
  if (p == end || *p != Byte) return p;
  if (++p == end || *p != Byte) return p;
#if defined(__SSE2__)
  const __m128i byte = _mm_set1_epi8(Byte);
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const uint32_t others =
        ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, byte))) & 0xFFFFu;
    if (others != 0) return p + __builtin_ctz(others);
    p += 16;
  }
#endif
  while (p != end && *p == Byte) ++p;
  return p;
}

// A short prefix (a name, a key) that the pieces of such a pass are compared with: up to seven
// bytes are compared as one word where eight bytes can be read, byte by byte otherwise.
class ShortPrefix {
 public:
  explicit ShortPrefix(std::string_view prefix) : prefix_(prefix) {
    if (!prefix.empty() && prefix.size() < sizeof(uint64_t) &&
        std::endian::native == std::endian::little) {
      std::memcpy(&word_, prefix.data(), prefix.size());
      mask_ = (uint64_t{1} << (8 * prefix.size())) - 1;
    }
  }

  size_t size() const { return prefix_.size(); }

  // Whether the prefix is compared as one word wherever eight bytes can be read (it has one to
  // seven bytes, on a little-endian machine).
  bool InWord() const { return mask_ != 0; }

  // For a prefix InWord: the bits of the eight bytes at p, which may be read, that differ from
  // the prefix's over its length; 0 when they start with it. The first differing byte is the
  // lowest.
  uint64_t FrontDiff(const char* p) const {
    uint64_t front;
    std::memcpy(&front, p, sizeof front);
    return (front ^ word_) & mask_;
  }

  // How many of the first bytes of [p, end) equal the prefix's first bytes (at most its size).
  // The bytes up to readable_end (not before end) may be read.
  size_t Shared(const char* p, const char* end, const char* readable_end) const {
    const size_t left = static_cast<size_t>(end - p);
    size_t k = 0;
    if (mask_ != 0 && readable_end - p >= static_cast<ptrdiff_t>(sizeof(uint64_t))) {
      const uint64_t diff = FrontDiff(p);
      k = diff == 0 ? prefix_.size() : static_cast<size_t>(__builtin_ctzll(diff)) / 8;
      return k < left ? k : left;
    }
    while (k < prefix_.size() && k < left && p[k] == prefix_[k]) ++k;
    return k;
  }

  // Whether [p, end) starts with the prefix. The answer is a plain compare of the word, so
  // that a pass that branches on it doesn't wait for the compare to know where the piece ends.
  bool At(const char* p, const char* end, const char* readable_end) const {
    if (mask_ != 0 && readable_end - p >= static_cast<ptrdiff_t>(sizeof(uint64_t))) {
      return FrontDiff(p) == 0 && static_cast<size_t>(end - p) >= prefix_.size();
    }
    return Shared(p, end, readable_end) == prefix_.size();
  }

 private:
  std::string_view prefix_;
  uint64_t word_ = 0;  // the prefix's bytes, first byte lowest
  uint64_t mask_ = 0;  // the bits of word_ that hold them; 0: compared byte by byte
};

}  // namespace vxsafe::common

#endif  // VXSAFE_COMMON_BYTE_FINDER_H_
