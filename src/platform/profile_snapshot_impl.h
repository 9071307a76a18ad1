// What each OS layer supplies to ProfileSnapshot (profile_snapshot.h): its content type and the
// reads of one content. profile_snapshot.cc holds the rest, the same on every platform: the
// failure handling of Take and of the reads, and what an empty snapshot answers. Internal to
// the OS layer.

#ifndef VXSAFE_PLATFORM_PROFILE_SNAPSHOT_IMPL_H_
#define VXSAFE_PLATFORM_PROFILE_SNAPSHOT_IMPL_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/profile_snapshot.h"

namespace vxsafe::platform::snapshot {

// The content of the file at path as it is now (ProfileSnapshot::Take without the failure
// handling). May throw std::bad_alloc.
std::shared_ptr<const ProfileContent> TakeContent(const char* path);

// Never 0.
uint64_t GenerationOf(const ProfileContent& content) noexcept;

// GetPrivateProfileString and GetPrivateProfileInt on one content; buffer is non-null and size
// at least 1. The string read may throw std::bad_alloc (a list of names could not be formed).
uint32_t GetString(const ProfileContent& content, const char* section, const char* key,
                   const char* default_value, char* buffer, uint32_t size);
uint32_t GetInt(const ProfileContent& content, const char* section, const char* key,
                int32_t default_value) noexcept;

// The text a read gives for a missing value: the default with its trailing spaces (0x20 only)
// cut, then unquoted; a null default is empty.
std::string_view DefaultText(const char* default_value);

// Stores text into buffer as the reads do: a NUL after at most size - 1 bytes. Returns the
// bytes stored without the NUL. Requires a buffer of size >= 1 bytes.
uint32_t CopyText(std::string_view text, char* buffer, uint32_t size);

// What a string read gives when it can't look at the file: the empty text for a null section
// or key (a list of names), else DefaultText. Requires a buffer of size >= 1 bytes.
uint32_t CopyDefault(const char* section, const char* key, const char* default_value, char* buffer,
                     uint32_t size);

// Runs one private-profile read or write at the edge of the OS layer: when it throws (memory
// ran out for a parsed file or a name list), the last error becomes kErrorNotEnoughMemory and
// the answer is fallback()'s (which must not throw): the default for a read, as the platform's
// own functions answer then, false for a write.
template <typename Body, typename Fallback>
auto OrWhenOutOfMemory(Body body, Fallback fallback) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    vxsafe::platform::SetLastError(kErrorNotEnoughMemory);
    return fallback();
  }
}

}  // namespace vxsafe::platform::snapshot

#endif  // VXSAFE_PLATFORM_PROFILE_SNAPSHOT_IMPL_H_
