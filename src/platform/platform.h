// The OS layer: everything the engine asks of the operating system, behind one interface.
//
// Two implementations, chosen in CMake: src/platform/win32 calls the real Windows functions;
// src/platform/posix is this project's own stand-in (a shared library, libvxplatform.so).
// Engine code includes only this header; no engine file tests _WIN32.
//
// Every function here is thread-safe unless it says otherwise. Narrow strings are the
// platform's narrow code page (UTF-8 on POSIX). Like the system functions they stand for, they
// report failures by their result and GetLastError(), never by an exception: running out of
// memory inside one is kErrorNotEnoughMemory.

#ifndef VXSAFE_PLATFORM_PLATFORM_H_
#define VXSAFE_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define VXPLAT_API
// windows.h maps these names to their A or W functions by macros; this interface has functions
// of the same names. A file that includes windows.h includes it before this header.
#undef GetModuleFileName
#undef GetPrivateProfileString
#undef GetPrivateProfileInt
#undef WritePrivateProfileString
#undef RegisterTraceGuids
#else
#define VXPLAT_API __attribute__((visibility("default")))
#endif

namespace vxsafe::platform {

// ---- Errors --------------------------------------------------------------------------------
// Windows error numbers; the POSIX layer translates errno into these at its edge.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorBadArguments = 160;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
// Further numbers the POSIX layer translates errno into.
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotSameDevice = 17;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kErrorCantResolveFilename = 1921;

// The error number of the last failed call of this layer on the calling thread.
[[nodiscard]] VXPLAT_API uint32_t GetLastError();
// Sets it (as the Windows function does). Callers clear it before a call that reports some
// failures only there: the private-profile reads answer their default when memory runs out
// inside them, with kErrorNotEnoughMemory as the last error.
VXPLAT_API void SetLastError(uint32_t error);

// ---- Locks and time ------------------------------------------------------------------------
// A mutual exclusion lock: a Windows critical section on Windows, a pthread mutex on POSIX.
// Not recursive (a thread must not enter it twice).
class VXPLAT_API CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  void Leave();

 private:
  alignas(16) unsigned char storage_[64];
};

VXPLAT_API void Sleep(uint32_t milliseconds);

// ---- Modules -------------------------------------------------------------------------------
// Identifies a loaded library. On Windows the module handle; on POSIX any address inside the
// library (the dynamic loader maps it back to the file).
using ModuleHandle = void*;

// The separator of directories in a path: '\\' on Windows, '/' on POSIX.
VXPLAT_API char PathSeparator();

// Copies the full path of the module's file (as it was loaded; on POSIX made absolute when the
// loader knows it by a relative name) into buffer, NUL-terminated and cut to size - 1 bytes.
// Returns the number of bytes copied without the NUL (size - 1 when cut, with GetLastError()
// kErrorInsufficientBuffer); 0 on failure, with GetLastError() telling why: a null buffer or
// module kErrorInvalidParameter (a null module is refused on Windows too), an address in no
// loaded file kErrorModNotFound.
[[nodiscard]] VXPLAT_API uint32_t GetModuleFileName(ModuleHandle module, char* buffer,
                                                    uint32_t size);

// ---- Private-profile (INI) files -----------------------------------------------------------
// The Windows private-profile semantics (on POSIX the rules listed in posix/profile.h). A
// missing or unreadable file, or a directory in its place, reads as empty; GetLastError() then
// tells why. Every read sees the file as it is at that moment. On POSIX parsed files are
// cached and re-validated on each read, so an unchanged file costs one look at an inotify
// queue, or one stat() where the file's path can't be watched; a caller that makes many reads
// of one file takes a ProfileSnapshot (profile_snapshot.h) instead.

// Copies the value of key in section (or the default, when the file, section or key is
// missing) into buffer with a NUL, cut to size - 1 bytes. Returns the bytes stored without the
// NUL (size - 1 when cut). A null buffer or a size of 0 stores nothing and returns 0.
VXPLAT_API uint32_t GetPrivateProfileString(const char* section, const char* key,
                                            const char* default_value, char* buffer, uint32_t size,
                                            const char* path);

// The key's value as a number, or the default when it is missing or empty.
VXPLAT_API uint32_t GetPrivateProfileInt(const char* section, const char* key,
                                         int32_t default_value, const char* path);

// Sets key in section to value, creating file, section or key when missing. A null key removes
// the section, a null value the key; all three null flushes the cached copy (true on both
// platforms). False on failure, with GetLastError() telling why. On POSIX the new file is
// written beside the old one and renamed into place, so a reader never sees half a file.
[[nodiscard]] VXPLAT_API bool WritePrivateProfileString(const char* section, const char* key,
                                                        const char* value, const char* path);

// ---- Event tracing (classic software-trace provider) ---------------------------------------
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

inline bool operator==(const Guid& a, const Guid& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}

using TraceHandle = uint64_t;

// Request codes of the control callback.
inline constexpr uint32_t kTraceEnableEvents = 4;
inline constexpr uint32_t kTraceDisableEvents = 5;

// Called by the system when a controller enables (4) or disables (5) the provider. Returns a
// system error code.
using TraceControlCallback = uint32_t (*)(uint32_t request_code, void* context,
                                          uint32_t* buffer_size, void* buffer);

// Registers a provider under its control GUID and stores the registration handle (0 result on
// success). The callback may be called before this returns: on POSIX when a controller enabled
// the GUID earlier. Several providers may register one GUID; a controller enables them all.
[[nodiscard]] VXPLAT_API uint32_t RegisterTraceGuids(TraceControlCallback callback, void* context,
                                                     const Guid& control_guid,
                                                     TraceHandle* registration);
[[nodiscard]] VXPLAT_API uint32_t UnregisterTraceGuids(TraceHandle registration);

// Read the enabling logger from the callback's buffer.
VXPLAT_API TraceHandle GetTraceLoggerHandle(void* buffer);
VXPLAT_API uint8_t GetTraceEnableLevel(TraceHandle logger);
VXPLAT_API uint32_t GetTraceEnableFlags(TraceHandle logger);

// One argument of a message: its bytes, sent as they are.
struct TraceArg {
  const void* data;
  size_t length;
};

// Message flags the engine sends: sequence, GUID, timestamp, system information.
inline constexpr uint32_t kTraceMessageFlags = 0x2B;

// Sends one message (set GUID, number, arguments) to the logger. Windows takes at most eight
// arguments (kErrorInvalidParameter beyond). A logger that enables nothing (any more) fails
// the call with kErrorInvalidHandle on POSIX, and a sink that throws loses the message
// (kErrorNotEnoughMemory).
[[nodiscard]] VXPLAT_API uint32_t TraceMessage(TraceHandle logger, uint32_t message_flags,
                                               const Guid& message_guid, uint16_t message_number,
                                               const TraceArg* args, size_t arg_count);

}  // namespace vxsafe::platform

#endif  // VXSAFE_PLATFORM_PLATFORM_H_
