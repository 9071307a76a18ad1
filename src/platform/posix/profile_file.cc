// The private-profile functions of the POSIX OS layer: the files around the parser of
// profile.h, and the cache that spares an unchanged file from being read and parsed again.
//
// Cache. Every read names the file again, and a scan makes a hundred reads of one file, so
// parsed files are kept per path. Each read first stats the path and compares identity
// (device, inode), kind, size, mode, and modification and change times to nanoseconds with
// what the cached copy was read from. Equal metadata proves equal content only when the copy
// was read at least one timestamp tick after the file's change time (ctime: every write and
// every metadata change sets it to the current time, and no writer can set it back), so that
// a write after the read gives a later change time. A copy read sooner than that is confirmed
// by reading the file again and comparing its bytes, so two writes of the same size within one
// tick are still told apart. The modification time plays no part in that decision: a file
// whose modification time lies in the future is trusted like any other.
//
// Fast path (profile_watch.h): where the process's inotify instance watches the path, a copy
// validated under the current watch epoch stays valid while the instance's queue is empty, so
// such a read costs one epoll_wait instead of a stat. Anything else takes the check above.
//
// Reads of one path are made one at a time: a read that finds another one under way waits for
// it and takes its result when that read began after the waiting one did (it then sees every
// write the waiting one must see), or when the waiting one's own stat, made after it began,
// confirms that result as any cached copy is confirmed. Concurrent scans of a changing file
// thus share one read and one copy of its content, and give that content one generation.
//
// Two levels: a few entries per thread, which a read that finds its file unchanged uses
// without touching anything shared (no lock, no shared reference count), and a map of all
// paths shared by the threads, under a shared_mutex, whose entries hold the latest parsed copy
// so that a thread seeing a file for the first time needs no parse, and that every thread
// gives the same content the same generation. No lock is held while a file is read.

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "common/spin_mutex.h"
#include "platform/platform.h"
#include "platform/posix/last_error.h"
#include "platform/posix/profile.h"
#include "platform/posix/profile_file.h"
#include "platform/posix/profile_watch.h"
#include "platform/profile_snapshot.h"
#include "platform/profile_snapshot_impl.h"

namespace vxsafe::platform {

struct ProfileContent {
  ProfileContent(uint64_t g, std::string b) : generation(g), bytes(std::move(b)), document(bytes) {}
  const uint64_t generation;
  const std::string bytes;
  const profile::Document document;
};

namespace {

// A copy read a timestamp tick after the file's change time is trusted on its metadata alone.
// File systems with nanosecond timestamps take them from the kernel's coarse clock, which lags
// the real time by at most one scheduler tick (10 ms at the slowest rate): 20 ms cover it.
// Stamps of whole seconds (FAT keeps two) get 2 s.
constexpr int64_t kFineTickNs = 20'000'000;
constexpr int64_t kCoarseTickNs = 2'000'000'000;
// The shared map forgets every path once it holds this many (a host reads one file).
constexpr size_t kMaxSharedPaths = 1024;
constexpr int kLocalSlots = 4;

enum class Kind : uint8_t { kAbsent, kRegular, kOther };

struct Meta {
  Kind kind = Kind::kAbsent;
  int absent_errno = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
};

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool operator==(const Meta& a, const Meta& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == Kind::kAbsent) return a.absent_errno == b.absent_errno;
  return a.dev == b.dev && a.ino == b.ino && a.mode == b.mode && a.size == b.size &&
         SameTime(a.mtime, b.mtime) && SameTime(a.ctime, b.ctime);
}

std::atomic<posix::StatFilter> g_stat_filter{nullptr};

Meta MetaOf(struct stat st) {
  if (posix::StatFilter filter = g_stat_filter.load(std::memory_order_relaxed)) filter(&st);
  Meta m;
  m.kind = S_ISREG(st.st_mode) ? Kind::kRegular : Kind::kOther;
  m.dev = st.st_dev;
  m.ino = st.st_ino;
  m.mode = st.st_mode;
  m.size = st.st_size;
  m.mtime = st.st_mtim;
  m.ctime = st.st_ctim;
  return m;
}

Meta StatPath(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    Meta m;
    m.absent_errno = errno;
    return m;
  }
  return MetaOf(st);
}

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// One validated reading of a path: what it was read from and what it held.
struct FileState {
  Meta meta;
  bool trusted = false;  // meta alone proves the content unchanged
  uint32_t error = kErrorSuccess;
  uint64_t read_number = 0;  // which read of the path made it (SharedEntry::reads_begun)
  std::shared_ptr<const ProfileContent> content;
};

