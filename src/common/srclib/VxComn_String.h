// Support library: printf-style formatting into an owned string, the support library's
// exceptions, and the library's own directory.
//
// The support library raises its exceptions by throwing a pointer to a heap object; whoever
// catches one owns it and deletes it through the virtual destructor.
//
// Thread-safe: every operation works on its own buffers.

#ifndef VXSAFE_COMMON_SRCLIB_VXCOMN_STRING_H_
#define VXSAFE_COMMON_SRCLIB_VXCOMN_STRING_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace VxCommon {

namespace Exception {

// Root of the support library's exceptions: an error code, 0 when constructed.
class Base {
 public:
  Base() = default;
  explicit Base(int32_t code) : code_(code) {}
  virtual ~Base() = default;
  int32_t GetCode() const { return code_; }
  void SetCode(int32_t code) { code_ = code; }

 private:
  int32_t code_ = 0;
};

}  // namespace Exception

namespace String {

// The failure type of the string helpers (source file name "VxComn_String"); nothing in the
// engine raises it.
class Exception : public VxCommon::Exception::Base {
 public:
  // A null source leaves the source file name empty.
  Exception(int32_t code, const char* source);
  const std::string& GetSourceFile() const { return source_; }

 private:
  std::string source_;
};

// Start size and smallest growth step of the growing buffers of Format and the INI text
// reads: 256 each, set on first use.
uint32_t BufferStartSize();
uint32_t BufferGrowthStep();
// The next size of a growing buffer: doubled (at least the growth step more), so that a value
// of n bytes costs O(log n) attempts and O(n) bytes copied in all; capped at the largest 32-bit
// size. Throws std::bad_alloc when size is that largest size already.
uint32_t NextBufferSize(uint32_t size);
// Whether a private-profile text read that answered n into a buffer of size bytes may have cut
// the value. The platforms answer size - 1 for a cut value, and Windows size - 2 for a cut
// value written in quotes (the closing quote's byte stays unused), so both count; a value that
// fitted exactly is then read again with a larger buffer, which is harmless.
inline bool ProfileTextMayBeCut(uint32_t n, uint32_t size) { return size < 2 || n >= size - 2; }

// Formats into dest (its old content is replaced) and answers true. The buffer starts at 256
// bytes and grows (NextBufferSize) until the text fits; there is no upper bound. Running out of
// memory throws std::bad_alloc.
[[nodiscard]] bool Format(std::string& dest, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace String

// Appends a backslash when text is not empty and does not end with one.
void AppendBackslash(std::string& text);

// The directory of the module's file: its name up to and including the last path separator
// (vxsafe::platform::PathSeparator()). Empty when the file name can't be read (then the
// ModuleDirTrace point carries the system error code); a file name without a separator also gives
// the empty text. Names longer than 260 bytes are read whole (the buffer grows). Running out of
// memory throws std::bad_alloc.
std::string GetModuleDirectory(vxsafe::platform::ModuleHandle module);

}  // namespace VxCommon

#endif  // VXSAFE_COMMON_SRCLIB_VXCOMN_STRING_H_
