// Diagnostic tracing: the engine is one event-tracing provider. A controller outside the
// library enables it with a level and a flag word; trace points test both and, when enabled,
// send (set GUID, number, raw argument bytes). Nothing is formatted here; decoding tools turn
// messages into text.
//
// Call sites use VXTRACE(point, args...) with a point from trace_points.h. A point that is not
// enabled costs three relaxed loads: its arguments are not evaluated and no call is made.
//
// Thread-safe: the provider state is atomic; the control callback may run on any thread while
// trace points run on the host's threads.

#ifndef VXSAFE_TRACE_TRACE_H_
#define VXSAFE_TRACE_TRACE_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vxsafe::trace {

// Control GUID of the provider: EEABFAA1-93F4-445E-9FD7-BC28E3B7F12C.
extern const vxsafe::platform::Guid kControlGuid;

// Message sets: every point's messages carry its set's GUID.
extern const vxsafe::platform::Guid kModuleDirTrace;
extern const vxsafe::platform::Guid kEngineTrace;
extern const vxsafe::platform::Guid kConverterTrace;
extern const vxsafe::platform::Guid kUrlTrace;
extern const vxsafe::platform::Guid kSiteTrace;
extern const vxsafe::platform::Guid kEntryTrace;

// Flag bits.
inline constexpr uint32_t kFlagModuleDir = 0x00000008;
inline constexpr uint32_t kFlagEngine = 0x00040000;

// Levels as event tracing numbers them.
inline constexpr uint8_t kLevelError = 2;
inline constexpr uint8_t kLevelInfo = 4;
inline constexpr uint8_t kLevelVerbose = 5;

// The provider state, one per process.
struct ProviderState {
  std::atomic<bool> installed{false};
  std::atomic<uint64_t> registration{0};
  std::atomic<uint64_t> logger{0};
  std::atomic<uint8_t> level{0};
  std::atomic<uint32_t> flags{0};
};
ProviderState& State();

// Registers the provider (library entry, process attach). Failures are silent: a provider that
// could not register traces nothing.
void TraceProviderInit() noexcept;
// Unregisters the provider (library entry, process detach); no point writes afterwards.
void TraceProviderCleanup() noexcept;
// The control callback: 4 enables, 5 disables, anything else is answered with 87.
[[nodiscard]] uint32_t TraceControlCallback(uint32_t request_code, void* context,
                                            uint32_t* buffer_size, void* buffer) noexcept;

// True when the state is installed, the flag bit is set and the level is at least min_level.
inline bool TraceEnabled(uint32_t flag, uint8_t min_level) {
  ProviderState& s = State();
  return s.installed.load(std::memory_order_relaxed) &&
         (s.flags.load(std::memory_order_relaxed) & flag) != 0 &&
         s.level.load(std::memory_order_relaxed) >= min_level;
}

// A text argument: sent with its terminating NUL. An absent text (null) goes as "NULL".
// Holds only a view: the text must outlive the TraceWrite call (temporaries do).
class Text {
 public:
  Text(const std::string& s) : data_(s.c_str()), size_(s.size() + 1) {}  // NOLINT
  Text(const char* s)                                                    // NOLINT
      : data_(s != nullptr ? s : "NULL"), size_(s != nullptr ? std::strlen(s) + 1 : 5) {}
  const char* data() const { return data_; }
  size_t size() const { return size_; }  // bytes sent, NUL included

 private:
  const char* data_;
  size_t size_;
};

// One message per call; the variants are the argument lists that the trace points use. A
// message that can't be sent is lost: TraceWrite never fails its caller and throws nothing.
void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number) noexcept;
void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number, int32_t a) noexcept;
void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number, Text a) noexcept;
void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number, Text a, Text b) noexcept;
void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number, Text a, int32_t b) noexcept;
void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number, Text a, Text b, int32_t c,
                Text d, int32_t e, int32_t f) noexcept;
void TraceWrite(const vxsafe::platform::Guid& set, uint16_t number, Text a, Text b, Text c, Text d,
                Text e) noexcept;

// ---- Masking: no secret reaches a message in the clear ------------------------------------
// Each builds a new text and throws std::bad_alloc when memory runs out; as arguments of
// VXTRACE that drops the message (trace_points.h).
// A cookie header value with every value replaced by its length: "SID=s3cr3t; PREF=f1=5"
// becomes "SID=[6]; PREF=[4]". Names and separators stay; a cookie without
// "=" is all value.
std::string MaskCookie(std::string_view cookie);
// A URL with the password of its authority replaced by "***" ("http://u:pw@h/" becomes
// "http://u:***@h/") and its extra info masked as MaskQuery does. Scheme, host, port and path
// stay.
std::string MaskUrl(std::string_view url, std::string_view shown_name = {});
// An extra info (query and fragment, each with its leading '?' / '#') with every query value
// replaced by its length: "?q=cats&safe=off#top" becomes "?q=[4]&safe=[3]#[3]". Names and
// separators stay; a parameter without '=' is all value, and so is the fragment. The value of
// the parameter whose name reads as shown_name once percent-decoded (the one the engine
// forces) stays as it is.
std::string MaskQuery(std::string_view extra, std::string_view shown_name = {});
// A Host header value with a password before an '@' replaced by "***".
std::string MaskHost(std::string_view host);
// The subject of a cookie site, "http://" + host + "/" + cookie: the URL part masked as MaskUrl
// does, the cookie part as MaskCookie does.
std::string MaskCookieSubject(std::string_view subject);

}  // namespace vxsafe::trace

#endif  // VXSAFE_TRACE_TRACE_H_
