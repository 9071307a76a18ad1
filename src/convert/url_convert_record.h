// Where the scan pipeline and the URL converter meet: the conversion record, its kinds and the
// converter's result codes (COM style, facility 4). None of these codes reaches the host.

#ifndef VXSAFE_CONVERT_URL_CONVERT_RECORD_H_
#define VXSAFE_CONVERT_URL_CONVERT_RECORD_H_

#include <cstdint>
#include <string>
#include <vector>

// What a result holds: 1, 2 and 3 for the URL and the cookie, and the bit ConvertHeaders on top
// of any of them (4 to 7) when header lines are to be set as well.
enum ConvertKind : int32_t {
  ConvertNone = 0,
  ConvertUrl = 1,           // url holds the converted URL
  ConvertCookie = 2,        // cookie holds the converted cookie value
  ConvertUrlAndCookie = 3,  // both do
  ConvertHeaders = 4,       // headers holds header lines to set
};

namespace vxsafe::convert {

// One header line to set: "name: value".
struct HeaderEdit {
  std::string name;
  std::string value;

  bool operator==(const HeaderEdit&) const = default;
};

}  // namespace vxsafe::convert

// Input and result of a conversion. As input: host, url (the assembled URL), cookie. As result
// (written only when Convert returns 0): url, cookie and headers by kind.
struct UrlConvertRecord {
  std::string host;
  std::string url;
  std::string cookie;
  int32_t kind = ConvertNone;
  std::vector<vxsafe::convert::HeaderEdit> headers;  // in the order the rules set them

  bool operator==(const UrlConvertRecord&) const = default;
};

inline constexpr int32_t SSURL_S_CONVERTED = 0;
inline constexpr int32_t SSURL_S_NOT_CONVERTED = 0x0004020B;
inline constexpr int32_t SSURL_E_SET_PARAMETER = static_cast<int32_t>(0x80040201u);
inline constexpr int32_t SSURL_E_INVALID_INPUT = static_cast<int32_t>(0x80040204u);
inline constexpr int32_t SSURL_E_NULL_RULE = static_cast<int32_t>(0x80040206u);

#endif  // VXSAFE_CONVERT_URL_CONVERT_RECORD_H_