// Its locks spin before they sleep: the scans that see a change at once wait a short time for
// one read and then pass mu one after another.
struct SharedEntry {
  vxsafe::common::SpinMutex mu;
  std::shared_ptr<const FileState> state;  // under mu
  vxsafe::common::SpinMutex read_mu;       // one read of the path at a time
  std::atomic<uint64_t> reads_begun{0};    // the number of the latest read begun
};

struct SharedCache {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::shared_ptr<SharedEntry>> entries;
  SharedCache* left_behind = nullptr;  // the parent's map in a forked child, kept reachable
};

// Never destroyed: threads may still read while the process exits. A child made by fork()
// starts a map of its own: the parent's may hold locks that threads of the parent held at the
// fork, and those threads do not exist in the child.
// Made on first use: a copy of this library that is loaded and unloaded again unused leaves
// nothing behind.
std::atomic<SharedCache*> g_shared{nullptr};

void NewSharedCacheInChild() {
  SharedCache* parents = g_shared.load();
  if (parents == nullptr) return;
  auto* own = new SharedCache;
  own->left_behind = parents;
  g_shared.store(own);
}
[[maybe_unused]] const int g_atfork = pthread_atfork(nullptr, nullptr, &NewSharedCacheInChild);

SharedCache& Shared() {
  SharedCache* cache = g_shared.load(std::memory_order_acquire);
  if (cache != nullptr) return *cache;
  auto* made = new SharedCache;
  if (g_shared.compare_exchange_strong(cache, made, std::memory_order_acq_rel)) return *made;
  delete made;  // another thread made it first
  return *cache;
}

std::atomic<uint64_t> g_last_generation{0};

std::shared_ptr<SharedEntry> EntryFor(const char* path) {
  SharedCache& cache = Shared();
  {
    std::shared_lock lock(cache.mu);
    auto it = cache.entries.find(path);
    if (it != cache.entries.end()) return it->second;
  }
  std::unique_lock lock(cache.mu);
  if (cache.entries.size() >= kMaxSharedPaths) cache.entries.clear();
  auto [it, inserted] = cache.entries.try_emplace(path);
  if (inserted) it->second = std::make_shared<SharedEntry>();
  return it->second;
}

// Reads the whole file. Fills *meta from the open file (so that it describes the bytes read)
// and returns the error to report (0 when read).
uint32_t ReadFile(const char* path, std::string* bytes, Meta* meta, bool* complete) {
  *complete = true;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    *meta = StatPath(path);
    if (meta->kind == Kind::kAbsent) return posix::ErrorFromErrno(meta->absent_errno);
    return posix::ErrorFromErrno(e);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    *meta = StatPath(path);
    *complete = false;
    return posix::ErrorFromErrno(e);
  }
  *meta = MetaOf(st);
  uint32_t error = kErrorSuccess;
  if (!S_ISREG(st.st_mode)) {
    error = kErrorAccessDenied;  // a directory, a pipe, a device: read as empty
  } else {
    bytes->reserve(static_cast<size_t>(st.st_size) + 1);
    char chunk[16384];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n > 0) {
        bytes->append(chunk, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        error = posix::ErrorFromErrno(errno);
        bytes->clear();
        *complete = false;
        break;
      }
    }
  }
  close(fd);
  return error;
}

