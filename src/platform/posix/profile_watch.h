// The freshness fast path of the private-profile cache (profile_file.cc): one inotify instance
// per process that watches every path the cache validates, so that a read can learn from one
// look at its queue that nothing on the path changed since the last validation, instead of a
// stat() of the path. The look is an epoll_wait with no timeout on an epoll instance that holds
// the inotify instance alone: unlike ioctl(FIONREAD) or poll(), it takes no lock while the
// queue is empty, so threads that ask at once do not contend for one.
//
// What is watched for a path: the file itself (writes, truncation, metadata, links, moves),
// every directory the path resolution passes through (the entry it looks up there created,
// deleted, moved, changed in its metadata; the directory itself moved, deleted, changed in its
// metadata or unmounted), and so every symbolic link on the path and, through its resolution,
// its target's directories. Events for other entries of those directories are read and
// dropped. An event that concerns the path, a queue overflow, a watch that could not be set
// and any error end the fast path until the next validation, which then takes the full check.
//
// No fast path (every read takes the full check): relative paths (the working directory may
// change without an event), paths on file systems whose changes inotify does not see in full
// (NFS, CIFS/SMB, FUSE, overlay, 9P, Ceph, AFS), paths past the first 64, and a process where no
// inotify instance could be made. A child process made by fork() closes the instance it
// inherited (the queue would be shared with the parent) and makes its own on its next
// validation.
//
// Thread-safe.

#ifndef VXSAFE_PLATFORM_POSIX_PROFILE_WATCH_H_
#define VXSAFE_PLATFORM_POSIX_PROFILE_WATCH_H_

#include <cstdint>

namespace vxsafe::platform::posix {

// Called at the start of a validation of path, before its stat: sets up the watches of path
// where needed and reads the events queued so far. Returns the epoch under which the
// validation that follows may later be confirmed by WatchQuiet, or 0 when path has no fast
// path, or when another thread is setting up watches or reading events at that moment (the
// validation then goes without the fast path instead of waiting for it).
uint64_t PrepareWatch(const char* path);

// True when nothing that concerns any watched path happened since a validation under epoch
// (not 0): no event is queued and none was read since. One system call; no lock.
bool WatchQuiet(uint64_t epoch);

// Whether the fast path is on (it is by default). A test turns it off to exercise the full
// check alone; turning it back on starts a new epoch.
void SetProfileWatchEnabledForTesting(bool enabled);

// What the last PrepareWatch of path found: true when path has the fast path.
bool ProfileWatchActiveForTesting(const char* path);

}  // namespace vxsafe::platform::posix

#endif  // VXSAFE_PLATFORM_POSIX_PROFILE_WATCH_H_
