/*
 * Turns profile text into offsets over one decoded string, answers reads from a hash index over
 * them, and edits file bytes for writes. Both directions split the text with NextLine and compare
 * names with EqualFold, so a read and a write agree on which line a name means. Reading goes from
 * Detect and Decode through the Document constructor, which must settle which sections are
 * searched before it indexes keys; Find, GetString and GetInt then only look up. ApplyWrite builds
 * no Document: it decodes, walks the lines once, splices the text at the offsets found and encodes
 * the result in the form it came in.
 */
#include "platform/posix/profile.h"

#include <algorithm>
#include <cstring>

namespace vxsafe::platform::profile {

namespace {

// Neither mark holds a NUL, so the views get their full lengths of 3 and 2 bytes, which Detect
// compares and Decode cuts off.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
// The integer read goes through a text read into a buffer of this size.
constexpr uint32_t kIntBufferSize = 30;

// Bytes from 0x80 up pass unchanged, so the letters of a multi-byte UTF-8 sequence must match
// exactly, whatever the locale.
unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// FNV-1a over folded bytes. The folding must match EqualFold: if two names that compare equal
// hashed differently, a look-up would start at another slot and could miss the entry.
uint64_t HashFold(uint64_t h, std::string_view s) {
  for (unsigned char c : s) {
    h ^= Fold(c);
    h *= 0x100000001B3ull;
  }
  return h;
}

uint64_t HashNames(std::string_view section, std::string_view key) {
  uint64_t h = HashFold(0xCBF29CE484222325ull, section);
  // 0x1FF does not fit in a byte, so no byte of a name can mix in the same value.
  h ^= 0x1FF;  // keeps ("ab", "c") apart from ("a", "bc")
  h *= 0x100000001B3ull;
  return HashFold(h, key);
}

std::string_view Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// A name or value ends at its first NUL.
size_t CutAtNul(std::string_view text, size_t begin, size_t end) {
  // The result is an offset from the start of text, not from begin, like the other positions in
  // Line. An empty range gives end.
  const void* nul = std::memchr(text.data() + begin, '\0', end - begin);
  return nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text.data()) : end;
}

// ---- Encodings ------------------------------------------------------------------------------

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // For U+20AC the three bytes are E2 (0x2 on top), 82 (the middle six bits) and AC (the low
    // six).
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16LE units to UTF-8; a lone surrogate becomes U+FFFD, an odd last byte is dropped.
std::string Utf16LeToUtf8(std::string_view units) {
  std::string out;
  // Only a starting size: a two-byte unit can need three bytes in UTF-8, and the string then
  // grows.
  out.reserve(units.size());
  const size_t n = units.size() / 2;
  auto unit = [&](size_t i) {
    // The casts to unsigned char come first because a plain char may be signed, and a byte such as
    // 0xFF would otherwise spread ones over the upper bits.
    return static_cast<uint32_t>(static_cast<unsigned char>(units[2 * i])) |
           (static_cast<uint32_t>(static_cast<unsigned char>(units[2 * i + 1])) << 8);
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i skips the low
      // half, which would otherwise be read again as a lone surrogate.
      u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    AppendUtf8(u, &out);
  }
  return out;
}

// Takes one unit, so u must not exceed 0xFFFF; the caller splits larger code points into a
// surrogate pair first.
void AppendUtf16Le(uint32_t u, std::string* out) {
  out->push_back(static_cast<char>(u & 0xFF));
  out->push_back(static_cast<char>(u >> 8));
}

// UTF-8 to UTF-16LE units; a byte that starts no valid sequence becomes U+FFFD.
std::string Utf8ToUtf16Le(std::string_view text) {
  // The smallest code point for each count of continuation bytes. It rejects overlong forms: C0 80
  // decodes to 0, below the 0x80 that a two-byte sequence must reach.
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  std::string out;
  out.reserve(text.size() * 2);
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = text[i];
    const size_t need = c < 0x80             ? 0
                        : (c & 0xE0) == 0xC0 ? 1
                        : (c & 0xF0) == 0xE0 ? 2
                        : (c & 0xF8) == 0xF0 ? 3
                                             : 4;  // 4: no valid lead byte
    uint32_t cp = 0xFFFD;
    // A failed sequence uses up just its first byte, and the next byte is tried as a new start. E2
    // 41 thus gives U+FFFD and then 'A', and the 'A' is not swallowed.
    size_t len = 1;
    if (need == 0) {
      cp = c;
    } else if (need < 4 && i + need < text.size()) {
      // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
      // continuation bytes.
      uint32_t v = c & (0x3F >> need);
      bool ok = true;
      for (size_t k = 1; ok && k <= need; ++k) {
        const unsigned char t = text[i + k];
        ok = (t & 0xC0) == 0x80;
        v = (v << 6) | (t & 0x3F);
      }
      if (ok && v >= kMin[need] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        cp = v;
        len = need + 1;
      }
    }
    if (cp >= 0x10000) {
      // The reverse of the pairing in Utf16LeToUtf8: 0x1F600 less 0x10000 is 0xF600, whose top ten
      // bits give D83D and low ten DE00.
      AppendUtf16Le(0xD800 + ((cp - 0x10000) >> 10), &out);
      AppendUtf16Le(0xDC00 + ((cp - 0x10000) & 0x3FF), &out);
    } else {
      AppendUtf16Le(cp, &out);
    }
    i += len;
  }
  return out;
}

