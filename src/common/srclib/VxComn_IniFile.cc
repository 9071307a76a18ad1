#include "common/srclib/VxComn_IniFile.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"

namespace VxCommon {
namespace Storage {

namespace {

constexpr char kSource[] = "VxComn_IniFile";

[[noreturn]] void Raise(int32_t code) { throw new Exception(code, kSource); }

// Read at once after the failed call, before anything else can touch it.
[[noreturn]] void RaiseLastError() {
  Raise(static_cast<int32_t>(vxsafe::platform::GetLastError()));
}

// The platform's reads answer their default when memory runs out inside them and say so only
// through the last error. A value lost that way must not pass for the default: it passes on
// as the allocation failure it is.
void ClearLastError() { vxsafe::platform::SetLastError(vxsafe::platform::kErrorSuccess); }
void ThrowIfReadRanOutOfMemory() {
  if (vxsafe::platform::GetLastError() == vxsafe::platform::kErrorNotEnoughMemory)
    throw std::bad_alloc();
}

}  // namespace

Exception::Exception(int32_t code, const char* source)
    : VxCommon::Exception::Base(code), source_(source != nullptr ? source : "") {}

bool IniFile::OpenFile(const std::string& path, const std::string& section) {
  if (path.empty() || section.empty()) Raise(kErrorBadArguments);
  // Copy first, then swap: running out of memory leaves the object as it was.
  std::string new_path = path;
  std::string new_section = section;
  filePath_.swap(new_path);
  sectionName_.swap(new_section);
  return true;
}

bool IniFile::Open(const StorageLocation& location, const char* section) {
  std::string path;
  if (location.directory != nullptr) path = location.directory;
  AppendBackslash(path);
  if (location.fileName != nullptr) path += location.fileName;
  return OpenFile(path, section != nullptr ? std::string(section) : std::string());
}

bool IniFile::Open(const StorageLocation& location) { return Open(location, nullptr); }

bool IniFile::Close(bool& flush) {
  bool result = true;
  if (flush) result = Flush();
  filePath_.clear();
  sectionName_.clear();
  return result;
}

bool IniFile::Flush() {
  if (filePath_.empty()) Raise(kErrorBadArguments);
  if (!vxsafe::platform::WritePrivateProfileString(nullptr, nullptr, nullptr, filePath_.c_str())) {
    RaiseLastError();
  }
  return true;
}

void IniFile::CheckAddress(const std::string& key) const {
  if (filePath_.empty() || sectionName_.empty() || key.empty()) Raise(kErrorBadArguments);
}

std::string IniFile::ReadString(const std::string& key, const std::string& def) {
  CheckAddress(key);
  // The platform's answer cannot tell a value that was cut from one that just fitted: either
  // way the read is repeated with a larger buffer.
  uint32_t size = String::BufferStartSize();
  for (;;) {
    std::string buffer(size, '\0');
    ClearLastError();
    const uint32_t n = vxsafe::platform::GetPrivateProfileString(
        sectionName_.c_str(), key.c_str(), def.c_str(), buffer.data(), size, filePath_.c_str());
    ThrowIfReadRanOutOfMemory();
    if (!String::ProfileTextMayBeCut(n, size)) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    size = String::NextBufferSize(size);
  }
}

int32_t IniFile::ReadInt(const std::string& key, const int32_t& def) {
  CheckAddress(key);
  ClearLastError();
  const uint32_t value = vxsafe::platform::GetPrivateProfileInt(sectionName_.c_str(), key.c_str(),
                                                                def, filePath_.c_str());
  ThrowIfReadRanOutOfMemory();
  return static_cast<int32_t>(value);
}

bool IniFile::WriteString(const std::string& key, const std::string& value) {
  CheckAddress(key);
  if (!vxsafe::platform::WritePrivateProfileString(sectionName_.c_str(), key.c_str(), value.c_str(),
                                                   filePath_.c_str())) {
    RaiseLastError();
  }
  return true;
}

bool IniFile::WriteUInt(const std::string& key, const uint32_t& value) {
  CheckAddress(key);
  std::string text;
  (void)String::Format(text, "%u", value);  // true or std::bad_alloc
  return WriteString(key, text);
}

namespace {

// Runs one read on a local IniFile and turns every failure into code (def stays the answer
// then). Storage exceptions give their code, anything else kErrorUnexpected.
template <typename T, typename Read>
bool ReadOne(const std::string& path, const std::string& section, Read read, T& out,
             int32_t& code) {
  try {
    IniFile ini;
    // Both answer true or raise: a failure arrives in the handlers below.
    (void)ini.OpenFile(path, section);
    out = read(ini);
    bool flush = false;
    (void)ini.Close(flush);
    code = 0;
    return true;
  } catch (Exception* e) {
    std::unique_ptr<Exception> owned(e);
    code = e->GetCode();
  } catch (VxCommon::Exception::Base* e) {
    std::unique_ptr<VxCommon::Exception::Base> owned(e);
    code = kErrorUnexpected;
  } catch (...) {
    code = kErrorUnexpected;
  }
  return false;
}

}  // namespace

int32_t ReadIniInt(const std::string& path, const std::string& section, const std::string& key,
                   const int32_t& def, int32_t* errorCode) {
  int32_t value = def;
  int32_t code = 0;
  if (!ReadOne(
          path, section, [&](IniFile& ini) { return ini.ReadInt(key, def); }, value, code)) {
    value = def;
  }
  if (errorCode != nullptr) *errorCode = code;
  return value;
}

std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& def, int32_t* errorCode) {
  std::string value;
  int32_t code = 0;
  const bool read = ReadOne(
      path, section, [&](IniFile& ini) { return ini.ReadString(key, def); }, value, code);
  if (errorCode != nullptr) *errorCode = code;
  if (read) return value;
  return def;
}

}  // namespace Storage
}  // namespace VxCommon
