#include "request/scan_pipeline.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/byte_search.h"
#include "common/small_buffers.h"
#include "common/srclib/VxComn_String.h"
#include "convert/header_rewrite.h"
#include "convert/safe_search_url_converter.h"
#include "request/scan_output.h"
#include "trace/trace_points.h"

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kCookieLinePrefix = "Cookie: ";
// Several Cookie lines go to the converter as one value, their values joined by this byte,
// which no line holds; the converted value is cut there again, one piece for each line.
constexpr char kCookieLineJoint = '\n';
// A cookie rule that had no cookie to edit appends its cookie with this separator.
constexpr std::string_view kCookieSeparator = "; ";

// One edit of the request: the bytes [pos, pos + len) become the concatenation of parts.
struct Edit {
  size_t pos = 0;
  size_t len = 0;
  std::string_view parts[3];
};

std::string_view WithoutLeadingSeparator(std::string_view cookie) {
  if (cookie.starts_with(kCookieSeparator)) cookie.remove_prefix(kCookieSeparator.size());
  return cookie;
}

// Whether the URL's first bytes are "http://" + host.
bool StartsWithHostPrefix(std::string_view url, std::string_view host) {
  return url.size() >= kHttpScheme.size() + host.size() && url.starts_with(kHttpScheme) &&
         url.substr(kHttpScheme.size(), host.size()) == host;
}

// The authority that an absolute-form target names ("http://" or "https://", any case, up to
// the first '/' or '?'): a server takes the host from there, not from a Host line. Any other
// target leaves the Host value in charge.
std::string_view HostOfRequest(std::string_view target, std::string_view host) {
  size_t begin = 0;
  if (vxcommon::StartsWithNoCase(target, "http://")) {
    begin = 7;
  } else if (vxcommon::StartsWithNoCase(target, "https://")) {
    begin = 8;
  } else {
    return host;
  }
  const size_t end = target.find_first_of("/?", begin);
  return target.substr(begin, end == std::string_view::npos ? end : end - begin);
}

// The cookie value the converter sees: the one Cookie line's value, or every line's value
// joined by kCookieLineJoint (built in *joined).
std::string_view CookieOfRequest(std::string_view request, const RequestFields& fields,
                                 std::string* joined) {
  if (fields.cookies.size() <= 1) return fields.cookie.In(request);
  size_t size = 0;
  for (const TextSpan& line : fields.cookies) size += line.len + 1;
  joined->reserve(size);
  for (const TextSpan& line : fields.cookies) {
    if (!joined->empty()) *joined += kCookieLineJoint;
    joined->append(line.In(request));
  }
  return *joined;
}

// Room on the stack for the URL of an ordinary request.
using UrlText = vxcommon::SmallText<512>;

// The URL that AssembleUrl gives, as a view of target or of *text.
std::string_view UrlOfRequest(std::string_view host, std::string_view target, bool* from_host,
                              UrlText* text) {
  const bool star = target == "*";
  *from_host = star || target.starts_with('/');
  if (!*from_host) return target;
  return text->Assign({kHttpScheme, host, star ? std::string_view() : target});
}

// Parse, convert and patch: true with *text the patched request when something was replaced.
// entries null: the converter loads the rules of the file that rule_file names.
bool ConvertRequest(std::string_view request, const std::shared_ptr<const SiteEntries>* entries,
                    RuleFilePathSource rule_file, std::string* text) {
  RequestFields fields;
  if (!ParseRequestFields(request, &fields)) {
    VXTRACE(kEngineParseFailed);
    return false;
  }
  bool from_host = false;
  const std::string_view host = fields.host.In(request);
  const std::string_view target = fields.target.In(request);
  UrlText url_text;
  const std::string_view url = UrlOfRequest(host, target, &from_host, &url_text);
  const std::string_view site_host = from_host ? host : HostOfRequest(target, host);
  VXTRACE(kEngineUrlAssembled, vxtrace::MaskUrl(url), vxtrace::MaskHost(site_host));
  std::string joined_cookie;
  const std::string_view cookie = CookieOfRequest(request, fields, &joined_cookie);

  // The converter reads host and cookie where they stand in the request: only the URL,
  // which the request doesn't hold in one piece, is a copy.
  UrlConvertRecord result;
  int32_t rc;
  {
    CSafeSearchUrlConverter converter;
    // A failed load leaves the converter without site entries: it then converts nothing.
    if (entries != nullptr) {
      (void)converter.UseEntries(*entries);
    } else {
      (void)converter.LoadRules(rule_file);
    }
    rc = converter.Convert(site_host, url, cookie, result);
  }
  if (rc != SSURL_S_CONVERTED) return false;
  // Header lines are set on the request as target and cookie left it, in the header section
  // that the parser finds there.
  const bool set_headers = (result.kind & ConvertHeaders) != 0;
  result.kind &= ~ConvertHeaders;
  size_t header_end = fields.header_end;
  const bool patched = PatchRequest(request, fields, from_host, host, result, text, &header_end);
  if (!set_headers) return patched;
  const std::string_view base = patched ? std::string_view(*text) : request;
  std::string with_headers;
  if (!SetHeaderLines(base, header_end, result.headers, &with_headers)) return patched;
  *text = std::move(with_headers);
  return true;
}

}  // namespace

std::string AssembleUrl(std::string_view host, std::string_view target, bool* from_host) {
  UrlText text;
  return std::string(UrlOfRequest(host, target, from_host, &text));
}