// Reads the file and validates it against the copies already known.
std::shared_ptr<const FileState> Load(const char* path, const FileState* shared,
                                      const FileState* local, uint64_t read_number) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);  // before the read: the copy is at least this new
  auto state = std::make_shared<FileState>();
  state->read_number = read_number;
  std::string bytes;
  bool complete = true;
  state->error = ReadFile(path, &bytes, &state->meta, &complete);
  const Meta& m = state->meta;
  if (m.kind != Kind::kRegular) {
    // Nothing to read; any change of the path shows in its kind, identity or errno.
    state->trusted = true;
  } else {
    const bool coarse = m.ctime.tv_nsec == 0 && m.mtime.tv_nsec == 0;
    state->trusted = complete && Nanoseconds(now) - Nanoseconds(m.ctime) >=
                                     (coarse ? kCoarseTickNs : kFineTickNs);
  }
  for (const FileState* known : {shared, local}) {
    if (known != nullptr && known->content != nullptr && known->content->bytes == bytes) {
      state->content = known->content;
      return state;
    }
  }
  state->content = std::make_shared<const ProfileContent>(
      g_last_generation.fetch_add(1, std::memory_order_relaxed) + 1, std::move(bytes));
  return state;
}

struct LocalSlot {
  std::string path;
  std::shared_ptr<const FileState> state;
  uint64_t watch_epoch = 0;  // the watch epoch state was last validated under (0: none)
  // The state's content behind a reference count of this thread's own, so that handing out
  // snapshots writes no cache line that other threads share.
  std::shared_ptr<const ProfileContent> handle;
};

struct LocalCache {
  LocalSlot slots[kLocalSlots];
  unsigned next = 0;
};

thread_local LocalCache t_local;

// The current content of path. The reference stays valid until this thread's next call.
const std::shared_ptr<const ProfileContent>& Acquire(const char* path) {
  if (path == nullptr) path = "";
  LocalSlot* slot = nullptr;
  for (LocalSlot& s : t_local.slots) {
    if (s.state != nullptr && s.path == path) {
      slot = &s;
      break;
    }
  }
  auto hand_out = [](LocalSlot* s) -> const std::shared_ptr<const ProfileContent>& {
    if (s->state->error != kErrorSuccess) posix::SetLastError(s->state->error);
    return s->handle;
  };
  if (slot != nullptr && slot->state->trusted && posix::WatchQuiet(slot->watch_epoch)) {
    return hand_out(slot);
  }
  // Before the stat: a change after this point shows in the watch's queue.
  const uint64_t epoch = posix::PrepareWatch(path);
  if (slot != nullptr && slot->state->trusted && epoch != 0 && slot->watch_epoch == epoch) {
    return hand_out(slot);  // only events of no concern were queued
  }
  const Meta now = StatPath(path);
  if (slot != nullptr && slot->state->trusted && slot->state->meta == now) {
    slot->watch_epoch = epoch;
    return hand_out(slot);
  }
  std::shared_ptr<SharedEntry> entry = EntryFor(path);
  // Any read begun after this point began after this scan did, and may serve it.
  const uint64_t ticket = entry->reads_begun.load(std::memory_order_acquire);
  if (slot == nullptr) {
    slot = &t_local.slots[t_local.next++ % kLocalSlots];
    slot->state.reset();
    slot->handle.reset();
    slot->path = path;
  }

  std::shared_ptr<const FileState> current;
  {
    std::lock_guard lock(entry->mu);
    current = entry->state;
  }
  std::shared_ptr<const FileState> state;
  if (current != nullptr && current->trusted && current->meta == now) {
    state = std::move(current);
  } else {
    std::lock_guard reading(entry->read_mu);
    {
      std::lock_guard lock(entry->mu);
      current = entry->state;
    }
    if (current != nullptr &&
        (current->read_number > ticket || (current->trusted && current->meta == now))) {
      // Read while this scan waited, after it began; or a read that this scan's own stat
      // confirms, as above.
      state = std::move(current);
    } else {
      const uint64_t number = entry->reads_begun.fetch_add(1, std::memory_order_acq_rel) + 1;
      state = Load(path, current.get(), slot->state.get(), number);
      std::lock_guard lock(entry->mu);
      entry->state = state;
    }
  }
  if (slot->handle.get() != state->content.get()) {
    auto holder = std::make_shared<std::shared_ptr<const ProfileContent>>(state->content);
    slot->handle = std::shared_ptr<const ProfileContent>(holder, holder->get());
  }
  slot->state = std::move(state);
  slot->watch_epoch = epoch;
  return hand_out(slot);
}

// ---- Writes ---------------------------------------------------------------------------------

