#include "platform/posix/profile_watch.h"

#include <limits.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vxsafe::platform::posix {

namespace {

// A host validates one rule file; a few more paths are watched, the rest take the full check.
constexpr size_t kMaxWatchedPaths = 64;
// As the kernel's own limit of symbolic links in one resolution.
constexpr int kMaxLinks = 40;

constexpr uint32_t kFileMask =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW;
constexpr uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                              IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;

// File systems where a change need not pass through this kernel's inotify (another client of a
// network file system, a FUSE server, an overlay's lower layer changed underneath).
bool InotifySeesEveryChange(const char* path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) return errno == ENOENT || errno == ENOTDIR;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x794C7630:  // overlay
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
      return false;
    default:
      return true;
  }
}

// What a watch descriptor stands for, for one watched path: the path's file itself (child
// empty), or a directory the resolution passes through, where only the entry child matters.
// step: the lookup of the resolution (WatchedPath::steps) that set it, from which the
// resolution is made again when an event concerns it.
struct Interest {
  size_t path;
  bool file;
  std::string child;
  size_t step;
};

// Where the resolution of a path stood when it looked up one entry: in dir, the entry name,
// then the components still to resolve, the links followed so far, and how many of the
// path's watches were set before that lookup's own.
struct Step {
  std::string dir;
  std::string name;
  std::deque<std::string> rest;
  int links = 0;
  size_t watches = 0;
};

constexpr size_t kClean = SIZE_MAX;

struct WatchedPath {
  std::string path;  // set before the path is published, never changed after
  // What the last PrepareWatch found, for the next one to answer without the lock while the
  // epoch stands: the epoch it returned under, and whether the path had the fast path.
  std::atomic<uint64_t> known_epoch{0};
  std::atomic<bool> known_usable{false};
  // The first lookup that an event concerned since the watches were set (kClean: none, the
  // path is armed), from which they are set again; 0 for all of them.
  size_t dirty_from = 0;
  bool usable = false;   // armed with every watch it needs
  std::vector<int> wds;  // in the order the lookups set them
  std::vector<Step> steps;
  bool armed() const { return dirty_from == kClean; }
};

struct Watcher {
  std::mutex mu;        // everything below
  int fd = -1;          // the inotify instance
  int epfd = -1;        // an epoll instance that holds fd alone, level-triggered
  bool failed = false;  // no instance could be made: no fast path in this process
  WatchedPath paths[kMaxWatchedPaths];
  std::atomic<size_t> published{0};  // paths[0 .. published) are in use
  std::unordered_map<int, std::vector<Interest>> interests;
  Watcher* left_behind = nullptr;  // the parent's watcher in a forked child, kept reachable
};

// Replaced (and the old one left behind) in a forked child, whose copy may hold a lock that a
// thread of the parent held at the fork.
std::atomic<Watcher*> g_watcher{nullptr};  // made by the first PrepareWatch
// The epoll instance's fd, once it holds the inotify instance.
std::atomic<int> g_poll_fd{-1};
// Raised whenever an event concerned a watched path; a validation is trusted under its epoch.
std::atomic<uint64_t> g_epoch{1};
// Drains under way: a queue found empty during one may have held events not yet accounted.
std::atomic<int> g_draining{0};
std::atomic<bool> g_enabled{true};
std::once_flag g_atfork_once;

void AfterForkInChild() {
  // The parent keeps its instances; this process makes its own.
  g_poll_fd.store(-1);
  auto* own = new Watcher;
  Watcher* old = g_watcher.exchange(own);
  own->left_behind = old;
  if (old != nullptr && old->epfd >= 0) close(old->epfd);
  if (old != nullptr && old->fd >= 0) close(old->fd);
  g_draining.store(0);
  g_epoch.fetch_add(1);
}

// Forgets what the path's watches from lookup `from` on stand for (0: all of them; else a
// lookup of p.steps); the watches themselves stay until DropUnused (arming the path again
// mostly sets the same ones, and removing a watch queues an event that every thread's next
// look would find). Returns those watches.
std::vector<int> Unwatch(Watcher& w, size_t index, size_t from) {
  WatchedPath& p = w.paths[index];
  const size_t keep = from == 0 ? 0 : p.steps[from].watches;
  std::vector<int> old(p.wds.begin() + static_cast<ptrdiff_t>(keep), p.wds.end());
  for (int wd : old) {
    auto it = w.interests.find(wd);
    if (it == w.interests.end()) continue;
    std::erase_if(it->second, [&](const Interest& i) { return i.path == index && i.step >= from; });
  }
  p.wds.resize(keep);
  p.steps.resize(from);
  p.usable = false;
  return old;
}

// Removes the watches among wds that nothing stands for any more.
void DropUnused(Watcher& w, const std::vector<int>& wds) {
  for (int wd : wds) {
    auto it = w.interests.find(wd);
    if (it == w.interests.end() || !it->second.empty()) continue;
    inotify_rm_watch(w.fd, wd);
    w.interests.erase(it);
  }
}

