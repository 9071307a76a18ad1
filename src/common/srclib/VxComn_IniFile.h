// Support library: settings storage. Base is the abstract storage interface (its virtual slots
// are fixed); IniFile reads and writes INI files through the platform's private-profile
// functions. The free helpers ReadIniInt and ReadIniString read one value each and turn every
// failure into an error code and the caller's default: nothing is thrown out of them.
//
// IniFile raises VxCommon::Storage::Exception* (source "VxComn_IniFile"), thrown by pointer;
// the catcher deletes it. Running out of memory is not turned into a storage exception:
// std::bad_alloc passes through IniFile unchanged, and so does a read that the platform
// answered with its default because memory ran out inside it (it says so by the last error
// kErrorNotEnoughMemory). An operation that raises leaves the object
// as it was and usable; only OpenFile and Close change it. An IniFile is not shared between
// threads; the free helpers may be called from any number of threads at once.

#ifndef VXSAFE_COMMON_SRCLIB_VXCOMN_INIFILE_H_
#define VXSAFE_COMMON_SRCLIB_VXCOMN_INIFILE_H_

#include <cstdint>
#include <string>

#include "common/srclib/VxComn_String.h"

namespace VxCommon {
namespace Storage {

// Error code for empty path, section or key (the platform's "bad arguments").
inline constexpr int32_t kErrorBadArguments = 160;
// Error code the free helpers report for anything but a storage exception.
inline constexpr int32_t kErrorUnexpected = static_cast<int32_t>(0x800300FDu);

class Exception : public VxCommon::Exception::Base {
 public:
  // A null source leaves the source file name empty.
  Exception(int32_t code, const char* source);
  const std::string& GetSourceFile() const { return source_; }

 private:
  std::string source_;
};

// Where a storage lives. The INI storage reads only directory and fileName.
struct StorageLocation {
  const void* reserved0;
  const void* reserved1;
  const char* directory;  // may be null
  const char* fileName;   // may be null
};

// The abstract storage interface; slot order is fixed.
class Base {
 public:
  virtual ~Base() = default;  // slot 0
  [[nodiscard]] virtual bool Open(const StorageLocation& location, const char* section) = 0;  // 1
  [[nodiscard]] virtual bool Open(const StorageLocation& location) = 0;                       // 2
  [[nodiscard]] virtual bool Reserved3(void*, void*) { return false; }                        // 3
  [[nodiscard]] virtual bool Reserved4(void*, void*) { return false; }                        // 4
  [[nodiscard]] virtual bool Close(bool& flush) = 0;                                          // 5
  [[nodiscard]] virtual bool Flush() = 0;                                                     // 6
  [[nodiscard]] virtual bool Reserved7(void*, void*, void*) { return false; }                 // 7
  [[nodiscard]] virtual bool Reserved8(void*, void*) { return false; }                        // 8
  virtual std::string Reserved9(void*, const std::string& def) { return def; }                // 9
  virtual std::string ReadString(const std::string& key, const std::string& def) = 0;         // 10
  virtual int32_t Reserved11(void*, const int32_t& def, void*) { return def; }                // 11
  virtual int32_t ReadInt(const std::string& key, const int32_t& def) = 0;                    // 12
  [[nodiscard]] virtual bool Reserved13(void*, void*) { return false; }                       // 13
  [[nodiscard]] virtual bool WriteString(const std::string& key,
                                         const std::string& value) = 0;                     // 14
  [[nodiscard]] virtual bool WriteUInt(const std::string& key, const uint32_t& value) = 0;  // 15
  [[nodiscard]] virtual bool Reserved16(void*) { return false; }                            // 16
  [[nodiscard]] virtual bool Reserved17(void*) { return false; }                            // 17
};

class IniFile : public Base {
 public:
  IniFile() = default;
  ~IniFile() override = default;

  // Stores path and section (both non-empty, else code 160 is raised). The file isn't touched.
  [[nodiscard]] bool OpenFile(const std::string& path, const std::string& section);
  // Path: directory (if any), AppendBackslash, file name (if any); then OpenFile. Only a
  // backslash counts as a separator here, on every platform. A null section is empty (160).
  [[nodiscard]] bool Open(const StorageLocation& location, const char* section) override;
  // As above with an empty section: always raises code 160.
  [[nodiscard]] bool Open(const StorageLocation& location) override;
  // Flush first when flush is true; then forgets path and section.
  [[nodiscard]] bool Close(bool& flush) override;
  // Makes the platform write its cached copy; 160 for no path, else the platform's error.
  [[nodiscard]] bool Flush() override;
  // The key's value, or def when file, section or key is missing. 160 for empty names.
  std::string ReadString(const std::string& key, const std::string& def) override;
  // The platform's integer read, taken as signed. 160 for empty names.
  int32_t ReadInt(const std::string& key, const int32_t& def) override;
  [[nodiscard]] bool WriteString(const std::string& key, const std::string& value) override;
  [[nodiscard]] bool WriteUInt(const std::string& key, const uint32_t& value) override;

  const std::string& filePath() const { return filePath_; }
  const std::string& sectionName() const { return sectionName_; }

 private:
  // Raises code 160 unless path, section and key are all non-empty.
  void CheckAddress(const std::string& key) const;

  std::string filePath_;
  std::string sectionName_;
};

// One value each: a local IniFile opens path and section, reads key, and is closed again.
// Every failure gives def and its code in *errorCode (0 on success; the storage exception's
// code; kErrorUnexpected for anything else that was raised, such as running out of memory).
// errorCode may be null; then a failure can't be told from a missing key. Nothing is thrown,
// except that ReadIniString throws std::bad_alloc when even the copy of def can't be made.
int32_t ReadIniInt(const std::string& path, const std::string& section, const std::string& key,
                   const int32_t& def, int32_t* errorCode);
std::string ReadIniString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& def, int32_t* errorCode);

}  // namespace Storage
}  // namespace VxCommon

#endif  // VXSAFE_COMMON_SRCLIB_VXCOMN_INIFILE_H_
