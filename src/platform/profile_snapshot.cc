// ProfileSnapshot on every platform: the failure handling and the empty snapshot's answers
// around each OS layer's content (profile_snapshot_impl.h).

#include "platform/profile_snapshot.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "platform/profile_snapshot_impl.h"

namespace vxsafe::platform {

namespace snapshot {

std::string_view DefaultText(const char* default_value) {
  std::string_view d = default_value != nullptr ? default_value : "";
  while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
  // The length check keeps a lone quote from pairing with itself. Only one matching pair goes and
  // spaces inside it stay: "a " in quotes with spaces after it gives a with its one space.
  if (d.size() >= 2 && (d.front() == '"' || d.front() == '\'') && d.back() == d.front()) {
    d = d.substr(1, d.size() - 2);
  }
  return d;
}

uint32_t CopyText(std::string_view text, char* buffer, uint32_t size) {
  // A size of 0 would wrap size - 1 to 4294967295 and lift the limit; with size 4, hello is cut to
  // hel and 3 is returned.
  const size_t n = std::min<size_t>(text.size(), size - 1);
  // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
  if (n != 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

uint32_t CopyDefault(const char* section, const char* key, const char* default_value, char* buffer,
                     uint32_t size) {
  if (section == nullptr || key == nullptr) return CopyText("", buffer, size);
  return CopyText(DefaultText(default_value), buffer, size);
}

}  // namespace snapshot

ProfileSnapshot ProfileSnapshot::Take(const char* path) noexcept {
  // The fallback builds an empty snapshot, which allocates nothing and so cannot throw in turn.
  return snapshot::OrWhenOutOfMemory([&] { return ProfileSnapshot(snapshot::TakeContent(path)); },
                                     [] { return ProfileSnapshot(); });
}

uint64_t ProfileSnapshot::Generation() const noexcept {
  return content_ != nullptr ? snapshot::GenerationOf(*content_) : 0;
}

uint32_t ProfileSnapshot::GetString(const char* section, const char* key, const char* default_value,
                                    char* buffer, uint32_t size) const noexcept {
  // Both paths below write at least the NUL, so they need this check first.
  if (buffer == nullptr || size == 0) return 0;
  const auto copy_default = [&] {
    return snapshot::CopyDefault(section, key, default_value, buffer, size);
  };
  // The last error is left alone here, so the one set by a failed Take survives.
  if (content_ == nullptr) return copy_default();
  return snapshot::OrWhenOutOfMemory(
      [&] { return snapshot::GetString(*content_, section, key, default_value, buffer, size); },
      copy_default);
}

uint32_t ProfileSnapshot::GetInt(const char* section, const char* key,
                                 int32_t default_value) const noexcept {
  // A negative default wraps: -1 is returned as 4294967295.
  if (content_ == nullptr) return static_cast<uint32_t>(default_value);
  return snapshot::GetInt(*content_, section, key, default_value);
}

}  // namespace vxsafe::platform