// ApplyWrite detects this once and hands it to both Decode and Encode, which is how a file keeps
// its byte order mark across a write.
enum class Encoding { kPlain, kUtf8Bom, kUtf16Le };

Encoding Detect(std::string_view bytes) {
  // substr clamps its length, so input shorter than a mark compares unequal and falls through to
  // kPlain.
  if (bytes.substr(0, 3) == kUtf8Bom) return Encoding::kUtf8Bom;
  if (bytes.substr(0, 2) == kUtf16LeBom) return Encoding::kUtf16Le;
  return Encoding::kPlain;
}

// The encoding must come from Detect on the same bytes: substr throws when its start lies past the
// end, and the mark found there guarantees it does not.
std::string Decode(std::string_view bytes, Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8Bom:
      return std::string(bytes.substr(3));
    case Encoding::kUtf16Le:
      return Utf16LeToUtf8(bytes.substr(2));
    case Encoding::kPlain:
      break;
  }
  return std::string(bytes);
}

std::string Encode(std::string_view text, Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8Bom:
      return std::string(kUtf8Bom) + std::string(text);
    case Encoding::kUtf16Le:
      return std::string(kUtf16LeBom) + Utf8ToUtf16Le(text);
    case Encoding::kPlain:
      break;
  }
  return std::string(text);
}

// ---- Lines ----------------------------------------------------------------------------------

enum class LineKind { kEmpty, kHeader, kKey };

// All positions are offsets into the whole text, so ApplyWrite can cut and join at them directly.
// The value fields mean something only when has_value is set.
struct Line {
  size_t begin = 0;  // first byte of the line
  size_t end = 0;    // its line end (or the end of the text)
  size_t next = 0;   // first byte of the next line; CR LF counts as one line end
  size_t trimmed_begin = 0;
  size_t trimmed_end = 0;
  LineKind kind = LineKind::kEmpty;
  size_t name_begin = 0;  // header: the section name; key: the key name (cut at a NUL)
  size_t name_end = 0;
  bool has_value = false;  // key: the line holds an '='
  size_t value_begin = 0;  // key: the value as the line holds it (up to trimmed_end)
  size_t value_cut = 0;    // key: the end of the value at its first NUL
};

// Reads the line that starts at *pos and moves *pos to the next one. False at the end.
bool NextLine(std::string_view text, size_t* pos, Line* line) {
  if (*pos >= text.size()) return false;
  Line l;
  l.begin = *pos;
  const char* data = text.data();
  size_t e = l.begin;
  while (e < text.size() && data[e] != '\r' && data[e] != '\n') ++e;
  l.end = e;
  l.next = e;
  // "a=1" followed by CR LF has begin 0, end 3 and next 5. A last line without a line end keeps
  // next equal to end, which ApplyWrite uses to tell that case.
  if (l.next < text.size()) {
    l.next +=
        (data[l.next] == '\r' && l.next + 1 < text.size() && data[l.next + 1] == '\n') ? 2 : 1;
  }
  size_t b = l.begin;
  while (b < e && IsBlank(data[b])) ++b;
  while (e > b && IsBlank(data[e - 1])) --e;
  l.trimmed_begin = b;
  l.trimmed_end = e;
  if (b == e) {
    l.kind = LineKind::kEmpty;
  } else if (data[b] == '[' && std::memchr(data + b, ']', e - b) != nullptr) {
    l.kind = LineKind::kHeader;
    // Searching backwards takes the last ']', so "[a]b]" is named "a]b" and text behind that
    // bracket is ignored. The memchr above has found one, so the loop stops inside the line. A '['
    // line without any ']' becomes a key line instead.
    size_t close = e - 1;
    while (data[close] != ']') --close;
    size_t nb = b + 1;
    size_t ne = close;
    while (nb < ne && IsBlank(data[nb])) ++nb;
    while (ne > nb && IsBlank(data[ne - 1])) --ne;
    l.name_begin = nb;
    l.name_end = CutAtNul(text, nb, ne);
  } else {
    l.kind = LineKind::kKey;
    // Only the first '=' separates: "a=b=c" is the key "a" with the value "b=c".
    const void* eq = std::memchr(data + b, '=', e - b);
    size_t ne = e;
    if (eq != nullptr) {
      const size_t eq_pos = static_cast<size_t>(static_cast<const char*>(eq) - data);
      ne = eq_pos;
      while (ne > b && IsBlank(data[ne - 1])) --ne;
      // In "k = v" the '=' is at 2, the name covers 0 to 1 and the value starts at 4. With nothing
      // after the '=', value_begin ends up at the trimmed end, an empty value and not a missing
      // one.
      size_t vb = eq_pos + 1;
      while (vb < e && IsBlank(data[vb])) ++vb;
      l.has_value = true;
      l.value_begin = vb;
      // Reads stop at this cut, while ApplyWrite replaces up to trimmed_end, so bytes behind a NUL
      // go away with the old value.
      l.value_cut = CutAtNul(text, vb, e);
    }
    l.name_begin = b;
    l.name_end = CutAtNul(text, b, ne);
  }
  *pos = l.next;
  *line = l;
  return true;
}