namespace {

// Calls add(edit) for every edit of the patch, in request order.
template <class Add>
void ForEachEdit(std::string_view request, const RequestFields& fields, bool from_host,
                 std::string_view host, const UrlConvertRecord& result, Add&& add) {
  const bool url_kind = result.kind == ConvertUrl || result.kind == ConvertUrlAndCookie;
  const bool cookie_kind = result.kind == ConvertCookie || result.kind == ConvertUrlAndCookie;
  if (url_kind && fields.target.found) {
    std::string_view target = result.url;
    // The rest after "http://" + host is the new target only when it is a path: with a Host
    // value such as "h:" the converted "http://h:0/x" would otherwise leave "0/x".
    if (from_host && StartsWithHostPrefix(target, host) &&
        target.substr(kHttpScheme.size() + host.size()).starts_with('/')) {
      target.remove_prefix(kHttpScheme.size() + host.size());
    }
    // A target that would split the request line (a Host value with a space, composed into an
    // absolute URL) is not written: the request goes on with its own target.
    const char* const target_end = target.data() + target.size();
    if (vxcommon::FindFirstOf<' ', '\r', '\n', '\0'>(target.data(), target_end) == target_end) {
      add(Edit{fields.target.pos, fields.target.len, {target}});
    }
  }
  if (cookie_kind && fields.target.found) {
    // The cookie always lies after the request line's target; an edit before it would mean
    // fields that don't belong to this request.
    const size_t after_target = fields.target.pos + fields.target.len;
    if (!fields.cookies.empty()) {
      // One piece of the converted value for each Cookie line, cut where they were joined;
      // pieces out of step with the lines (a value that held the joint itself) edit nothing.
      size_t count = 0;
      const char* const cookie_end = result.cookie.data() + result.cookie.size();
      for (const char* p = result.cookie.data();
           (p = vxcommon::FindFirstOf<kCookieLineJoint>(p, cookie_end)) != cookie_end; ++p) {
        ++count;
      }
      std::string_view rest = result.cookie;
      for (size_t i = 0; count + 1 == fields.cookies.size() && i < fields.cookies.size(); ++i) {
        const size_t joint = static_cast<size_t>(
            vxcommon::FindFirstOf<kCookieLineJoint>(rest.data(), rest.data() + rest.size()) -
            rest.data());
        const TextSpan& line = fields.cookies[i];
        std::string_view value = rest.substr(0, joint);
        rest.remove_prefix(std::min(joint + 1, rest.size()));
        if (line.len == 0) value = WithoutLeadingSeparator(value);
        if (line.pos >= after_target) add(Edit{line.pos, line.len, {value}});
      }
    } else if (fields.header_end != std::string_view::npos && fields.header_end >= after_target &&
               fields.header_end <= request.size()) {
      add(Edit{fields.header_end,
               0,
               {kCookieLinePrefix, WithoutLeadingSeparator(result.cookie), fields.line_end}});
    }
  }
}

}  // namespace

bool PatchRequest(std::string_view request, const RequestFields& fields, bool from_host,
                  std::string_view host, const UrlConvertRecord& result, std::string* output,
                  size_t* header_end) {
  // Two walks over the same edits, the first for the size: the patched text is the only
  // allocation.
  size_t size = request.size();
  size_t edits = 0;
  size_t new_header_end = fields.header_end;
  ForEachEdit(request, fields, from_host, host, result, [&](const Edit& edit) {
    size_t grown = 0;
    for (std::string_view part : edit.parts) grown += part.size();
    size = size - edit.len + grown;
    if (new_header_end != std::string_view::npos && edit.pos <= fields.header_end) {
      new_header_end = new_header_end - edit.len + grown;
    }
    ++edits;
  });
  if (edits == 0) return false;
  if (header_end != nullptr) *header_end = new_header_end;

  std::string patched;
  patched.reserve(size);
  size_t copied = 0;
  ForEachEdit(request, fields, from_host, host, result, [&](const Edit& edit) {
    patched.append(request.substr(copied, edit.pos - copied));
    for (std::string_view part : edit.parts) {
      if (!part.empty()) patched.append(part);
    }
    copied = edit.pos + edit.len;
  });
  patched.append(request.substr(copied));
  *output = std::move(patched);
  return true;
}

namespace {

int32_t Process(const VxpeScanInput* input, VxpeScanOutput* output,
                const std::shared_ptr<const SiteEntries>* entries, RuleFilePathSource rule_file) {
  const std::string_view request =
      input->Data != nullptr ? std::string_view(input->Data, input->Length) : std::string_view();
  std::string text;
  bool changed = false;
  // The scan's one boundary for failures: memory that runs out anywhere in parsing, loading
  // the rules, converting or patching (std::bad_alloc, which everything below lets through)
  // ends here as an unchanged request, and no exception leaves the scan.
  try {
    changed = ConvertRequest(request, entries, rule_file, &text);
  } catch (const std::bad_alloc&) {
    changed = false;
  } catch (VxCommon::Exception::Base* e) {
    delete e;
    changed = false;
  } catch (...) {
    changed = false;
  }
  if (!changed) std::string().swap(text);  // give the memory back before the result object
  return BuildOutput(output, changed ? 1 : 0, std::move(text));
}

}  // namespace

int32_t ProcessRequest(const VxpeScanInput* input, VxpeScanOutput* output,
                       RuleFilePathSource rule_file) {
  return Process(input, output, nullptr, rule_file);
}

int32_t ProcessRequestWithEntries(const VxpeScanInput* input, VxpeScanOutput* output,
                                  const std::shared_ptr<const SiteEntries>& entries) {
  return Process(input, output, &entries, nullptr);
}
