// vxsafe-scan's inputs: cutting a stream of raw HTTP requests into single requests, and forming
// a request from a URL line (--urls). Pure text functions: nothing here reads a file or touches
// the engine.

#ifndef VXSAFE_TOOLS_SCAN_REQUEST_INPUTS_H_
#define VXSAFE_TOOLS_SCAN_REQUEST_INPUTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vxsafe::scan {

// One request cut out of a stream: its bytes and the 1-based line on which it starts. A request
// whose Content-Length runs past the end of the stream is truncated: it holds the rest of the
// stream, body_bytes of them after its header, content_length promised.
struct StreamRequest {
  std::string text;
  size_t line = 0;
  bool truncated = false;
  uint64_t content_length = 0;
  size_t body_bytes = 0;
};

// Cuts a stream into requests as its bytes arrive (see SplitRequestStream for where a
// request ends): Feed returns the requests that the new bytes completed, Finish the one left
// at the end of the stream.
class RequestStreamCutter {
 public:
  std::vector<StreamRequest> Feed(std::string_view bytes);
  std::vector<StreamRequest> Finish();

 private:
  std::vector<StreamRequest> Cut(bool at_end);
  std::string buffer_;  // bytes of requests not complete yet
  size_t line_ = 1;     // the line on which buffer_ starts
};

// Cuts a whole stream into requests. Blank lines between requests are skipped. A request runs up to
// and including the empty line that ends its header section (CR LF CR LF, or LF LF for a
// stream typed with bare LF). A request whose method is not GET and that carries a
// Content-Length header also takes that many body bytes; when the stream has fewer, the request
// takes the rest and is marked truncated. A last request without an empty line runs to the end
// of the stream.
std::vector<StreamRequest> SplitRequestStream(std::string_view stream);

// Every LF that has no CR before it becomes CR LF (for requests typed or saved with bare LF).
std::string BareLfToCrLf(std::string_view text);

// A URL line of --urls, turned into a request.
struct UrlRequest {
  std::string request;  // the whole request text, CR LF line ends, ending in an empty line
  std::string scheme;   // as written ("http", "https", ...)
  std::string host;     // the authority without user info: the Host header value
  std::string target;   // the request target that was sent
};

struct UrlLineOptions {
  bool proxy_form = false;  // absolute-form target (GET http://host/path HTTP/1.1)
  std::string cookie;       // when not empty, sent as a Cookie header
};

// Forms "GET <path> HTTP/1.1" with a Host header (or the absolute URL as target in proxy form)
// from a URL such as http://www.example.com/search?q=cats. A URL without a path is sent as
// its client would send it, with "/" as the path. Returns false with *error saying why for a
// line that is no URL: no "scheme://", an empty host, blanks or control bytes inside.
bool UrlLineToRequest(std::string_view line, const UrlLineOptions& options, UrlRequest* out,
                      std::string* error);

// The URL that a rewritten request stands for: the new target is a path ("/..."), which is
// joined to the scheme and host of the line, or an absolute URL, which is taken as it is.
std::string RewrittenUrl(const UrlRequest& sent, std::string_view new_target);

// The request target of a request (the text between the first two spaces of its first line),
// or empty when the request line has no such form.
std::string_view RequestTarget(std::string_view request);

// The value of the last "Cookie: " header line of the header section; *found tells whether
// there was one.
std::string_view CookieValue(std::string_view request, bool* found);

// The header lines of rewritten, other than Cookie lines, that request doesn't have as they
// stand (the lines a header rule set), in rewritten's order.
std::vector<std::string_view> AddedHeaderLines(std::string_view request,
                                               std::string_view rewritten);

}  // namespace vxsafe::scan

#endif  // VXSAFE_TOOLS_SCAN_REQUEST_INPUTS_H_
