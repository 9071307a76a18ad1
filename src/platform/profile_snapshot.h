// One consistent view of a private-profile (INI) file, for a caller that makes many reads of
// one file and wants them all to see the same content: take a snapshot, read from it, drop it.
// Reads from a snapshot follow the rules of GetPrivateProfileString and GetPrivateProfileInt
// (platform.h) exactly.
//
// Each Take sees the file as it is at that moment: nothing that was written before Take
// started is missed. A file that is missing, a directory or unreadable is empty.
//
// The generation identifies the content: two snapshots of the same path with equal
// generations hold equal content, so a caller may keep what it built from one and reuse it for
// the other. Generations are never 0 for a taken snapshot and are unique in the process across
// paths; the same content seen again later may get a new one.
//
// POSIX: parsed files are cached per path and re-validated on every Take: one look at the
// process's inotify queue while nothing on the path changed, else identity, size and
// timestamps (the content itself while the change time is too recent to tell), so an
// unchanged file is neither re-read nor re-parsed. Windows: the reads go through the
// platform's own functions; Take queries the file's attributes by name and, when they differ
// or are too recent, re-checks the file and makes the platform drop its cached copy.
//
// Thread-safe: snapshots are immutable; any number of threads may Take and read at once.

#ifndef VXSAFE_PLATFORM_PROFILE_SNAPSHOT_H_
#define VXSAFE_PLATFORM_PROFILE_SNAPSHOT_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "platform/platform.h"

namespace vxsafe::platform {

// Defined by each platform's implementation.
struct ProfileContent;

class VXPLAT_API ProfileSnapshot {
 public:
  // An empty snapshot: every read gives its default; generation 0.
  ProfileSnapshot() noexcept = default;

  // The file at path (a name without a separator is in the current directory on POSIX) as it
  // is now. When memory runs out the snapshot is empty with generation 0 and GetLastError()
  // is kErrorNotEnoughMemory.
  static ProfileSnapshot Take(const char* path) noexcept;

  // 0 for an empty (not taken) snapshot.
  uint64_t Generation() const noexcept;

  // GetPrivateProfileString and GetPrivateProfileInt on this snapshot's content.
  uint32_t GetString(const char* section, const char* key, const char* default_value, char* buffer,
                     uint32_t size) const noexcept;
  uint32_t GetInt(const char* section, const char* key, int32_t default_value) const noexcept;

 private:
  explicit ProfileSnapshot(std::shared_ptr<const ProfileContent> content) noexcept
      : content_(std::move(content)) {}
  std::shared_ptr<const ProfileContent> content_;
};

}  // namespace vxsafe::platform

#endif  // VXSAFE_PLATFORM_PROFILE_SNAPSHOT_H_
