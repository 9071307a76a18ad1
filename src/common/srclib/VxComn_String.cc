#include "common/srclib/VxComn_String.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "trace/trace_points.h"

namespace VxCommon {

namespace String {

Exception::Exception(int32_t code, const char* source)
    : VxCommon::Exception::Base(code), source_(source != nullptr ? source : "") {}

namespace {

constexpr uint32_t kDefaultBufferSize = 256;

// Process-wide, 0 until first asked for. Two threads that race on the first request both store
// the same value, so relaxed atomics suffice (they only keep the race defined).
std::atomic<uint32_t> g_buffer_start_size{0};
std::atomic<uint32_t> g_buffer_growth_step{0};

uint32_t GetOrSet(std::atomic<uint32_t>& value) {
  uint32_t v = value.load(std::memory_order_relaxed);
  if (v == 0) {
    v = kDefaultBufferSize;
    value.store(v, std::memory_order_relaxed);
  }
  return v;
}

}  // namespace

uint32_t BufferStartSize() { return GetOrSet(g_buffer_start_size); }
uint32_t BufferGrowthStep() { return GetOrSet(g_buffer_growth_step); }

uint32_t NextBufferSize(uint32_t size) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  // A buffer past 4 GiB cannot be asked of the platform's 32-bit sizes: memory is "exhausted".
  if (size == kMax) throw std::bad_alloc();
  const uint32_t step = std::max(BufferGrowthStep(), size);
  return size > kMax - step ? kMax : size + step;
}

bool Format(std::string& dest, const char* format, ...) {
  dest.clear();
  uint32_t size = BufferStartSize();
  for (;;) {
    std::string buffer(size, '\0');
    va_list args;
    va_start(args, format);
    // Every attempt starts again from the first argument.
    const int n = std::vsnprintf(buffer.data(), size, format, args);
    va_end(args);
    // vsnprintf answers the full length when it had to cut (C99), a negative value on other
    // C runtimes: both mean "did not fit".
    if (n >= 0 && static_cast<uint32_t>(n) < size) {
      dest.assign(buffer.c_str());
      return true;
    }
    size = NextBufferSize(size);
  }
}

}  // namespace String

void AppendBackslash(std::string& text) {
  if (!text.empty() && text.back() != '\\') text.push_back('\\');
}

std::string GetModuleDirectory(vxsafe::platform::ModuleHandle module) {
  // 260 bytes hold every ordinary Windows path. A longer path (common enough on POSIX) is cut
  // by the platform, which would give a wrong directory, so the buffer grows until the name
  // fits, up to the longest path either platform accepts.
  constexpr uint32_t kInitialSize = 260;
  constexpr uint32_t kMaxSize = 32768;
  for (uint32_t size = kInitialSize;; size *= 2) {
    std::string buffer(size, '\0');
    const uint32_t n = vxsafe::platform::GetModuleFileName(module, buffer.data(), size);
    if (n == 0) {
      VXTRACE(kModuleDirFileNameFailed, static_cast<int32_t>(vxsafe::platform::GetLastError()));
      return std::string();
    }
    if (n >= size - 1 && size < kMaxSize) continue;  // may have been cut
    std::string_view name(buffer.data(), std::strlen(buffer.c_str()));
    const size_t last = name.rfind(vxsafe::platform::PathSeparator());
    if (last == std::string_view::npos) return std::string();
    return std::string(name.substr(0, last + 1));
  }
}

}  // namespace VxCommon
