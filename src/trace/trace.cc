#include "trace/trace.h"

#include <cstring>

#include "common/percent.h"

namespace vxsafe::trace {

const vxsafe::platform::Guid kControlGuid = {
    0xEEABFAA1, 0x93F4, 0x445E, {0x9F, 0xD7, 0xBC, 0x28, 0xE3, 0xB7, 0xF1, 0x2C}};
const vxsafe::platform::Guid kModuleDirTrace = {
    0xE18077D6, 0x4569, 0xA8EA, {0x75, 0x76, 0x01, 0xB9, 0x17, 0x3A, 0x0A, 0x38}};
const vxsafe::platform::Guid kEngineTrace = {
    0xEB8FB60E, 0xF89A, 0xBADE, {0xFF, 0x8E, 0xCC, 0xB7, 0x12, 0x0D, 0xD4, 0xEE}};
const vxsafe::platform::Guid kConverterTrace = {
    0xC1D7DD5B, 0xFE25, 0xFED3, {0x4E, 0xE7, 0x17, 0x88, 0xD5, 0xF8, 0x63, 0xE1}};
const vxsafe::platform::Guid kUrlTrace = {
    0x6FBFD1E5, 0x6F59, 0xF096, {0x71, 0xAE, 0x00, 0x32, 0xF1, 0x48, 0x44, 0xA0}};
const vxsafe::platform::Guid kSiteTrace = {
    0x0C3BEADE, 0x98F3, 0x639B, {0xE6, 0x1E, 0x47, 0x45, 0xCF, 0xF9, 0xA3, 0x27}};
const vxsafe::platform::Guid kEntryTrace = {
    0x4B46216C, 0x23EC, 0x6246, {0x54, 0x7F, 0x7A, 0x84, 0x95, 0x9A, 0x0F, 0x6B}};

ProviderState& State() {
  // Constant-initialised: valid before any static constructor of the library runs.
  static constinit ProviderState state;
  return state;
}

void TraceProviderInit() noexcept {
  ProviderState& s = State();
  s.logger.store(0, std::memory_order_relaxed);
  s.level.store(0, std::memory_order_relaxed);
  s.flags.store(0, std::memory_order_relaxed);
  s.installed.store(true, std::memory_order_release);
  vxsafe::platform::TraceHandle registration = 0;
  // A failed registration leaves the flags at 0, so no point writes.
  (void)vxsafe::platform::RegisterTraceGuids(&TraceControlCallback, &s, kControlGuid,
                                             &registration);
  s.registration.store(registration, std::memory_order_release);
}

void TraceProviderCleanup() noexcept {
  ProviderState& s = State();
  if (!s.installed.load(std::memory_order_acquire)) return;
  vxsafe::platform::TraceHandle registration = s.registration.exchange(0);
  // Nothing is left to do when the system refuses: the state is uninstalled either way.
  if (registration != 0) (void)vxsafe::platform::UnregisterTraceGuids(registration);
  s.installed.store(false, std::memory_order_release);
}

uint32_t TraceControlCallback(uint32_t request_code, void* context, uint32_t* buffer_size,
                              void* buffer) noexcept {
  ProviderState* s = static_cast<ProviderState*>(context);
  if (s == nullptr) s = &State();
  if (buffer_size != nullptr) *buffer_size = 0;
  vxsafe::platform::TraceHandle logger = 0;
  uint8_t level = 0;
  uint32_t flags = 0;
  if (request_code == vxsafe::platform::kTraceEnableEvents) {
    logger = vxsafe::platform::GetTraceLoggerHandle(buffer);
    level = vxsafe::platform::GetTraceEnableLevel(logger);
    flags = vxsafe::platform::GetTraceEnableFlags(logger);
  } else if (request_code != vxsafe::platform::kTraceDisableEvents) {
    return vxsafe::platform::kErrorInvalidParameter;
  }
  s->logger.store(logger, std::memory_order_relaxed);
  s->level.store(level, std::memory_order_relaxed);
  s->flags.store(flags, std::memory_order_relaxed);
  return vxsafe::platform::kErrorSuccess;
}

namespace {

// The OS layer's TraceMessage throws nothing; a message it could not send is ignored, as no
// trace point changes the flow around it.
void Send(const vxsafe::platform::Guid& set, uint16_t number,
          const vxsafe::platform::TraceArg* args, size_t n) noexcept {
  (void)vxsafe::platform::TraceMessage(State().logger.load(std::memory_order_relaxed),
                                       vxsafe::platform::kTraceMessageFlags, set, number, args, n);
}

vxsafe::platform::TraceArg A(const int32_t& v) noexcept { return {&v, sizeof v}; }
vxsafe::platform::TraceArg A(const Text& t) noexcept { return {t.data(), t.size()}; }

}  // namespace

void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number) noexcept {
  Send(set, number, nullptr, 0);
}

void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number, int32_t a) noexcept {
  const vxsafe::platform::TraceArg args[] = {A(a)};
  Send(set, number, args, 1);
}

void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number, Text a) noexcept {
  const vxsafe::platform::TraceArg args[] = {A(a)};
  Send(set, number, args, 1);
}

void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number, Text a, Text b) noexcept {
  const vxsafe::platform::TraceArg args[] = {A(a), A(b)};
  Send(set, number, args, 2);
}

void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number, Text a, int32_t b) noexcept {
  const vxsafe::platform::TraceArg args[] = {A(a), A(b)};
  Send(set, number, args, 2);
}

