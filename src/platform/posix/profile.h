// The private-profile (INI) text model of the POSIX OS layer: file bytes in, a parsed document
// out, look-ups with the platform's read rules, and writes applied to bytes. Nothing here
// touches a file; profile_file.cc reads and writes them around this.
//
// The rules, in short ("blank": space, tab, VT, FF, CR, LF, ^Z):
// - A UTF-8 byte order mark is skipped; a UTF-16LE one (FF FE) makes the text UTF-16LE, which
//   is converted to UTF-8. Other bytes are taken as they are.
// - CR and LF each end a line. Lines are cut of blanks at both ends; empty lines are skipped.
//   There are no comments.
// - A line that starts with '[' and holds a ']' is a section header named by the text between
//   the '[' and the last ']', cut of blanks. Any other line is a key line: the name is the text
//   before the first '=' (cut of blanks at its end), the value the text after it (cut of blanks
//   at its start); a line without '=' names a key that has no value.
// - A NUL byte ends the name or the value it stands in.
// - Lines before the first header form a nameless section. Only the first section of a name,
//   and in it only the first key line of a name, is ever found. Names compare without regard
//   to the case of ASCII letters.
// - A value of two bytes or more that starts and ends with the same quote (" or ') loses both.
//
// Thread-safe: a Document is immutable once constructed; the free functions keep no state.

#ifndef VXSAFE_PLATFORM_POSIX_PROFILE_H_
#define VXSAFE_PLATFORM_POSIX_PROFILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile_snapshot_impl.h"

namespace vxsafe::platform::profile {

// Space, tab, VT (0x0B), FF (0x0C), CR, LF and ^Z (0x1A); nothing else.
bool IsBlank(unsigned char c);

// Drops the two quotes around a value as the reads do (at least two bytes, the first a double
// or single quote, the last the same byte); any other text is returned as it is.
std::string_view Unquote(std::string_view value);

// Converts a value as the integer read does: bytes up to 0x20 at the start are skipped, then
// one optional sign, then "0x", "0o" or "0b" select base 16, 8 or 2 (lower case only), else
// base 10; digits of that base up to the first byte that is none. No digit gives 0. Digits
// accumulate modulo 2^32 and '-' negates modulo 2^32.
uint32_t ParseInt(std::string_view text);

// The text a read gives for a missing value, and the copy into a reader's buffer: shared with
// the snapshot reads of every platform (platform/profile_snapshot_impl.h).
using snapshot::CopyText;
using snapshot::DefaultText;

// One parsed file. Construction copies what it keeps; the bytes need not outlive it. Any
// bytes are accepted (the result is bounded by their size). Not copyable or movable: look-ups
// hold positions into its own text.
class Document {
 public:
  explicit Document(std::string_view file_bytes);
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The value of key in section, unquoted, as a view into this document; nullopt when the
  // section or the key is missing or the key line has no '='. Section and key are cut of
  // blanks at both ends first; an empty section names the nameless one, an empty key finds a
  // key line with an empty name.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

  // The text read. Copies the value (or, when it is missing, the default with its trailing
  // spaces cut and then unquoted; a null default is empty) into buffer with a NUL, cut to
  // size - 1 bytes, and returns the bytes stored without the NUL: size - 1 when cut. With a
  // null section the text is the list of the section names, with a null key the list of the
  // names of the key lines with an '=' of section (the default when there is no such section):
  // each name ends with a NUL and the list with one more; a list that does not fit is cut to
  // size - 2 bytes and ended by two NULs, and size - 2 is returned. A null buffer or a size of
  // 0 stores nothing and returns 0.
  uint32_t GetString(const char* section, const char* key, const char* default_value, char* buffer,
                     uint32_t size) const;

  // The integer read: the value as the text read gives it into a 30-byte buffer (its first 29
  // bytes), converted by ParseInt; the default when that text is empty or the value missing
  // (also for a null section or key).
  uint32_t GetInt(const char* section, const char* key, int32_t default_value) const;

  // The decoded text (after the byte order mark; UTF-16 converted to UTF-8).
  const std::string& text() const { return text_; }

 private:
  struct Span {
    size_t begin = 0;
    size_t size = 0;
  };
  struct Section {
    Span name;
    bool searched;  // the first section of its name
  };
  struct Key {
    Span name;
    Span value;
    bool has_value;
    uint32_t section;
  };

  std::string_view View(Span s) const { return std::string_view(text_).substr(s.begin, s.size); }
  const Key* FindKey(std::string_view section, std::string_view key) const;
  uint32_t ListNames(const char* section, const char* default_value, char* buffer,
                     uint32_t size) const;

  std::string text_;
  std::vector<Section> sections_;  // [0] is the nameless section
  std::vector<Key> keys_;          // in file order, grouped by section
  std::vector<uint32_t> index_;    // open addressing: 1 + index into keys_, 0 for free
};

// Applies WritePrivateProfileString(section, key, value) to the bytes of a file (empty for a
// missing file). A value replaces the value of the first matching key line of the first
// matching section, or is added as a new key line at the end of that section, or a new section
// with the key is added at the end of the text. A null value removes that key line; a null key
// removes the section. Every other byte stays as it was; new lines take the text's first line
// end (LF when it has none). Names are written cut of blanks; a UTF-16LE file stays UTF-16LE.
// Requires a non-null section. Returns true with the new bytes in *out, or false (and *out
// untouched) when the bytes would not change.
[[nodiscard]] bool ApplyWrite(std::string_view file_bytes, const char* section, const char* key,
                              const char* value, std::string* out);

}  // namespace vxsafe::platform::profile

#endif  // VXSAFE_PLATFORM_POSIX_PROFILE_H_