// The first line end decides for the whole text, even when later lines use another; text without
// one gets LF.
std::string_view LineEnding(std::string_view text) {
  const size_t p = text.find_first_of("\r\n");
  if (p == std::string_view::npos) return "\n";
  if (text[p] == '\r') return (p + 1 < text.size() && text[p + 1] == '\n') ? "\r\n" : "\r";
  return "\n";
}

}  // namespace

bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == 0x0B || c == 0x0C || c == '\r' || c == '\n' || c == 0x1A;
}

// Takes off one pair only: a doubled quote on each side leaves a single one, and a lone quote
// character is too short to lose anything.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

uint32_t ParseInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t base = 10;
  // A prefix needs a character after the zero, so "0" is plain decimal. A leading zero alone does
  // not mean octal: "010" is 10.
  if (i + 1 < text.size() && text[i] == '0') {
    const char p = text[i + 1];
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'z') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'Z') {
      digit = c - 'A' + 10;
    } else {
      break;
    }
    // A letter counts as a digit only if the base reaches it: "12ab" gives 12 in base 10, while
    // "0x1F" gives 1 * 16 + 15 = 31.
    if (digit >= base) break;
    value = value * base + digit;  // unsigned: modulo 2^32
  }
  // "-1" therefore returns 4294967295, which the caller can read back as -1 in 32 bits.
  return negative ? 0u - value : value;
}

// ---- Document -------------------------------------------------------------------------------

Document::Document(std::string_view file_bytes) : text_(Decode(file_bytes, Detect(file_bytes))) {
  // The nameless section exists even in an empty text. Keys before the first header fall to it,
  // and the section number taken from the size below never underflows.
  sections_.push_back({Span{}, true});
  size_t pos = 0;
  Line line;
  while (NextLine(text_, &pos, &line)) {
    const Span name{line.name_begin, line.name_end - line.name_begin};
    if (line.kind == LineKind::kHeader) {
      sections_.push_back({name, true});
    } else if (line.kind == LineKind::kKey) {
      // Spans hold offsets and not pointers; View turns them into text on demand.
      const Span value{line.value_begin, line.has_value ? line.value_cut - line.value_begin : 0};
      keys_.push_back({name, value, line.has_value, static_cast<uint32_t>(sections_.size() - 1)});
    }
  }

  // Only the first section of a name is searched: a hash of the names seen keeps this linear
  // in the number of sections.
  {
    // A power of two lets the mask replace a modulo, and at least twice the number of entries
    // leaves free slots, without which the probe loops might not end. Five sections need 10, so
    // capacity becomes 16.
    size_t capacity = 8;
    while (capacity < sections_.size() * 2) capacity *= 2;
    std::vector<uint32_t> seen(capacity, 0);  // 1 + index into sections_, 0 for free
    for (uint32_t s = 0; s < sections_.size(); ++s) {
      const std::string_view name = View(sections_[s].name);
      size_t slot = HashFold(0xCBF29CE484222325ull, name) & (capacity - 1);
      while (seen[slot] != 0 && !EqualFold(View(sections_[seen[slot] - 1].name), name)) {
        slot = (slot + 1) & (capacity - 1);
      }
      if (seen[slot] != 0) {
        // A later section of the same name stays in the list but its keys are never indexed. A
        // "[]" header ends here too, as section 0 already holds the empty name.
        sections_[s].searched = false;
      } else {
        seen[slot] = s + 1;
      }
    }
  }

  // Index the keys that can be found: those of searched sections, first of each name.
  size_t capacity = 8;
  while (capacity < keys_.size() * 2) capacity *= 2;
  // Even without keys the table has 8 free slots, so FindKey has a valid mask and stops at once.
  index_.assign(capacity, 0);
  for (uint32_t k = 0; k < keys_.size(); ++k) {
    const Key& key = keys_[k];
    if (!sections_[key.section].searched) continue;
    size_t slot = HashNames(View(sections_[key.section].name), View(key.name)) & (capacity - 1);
    bool duplicate = false;
    while (index_[slot] != 0) {
      const Key& other = keys_[index_[slot] - 1];
      // Comparing section numbers is enough here, because just one section of each name passes the
      // check above.
      if (other.section == key.section && EqualFold(View(other.name), View(key.name))) {
        duplicate = true;
        break;
      }
      slot = (slot + 1) & (capacity - 1);
    }
    // Keys are visited in file order, so the first line of a name takes the slot and later ones
    // are dropped.
    if (!duplicate) index_[slot] = k + 1;
  }
}

