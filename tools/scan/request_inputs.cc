/*
 * Cuts raw HTTP text into requests, builds requests from URL lines and picks parts out of request
 * text. LineAt is the base of nearly all of it: the header walkers step from line to line through
 * its next field. RequestStreamCutter keeps unfinished bytes between calls of Feed, and Finish
 * must come last to release what is left. The functions that return views point into the text they
 * were given, so that text must outlive the result.
 */
#include "scan/request_inputs.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/ascii.h"

namespace vxsafe::scan {

namespace {

// One line of text starting at pos: its content without the line end, and where the next line
// starts. A line ends at LF (a CR before it is part of the line end) or at the end of the text.
struct Line {
  std::string_view content;
  size_t next = 0;
  bool has_lf = false;
};

// For "a\r\nb" at 0 the content is "a" and next is 3. Without a further LF, next is text.size(),
// which ends the callers' loops. The end > pos test keeps a CR before pos from being cut.
Line LineAt(std::string_view text, size_t pos) {
  Line line;
  size_t lf = text.find('\n', pos);
  size_t end = lf == std::string_view::npos ? text.size() : lf;
  line.next = lf == std::string_view::npos ? text.size() : lf + 1;
  line.has_lf = lf != std::string_view::npos;
  if (end > pos && text[end - 1] == '\r') --end;
  line.content = text.substr(pos, end - pos);
  return line;
}

// End of the header section that starts at pos: just past the empty line that closes it, or
// the end of the text. *closed tells whether an empty line was found.
size_t HeaderEnd(std::string_view text, size_t pos, bool* closed) {
  *closed = false;
  bool first = true;
  while (pos < text.size()) {
    Line line = LineAt(text, pos);
    // The request line can't close the section, and an empty line counts only with its LF: a lone
    // CR at the end of the buffer may be the first half of a CR LF still arriving.
    if (!first && line.content.empty() && line.has_lf) {
      *closed = true;
      return line.next;
    }
    first = false;
    pos = line.next;
  }
  return text.size();
}

// The Content-Length of a header section, or -1 when it has none that reads as a number.
int64_t ContentLength(std::string_view header, int64_t cap) {
  int64_t result = -1;
  size_t pos = LineAt(header, 0).next;  // past the request line
  while (pos < header.size()) {
    Line line = LineAt(header, pos);
    pos = line.next;
    if (!vxsafe::common::StartsWithNoCase(line.content, "content-length:")) continue;
    std::string_view v = line.content.substr(15);
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    // A value that doesn't start with a digit leaves an earlier result standing; "12abc" reads as
    // 12. With several usable lines the last one wins.
    if (i == v.size() || v[i] < '0' || v[i] > '9') continue;
    int64_t n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
      // Capping after each digit keeps n * 10 within int64_t however many digits follow.
      n = std::min<int64_t>(n * 10 + (v[i] - '0'), cap);
    }
    result = n;
  }
  return result;
}

bool IsBlankOrControl(unsigned char c) { return c <= 0x20 || c == 0x7F; }

}  // namespace

std::vector<StreamRequest> RequestStreamCutter::Feed(std::string_view bytes) {
  buffer_.append(bytes);
  return Cut(false);
}

std::vector<StreamRequest> RequestStreamCutter::Finish() { return Cut(true); }

// Each request is tried from its first byte; when it isn't complete, pos stays there and the next
// call scans it again. rest is a view of buffer_, so buffer_ may change only after the loop, and
// the requests are handed out as copies.
std::vector<StreamRequest> RequestStreamCutter::Cut(bool at_end) {
  std::vector<StreamRequest> out;
  std::string_view rest(buffer_);
  size_t pos = 0;
  while (true) {
    // Blank lines between requests.
    while (pos < rest.size() && (rest[pos] == '\r' || rest[pos] == '\n')) {
      if (rest[pos] == '\n') ++line_;
      ++pos;
    }
    if (pos >= rest.size()) break;
    bool closed = false;
    size_t end = HeaderEnd(rest, pos, &closed);
    if (!closed && !at_end) break;  // the header section goes on in bytes still to come
    StreamRequest cut;
    cut.line = line_;
    if (closed && !vxsafe::common::StartsWithNoCase(LineAt(rest, pos).content, "get ")) {
      int64_t length = ContentLength(rest.substr(pos, end - pos), int64_t{1} << 40);
      if (length > 0) {
        // Too few body bytes: in mid-stream this leaves the loop with the request, header
        // included, still in buffer_. At the end of the stream it is handed out truncated.
        if (end + static_cast<uint64_t>(length) > rest.size()) {
          if (!at_end) break;
          cut.truncated = true;
          cut.content_length = static_cast<uint64_t>(length);
          cut.body_bytes = rest.size() - end;
        }
        end = static_cast<size_t>(
            std::min<uint64_t>(rest.size(), end + static_cast<uint64_t>(length)));
      }
    }
    std::string_view request = rest.substr(pos, end - pos);
    cut.text = std::string(request);
    out.push_back(std::move(cut));
    line_ += static_cast<size_t>(std::count(request.begin(), request.end(), '\n'));
    pos = end;
  }
  // The bytes dropped here are the ones whose LFs were counted, so line_ goes on naming the line
  // on which buffer_ starts.
  buffer_.erase(0, pos);
  return out;
}