bool AddWatch(Watcher& w, size_t index, const std::string& target, bool file,
              std::string_view child, size_t step) {
  const int wd =
      inotify_add_watch(w.fd, target.c_str(), (file ? kFileMask : kDirMask) | IN_MASK_ADD);
  if (wd < 0) return false;
  w.paths[index].wds.push_back(wd);
  w.interests[wd].push_back(Interest{index, file, std::string(child), step});
  return true;
}

// Sets the watches of one path by resolving it as the kernel does, component by component: each
// directory is watched before the entry looked up in it is examined, so a change made after
// that examination shows as an event. Only a missing entry or one that is no directory ends the
// resolution early; that entry's appearance shows in its directory's watch. The resolution
// starts again at the first lookup that an event concerned: the lookups before it found what
// they found before (a change there would have queued an event of theirs, and a queue that
// holds one is read before the path counts as armed), and their watches stay.
// resume: the lookup to start with (null: the start of the path).
void Resolve(Watcher& w, size_t index, const Step* resume);

void Arm(Watcher& w, size_t index) {
  WatchedPath& p = w.paths[index];
  const size_t from = p.dirty_from < p.steps.size() ? p.dirty_from : 0;
  const std::optional<Step> resume = from != 0 ? std::optional<Step>(p.steps[from]) : std::nullopt;
  const std::vector<int> old = Unwatch(w, index, from);
  Resolve(w, index, resume ? &*resume : nullptr);
  // Armed only once the resolution is through: one cut short by a failed allocation leaves the
  // path to be armed again.
  p.dirty_from = kClean;
  DropUnused(w, old);
}

void Resolve(Watcher& w, size_t index, const Step* resume) {
  WatchedPath& p = w.paths[index];
  std::deque<std::string> rest;
  auto push_components = [&](std::string_view text) {
    std::vector<std::string> parts;
    size_t b = 0;
    while (b <= text.size()) {
      size_t e = text.find('/', b);
      if (e == std::string_view::npos) e = text.size();
      if (e > b) parts.emplace_back(text.substr(b, e - b));
      b = e + 1;
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
  };
  std::string dir = "/";
  int links = 0;
  if (resume != nullptr) {
    dir = resume->dir;
    rest = resume->rest;
    rest.push_front(resume->name);
    links = resume->links;
  } else {
    push_components(p.path);
  }
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      const size_t slash = dir.rfind('/');
      dir = slash == 0 ? "/" : dir.substr(0, slash);
      continue;
    }
    const size_t step = p.steps.size();
    p.steps.push_back(Step{dir, name, rest, links, p.wds.size()});
    if (!InotifySeesEveryChange(dir.c_str()) || !AddWatch(w, index, dir, false, name, step)) {
      return;
    }
    const std::string next = dir == "/" ? "/" + name : dir + "/" + name;
    struct stat st;
    if (lstat(next.c_str(), &st) != 0) {
      p.usable = true;  // missing or unreachable: its directory's watch tells when that changes
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return;
      char target[PATH_MAX];
      const ssize_t n = readlink(next.c_str(), target, sizeof target);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return;
      const std::string_view text(target, static_cast<size_t>(n));
      push_components(text);
      if (text.front() == '/') dir.assign(1, '/');
      continue;
    }
    if (S_ISDIR(st.st_mode) && !rest.empty()) {
      dir = next;
      continue;
    }
    if (!rest.empty()) {
      p.usable = true;  // a file where a directory is looked for: the path names nothing
      return;
    }
    // The file's own watch belongs to the lookup that found it.
    if (!InotifySeesEveryChange(next.c_str()) || !AddWatch(w, index, next, true, {}, step)) return;
    p.usable = true;
    return;
  }
  // The path names the root or ends in "..": watched as a file, set again from the start.
  p.usable = InotifySeesEveryChange(dir.c_str()) && AddWatch(w, index, dir, true, {}, 0);
}

bool Queued(int epfd) {
  epoll_event ready;
  return epoll_wait(epfd, &ready, 1, 0) != 0;  // an error counts as an event: the full check
}

// Reads every queued event. An event that concerns a watched path ends its fast path until it
// is armed again, from the lookup the event concerns; any doubt does so for every path, from
// the start. Either starts a new epoch.
void Drain(Watcher& w) {
  g_draining.fetch_add(1);
  bool relevant = false;
  bool doubt = false;
  auto dirty = [&](const Interest& i) {
    size_t& from = w.paths[i.path].dirty_from;
    from = std::min(from, i.step);
    relevant = true;
  };
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = read(w.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno != EAGAIN) doubt = true;
      break;
    }
    if (n == 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if ((e->mask & IN_Q_OVERFLOW) != 0) {
        doubt = true;
        continue;
      }
      auto it = w.interests.find(e->wd);
      if (it == w.interests.end()) continue;  // a watch given up before
      const std::string_view name = e->len != 0 ? std::string_view(e->name) : std::string_view();
      const bool ignored = (e->mask & IN_IGNORED) != 0;  // the kernel dropped the watch
      for (const Interest& i : it->second) {
        if (ignored || i.file || name.empty() || name == i.child) dirty(i);
      }
      if (ignored) {
        relevant = true;
        w.interests.erase(it);
      }
    }
  }
  if (doubt) {
    for (size_t i = 0; i < w.published.load(); ++i) w.paths[i].dirty_from = 0;
  }
  if (relevant || doubt) g_epoch.fetch_add(1);
  g_draining.fetch_sub(1);
}

}  // namespace

