// Fuzz target: the INI reader of the POSIX OS layer on arbitrary file bytes, and the write
// that the private-profile write applies to them.
//
// For UTF-8 (or plain byte) text without NUL bytes the look-ups are checked against a small
// independent reading of the platform's rules: lines cut at every CR and LF and of blanks at
// both ends, empty lines skipped, no comments; "[name]" headers (name between '[' and the last
// ']', cut of blanks); key lines "name=value" (name cut at its end, value at its start; no
// '=' means no value); only the first section of a name and in it the first key of a name
// count, names compared without regard to ASCII case; a value in matching quotes loses them.
// Text and integer reads are checked with buffers too small, just large enough and larger.
// Then three writes (replace a value, add a key, add a section) must read back and leave
// every other value as it was.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/posix/profile.h"

namespace {

using vxsafe::platform::profile::Document;

bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == 0x0B || c == 0x0C || c == '\r' || c == '\n' || c == 0x1A;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// The integer conversion of the platform's integer read.
uint32_t ReferenceInt(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && static_cast<unsigned char>(t[i]) <= 0x20) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  uint32_t base = 10;
  if (t.substr(i, 2) == "0x") {
    base = 16;
  } else if (t.substr(i, 2) == "0o") {
    base = 8;
  } else if (t.substr(i, 2) == "0b") {
    base = 2;
  }
  if (base != 10) i += 2;
  uint32_t value = 0;
  for (; i < t.size(); ++i) {
    char c = Fold(t[i]);
    uint32_t d = (c >= '0' && c <= '9')   ? static_cast<uint32_t>(c - '0')
                 : (c >= 'a' && c <= 'z') ? static_cast<uint32_t>(c - 'a' + 10)
                                          : 99;
    if (d >= base) break;
    value = value * base + d;
  }
  return negative ? 0u - value : value;
}

struct RefKey {
  std::string name;
  std::optional<std::string> value;  // unquoted; nullopt for a line without '='
};
struct RefSection {
  std::string name;
  std::vector<RefKey> keys;  // first key line of each name only
};

// Named sections (the first of each name), in file order. Lines before the first header and
// sections with an empty name are left out: the queries below don't ask for them.
std::vector<RefSection> ReferenceParse(std::string_view text) {
  std::vector<RefSection> sections;
  RefSection* current = nullptr;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    size_t close = line.rfind(']');
    if (line.front() == '[' && close != std::string_view::npos) {
      std::string name(Trim(line.substr(1, close - 1)));
      current = nullptr;
      if (name.empty()) continue;
      bool seen = false;
      for (const RefSection& s : sections) seen = seen || SameName(s.name, name);
      if (!seen) {
        sections.push_back({name, {}});
        current = &sections.back();
      }
      continue;
    }
    if (current == nullptr) continue;
    RefKey key;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      key.name = std::string(line);
    } else {
      key.name = std::string(Trim(line.substr(0, eq)));
      key.value = std::string(Unquote(Trim(line.substr(eq + 1))));
    }
    if (key.name.empty()) continue;
    bool seen = false;
    for (const RefKey& k : current->keys) seen = seen || SameName(k.name, key.name);
    if (!seen) current->keys.push_back(key);
  }
  return sections;
}

std::string Describe(std::string_view section, std::string_view key) {
  return "[" + std::string(section) + "] " + std::string(key);
}

