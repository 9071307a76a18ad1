#include "fuzz_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "platform/trace_controller.h"
#include "trace/trace.h"

namespace vxsafe::fuzz {

namespace fs = std::filesystem;

namespace {

// Every directory made by this process, removed when it exits normally.
std::vector<std::string>& Dirs() {
  static std::vector<std::string>* dirs = new std::vector<std::string>();
  return *dirs;
}

void RemoveDirs() {
  for (const std::string& d : Dirs()) {
    std::error_code ec;
    fs::remove_all(d, ec);
  }
}

// Written whole to a new file, then renamed over the old one: the engine never reads half a
// file, and every write is a new file (a new inode), as an editor that saves does.
void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot write the rule file", tmp);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) Fail("cannot write the rule file", tmp);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) Fail("cannot rename the rule file", path);
}

volatile uint8_t g_sink_checksum = 0;

void ReadingSink(void*, const vxsafe::platform::Guid&, uint16_t, uint32_t,
                 const vxsafe::platform::TraceArg* args, size_t arg_count) {
  uint8_t sum = 0;
  for (size_t i = 0; i < arg_count; ++i) {
    const auto* bytes = static_cast<const uint8_t*>(args[i].data);
    if (args[i].length > 0 && bytes == nullptr) Fail("trace argument without bytes");
    for (size_t j = 0; j < args[i].length; ++j) sum = static_cast<uint8_t>(sum + bytes[j]);
    if (args[i].length != sizeof(int32_t) &&
        (args[i].length == 0 || bytes[args[i].length - 1] != '\0')) {
      Fail("text trace argument without its NUL");
    }
  }
  g_sink_checksum = static_cast<uint8_t>(g_sink_checksum + sum);
}

}  // namespace

void Fail(const char* property, std::string_view detail) {
  std::fprintf(stderr, "\n*** property broken: %s\n", property);
  if (!detail.empty()) {
    std::fprintf(stderr, "*** detail (%zu bytes): ", detail.size());
    for (unsigned char c : detail) {
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        std::fputc(c, stderr);
      } else {
        std::fprintf(stderr, "\\x%02X", c);
      }
    }
    std::fputc('\n', stderr);
  }
  std::abort();
}

RuleDir::RuleDir() {
  std::string pattern = (fs::temp_directory_path() / "vxsafe-fuzz-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) Fail("cannot create a temporary directory", pattern);
  path_ = buf.data();
  if (Dirs().empty()) std::atexit(RemoveDirs);
  Dirs().push_back(path_);

  // The build tells where the anchor library is (VXSAFE_FUZZ_ANCHOR); the copy makes its
  // directory this one.
  std::string copy = path_ + "/" + fs::path(VXSAFE_FUZZ_ANCHOR).filename().string();
  std::error_code ec;
  fs::copy_file(VXSAFE_FUZZ_ANCHOR, copy, ec);
  if (ec) Fail("cannot copy the anchor library", VXSAFE_FUZZ_ANCHOR);
  void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) Fail("cannot load the anchor library", ::dlerror());
  module_ = ::dlsym(handle, "vxsafe_fuzz_anchor");
  if (module_ == nullptr) Fail("the anchor library has no anchor", copy);
}

void RuleDir::WriteRules(std::string_view bytes) const { WriteFileAtomically(rule_file(), bytes); }

void RuleDir::RemoveRules() const { ::unlink(rule_file().c_str()); }

std::string ReadFileOrDie(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read", path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void SetTracing(bool on) {
  static bool enabled = false;
  if (on == enabled) return;
  if (on) {
    // Tracing is on only so that every argument is built and read; its answers do not matter.
    (void)vxsafe::platform::EnableTraceProvider(vxsafe::trace::kControlGuid,
                                                vxsafe::trace::kLevelVerbose, 0xFFFFFFFFu,
                                                &ReadingSink, nullptr);
  } else {
    (void)vxsafe::platform::DisableTraceProvider(vxsafe::trace::kControlGuid);
  }
  enabled = on;
}

}  // namespace vxsafe::fuzz
