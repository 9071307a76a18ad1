// The POSIX OS layer: errors, the lock, Sleep and the module's file name. The private-profile
// functions are in profile_file.cc, event tracing in trace_posix.cc.

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/last_error.h"

namespace vxsafe::platform {

namespace posix {

namespace {
thread_local uint32_t t_last_error = kErrorSuccess;
}  // namespace

void SetLastError(uint32_t error) { t_last_error = error; }

uint32_t ErrorFromErrno(int errno_value) {
  switch (errno_value) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EINVAL:
    case EFAULT:
      return kErrorInvalidParameter;
    case EBADF:
      return kErrorInvalidHandle;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EXDEV:
      return kErrorNotSameDevice;
    case EROFS:
      return kErrorWriteProtect;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrorDiskFull;
    case EBUSY:
    case ETXTBSY:
      return kErrorBusy;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENAMETOOLONG:
      return kErrorFilenameTooLong;
    case ELOOP:
      return kErrorCantResolveFilename;
    default:
      return kErrorGenFailure;
  }
}

}  // namespace posix

uint32_t GetLastError() { return posix::t_last_error; }
void SetLastError(uint32_t error) { posix::SetLastError(error); }

// ---- Locks and time -------------------------------------------------------------------------

namespace {
pthread_mutex_t* Mutex(unsigned char* storage) {
  return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}
}  // namespace

CriticalSection::CriticalSection() {
  static_assert(sizeof(pthread_mutex_t) <= sizeof(storage_), "the mutex must fit the storage");
  static_assert(alignof(pthread_mutex_t) <= 16, "the mutex must fit the storage's alignment");
  // A default mutex cannot fail to initialise on the systems this layer runs on.
  pthread_mutex_init(new (storage_) pthread_mutex_t, nullptr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(Mutex(storage_)); }

void CriticalSection::Enter() { pthread_mutex_lock(Mutex(storage_)); }

void CriticalSection::Leave() { pthread_mutex_unlock(Mutex(storage_)); }

void Sleep(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// ---- Modules --------------------------------------------------------------------------------

char PathSeparator() { return '/'; }

namespace {

// The file mapped at address, as the kernel names it (absolute), from /proc/self/maps.
std::string MappedFile(const void* address) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return std::string();
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  std::string found;
  char line[4096 + 256];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long lo = 0;
    unsigned long hi = 0;
    int path_at = 0;
    if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &lo, &hi, &path_at) < 2) continue;
    if (a < lo || a >= hi || path_at == 0 || line[path_at] != '/') continue;
    found = line + path_at;
    while (!found.empty() && (found.back() == '\n' || found.back() == ' ')) found.pop_back();
    break;
  }
  std::fclose(maps);
  return found;
}

// The absolute path of the file that holds address; empty when it is in no loaded file.
std::string ModulePath(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
  std::string name = info.dli_fname;
  if (!name.empty() && name[0] == '/') return name;
  // The loader keeps the name it was given (dlopen("./lib.so"), argv[0] for the program):
  // the mapping tells the file, even after the working directory changed.
  std::string mapped = MappedFile(info.dli_fbase);
  if (!mapped.empty()) return mapped;
  if (name.empty()) return std::string();
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return std::string();
  if (name.compare(0, 2, "./") == 0) name.erase(0, 2);
  return std::string(cwd) + "/" + name;
}

}  // namespace

uint32_t GetModuleFileName(ModuleHandle module, char* buffer, uint32_t size) {
  if (buffer == nullptr) {
    posix::SetLastError(kErrorInvalidParameter);
    return 0;
  }
  if (size == 0) {
    posix::SetLastError(kErrorInsufficientBuffer);
    return 0;
  }
  buffer[0] = '\0';
  if (module == nullptr) {
    posix::SetLastError(kErrorInvalidParameter);
    return 0;
  }
  std::string path;
  try {
    path = ModulePath(module);
  } catch (...) {
    posix::SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
  if (path.empty()) {
    posix::SetLastError(kErrorModNotFound);
    return 0;
  }
  const size_t n = path.size() < size ? path.size() : size - 1;
  std::memcpy(buffer, path.data(), n);
  buffer[n] = '\0';
  if (n < path.size()) posix::SetLastError(kErrorInsufficientBuffer);
  return static_cast<uint32_t>(n);
}

}  // namespace vxsafe::platform