void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number, Text a, Text b, int32_t c,
                Text d, int32_t e, int32_t f) noexcept {
  const vxsafe::platform::TraceArg args[] = {A(a), A(b), A(c), A(d), A(e), A(f)};
  Send(set, number, args, 6);
}

void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number, Text a, Text b, Text c, Text d,
                Text e) noexcept {
  const vxsafe::platform::TraceArg args[] = {A(a), A(b), A(c), A(d), A(e)};
  Send(set, number, args, 5);
}

namespace {

void AppendLength(std::string& out, size_t length) {
  out += '[';
  out += std::to_string(length);
  out += ']';
}

}  // namespace

std::string MaskCookie(std::string_view cookie) {
  // Each cookie is "name=value", separated by ';'. Keep names, separators and blanks; replace
  // each value (a cookie without '=' is all value) by its length in brackets.
  std::string out;
  out.reserve(cookie.size());
  size_t i = 0;
  while (i < cookie.size()) {
    size_t end = cookie.find(';', i);
    if (end == std::string_view::npos) end = cookie.size();
    std::string_view pair = cookie.substr(i, end - i);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      // A cookie without '=' is a bare value: mask it, keeping only the blanks before it.
      size_t lead = pair.find_first_not_of(' ');
      if (lead == std::string_view::npos) lead = pair.size();
      out.append(pair.substr(0, lead));
      if (lead < pair.size()) {
        out += '[';
        out += std::to_string(pair.size() - lead);
        out += ']';
      }
    } else {
      out.append(pair.substr(0, eq + 1));
      out += '[';
      out += std::to_string(pair.size() - eq - 1);
      out += ']';
    }
    if (end < cookie.size()) out += ';';
    i = end + 1;
  }
  return out;
}

namespace {

// Bounds of the authority in a URL text, read as the URL value cracks it: after the scheme's
// ':' (and a "//" right after it) up to the first '/'. A '?' or '#' may stand inside a
// password, so the bounds are wide rather than exact: masking a little more than the password
// is harmless, leaking part of it is not.
bool FindAuthority(std::string_view url, size_t* begin, size_t* end) {
  size_t scheme_end = url.find(':');
  if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
  *begin = scheme_end + 1;
  if (url.substr(*begin, 2) == "//") *begin += 2;
  size_t e = url.find('/', *begin);
  *end = e == std::string_view::npos ? url.size() : e;
  return true;
}

}  // namespace

std::string MaskQuery(std::string_view extra, std::string_view shown_name) {
  std::string out;
  out.reserve(extra.size());
  size_t query_end = extra.find('#');
  if (query_end == std::string_view::npos) query_end = extra.size();
  if (extra.starts_with('?')) {
    out += '?';
    size_t pos = 1;
    while (true) {
      size_t end = extra.find('&', pos);
      if (end == std::string_view::npos || end > query_end) end = query_end;
      const std::string_view item = extra.substr(pos, end - pos);
      const size_t eq = item.find('=');
      if (!shown_name.empty() &&
          vxsafe::common::PercentDecodedEquals(item.substr(0, eq), shown_name)) {
        out += item;
      } else if (eq == std::string_view::npos) {
        if (!item.empty()) AppendLength(out, item.size());
      } else {
        out.append(item.substr(0, eq + 1));
        AppendLength(out, item.size() - eq - 1);
      }
      if (end == query_end) break;
      out += '&';
      pos = end + 1;
    }
  } else if (query_end > 0) {
    AppendLength(out, query_end);  // neither a query nor a fragment: all of it is hidden
  }
  if (query_end < extra.size()) {
    out += '#';
    AppendLength(out, extra.size() - query_end - 1);
  }
  return out;
}

std::string MaskUrl(std::string_view url, std::string_view shown_name) {
  std::string out;
  out.reserve(url.size());
  // Where the host starts: after the scheme and after the last '@' of the authority.
  size_t host_at = 0;
  size_t begin = 0, end = 0;
  if (FindAuthority(url, &begin, &end)) {
    const std::string_view authority = url.substr(begin, end - begin);
    const size_t at = authority.rfind('@');
    host_at = begin;
    if (at != std::string_view::npos) {
      host_at = begin + at;
      const size_t colon = authority.substr(0, at).find(':');
      if (colon != std::string_view::npos) {
        out.append(url.substr(0, begin + colon + 1));
        out += "***";
      }
    }
  }
  if (out.empty()) out.append(url.substr(0, host_at));
  // The extra info starts at the first '?' or '#' after that (a '#' in the host is masked
  // with it: hiding a little more is harmless).
  size_t extra_at = url.find_first_of("?#", host_at);
  if (extra_at == std::string_view::npos) extra_at = url.size();
  out.append(url.substr(host_at, extra_at - host_at));
  out += MaskQuery(url.substr(extra_at), shown_name);
  return out;
}

std::string MaskHost(std::string_view host) {
  size_t at = host.rfind('@');
  if (at == std::string_view::npos) return std::string(host);
  size_t colon = host.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(host);
  std::string out(host.substr(0, colon + 1));
  out += "***";
  out.append(host.substr(at));
  return out;
}

std::string MaskCookieSubject(std::string_view subject) {
  size_t begin = 0, end = 0;
  if (!FindAuthority(subject, &begin, &end)) return MaskCookie(subject);
  size_t cookie_at = end < subject.size() ? end + 1 : end;
  std::string out = MaskUrl(subject.substr(0, cookie_at));
  out += MaskCookie(subject.substr(cookie_at));
  return out;
}

}  // namespace vxsafe::trace
