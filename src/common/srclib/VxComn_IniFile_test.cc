#include "common/srclib/VxComn_IniFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "host_library.h"

namespace {

using VxCommon::Storage::IniFile;
using VxCommon::Storage::StorageLocation;

// Runs op and answers the code of the storage exception it raised; -1 when it raised none.
int32_t RaisedCode(const std::function<void()>& op) {
  try {
    op();
  } catch (VxCommon::Storage::Exception* e) {
    std::unique_ptr<VxCommon::Storage::Exception> owned(e);
    EXPECT_EQ(e->GetSourceFile(), "VxComn_IniFile");
    return e->GetCode();
  }
  return -1;
}

std::string PathIn(const vxsafe::test::TempDir& dir, const char* name) {
  return (dir.path() / name).string();
}

// Every way to address nothing is refused with 160 before the platform is asked, and the
// object keeps what it had.
TEST(IniFileTest, EmptyPathSectionOrKeyRaises160) {
  struct Row {
    const char* what;
    bool open_first;
    std::function<void(IniFile&)> op;
  };
  const StorageLocation dir_and_file{nullptr, nullptr, "dir", "file.ini"};
  const StorageLocation nothing{nullptr, nullptr, nullptr, nullptr};
  // Every operation raises here, so none answers.
  const Row rows[] = {
      {"OpenFile empty path", false, [](IniFile& f) { (void)f.OpenFile("", "s"); }},
      {"OpenFile empty section", false, [](IniFile& f) { (void)f.OpenFile("p.ini", ""); }},
      {"Open without section", false, [&](IniFile& f) { (void)f.Open(dir_and_file); }},
      {"Open null section", false, [&](IniFile& f) { (void)f.Open(dir_and_file, nullptr); }},
      {"Open empty location", false, [&](IniFile& f) { (void)f.Open(nothing, "s"); }},
      {"ReadString closed", false, [](IniFile& f) { f.ReadString("k", "d"); }},
      {"ReadInt closed", false, [](IniFile& f) { f.ReadInt("k", 1); }},
      {"WriteString closed", false, [](IniFile& f) { (void)f.WriteString("k", "v"); }},
      {"WriteUInt closed", false, [](IniFile& f) { (void)f.WriteUInt("k", 1u); }},
      {"Flush closed", false, [](IniFile& f) { (void)f.Flush(); }},
      {"Close flushing closed", false,
       [](IniFile& f) {
         bool flush = true;
         (void)f.Close(flush);
       }},
      {"ReadString empty key", true, [](IniFile& f) { f.ReadString("", "d"); }},
      {"ReadInt empty key", true, [](IniFile& f) { f.ReadInt("", 1); }},
      {"WriteString empty key", true, [](IniFile& f) { (void)f.WriteString("", "v"); }},
      {"WriteUInt empty key", true, [](IniFile& f) { (void)f.WriteUInt("", 1u); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    IniFile ini;
    if (row.open_first) {
      ASSERT_TRUE(ini.OpenFile("never-created.ini", "Section"));
    }
    const std::string path = ini.filePath(), section = ini.sectionName();
    EXPECT_EQ(RaisedCode([&] { row.op(ini); }), 160);
    EXPECT_EQ(ini.filePath(), path);
    EXPECT_EQ(ini.sectionName(), section);
  }
}

TEST(IniFileTest, OpenJoinsDirectoryAndFileWithOneBackslash) {
  struct Row {
    const char* directory;
    const char* file;
    const char* path;
  };
  const Row rows[] = {
      {"D", "F", "D\\F"},  {"D\\", "F", "D\\F"},  {"D/", "F", "D/\\F"},
      {nullptr, "F", "F"}, {"D", nullptr, "D\\"},
  };
  for (const Row& row : rows) {
    IniFile ini;
    EXPECT_TRUE(ini.Open(StorageLocation{nullptr, nullptr, row.directory, row.file}, "S"));
    EXPECT_EQ(ini.filePath(), row.path)
        << (row.directory ? row.directory : "(null)") << " + " << (row.file ? row.file : "(null)");
    EXPECT_EQ(ini.sectionName(), "S");
  }
}

TEST(IniFileTest, WritesReadBackAndCloseForgetsTheFile) {
  vxsafe::test::TempDir dir;
  const std::string path = PathIn(dir, "rw.ini");
  IniFile ini;
  ASSERT_TRUE(ini.OpenFile(path, "Main"));
  EXPECT_TRUE(ini.WriteString("Name", "some value"));
  EXPECT_TRUE(ini.WriteUInt("Big", 4294967295u));
  EXPECT_EQ(ini.ReadString("Name", "d"), "some value");
  EXPECT_EQ(ini.ReadString("Missing", "d"), "d");
  // Ten digits, no sign, no leading zeros; read as an integer it is taken as signed.
  EXPECT_EQ(ini.ReadString("Big", ""), "4294967295");
  EXPECT_EQ(ini.ReadInt("Big", 0), -1);
  EXPECT_EQ(ini.ReadInt("Missing", 77), 77);
  bool flush = false;
  EXPECT_TRUE(ini.Close(flush));
  EXPECT_EQ(ini.filePath(), "");
  EXPECT_EQ(ini.sectionName(), "");
  EXPECT_EQ(VxCommon::Storage::ReadIniString(path, "main", "name", "", nullptr), "some value");
}

// Flushing an open file succeeds (the OS layer's flush form: section, key and value all null)
// and Close with the flag flushes first, then forgets the file.
TEST(IniFileTest, FlushAndCloseWithFlushSucceedOnAnOpenFile) {
  vxsafe::test::TempDir dir;
  IniFile ini;
  ASSERT_TRUE(ini.OpenFile(PathIn(dir, "f.ini"), "S"));
  ASSERT_TRUE(ini.WriteString("k", "v"));
  EXPECT_EQ(RaisedCode([&] { EXPECT_TRUE(ini.Flush()); }), -1) << "Flush raised";
  bool flush = true;
  EXPECT_EQ(RaisedCode([&] { EXPECT_TRUE(ini.Close(flush)); }), -1) << "Close(true) raised";
  EXPECT_EQ(ini.filePath(), "");
}

TEST(IniFileTest, RefusedWriteRaisesThePlatformError) {
  vxsafe::test::TempDir dir;
  IniFile ini;
  ASSERT_TRUE(ini.OpenFile((dir.path() / "no-such-dir" / "x.ini").string(), "S"));
  const int32_t code = RaisedCode([&] { (void)ini.WriteString("k", "v"); });
  EXPECT_NE(code, -1);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, 160);
  EXPECT_EQ(RaisedCode([&] { (void)ini.WriteUInt("k", 5u); }), code);
  EXPECT_FALSE(ini.filePath().empty());  // still usable
}

TEST(ReadIniTest, DefaultsAndErrorCodes) {
  vxsafe::test::TempDir dir;
  dir.Write("a.ini", "[S]\nText=hello\nEmpty=\nQuoted=\"\"\nNumber=42\nNegative=-7\n");
  const std::string path = PathIn(dir, "a.ini");
  const std::string missing_file = PathIn(dir, "missing.ini");
  struct Row {
    const char* what;
    std::string path;
    const char* section;
    const char* key;
    const char* text;  // ReadIniString with default "def"
    int32_t number;    // ReadIniInt with default 5
    int32_t code;
  };
  const Row rows[] = {
      {"present", path, "S", "Text", "hello", 0, 0},
      {"names without case", path, "s", "TEXT", "hello", 0, 0},
      {"number", path, "S", "Number", "42", 42, 0},
      {"negative number", path, "S", "Negative", "-7", -7, 0},
      {"empty value is no default", path, "S", "Empty", "", 5, 0},
      {"empty quotes are empty", path, "S", "Quoted", "", 5, 0},
      {"missing key", path, "S", "Nope", "def", 5, 0},
      {"missing section", path, "T", "Text", "def", 5, 0},
      {"missing file", missing_file, "S", "Text", "def", 5, 0},
      {"empty key", path, "S", "", "def", 5, 160},
      {"empty section", path, "", "Text", "def", 5, 160},
      {"empty path", "", "S", "Text", "def", 5, 160},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int32_t code = -1;
    EXPECT_EQ(VxCommon::Storage::ReadIniString(row.path, row.section, row.key, "def", &code),
              row.text);
    EXPECT_EQ(code, row.code);
    code = -1;
    EXPECT_EQ(VxCommon::Storage::ReadIniInt(row.path, row.section, row.key, 5, &code), row.number);
    EXPECT_EQ(code, row.code);
    // Without a destination the answers are the same.
    EXPECT_EQ(VxCommon::Storage::ReadIniString(row.path, row.section, row.key, "def", nullptr),
              row.text);
  }
}

// The read buffer starts at 256 bytes and grows: a value that just fits or just does not fit a
// buffer must come back whole, not cut at 254, 255 or 511. Written in quotes too: Windows then
// answers two bytes less than the buffer when it cuts.
TEST(ReadIniTest, LongValuesComeBackWhole) {
  vxsafe::test::TempDir dir;
  const std::string path = PathIn(dir, "long.ini");
  for (const char* quote : {"", "\"", "'"}) {
    for (size_t length : {253u, 254u, 255u, 256u, 300u, 509u, 510u, 511u, 512u, 5000u, 1u << 20}) {
      SCOPED_TRACE("length " + std::to_string(length) + " quote " + quote);
      std::string value;
      for (size_t i = 0; i < length; ++i) value += static_cast<char>('a' + i % 26);
      dir.Write("long.ini", "[S]\nK=" + std::string(quote) + value + quote + "\n");
      int32_t code = -1;
      EXPECT_EQ(VxCommon::Storage::ReadIniString(path, "S", "K", "", &code), value);
      EXPECT_EQ(code, 0);
      // A default as long is handed back whole too.
      if (*quote == '\0' && length < 6000) {
        EXPECT_EQ(VxCommon::Storage::ReadIniString(path, "S", "Missing", value, nullptr), value);
      }
    }
  }
}

}  // namespace
