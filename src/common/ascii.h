// ASCII case folding for the engine's protocol texts (method, header names, scheme names, host
// marks): only the letters A-Z fold; every other byte, 0x80-0xFF included, stands for itself.
// Locale-independent and allocation-free.

#ifndef VXSAFE_COMMON_ASCII_H_
#define VXSAFE_COMMON_ASCII_H_

#include <cstddef>
#include <string_view>

namespace vxsafe::common {

inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether a and b are equal without regard to ASCII case.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Whether text starts with lower_prefix (given in lower case) without regard to ASCII case.
inline bool StartsWithNoCase(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    if (AsciiLower(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

// Whether text contains lower_mark (given in lower case) without regard to ASCII case.
inline bool ContainsNoCase(std::string_view text, std::string_view lower_mark) {
  if (lower_mark.size() > text.size()) return false;
  for (size_t i = 0; i + lower_mark.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), lower_mark)) return true;
  }
  return false;
}

}  // namespace vxsafe::common

#endif  // VXSAFE_COMMON_ASCII_H_
