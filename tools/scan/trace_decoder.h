// vxsafe-scan's trace decoding: the engine sends each trace message as (set GUID, number, raw
// argument bytes) and carries no texts; this table gives every message its set name, level and a
// short readable text, and names its arguments. Ints arrive as 4 bytes, texts with their NUL.
//
// Kept apart from the engine on purpose: a decoder of its own, as any trace tool of the system
// has. A unit test holds it against the engine's trace-point table.

#ifndef VXSAFE_TOOLS_SCAN_TRACE_DECODER_H_
#define VXSAFE_TOOLS_SCAN_TRACE_DECODER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vxsafe::scan {

struct TraceGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
bool operator==(const TraceGuid& a, const TraceGuid& b);

// The control GUID of the engine's provider and the flag bits and default level of --trace.
extern const TraceGuid kEngineControlGuid;
inline constexpr uint8_t kDefaultTraceLevel = 5;
inline constexpr uint32_t kDefaultTraceFlags = 0x00040008;

struct TraceSet {
  const char* name;
  TraceGuid guid;
};

// How an argument is shown: i a plain int, c a result code (hex and name when known), h the
// low 32 bits of a handle (hex), t a text.
struct TraceArgFormat {
  char kind = 0;  // 0: no argument
  const char* name = nullptr;
};

struct TracePointText {
  uint8_t set;  // index into TraceSets()
  uint16_t number;
  uint8_t level;
  const char* text;
  std::array<TraceArgFormat, 6> args;
  size_t arg_count() const;
};

std::span<const TraceSet> TraceSets();
std::span<const TracePointText> TracePointTexts();
// Null when the set or the number is unknown.
const TracePointText* FindTracePoint(const TraceGuid& set, uint16_t number);

// One argument as it arrived.
struct TraceArgBytes {
  const void* data;
  size_t length;
};

// One line, without a line end, e.g.
//   SiteTrace 26 info: host pattern not matched: id="google", type="active"
// Unknown sets and numbers, missing or extra arguments and ints that are not 4 bytes or texts
// without their NUL are shown as such, never read past their length.
std::string DecodeTraceMessage(const TraceGuid& set, uint16_t number, const TraceArgBytes* args,
                               size_t arg_count);

// A trace setting "LEVEL[:FLAGS]" (as --trace and VXSAFE_TRACE take it): LEVEL from 0 to 255,
// FLAGS a 32-bit number in decimal or 0x hexadecimal, kDefaultTraceFlags when left out. False
// with *error (one line, e.g. "the level '6x' is not a number from 0 to 255") otherwise.
bool ParseTraceSetting(const std::string& text, uint8_t* level, uint32_t* flags,
                       std::string* error);

// The name of a result code the engine's messages carry, or null.
const char* ResultCodeName(int32_t code);

}  // namespace vxsafe::scan

#endif  // VXSAFE_TOOLS_SCAN_TRACE_DECODER_H_
