// The Win32 OS layer: each function of platform.h calls the real Windows function, and the
// private-profile snapshot of profile_snapshot.h reads through them.

// clang-format off
#include <windows.h>
#include <evntrace.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/platform.h"
#include "platform/profile_snapshot.h"
#include "platform/profile_snapshot_impl.h"

namespace vxsafe::platform {

static_assert(sizeof(Guid) == sizeof(GUID), "Guid has the layout of GUID");

uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t error) { ::SetLastError(error); }

// ---- Locks and time -------------------------------------------------------------------------

namespace {
CRITICAL_SECTION* Section(unsigned char* storage) {
  return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
}  // namespace

CriticalSection::CriticalSection() {
  static_assert(sizeof(CRITICAL_SECTION) <= sizeof(storage_), "must fit the storage");
  static_assert(alignof(CRITICAL_SECTION) <= 16, "must fit the storage's alignment");
  ::InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}

CriticalSection::~CriticalSection() { ::DeleteCriticalSection(Section(storage_)); }

void CriticalSection::Enter() { ::EnterCriticalSection(Section(storage_)); }

void CriticalSection::Leave() { ::LeaveCriticalSection(Section(storage_)); }

void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

// ---- Modules --------------------------------------------------------------------------------

char PathSeparator() { return '\\'; }

uint32_t GetModuleFileName(ModuleHandle module, char* buffer, uint32_t size) {
  if (buffer == nullptr || module == nullptr) {
    // A null handle would name the host's program: refused as on POSIX.
    ::SetLastError(kErrorInvalidParameter);
    return 0;
  }
  if (size == 0) {
    ::SetLastError(kErrorInsufficientBuffer);
    return 0;
  }
  const DWORD n = ::GetModuleFileNameA(static_cast<HMODULE>(module), buffer, size);
  if (n >= size) {
    // Cut: the platform answers the size itself; this layer answers the bytes kept.
    buffer[size - 1] = '\0';
    ::SetLastError(kErrorInsufficientBuffer);
    return size - 1;
  }
  return n;
}

// ---- Private-profile files ------------------------------------------------------------------

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* default_value,
                                 char* buffer, uint32_t size, const char* path) {
  if (buffer == nullptr || size == 0) return 0;
  return ::GetPrivateProfileStringA(section, key, default_value, buffer, size, path);
}

uint32_t GetPrivateProfileInt(const char* section, const char* key, int32_t default_value,
                              const char* path) {
  return ::GetPrivateProfileIntA(section, key, default_value, path);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* path) {
  if (section == nullptr && key == nullptr && value == nullptr) {
    // The platform answers FALSE after every flush; the flush itself cannot fail.
    ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    return true;
  }
  return ::WritePrivateProfileStringA(section, key, value, path) != FALSE;
}

// ---- Private-profile snapshots --------------------------------------------------------------
// The reads of a snapshot go through the platform's functions. Take decides the generation.
//
// Per scan, while nothing changed: one query of the file's attributes by name (size, attribute
// bits, creation, write and change times), compared with what the last full check saw. No
// handle is opened and no lock taken: the last check of each path is held behind an atomic
// reference. The change time is part of the query: no writer can set it back, so a rewrite
// whose write time is restored, and a file renamed into place, still show there.
//
// Full check, on any difference (and while the last check lies within kTrustAfter of the
// file's last change): the file is opened for its identity (volume and file index) and times;
// the platform is made to drop its cached copy (it may keep one whose timestamp still looks
// current) and the file's bytes are compared with the last ones seen. Full checks of one path
// run one at a time.

struct ProfileContent {
  uint64_t generation;
  std::string path;
};

