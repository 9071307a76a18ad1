// Url: the engine's URL value. Cracks an absolute URL text into scheme, user, password, host,
// port, path and extra info (query and fragment), and composes it again. Nothing is decoded,
// encoded or lowered. Written for this engine; it follows the behaviour hosts have relied on
// (see url.cc for the rules), not RFC 3986 in every corner.
//
// A value type; not shared between threads.

#ifndef VXSAFE_URL_URL_H_
#define VXSAFE_URL_URL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace SrvFrwk {
namespace Provider {

// Row of the scheme table; -1 for a scheme that isn't in it.
enum UrlSchemeKind : int32_t {
  kUrlSchemeUnknown = -1,
  kUrlSchemeFtp = 0,
  kUrlSchemeGopher = 1,
  kUrlSchemeHttp = 2,
  kUrlSchemeHttps = 3,
  kUrlSchemeFile = 4,
  kUrlSchemeNews = 5,
  kUrlSchemeMailto = 6,
  kUrlSchemeSocks = 7,
};

// Length limits of the components that have one. The path and the extra info have none: they
// are bounded only by the request.
inline constexpr size_t kUrlMaxSchemeName = 32;
inline constexpr size_t kUrlMaxHostName = 256;
inline constexpr size_t kUrlMaxUserName = 128;
inline constexpr size_t kUrlMaxPassword = 128;
inline constexpr size_t kUrlMaxAfterColon = 128;  // the text after a ':' in the authority

// Removes "." and ".." segments from a URL path as a server resolves them ("/a/../search" is
// "/search", "/a/./b/" is "/a/b/", "/.." is "/"), with the result of the input-buffer loop of
// RFC 3986 section 5.2.4, in one pass over the segments. A path without dot segments comes back
// unchanged. Works on the bytes as given: an escaped dot ("%2E") is a dot only once the caller
// has decoded the path.
std::string RemoveDotSegments(std::string_view path);
// The same in the path's own bytes (the first size at path), without a copy or an allocation;
// answers the result's length. A path without dot segments stays as it is.
size_t RemoveDotSegmentsInPlace(char* path, size_t size);
// Whether path has a "." or ".." segment; RemoveDotSegments gives any other path back as it is.
bool HasDotSegments(std::string_view path);

// The default port of a scheme kind (0 for -1 and for schemes without one).
uint16_t DefaultPortOf(int32_t kind);

struct UrlRecord {
  std::string scheme;  // as written
  int32_t kind = kUrlSchemeUnknown;
  std::string host;   // as written, without the port
  uint16_t port = 0;  // 0: none
  std::string user;
  std::string password;
  std::string path;   // from the '/' after the authority up to the first '?' or '#'
  std::string extra;  // from that '?' or '#' to the end
};

// The components of a URL text as views into it, in the form a UrlRecord holds them.
struct UrlPieces {
  std::string_view scheme;
  int32_t kind = kUrlSchemeUnknown;
  std::string_view host;
  uint16_t port = 0;
  std::string_view user;
  std::string_view password;
  std::string_view path;
  std::string_view extra;
};

// Cracks text as Url::Parse does, by the same rules and limits, into views of text: nothing is
// copied, allocated or traced. False (out then unspecified) where Url::Parse fails.
[[nodiscard]] bool CrackUrl(std::string_view text, UrlPieces* out);

// At least the length that composing pieces gives.
size_t ComposedUrlLength(const UrlPieces& pieces);

// Appends pieces composed as Url::ToString composes a record, but without the extra info: the
// caller appends the one it wants. May throw std::bad_alloc.
void AppendUrlBeforeExtraInfo(const UrlPieces& pieces, std::string& out);

class Url {
 public:
  // Scheme "http", kind 2, port 80, everything else empty.
  Url();
  virtual ~Url() = default;
  Url(const Url&) = default;
  Url& operator=(const Url&) = default;

  // Cracks text (flags: 0, the only value used; others are read as 0). On failure, a running
  // out of memory included, the record is cleared (kind -1, port 0, texts empty), the UrlTrace
  // parse-failure point is written with the text masked (no password, no cookie value) and
  // false returned.
  [[nodiscard]] bool Parse(std::string_view text, uint32_t flags = 0) noexcept;

  std::string GetHostName() const { return rec_.host; }
  std::string GetUrlPath() const { return rec_.path; }
  std::string GetExtraInfo() const { return rec_.extra; }
  // Views of the same components, without a copy.
  std::string_view HostName() const { return rec_.host; }
  std::string_view UrlPath() const { return rec_.path; }
  std::string_view ExtraInfo() const { return rec_.extra; }
  const UrlRecord& Record() const { return rec_; }
  // Views of the record's components (valid while the record is unchanged).
  UrlPieces Pieces() const;

  // Replaces the extra info as given (no '?' is added; any length; extra may be a view of
  // *out). With out, composes the whole URL into it (cleared first) and answers as ToString
  // does; without, answers true. False only when memory runs out for the new text: the record
  // is unchanged, *out empty and the refused-extra-info point written (the text masked).
  [[nodiscard]] bool SetExtraInfo(std::string_view extra, std::string* out) noexcept;
  // The same, taking extra's buffer (no copy; extra is left empty). Composing can still run out
  // of memory: false with *out empty, and the record then holds the new extra info.
  [[nodiscard]] bool AdoptExtraInfo(std::string&& extra, std::string* out) noexcept;

  // Composes scheme, user, password, host, port (unless it is the kind's default), path and
  // extra info into out (cleared first). The port and a '/' in front of a path that lacks one
  // appear only with a host. False, with out empty, when memory runs out.
  [[nodiscard]] bool ToString(std::string& out, uint32_t flags = 0) const noexcept;

 private:
  void Clear();
  [[nodiscard]] bool Crack(std::string_view text);  // may throw std::bad_alloc

  UrlRecord rec_;
};

}  // namespace Provider
}  // namespace SrvFrwk

#endif  // VXSAFE_URL_URL_H_
