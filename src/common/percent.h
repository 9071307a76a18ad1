// Percent-decoding as a query parser reads names: "%XX" with two hex digits is that byte,
// every other byte (a '%' without two hex digits after it included) stands for itself. Letter
// case is kept. Allocation-free.

#ifndef VXSAFE_COMMON_PERCENT_H_
#define VXSAFE_COMMON_PERCENT_H_

#include <cstddef>
#include <string_view>

namespace vxsafe::common {

inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of text at *i, decoded; *i moves past what it read.
inline char NextDecodedByte(std::string_view text, size_t* i) {
  const char c = text[*i];
  if (c == '%' && text.size() - *i > 2) {
    const int high = HexDigitValue(text[*i + 1]);
    const int low = HexDigitValue(text[*i + 2]);
    if (high >= 0 && low >= 0) {
      *i += 3;
      return static_cast<char>(high * 16 + low);
    }
  }
  ++*i;
  return c;
}

// The length of text once percent-decoded.
inline size_t DecodedLength(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) NextDecodedByte(text, &i);
  return n;
}

// Whether a and b are the same text once both are percent-decoded, byte for byte.
inline bool PercentDecodedEquals(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (NextDecodedByte(a, &i) != NextDecodedByte(b, &j)) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace vxsafe::common

#endif  // VXSAFE_COMMON_PERCENT_H_