namespace {

constexpr uint64_t kTrustAfter = 2 * 10'000'000ull;  // FILETIME ticks of 100 ns
constexpr size_t kMaxPaths = 1024;
// Paths with the lock-free per-scan check; a host reads one file, the others go through a map.
constexpr size_t kFastPaths = 16;

struct FileMeta {
  bool exists = false;
  BY_HANDLE_FILE_INFORMATION info{};
  // The time of the last change of the file's data or metadata. Unlike the write time, no
  // writer can set it back, so a rewrite whose write time is restored still shows here.
  uint64_t change_time = 0;
};

uint64_t Ticks(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

bool operator==(const FileMeta& a, const FileMeta& b) {
  if (a.exists != b.exists) return false;
  if (!a.exists) return true;
  const BY_HANDLE_FILE_INFORMATION& x = a.info;
  const BY_HANDLE_FILE_INFORMATION& y = b.info;
  return x.dwFileAttributes == y.dwFileAttributes &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow && x.nFileSizeHigh == y.nFileSizeHigh &&
         x.nFileSizeLow == y.nFileSizeLow && Ticks(x.ftLastWriteTime) == Ticks(y.ftLastWriteTime) &&
         Ticks(x.ftCreationTime) == Ticks(y.ftCreationTime) && a.change_time == b.change_time;
}

FileMeta StatFile(const char* path) {
  FileMeta m;
  HANDLE h = ::CreateFileA(path, FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return m;
  m.exists = ::GetFileInformationByHandle(h, &m.info) != FALSE;
  FILE_BASIC_INFO basic{};
  if (m.exists && ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
    m.change_time = static_cast<uint64_t>(basic.ChangeTime.QuadPart);
  }
  ::CloseHandle(h);
  return m;
}

// ---- The query by name (ntdll's NtQueryFullAttributesFile on the path in its NT form) ---

struct NtUnicodeString {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
struct NtObjectAttributes {
  ULONG Length;
  HANDLE RootDirectory;
  NtUnicodeString* ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
struct NtNetworkOpenInformation {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG FileAttributes;
};
using QueryFullAttributesFn = LONG(WINAPI*)(NtObjectAttributes*, NtNetworkOpenInformation*);
using DosPathToNtPathFn = BOOLEAN(WINAPI*)(PCWSTR, NtUnicodeString*, PWSTR*, PVOID);
constexpr ULONG kObjCaseInsensitive = 0x40;

struct NtFunctions {
  QueryFullAttributesFn query = nullptr;
  DosPathToNtPathFn to_nt_path = nullptr;
};

const NtFunctions& Nt() {
  static const NtFunctions functions = [] {
    NtFunctions f;
    if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
      f.query = reinterpret_cast<QueryFullAttributesFn>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryFullAttributesFile")));
      f.to_nt_path = reinterpret_cast<DosPathToNtPathFn>(
          reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlDosPathNameToNtPathName_U")));
    }
    return f;
  }();
  return functions;
}

// What the query by name gives; equal answers mean nothing that the query can see changed.
struct QuickMeta {
  bool exists = false;
  uint64_t created = 0;
  uint64_t written = 0;
  uint64_t changed = 0;
  uint64_t size = 0;
  ULONG attributes = 0;
  bool operator==(const QuickMeta&) const = default;
};

// The path in the form the query takes, made once: only a full path (drive or UNC), which
// names the same file whatever the working directory.
struct NtPath {
  bool usable = false;
  NtUnicodeString name{};  // its buffer lives as long as the process
};

NtPath MakeNtPath(const char* path) {
  NtPath out;
  const bool full = (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                     (path[2] == '\\' || path[2] == '/')) ||
                    ((path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/'));
  if (!full || Nt().query == nullptr || Nt().to_nt_path == nullptr) return out;
  const int n = ::MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (n <= 0) return out;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (::MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), n) != n) return out;
  out.usable = Nt().to_nt_path(wide.c_str(), &out.name, nullptr, nullptr) != 0;
  return out;
}

// The query; false when it could not be made (the caller then takes the full check).
bool QueryByName(const NtPath& path, QuickMeta* meta) {
  if (!path.usable) return false;
  NtUnicodeString name = path.name;
  NtObjectAttributes attributes{sizeof(NtObjectAttributes), nullptr, &name,
                                kObjCaseInsensitive,        nullptr, nullptr};
  NtNetworkOpenInformation info{};
  const LONG status = Nt().query(&attributes, &info);
  *meta = QuickMeta{};
  if (status == static_cast<LONG>(0xC0000034) || status == static_cast<LONG>(0xC000003A)) {
    return true;  // no such file or path: absent
  }
  if (status < 0) return false;
  meta->exists = true;
  meta->created = static_cast<uint64_t>(info.CreationTime.QuadPart);
  meta->written = static_cast<uint64_t>(info.LastWriteTime.QuadPart);
  meta->changed = static_cast<uint64_t>(info.ChangeTime.QuadPart);
  meta->size = static_cast<uint64_t>(info.EndOfFile.QuadPart);
  meta->attributes = info.FileAttributes;
  return true;
}

// The file's bytes; empty when it cannot be read (which the reads then also find).
std::string ReadBytes(const char* path) {
  std::string bytes;
  HANDLE h =
      ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char chunk[16384];
  DWORD n = 0;
  while (::ReadFile(h, chunk, sizeof chunk, &n, nullptr) != FALSE && n > 0) bytes.append(chunk, n);
  ::CloseHandle(h);
  return bytes;
}

struct FileState {
  FileMeta meta;
  bool quick_known = false;  // quick holds the query by name made before this check
  QuickMeta quick;
  bool trusted = false;
  std::string bytes;
  std::shared_ptr<const ProfileContent> content;
};

std::atomic<uint64_t> g_last_generation{0};

// The full check of path, after the query by name gave quick (when quick_known); known is the
// path's last check. Throws std::bad_alloc.
std::shared_ptr<const FileState> FullCheck(const char* path, const FileState* known,
                                           bool quick_known, const QuickMeta& quick) {
  FILETIME now_time;
  ::GetSystemTimeAsFileTime(&now_time);
  const FileMeta now = StatFile(path);
  auto state = std::make_shared<FileState>();
  state->quick_known = quick_known;
  state->quick = quick;
  state->meta = now;
  if (known != nullptr && known->trusted && known->meta == now) {
    state->trusted = true;
    state->bytes = known->bytes;
    state->content = known->content;
    return state;
  }
  ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);  // drop the platform's copy
  state->bytes = now.exists ? ReadBytes(path) : std::string();
  // The change time decides where the file system keeps one; the write time, which a writer may
  // set to any value (even one in the future), only where it does not.
  const uint64_t last_change = now.change_time != 0 ? now.change_time
                                                    : std::max(Ticks(now.info.ftLastWriteTime),
                                                               Ticks(now.info.ftCreationTime));
  state->trusted = !now.exists ||
                   (Ticks(now_time) >= last_change && Ticks(now_time) - last_change >= kTrustAfter);
  if (known != nullptr && known->bytes == state->bytes) {
    state->content = known->content;
  } else {
    state->content = std::make_shared<const ProfileContent>(
        ProfileContent{g_last_generation.fetch_add(1) + 1, std::string(path)});
  }
  return state;
}

// One path with the lock-free check. Never freed.
struct FastPath {
  std::string path;
  NtPath nt_path;
  std::atomic<std::shared_ptr<const FileState>> state;
  std::mutex check_mu;  // one full check at a time
};

std::mutex g_mu;  // creating fast paths; the map below
std::atomic<FastPath*> g_fast[kFastPaths];

std::unordered_map<std::string, std::shared_ptr<const FileState>>& States() {
  static auto* states = new std::unordered_map<std::string, std::shared_ptr<const FileState>>;
  return *states;
}

FastPath* FindFast(const char* path) {
  for (std::atomic<FastPath*>& slot : g_fast) {
    FastPath* p = slot.load(std::memory_order_acquire);
    if (p == nullptr) return nullptr;
    if (p->path == path) return p;
  }
  return nullptr;
}

FastPath* FastPathFor(const char* path) {
  if (FastPath* p = FindFast(path)) return p;
  std::lock_guard lock(g_mu);
  for (std::atomic<FastPath*>& slot : g_fast) {
    FastPath* p = slot.load(std::memory_order_relaxed);
    if (p != nullptr && p->path == path) return p;
    if (p == nullptr) {
      p = new FastPath;
      p->path = path;
      p->nt_path = MakeNtPath(path);
      slot.store(p, std::memory_order_release);
      return p;
    }
  }
  return nullptr;
}

// The snapshot of a path past the fast paths: as above, with its last check kept in a map.
std::shared_ptr<const ProfileContent> TakeSlow(const char* path) {
  std::shared_ptr<const FileState> known;
  {
    std::lock_guard lock(g_mu);
    auto it = States().find(path);
    if (it != States().end()) known = it->second;
  }
  std::shared_ptr<const FileState> state = FullCheck(path, known.get(), false, QuickMeta{});
  std::lock_guard lock(g_mu);
  if (States().size() >= kMaxPaths) States().clear();
  States()[path] = state;
  return state->content;
}

}  // namespace

// ---- The snapshot's side of this layer (profile_snapshot_impl.h) -----------------------------

std::shared_ptr<const ProfileContent> snapshot::TakeContent(const char* path) {
  if (path == nullptr) path = "";
  FastPath* fast = FastPathFor(path);
  if (fast == nullptr) return TakeSlow(path);
  // Before anything else: a change after this query shows in the next one.
  QuickMeta quick;
  const bool quick_known = QueryByName(fast->nt_path, &quick);
  std::shared_ptr<const FileState> known = fast->state.load(std::memory_order_acquire);
  if (quick_known && known != nullptr && known->trusted && known->quick_known &&
      known->quick == quick) {
    return known->content;
  }
  std::lock_guard check(fast->check_mu);
  known = fast->state.load(std::memory_order_acquire);
  std::shared_ptr<const FileState> state = FullCheck(path, known.get(), quick_known, quick);
  fast->state.store(state, std::memory_order_release);
  return state->content;
}

uint64_t snapshot::GenerationOf(const ProfileContent& content) noexcept {
  return content.generation;
}

uint32_t snapshot::GetString(const ProfileContent& content, const char* section, const char* key,
                             const char* default_value, char* buffer, uint32_t size) {
  return ::GetPrivateProfileStringA(section, key, default_value, buffer, size,
                                    content.path.c_str());
}

uint32_t snapshot::GetInt(const ProfileContent& content, const char* section, const char* key,
                          int32_t default_value) noexcept {
  return ::GetPrivateProfileIntA(section, key, default_value, content.path.c_str());
}

// ---- Event tracing --------------------------------------------------------------------------
// The platform calls a WMIDPREQUEST; a registration record carries this layer's callback and
// context to it. Records live until their registration ends.

namespace {

struct Registration {
  TraceControlCallback callback;
  void* context;
  GUID guid;
  TRACE_GUID_REGISTRATION entry;
};

ULONG WINAPI ControlTrampoline(WMIDPREQUESTCODE request_code, PVOID context, ULONG* buffer_size,
                               PVOID buffer) {
  const Registration* r = static_cast<const Registration*>(context);
  uint32_t size = buffer_size != nullptr ? *buffer_size : 0;
  const uint32_t result = r->callback(static_cast<uint32_t>(request_code), r->context,
                                      buffer_size != nullptr ? &size : nullptr, buffer);
  if (buffer_size != nullptr) *buffer_size = size;
  return result;
}

std::mutex g_trace_mu;
std::unordered_map<TraceHandle, Registration*>& Registrations() {
  static auto* registrations = new std::unordered_map<TraceHandle, Registration*>;
  return *registrations;
}

}  // namespace

uint32_t RegisterTraceGuids(TraceControlCallback callback, void* context, const Guid& control_guid,
                            TraceHandle* registration) {
  if (callback == nullptr || registration == nullptr) return kErrorInvalidParameter;
  Registration* r = new (std::nothrow) Registration{callback, context, {}, {}};
  if (r == nullptr) return kErrorNotEnoughMemory;
  std::memcpy(&r->guid, &control_guid, sizeof r->guid);
  r->entry.Guid = &r->guid;
  r->entry.RegHandle = nullptr;
  try {
    std::lock_guard lock(g_trace_mu);
    Registrations().reserve(Registrations().size() + 1);  // no throw once registered
    TRACEHANDLE handle = 0;
    const ULONG result = ::RegisterTraceGuidsA(&ControlTrampoline, r, &r->guid, 1, &r->entry,
                                               nullptr, nullptr, &handle);
    if (result != ERROR_SUCCESS) {
      delete r;
      return result;
    }
    Registrations()[handle] = r;
    *registration = handle;
    return kErrorSuccess;
  } catch (...) {
    delete r;
    return kErrorNotEnoughMemory;
  }
}

uint32_t UnregisterTraceGuids(TraceHandle registration) {
  const ULONG result = ::UnregisterTraceGuids(registration);
  std::lock_guard lock(g_trace_mu);
  auto it = Registrations().find(registration);
  if (it != Registrations().end()) {
    delete it->second;
    Registrations().erase(it);
  }
  return result;
}

TraceHandle GetTraceLoggerHandle(void* buffer) { return ::GetTraceLoggerHandle(buffer); }

uint8_t GetTraceEnableLevel(TraceHandle logger) { return ::GetTraceEnableLevel(logger); }

uint32_t GetTraceEnableFlags(TraceHandle logger) { return ::GetTraceEnableFlags(logger); }

uint32_t TraceMessage(TraceHandle logger, uint32_t message_flags, const Guid& message_guid,
                      uint16_t message_number, const TraceArg* args, size_t arg_count) {
  GUID guid;
  std::memcpy(&guid, &message_guid, sizeof guid);
  if (args == nullptr) arg_count = 0;
  void* const end = nullptr;
  // The platform takes the arguments as pairs of address and length ended by a null address.
#define VXPLAT_ARG(i) const_cast<void*>(args[i].data), static_cast<SIZE_T>(args[i].length)
  switch (arg_count) {
    case 0:
      return ::TraceMessage(logger, message_flags, &guid, message_number, end);
    case 1:
      return ::TraceMessage(logger, message_flags, &guid, message_number, VXPLAT_ARG(0), end);
    case 2:
      return ::TraceMessage(logger, message_flags, &guid, message_number, VXPLAT_ARG(0),
                            VXPLAT_ARG(1), end);
    case 3:
      return ::TraceMessage(logger, message_flags, &guid, message_number, VXPLAT_ARG(0),
                            VXPLAT_ARG(1), VXPLAT_ARG(2), end);
    case 4:
      return ::TraceMessage(logger, message_flags, &guid, message_number, VXPLAT_ARG(0),
                            VXPLAT_ARG(1), VXPLAT_ARG(2), VXPLAT_ARG(3), end);
    case 5:
      return ::TraceMessage(logger, message_flags, &guid, message_number, VXPLAT_ARG(0),
                            VXPLAT_ARG(1), VXPLAT_ARG(2), VXPLAT_ARG(3), VXPLAT_ARG(4), end);
    case 6:
      return ::TraceMessage(logger, message_flags, &guid, message_number, VXPLAT_ARG(0),
                            VXPLAT_ARG(1), VXPLAT_ARG(2), VXPLAT_ARG(3), VXPLAT_ARG(4),
                            VXPLAT_ARG(5), end);
    case 7:
      return ::TraceMessage(logger, message_flags, &guid, message_number, VXPLAT_ARG(0),
                            VXPLAT_ARG(1), VXPLAT_ARG(2), VXPLAT_ARG(3), VXPLAT_ARG(4),
                            VXPLAT_ARG(5), VXPLAT_ARG(6), end);
    case 8:
      return ::TraceMessage(logger, message_flags, &guid, message_number, VXPLAT_ARG(0),
                            VXPLAT_ARG(1), VXPLAT_ARG(2), VXPLAT_ARG(3), VXPLAT_ARG(4),
                            VXPLAT_ARG(5), VXPLAT_ARG(6), VXPLAT_ARG(7), end);
    default:
      return kErrorInvalidParameter;  // no trace point has more than eight arguments
  }
#undef VXPLAT_ARG
}

}  // namespace vxsafe::platform