std::vector<StreamRequest> SplitRequestStream(std::string_view stream) {
  RequestStreamCutter cutter;
  std::vector<StreamRequest> out = cutter.Feed(stream);
  for (StreamRequest& r : cutter.Finish()) out.push_back(std::move(r));
  return out;
}

std::string BareLfToCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // The test looks at the input, not at out: "a\n\r\n" becomes "a\r\n\r\n", with the second line
    // end unchanged.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// On failure *out is left cleared and *error says why; on success *error is not touched.
bool UrlLineToRequest(std::string_view line, const UrlLineOptions& options, UrlRequest* out,
                      std::string* error) {
  *out = UrlRequest();
  for (size_t i = 0; i < line.size(); ++i) {
    if (IsBlankOrControl(static_cast<unsigned char>(line[i]))) {
      *error = "blank or control byte at column " + std::to_string(i + 1);
      return false;
    }
  }
  size_t sep = line.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    *error = "no scheme:// before the host";
    return false;
  }
  std::string_view scheme = line.substr(0, sep);
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) {
      *error = "the scheme holds '" + std::string(1, c) + "'";
      return false;
    }
  }
  std::string_view rest = line.substr(sep + 3);
  size_t authority_end = rest.find_first_of("/?#");
  if (authority_end == std::string_view::npos) authority_end = rest.size();
  std::string_view authority = rest.substr(0, authority_end);
  // The last '@' ends the user info, so "a@b@h:80" gives the host "h:80"; a port stays part of it.
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.empty()) {
    *error = "no host after " + std::string(scheme) + "://";
    return false;
  }
  std::string path(rest.substr(authority_end));
  if (path.empty() || path[0] != '/') path.insert(0, "/");

  out->scheme = std::string(scheme);
  out->host = std::string(host);
  out->target =
      options.proxy_form ? std::string(line.substr(0, sep + 3 + authority_end)) + path : path;
  out->request = "GET " + out->target + " HTTP/1.1\r\nHost: " + out->host + "\r\n";
  if (!options.cookie.empty()) out->request += "Cookie: " + options.cookie + "\r\n";
  out->request += "\r\n";
  return true;
}

std::string RewrittenUrl(const UrlRequest& sent, std::string_view new_target) {
  if (!new_target.empty() && new_target[0] == '/') {
    return sent.scheme + "://" + sent.host + std::string(new_target);
  }
  return std::string(new_target);
}

std::string_view RequestTarget(std::string_view request) {
  std::string_view first = LineAt(request, 0).content;
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 bytes from 4.
  size_t a = first.find(' ');
  if (a == std::string_view::npos) return {};
  size_t b = first.find(' ', a + 1);
  if (b == std::string_view::npos) return {};
  return first.substr(a + 1, b - a - 1);
}

std::string_view CookieValue(std::string_view request, bool* found) {
  *found = false;
  std::string_view value;
  size_t pos = LineAt(request, 0).next;
  while (pos < request.size()) {
    Line line = LineAt(request, pos);
    if (line.content.empty()) break;  // end of the header section
    if (vxsafe::common::StartsWithNoCase(line.content, "cookie: ")) {
      value = line.content.substr(8);
      *found = true;
    }
    pos = line.next;
  }
  return value;
}

// Lines are compared whole and byte by byte, so a header whose value or letter case changed counts
// as added. The request line takes no part.
std::vector<std::string_view> AddedHeaderLines(std::string_view request,
                                               std::string_view rewritten) {
  auto header_lines = [](std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = LineAt(text, 0).next;
    while (pos < text.size()) {
      Line line = LineAt(text, pos);
      if (line.content.empty()) break;
      lines.push_back(line.content);
      pos = line.next;
    }
    return lines;
  };
  const std::vector<std::string_view> before = header_lines(request);
  std::vector<std::string_view> added;
  for (std::string_view line : header_lines(rewritten)) {
    if (vxsafe::common::StartsWithNoCase(line, "cookie:")) continue;
    if (std::find(before.begin(), before.end(), line) == before.end()) added.push_back(line);
  }
  return added;
}

}  // namespace vxsafe::scan
