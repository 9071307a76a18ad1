/*
 * Turns a host name into the form sent on the wire, one label at a time. PunycodeHost splits at
 * the dots and has DecodeUtf8 give the label's code points; a label with anything beyond ASCII
 * then goes through Encode, which writes each delta with Digit and tunes the next with Adapt. No
 * state is kept between calls, and failure shows only as an empty string.
 */
#include "scan/punycode.h"

#include <cstdint>
#include <vector>

namespace vxsafe::scan {

namespace {

constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 128;

// UTF-8 to code points; false for a malformed sequence.
bool DecodeUtf8(std::string_view text, std::vector<uint32_t>* out) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    if (len == 0 || i + len > text.size()) return false;
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The least code point for each length: C0 80 would decode to 0, below 0x80, and is refused as
    // overlong.
    const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out->push_back(cp);
    i += len;
  }
  return true;
}

// points must not be 0; the caller passes handled + 1.
uint32_t Adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char Digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// The punycode encoding of one label's code points (RFC 3492), without "xn--".
std::string Encode(const std::vector<uint32_t>& input) {
  std::string out;
  for (uint32_t c : input) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const uint32_t basic = static_cast<uint32_t>(out.size());
  uint32_t handled = basic;
  if (basic > 0) out += '-';
  uint32_t n = kInitialN;
  uint32_t delta = 0;
  uint32_t bias = kInitialBias;
  while (handled < input.size()) {
    uint32_t m = UINT32_MAX;
    for (uint32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // For b U+00FC c h e r, five letters are handled, so delta is (252 - 128) * 6 = 744; the b in
    // front makes it 745, written as "kva".
    delta += (m - n) * (handled + 1);
    n = m;
    for (uint32_t c : input) {
      if (c < n) ++delta;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
        if (q < t) break;
        out += Digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += Digit(q);
      bias = Adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

}  // namespace

std::string PunycodeHost(std::string_view host) {
  std::string out;
  size_t begin = 0;
  // The <= gives a trailing dot its empty last label, so "a." keeps the dot.
  while (begin <= host.size()) {
    size_t end = host.find('.', begin);
    if (end == std::string_view::npos) end = host.size();
    std::vector<uint32_t> label;
    if (!DecodeUtf8(host.substr(begin, end - begin), &label)) return std::string();
    bool ascii = true;
    for (uint32_t& c : label) {
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      ascii &= c < 0x80;
    }
    // out is still empty after a leading empty label, so begin decides there: ".com" stays ".com".
    if (!out.empty() || begin > 0) out += '.';
    if (ascii) {
      for (uint32_t c : label) out += static_cast<char>(c);
    } else {
      for (uint32_t c : label) {
        if (c == '*') return std::string();
      }
      out += "xn--" + Encode(label);
    }
    if (end == host.size()) break;
    begin = end + 1;
  }
  return out;
}

}  // namespace vxsafe::scan
