#include "request/scan_pipeline.h"

#include <utility>

#include "common/srclib/VxComn_String.h"
#include "convert/header_rewrite.h"
#include "convert/safe_search_url_converter.h"
#include "request/scan_output.h"
#include "trace/trace_points.h"

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kCookieLinePrefix = "Cookie: ";
constexpr std::string_view kCrLf = "\r\n";
// Bytes that end the request target or the request line.
constexpr std::string_view kRequestLineBreakers{" \r\n\0", 4};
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

// Parse, convert and patch: true with *text the patched request when something was replaced.
// entries null: the converter loads the rules of SsRule.ini.
bool ConvertRequest(std::string_view request, const std::shared_ptr<const SiteEntries>* entries,
                    std::string* text) {
  RequestFields fields;
  if (!ParseRequestFields(request, &fields)) {
    VXTRACE(kEngineParseFailed);
    return false;
  }
  bool from_host = false;
  const std::string_view host = fields.host.In(request);
  const std::string url = AssembleUrl(host, fields.target.In(request), &from_host);
  VXTRACE(kEngineUrlAssembled, vxtrace::MaskUrl(url), vxtrace::MaskHost(host));

  // The converter reads host and cookie where they stand in the request: only the URL,
  // which the request doesn't hold in one piece, is a copy.
  UrlConvertRecord result;
  int32_t rc;
  {
    CSafeSearchUrlConverter converter;
    // A failed load leaves the converter without site entries: it then converts nothing.
    if (entries != nullptr) {
      converter.UseEntries(*entries);
    } else {
      converter.LoadRules();
    }
    rc = converter.Convert(host, url, fields.cookie.In(request), result);
  }
  if (rc != SSURL_S_CONVERTED) return false;
  // Header lines are set on the request as target and cookie left it, in the header section
  // that the parser finds there.
  const bool set_headers = (result.kind & ConvertHeaders) != 0;
  result.kind &= ~ConvertHeaders;
  const bool patched = PatchRequest(request, fields, from_host, host, result, text);
  if (!set_headers) return patched;
  const std::string_view base = patched ? std::string_view(*text) : request;
  RequestFields now;
  if (patched && !ParseRequestFields(base, &now)) return patched;
  const size_t header_end = patched ? now.header_end : fields.header_end;
  std::string with_headers;
  if (!SetHeaderLines(base, header_end, result.headers, &with_headers)) return patched;
  *text = std::move(with_headers);
  return true;
}

}  // namespace

std::string AssembleUrl(std::string_view host, std::string_view target, bool* from_host) {
  const bool star = target == "*";
  *from_host = star || target.starts_with('/');
  if (!*from_host) return std::string(target);
  std::string url;
  url.reserve(kHttpScheme.size() + host.size() + (star ? 0 : target.size()));
  url.append(kHttpScheme).append(host);
  if (!star) url.append(target);
  return url;
}

bool PatchRequest(std::string_view request, const RequestFields& fields, bool from_host,
                  std::string_view host, const UrlConvertRecord& result, std::string* output) {
  const bool url_kind = result.kind == ConvertUrl || result.kind == ConvertUrlAndCookie;
  const bool cookie_kind = result.kind == ConvertCookie || result.kind == ConvertUrlAndCookie;
  Edit edits[2];
  size_t count = 0;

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
    if (target.find_first_of(kRequestLineBreakers) == std::string_view::npos) {
      edits[count++] = {fields.target.pos, fields.target.len, {target}};
    }
  }
  if (cookie_kind && fields.target.found) {
    // The cookie always lies after the request line's target; an edit before it would mean
    // fields that don't belong to this request.
    const size_t after_target = fields.target.pos + fields.target.len;
    if (fields.cookie.found && fields.cookie.pos >= after_target) {
      std::string_view value = result.cookie;
      if (fields.cookie.len == 0) value = WithoutLeadingSeparator(value);
      edits[count++] = {fields.cookie.pos, fields.cookie.len, {value}};
    } else if (!fields.cookie.found && fields.header_end != std::string_view::npos &&
               fields.header_end >= after_target && fields.header_end <= request.size()) {
      edits[count++] = {
          fields.header_end, 0, {kCookieLinePrefix, WithoutLeadingSeparator(result.cookie), kCrLf}};
    }
  }
  if (count == 0) return false;

  size_t size = request.size();
  for (size_t i = 0; i < count; ++i) {
    size -= edits[i].len;
    for (std::string_view part : edits[i].parts) size += part.size();
  }
  std::string patched;
  patched.reserve(size);
  size_t copied = 0;
  for (size_t i = 0; i < count; ++i) {
    patched.append(request.substr(copied, edits[i].pos - copied));
    for (std::string_view part : edits[i].parts) patched.append(part);
    copied = edits[i].pos + edits[i].len;
  }
  patched.append(request.substr(copied));
  *output = std::move(patched);
  return true;
}

namespace {

int32_t Process(const VxpeScanInput* input, VxpeScanOutput* output,
                const std::shared_ptr<const SiteEntries>* entries) {
  const std::string_view request =
      input->Data != nullptr ? std::string_view(input->Data, input->Length) : std::string_view();
  std::string text;
  bool changed = false;
  try {
    changed = ConvertRequest(request, entries, &text);
  } catch (VxCommon::Exception::Base* e) {
    delete e;
    changed = false;
  } catch (...) {
    // Memory ran out (or anything else failed) while converting: the request goes unchanged.
    changed = false;
  }
  if (!changed) std::string().swap(text);  // give the memory back before the result object
  return BuildOutput(output, changed ? 1 : 0, std::move(text));
}

}  // namespace

int32_t ProcessRequest(const VxpeScanInput* input, VxpeScanOutput* output) {
  return Process(input, output, nullptr);
}

int32_t ProcessRequestWithEntries(const VxpeScanInput* input, VxpeScanOutput* output,
                                  const std::shared_ptr<const SiteEntries>& entries) {
  return Process(input, output, &entries);
}