std::mutex g_write_mutex;  // one read-modify-write at a time in this process

bool Fail(uint32_t error) {
  posix::SetLastError(error);
  return false;
}

// The file a write replaces: a symbolic link is followed, so that the link stays.
std::string WriteTarget(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) return resolved;
  }
  return path;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes bytes to a new file beside target and renames it into place: a reader sees the old
// file or the new one, never a part. The new file keeps the old one's mode and owner.
bool ReplaceFile(const std::string& target, const std::string& bytes, const struct stat* old) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + (slash == std::string::npos ? "/." : ".") + base + ".tmp" +
           std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) {
      return Fail(errno == ENOENT ? kErrorPathNotFound : posix::ErrorFromErrno(errno));
    }
  }
  if (fd < 0) return Fail(kErrorAlreadyExists);
  if (old != nullptr) {
    (void)fchmod(fd, old->st_mode & 07777);
    (void)!fchown(fd, old->st_uid, old->st_gid);  // only a privileged writer can
  }
  const bool written = WriteAll(fd, bytes);
  const int write_errno = errno;
  if (close(fd) != 0 || !written) {
    unlink(temp.c_str());
    return Fail(posix::ErrorFromErrno(written ? errno : write_errno));
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    unlink(temp.c_str());
    return Fail(posix::ErrorFromErrno(e));
  }
  return true;
}

bool Write(const char* section, const char* key, const char* value, const char* path) {
  std::lock_guard lock(g_write_mutex);
  const std::string target = WriteTarget(path);
  std::string bytes;
  struct stat st;
  bool exists = false;
  const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) return Fail(posix::ErrorFromErrno(errno));
  } else {
    exists = true;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return Fail(kErrorAccessDenied);
    }
    char chunk[16384];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n > 0) {
        bytes.append(chunk, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        const int e = errno;
        close(fd);
        return Fail(posix::ErrorFromErrno(e));
      }
    }
    close(fd);
  }
  std::string edited;
  if (!profile::ApplyWrite(bytes, section, key, value, &edited)) return true;
  return ReplaceFile(target, edited, exists ? &st : nullptr);
}

}  // namespace

void posix::SetProfileStatFilterForTesting(StatFilter filter) { g_stat_filter.store(filter); }

// ---- The platform interface -----------------------------------------------------------------

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* default_value,
                                 char* buffer, uint32_t size, const char* path) {
  if (buffer == nullptr || size == 0) return 0;
  return snapshot::OrWhenOutOfMemory(
      [&] { return Acquire(path)->document.GetString(section, key, default_value, buffer, size); },
      [&] { return snapshot::CopyDefault(section, key, default_value, buffer, size); });
}

uint32_t GetPrivateProfileInt(const char* section, const char* key, int32_t default_value,
                              const char* path) {
  return snapshot::OrWhenOutOfMemory(
      [&] { return Acquire(path)->document.GetInt(section, key, default_value); },
      [&] { return static_cast<uint32_t>(default_value); });
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* path) {
  if (path == nullptr) return Fail(kErrorInvalidParameter);
  // Writes go to the file at once: there is never a cached copy to flush.
  if (section == nullptr && key == nullptr && value == nullptr) return true;
  if (section == nullptr) return Fail(kErrorInvalidParameter);
  return snapshot::OrWhenOutOfMemory([&] { return Write(section, key, value, path); },
                                     [] { return false; });
}

// ---- The snapshot's side of this layer (profile_snapshot_impl.h) -----------------------------

std::shared_ptr<const ProfileContent> snapshot::TakeContent(const char* path) {
  return Acquire(path);
}

uint64_t snapshot::GenerationOf(const ProfileContent& content) noexcept {
  return content.generation;
}

uint32_t snapshot::GetString(const ProfileContent& content, const char* section, const char* key,
                             const char* default_value, char* buffer, uint32_t size) {
  return content.document.GetString(section, key, default_value, buffer, size);
}

uint32_t snapshot::GetInt(const ProfileContent& content, const char* section, const char* key,
                          int32_t default_value) noexcept {
  return content.document.GetInt(section, key, default_value);
}

}  // namespace vxsafe::platform