uint64_t PrepareWatch(const char* path) {
  if (path == nullptr || path[0] != '/' || !g_enabled.load(std::memory_order_relaxed)) return 0;
  std::call_once(g_atfork_once, [] {
    // The handler first: a child forked in between must not keep the parent's instance.
    pthread_atfork(nullptr, nullptr, &AfterForkInChild);
    Watcher* none = nullptr;
    g_watcher.compare_exchange_strong(none, new Watcher);  // a forked child may have made one
  });
  Watcher& w = *g_watcher.load();
  // Without the lock while nothing happened since the last call for the path: the scans that
  // come to the full check at once (after an event, or on a file system without the fast path)
  // do not queue on it.
  const size_t published = w.published.load(std::memory_order_acquire);
  for (size_t i = 0; i < published; ++i) {
    WatchedPath& p = w.paths[i];
    if (p.path != path) continue;
    const uint64_t epoch = g_epoch.load();
    if (p.known_epoch.load(std::memory_order_acquire) == epoch) {
      if (!p.known_usable.load(std::memory_order_relaxed)) return 0;
      if (WatchQuiet(epoch)) return epoch;
    }
    break;
  }
  // A scan that finds another one setting up the watches takes the full check instead of
  // waiting: setting them up takes tens of system calls.
  std::unique_lock lock(w.mu, std::try_to_lock);
  if (!lock.owns_lock()) return 0;
  if (w.epfd < 0) {
    if (w.failed) return 0;
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    w.epfd = w.fd >= 0 ? epoll_create1(EPOLL_CLOEXEC) : -1;
    epoll_event ready{};
    ready.events = EPOLLIN;
    if (w.epfd < 0 || epoll_ctl(w.epfd, EPOLL_CTL_ADD, w.fd, &ready) != 0) {
      if (w.epfd >= 0) close(w.epfd);
      if (w.fd >= 0) close(w.fd);
      w.fd = w.epfd = -1;
      w.failed = true;
      return 0;
    }
    g_poll_fd.store(w.epfd, std::memory_order_release);
  }
  const size_t count = w.published.load();
  size_t index = 0;
  while (index < count && w.paths[index].path != path) ++index;
  if (index == count) {
    if (count >= kMaxWatchedPaths) return 0;
    w.paths[index].path = path;
    w.published.store(count + 1, std::memory_order_release);
  }
  // Events read here that concern the path disarm it again; a path that keeps changing while
  // it is armed takes the full check for this validation.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!w.paths[index].armed()) Arm(w, index);
    // Only a queue with events is read: a drain makes the other threads' WatchQuiet answer
    // false while it runs.
    if (Queued(w.epfd)) Drain(w);
    WatchedPath& p = w.paths[index];
    if (p.armed()) {
      const uint64_t epoch = g_epoch.load();
      p.known_usable.store(p.usable, std::memory_order_relaxed);
      p.known_epoch.store(epoch, std::memory_order_release);
      return p.usable ? epoch : 0;
    }
  }
  return 0;
}

bool WatchQuiet(uint64_t epoch) {
  if (epoch == 0 || g_epoch.load() != epoch) return false;
  // Asked through epoll: an empty epoll ready list is read without the lock that the inotify
  // queue takes for FIONREAD or poll, which many threads asking at once would contend for.
  const int epfd = g_poll_fd.load(std::memory_order_acquire);
  if (epfd < 0 || Queued(epfd)) return false;
  // A drain that began before the look may have taken events it has not accounted yet: it
  // is still counted in g_draining, or it has raised the epoch.
  return g_draining.load() == 0 && g_epoch.load() == epoch;
}

void SetProfileWatchEnabledForTesting(bool enabled) {
  g_enabled.store(enabled);
  g_epoch.fetch_add(1);
}

bool ProfileWatchActiveForTesting(const char* path) {
  Watcher* watcher = g_watcher.load();
  if (watcher == nullptr) return false;
  Watcher& w = *watcher;
  std::lock_guard lock(w.mu);
  for (size_t i = 0; i < w.published.load(); ++i) {
    if (w.paths[i].path == path) return w.paths[i].armed() && w.paths[i].usable;
  }
  return false;
}

}  // namespace vxsafe::platform::posix