// Find, the text read at every buffer size and the integer read agree with the reference.
void CheckLookups(const Document& doc, const std::string& section, const std::string& key,
                  const std::optional<std::string>& want) {
  std::optional<std::string_view> got = doc.Find(section, key);
  if (got.has_value() != want.has_value() || (want && *got != *want)) {
    vxsafe::fuzz::Fail("Find differs from the reference", Describe(section, key));
  }
  const std::string def = "dflt";
  const std::string& text = want ? *want : def;
  std::vector<char> buf(text.size() + 3);
  // Sizes around every edge: the smallest buffers, one byte short, exact, one to spare.
  const uint32_t len = static_cast<uint32_t>(text.size());
  for (uint32_t size : {1u, 2u, 3u, len / 2 + 1, len, len + 1, len + 2}) {
    if (size == 0 || size > len + 2) continue;
    for (char& c : buf) c = '\x7F';
    uint32_t n = doc.GetString(section.c_str(), key.c_str(), def.c_str(), buf.data(), size);
    uint32_t expect = static_cast<uint32_t>(std::min<size_t>(text.size(), size - 1));
    if (n != expect || std::string_view(buf.data(), n) != std::string_view(text).substr(0, n) ||
        buf[n] != '\0' || buf[size] != '\x7F') {
      vxsafe::fuzz::Fail("GetString stored the wrong bytes", Describe(section, key));
    }
  }
  uint32_t int_want = static_cast<uint32_t>(-5);
  if (want && !want->empty()) int_want = ReferenceInt(std::string_view(*want).substr(0, 29));
  if (doc.GetInt(section.c_str(), key.c_str(), -5) != int_want) {
    vxsafe::fuzz::Fail("GetInt differs from the reference", Describe(section, key));
  }
}

void CheckWrite(std::string_view bytes, const std::vector<RefSection>& before,
                const std::string& section, const std::string& key, const std::string& value) {
  std::string out;
  if (!vxsafe::platform::profile::ApplyWrite(bytes, section.c_str(), key.c_str(), value.c_str(),
                                             &out)) {
    // Refused only when nothing would change.
    Document doc(bytes);
    std::optional<std::string_view> v = doc.Find(section, key);
    if (!v || *v != value)
      vxsafe::fuzz::Fail("ApplyWrite refused a change", Describe(section, key));
    return;
  }
  Document doc(out);
  std::optional<std::string_view> v = doc.Find(section, key);
  if (!v || *v != value)
    vxsafe::fuzz::Fail("a written value doesn't read back", Describe(section, key));
  for (const RefSection& s : before) {
    for (const RefKey& k : s.keys) {
      if (SameName(s.name, section) && SameName(k.name, key)) continue;
      std::optional<std::string_view> now = doc.Find(s.name, k.name);
      if (now.has_value() != k.value.has_value() || (k.value && *now != *k.value)) {
        vxsafe::fuzz::Fail("a write changed another value", Describe(s.name, k.name));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Document doc(bytes);

  // The name lists and the nameless section: no reference, but they must stay in bounds.
  char list[64];
  doc.GetString(nullptr, nullptr, "", list, sizeof list);
  doc.GetString("", nullptr, "", list, sizeof list);
  doc.GetString("", "", "x", list, sizeof list);
  doc.GetInt("", "", 3);

  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.find('\0') != std::string_view::npos) return 0;
  std::string_view text = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? bytes.substr(3) : bytes;
  if (doc.text() != text) vxsafe::fuzz::Fail("the decoded text differs from the file's bytes");

  std::vector<RefSection> sections = ReferenceParse(text);
  for (const RefSection& s : sections) {
    for (const RefKey& k : s.keys) CheckLookups(doc, s.name, k.name, k.value);
    // Also with blanks around the arguments and letters in another case.
    if (!s.keys.empty()) {
      std::string upper = s.keys.front().name;
      for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      CheckLookups(doc, " " + s.name + "\t", upper + " ", s.keys.front().value);
    }
    const std::string absent = "no such key \x01";
    bool present = false;
    for (const RefKey& k : s.keys) present = present || SameName(k.name, absent);
    if (!present) CheckLookups(doc, s.name, absent, std::nullopt);
  }

  std::string value = "v" + std::to_string(size);
  if (!sections.empty() && !sections.front().keys.empty()) {
    const RefSection& s = sections.front();
    CheckWrite(bytes, sections, s.name, s.keys.front().name, value);
    CheckWrite(bytes, sections, s.name, "fuzzadded", value);
  }
  CheckWrite(bytes, sections, "fuzz section \x02", "k", value);
  return 0;
}