const Document::Key* Document::FindKey(std::string_view section, std::string_view key) const {
  section = Trim(section);
  key = Trim(key);
  const size_t mask = index_.size() - 1;
  // Must hash and step exactly as the constructor did. A free slot ends the search, since
  // inserting would have used it.
  for (size_t slot = HashNames(section, key) & mask; index_[slot] != 0; slot = (slot + 1) & mask) {
    const Key& k = keys_[index_[slot] - 1];
    // Different names can share a slot or a hash, so both are compared in full.
    if (EqualFold(View(k.name), key) && EqualFold(View(sections_[k.section].name), section)) {
      return &k;
    }
  }
  return nullptr;
}

std::optional<std::string_view> Document::Find(std::string_view section,
                                               std::string_view key) const {
  const Key* k = FindKey(section, key);
  // A first key line without '=' hides later ones: with "a" and then "a=1" in a section, the
  // look-up of a finds no value.
  if (k == nullptr || !k->has_value) return std::nullopt;
  return Unquote(View(k->value));
}

// Needs a non-null buffer and a size of at least 1, which GetString checks before calling; even
// the shortest path stores a NUL.
uint32_t Document::ListNames(const char* section, const char* default_value, char* buffer,
                             uint32_t size) const {
  std::string list;
  if (section == nullptr) {
    // Starts behind the nameless section. Repeated sections are listed each time they occur,
    // although only the first can be searched.
    for (size_t s = 1; s < sections_.size(); ++s) {
      if (sections_[s].name.size == 0) continue;
      list.append(View(sections_[s].name)).push_back('\0');
    }
  } else {
    const std::string_view wanted = Trim(section);
    uint32_t s = 0;
    while (s < sections_.size() &&
           !(sections_[s].searched && EqualFold(View(sections_[s].name), wanted))) {
      ++s;
    }
    // The default applies only to a missing section; one that exists without listable keys gives
    // an empty list.
    if (s == sections_.size()) return CopyText(DefaultText(default_value), buffer, size);
    // An empty name cannot be listed: its NUL would end the list.
    for (const Key& k : keys_) {
      if (k.section == s && k.has_value && k.name.size != 0) {
        list.append(View(k.name)).push_back('\0');
      }
    }
  }
  // The names "a" and "bc" make 5 bytes with their NULs, and a size of 6 holds them with the
  // closing one.
  if (list.size() + 1 <= size) {
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    // An empty list has no name whose NUL could precede the closing one, so the second is written
    // here when it fits.
    if (list.empty() && size >= 2) buffer[1] = '\0';
    return static_cast<uint32_t>(list.size());
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  // With a size of 4 those 5 bytes are cut to the first 2, two NULs follow and 2 is returned.
  std::memcpy(buffer, list.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

uint32_t Document::GetString(const char* section, const char* key, const char* default_value,
                             char* buffer, uint32_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  if (section == nullptr || key == nullptr) return ListNames(section, default_value, buffer, size);
  const std::optional<std::string_view> value = Find(section, key);
  // A value that is present but empty is copied as empty; the default does not replace it. GetInt
  // differs in this.
  return CopyText(value ? *value : DefaultText(default_value), buffer, size);
}

uint32_t Document::GetInt(const char* section, const char* key, int32_t default_value) const {
  if (section == nullptr || key == nullptr) return static_cast<uint32_t>(default_value);
  std::optional<std::string_view> value = Find(section, key);
  if (!value) return static_cast<uint32_t>(default_value);
  const std::string_view text = value->substr(0, kIntBufferSize - 1);
  // Only empty text falls back to the default: a value of "abc" goes to ParseInt and gives 0.
  if (text.empty()) return static_cast<uint32_t>(default_value);
  return ParseInt(text);
}

// ---- Writes ---------------------------------------------------------------------------------

bool ApplyWrite(std::string_view file_bytes, const char* section, const char* key,
                const char* value, std::string* out) {
  const Encoding encoding = Detect(file_bytes);
  std::string text = Decode(file_bytes, encoding);
  const std::string_view wanted_section = Trim(section);
  const std::string_view wanted_key = key != nullptr ? Trim(key) : std::string_view();

  // Find the first section of that name (the nameless one is where the text starts) and in it
  // the first key line of that name.
  bool in_section = wanted_section.empty();
  // The nameless section counts as found from the start, so a write to it never adds a header.
  bool found_section = in_section;
  size_t section_begin = 0;     // where the section's lines start (its header)
  size_t section_end = 0;       // where the next section's header starts
  size_t after_last_line = 0;   // just after the section's last non-empty line
  bool last_line_ended = true;  // that line has a line end
  bool found_key = false;
  Line key_line;
  size_t pos = 0;
  Line line;
  while (NextLine(text, &pos, &line)) {
    if (line.kind == LineKind::kHeader) {
      if (in_section) {
        in_section = false;
        // Stopping at the next header leaves later sections of the same name untouched, as reads
        // ignore them too.
        section_end = line.begin;
        break;
      }
      const std::string_view name(text.data() + line.name_begin, line.name_end - line.name_begin);
      if (!found_section && EqualFold(name, wanted_section)) {
        in_section = found_section = true;
        section_begin = line.begin;
      }
    }
    // Empty lines do not move the insertion point, so a new key goes right below the last used
    // line and the blank lines before the next header stay where they are. The header itself
    // counts as a used line, which covers a section without keys.
    if (!in_section || line.kind == LineKind::kEmpty) continue;
    after_last_line = line.next;
    last_line_ended = line.next != line.end;
    if (line.kind == LineKind::kKey && !found_key && key != nullptr) {
      const std::string_view name(text.data() + line.name_begin, line.name_end - line.name_begin);
      if (EqualFold(name, wanted_key)) {
        found_key = true;
        key_line = line;
      }
    }
  }
  // No header followed, so the section runs to the end of the text.
  if (in_section) section_end = text.size();

  const std::string eol(LineEnding(text));
  std::string edited;
  if (key == nullptr) {
    if (!found_section) return false;
    // For the nameless section section_begin is 0, and this removes everything before the first
    // header.
    edited = text.substr(0, section_begin) + text.substr(section_end);
  } else if (value == nullptr) {
    if (!found_key) return false;
    edited = text.substr(0, key_line.begin) + text.substr(key_line.next);
  } else if (found_key) {
    // Writing "new" over "k = old " replaces offsets 4 to 7 and gives "k = new ", with the spacing
    // kept. A line without '=' has no old value, so the text goes in at its trimmed end behind an
    // added '='.
    const size_t b = key_line.has_value ? key_line.value_begin : key_line.trimmed_end;
    // Appended piece by piece: GCC 12 reports a false -Wrestrict on "=" + std::string(...).
    const std::string_view new_value(value);
    edited.reserve(text.size() + new_value.size() + 1);
    edited.append(text.substr(0, b));
    if (!key_line.has_value) edited += '=';
    edited.append(new_value);
    edited.append(text.substr(key_line.trimmed_end));
  } else if (found_section) {
    // If the section's last line ends the text without a line end, one must come first, or the new
    // key would run on into that line.
    std::string insert = last_line_ended ? "" : eol;
    insert.append(wanted_key).append("=").append(value).append(eol);
    edited = text.substr(0, after_last_line) + insert + text.substr(after_last_line);
  } else {
    edited = text;
    if (!edited.empty() && edited.back() != '\r' && edited.back() != '\n') edited += eol;
    edited.append("[").append(wanted_section).append("]").append(eol);
    edited.append(wanted_key).append("=").append(value).append(eol);
  }

  std::string bytes = Encode(edited, encoding);
  // The comparison is on encoded bytes, so writing a value that is already there reports no
  // change.
  if (bytes == file_bytes) return false;
  *out = std::move(bytes);
  return true;
}

}  // namespace vxsafe::platform::profile
