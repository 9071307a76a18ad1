#include "url/url_wildcard_match.h"

#include <exception>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/ascii.h"
#include "common/percent.h"

namespace SrvFrwk {
namespace Provider {

size_t NormalizeUrlPieceTo(std::string_view text, char* out) {
  char* o = out;
  size_t i = 0;
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes without a '%' stand for themselves: lowered as one block.
    while (text.size() - i >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('%'))) != 0) break;
      // Shifted by 'A' + 128, 'A'..'Z' are the 26 smallest signed bytes: those get 0x20.
      const __m128i shifted = _mm_sub_epi8(block, _mm_set1_epi8(static_cast<char>('A' + 128)));
      const __m128i upper = _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(26 - 128)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                       _mm_or_si128(block, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
      o += 16;
      i += 16;
    }
#endif
    // Up to the next '%' the bytes stand for themselves; the '%' goes through the decoder.
    while (i < text.size() && text[i] != '%') *o++ = vxsafe::common::AsciiLower(text[i++]);
    if (i == text.size()) break;
    *o++ = vxsafe::common::AsciiLower(vxsafe::common::NextDecodedByte(text, &i));
  }
  return static_cast<size_t>(o - out);
}

std::string NormalizeUrlPiece(std::string_view text) {
  // Written into a buffer of the input's size: decoding only shortens.
  std::string out(text.size(), '\0');
  out.resize(NormalizeUrlPieceTo(text, out.data()));
  return out;
}

bool UrlWildCardMatch::Compile(const char* pattern) {
  if (pattern == nullptr || *pattern == '\0') return true;
  const std::string_view text(pattern);
  prefix_.clear();
  suffix_.clear();
  segments_.clear();
  exact_ = false;
  try {
    // Split first, decode after: an escaped '*' ("%2A") is a literal byte, not a wildcard.
    for (size_t begin = 0; begin <= text.size();) {
      size_t end = text.find('*', begin);
      if (end == std::string_view::npos) end = text.size();
      if (end > begin) segments_.push_back(NormalizeUrlPiece(text.substr(begin, end - begin)));
      begin = end + 1;
    }
    // Anchors follow the pattern as written, before decoding.
    const bool open_start = text.front() == '*';
    const bool open_end = text.back() == '*';
    if (!open_start && !segments_.empty()) {
      prefix_ = std::move(segments_.front());
      segments_.pop_front();
      exact_ = segments_.empty() && !open_end;
    }
    if (!open_end && !segments_.empty()) {
      suffix_ = std::move(segments_.back());
      segments_.pop_back();
    }
  } catch (const std::exception&) {
    return false;  // out of memory: what was built stays
  }
  return true;
}

bool UrlWildCardMatch::Match(std::string_view text) const {
  size_t pos = 0;
  if (!prefix_.empty()) {
    if (!text.starts_with(prefix_)) return false;
    if (exact_) return text.size() == prefix_.size();
    pos = prefix_.size();
  }
  // The leftmost occurrence of each segment leaves the most room for the pieces after it, so
  // with '*' as the only wildcard one pass decides.
  for (const std::string& segment : segments_) {
    if (pos >= text.size()) return false;
    size_t found = text.find(segment, pos);
    if (found == std::string_view::npos) return false;
    pos = found + segment.size();
  }
  if (suffix_.empty()) return true;
  // The suffix may not overlap the prefix or the last segment.
  return text.size() - pos >= suffix_.size() && text.ends_with(suffix_);
}

}  // namespace Provider
}  // namespace SrvFrwk
