/*
 * Turns a numbered trace message of the engine into one readable line, and reads the text of a
 * trace level and flags setting. DecodeTraceMessage names the sending set from kSets, finds the
 * message by set and number in kPoints, then renders its raw arguments with FormatArg, which takes
 * code names from ResultCodeName. A new message therefore needs a kPoints row, and new code only
 * if an argument needs a new kind. The tables are constant and the functions keep nothing between
 * calls, so no call has to precede another.
 */
#include "scan/trace_decoder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scan/json_text.h"

namespace vxsafe::scan {

// Identifies the sending set in FindTracePoint and DecodeTraceMessage. data4 is a plain array, on
// which == would compare addresses, hence the memcmp of its bytes.
bool operator==(const TraceGuid& a, const TraceGuid& b) {
  return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
         std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

// Has no row in kSets: as the set of a message it would be printed as GUID text with "unknown
// message".
const TraceGuid kEngineControlGuid = {
    0xEEABFAA1, 0x93F4, 0x445E, {0x9F, 0xD7, 0xBC, 0x28, 0xE3, 0xB7, 0xF1, 0x2C}};

namespace {

// These values are indexes into kSets and are stored as the set of each kPoints row, so both lists
// must keep the same order: kSite is 4, and kSets[4] is SiteTrace. A set inserted in only one of
// them would shift the later ones onto a wrong GUID and name.
enum : uint8_t { kModuleDir, kEngine, kConverter, kUrl, kSite, kEntry };
// The engine's trace levels (error, information, verbose).
constexpr uint8_t kLevelError = 2, kLevelInfo = 4, kLevelVerbose = 5;

// The GUID has to equal the one that arrives with a message; the name is only what gets printed.
// If a GUID here differs from the sender's, the messages of that set still decode to a line, but
// as GUID text and "unknown message".
const TraceSet kSets[] = {
    {"ModuleDirTrace",
     {0xE18077D6, 0x4569, 0xA8EA, {0x75, 0x76, 0x01, 0xB9, 0x17, 0x3A, 0x0A, 0x38}}},
    {"EngineTrace", {0xEB8FB60E, 0xF89A, 0xBADE, {0xFF, 0x8E, 0xCC, 0xB7, 0x12, 0x0D, 0xD4, 0xEE}}},
    {"ConverterTrace",
     {0xC1D7DD5B, 0xFE25, 0xFED3, {0x4E, 0xE7, 0x17, 0x88, 0xD5, 0xF8, 0x63, 0xE1}}},
    {"UrlTrace", {0x6FBFD1E5, 0x6F59, 0xF096, {0x71, 0xAE, 0x00, 0x32, 0xF1, 0x48, 0x44, 0xA0}}},
    {"SiteTrace", {0x0C3BEADE, 0x98F3, 0x639B, {0xE6, 0x1E, 0x47, 0x45, 0xCF, 0xF9, 0xA3, 0x27}}},
    {"EntryTrace", {0x4B46216C, 0x23EC, 0x6246, {0x54, 0x7F, 0x7A, 0x84, 0x95, 0x9A, 0x0F, 0x6B}}},
};

// clang-format off
const TracePointText kPoints[] = {
    {kModuleDir, 10, kLevelError, "library file name unreadable, module directory is empty", {{{'i', "error"}}}},

    {kEngine, 12, kLevelError, "no memory for a new context", {}},
    {kEngine, 13, kLevelError, "VxpeFreeContext: null context handle", {}},
    {kEngine, 14, kLevelError, "VxpeFreeContext: context is not registered", {{{'h', "handle"}}}},
    {kEngine, 15, kLevelError, "request not parsed: it goes out unchanged", {}},
    {kEngine, 16, kLevelInfo, "URL assembled", {{{'t', "url"}, {'t', "host"}}}},
    {kEngine, 17, kLevelError, "VxpeFreeOutput: null output record", {}},
    {kEngine, 18, kLevelError, "VxpeFreeOutput: Size is not 40", {}},
    {kEngine, 19, kLevelError, "VxpeFreeOutput: null Result", {}},
    {kEngine, 20, kLevelError, "VxpeScan: null context handle", {}},
    {kEngine, 21, kLevelError, "VxpeScan: context is not registered", {{{'h', "handle"}}}},
    {kEngine, 22, kLevelError, "VxpeScan: input or output record missing", {{{'i', "context"}}}},
    {kEngine, 23, kLevelError, "no memory for the result object", {}},
    {kEngine, 24, kLevelError, "parse: null request", {}},
    {kEngine, 25, kLevelError, "parse: no CR LF in the request", {}},
    {kEngine, 26, kLevelError, "parse: no space in the request line", {}},
    {kEngine, 27, kLevelError, "parse: method is not GET", {}},
    {kEngine, 28, kLevelError, "parse: no space after the request target", {}},

    {kConverter, 10, kLevelVerbose, "rule load begins", {}},
    {kConverter, 11, kLevelError, "rule load failed", {{{'c', "code"}}}},
    {kConverter, 12, kLevelVerbose, "rule load ends", {}},
    {kConverter, 16, kLevelVerbose, "clearing the site entries", {}},
    {kConverter, 17, kLevelError, "rule loader failed", {{{'c', "code"}}}},
    {kConverter, 18, kLevelVerbose, "returning the loader's failure", {}},
    {kConverter, 19, kLevelError, "configuration refused (empty id or type): no site is filtered", {{{'c', "code"}}}},
    {kConverter, 20, kLevelVerbose, "site entries dropped after the refusal", {}},
    {kConverter, 21, kLevelVerbose, "every configuration became a site entry", {}},
    {kConverter, 22, kLevelVerbose, "clear sites begins", {}},
    {kConverter, 23, kLevelVerbose, "clear sites ends", {}},
    {kConverter, 24, kLevelVerbose, "convert begins", {}},
    {kConverter, 25, kLevelInfo, "URL and cookie are both empty: nothing to convert", {}},
    {kConverter, 26, kLevelVerbose, "convert returns early", {}},
    {kConverter, 27, kLevelError, "site entry could not match the subject", {{{'t', "subject"}, {'c', "code"}}}},
    {kConverter, 28, kLevelError, "applying the rules failed: the walk ends, request unchanged", {{{'t', "subject"}, {'c', "code"}}}},
    {kConverter, 29, kLevelVerbose, "convert ends", {}},
    {kConverter, 30, kLevelVerbose, "apply rules begins", {}},
    {kConverter, 31, kLevelError, "empty rule reference", {}},
    {kConverter, 32, kLevelError, "a rule failed", {{{'c', "code"}}}},
    {kConverter, 33, kLevelVerbose, "apply rules ends", {}},

    {kUrl, 24, kLevelError, "URL cannot be cracked", {{{'t', "url"}}}},
    {kUrl, 25, kLevelError, "no memory to compose the URL", {}},
    {kUrl, 26, kLevelError, "composing the URL failed", {}},
    {kUrl, 27, kLevelError, "extra info refused (too long)", {{{'t', "extra"}}}},
    {kUrl, 28, kLevelError, "set parameter: empty URL or parameter name", {}},
    {kUrl, 29, kLevelError, "set parameter: URL refused", {{{'t', "url"}}}},
    {kUrl, 30, kLevelError, "set parameter: new query refused", {{{'t', "extra"}}}},
    {kUrl, 31, kLevelInfo, "set parameter: old value runs to the end", {{{'t', "extra"}}}},
    {kUrl, 32, kLevelError, "set parameter: edited query refused", {{{'t', "extra"}}}},

    {kSite, 10, kLevelVerbose, "rule apply begins", {}},
    {kSite, 11, kLevelError, "rule apply: empty type or subject", {}},
    {kSite, 12, kLevelVerbose, "rule apply returns early", {}},
    {kSite, 13, kLevelInfo, "applying a parameter", {{{'t', "subject"}}}},
    {kSite, 14, kLevelError, "setting the parameter failed: no further pair is applied", {}},
    {kSite, 15, kLevelInfo, "parameter applied", {{{'t', "subject"}}}},
    {kSite, 16, kLevelError, "the parameter changed the subject", {}},
    {kSite, 17, kLevelVerbose, "rule apply ends", {{{'c', "result"}}}},
    {kSite, 18, kLevelError, "configuration has an empty id or type", {}},
    {kSite, 19, kLevelVerbose, "site entry init returns early", {}},
    {kSite, 20, kLevelError, "match: empty subject", {}},
    {kSite, 21, kLevelVerbose, "match returns early", {}},
    {kSite, 22, kLevelError, "match: subject cannot be parsed", {{{'t', "subject"}}}},
    {kSite, 23, kLevelVerbose, "match returns early", {}},
    {kSite, 24, kLevelInfo, "site entry is disabled", {}},
    {kSite, 25, kLevelVerbose, "match returns early", {}},
    {kSite, 26, kLevelInfo, "host pattern not matched", {{{'t', "id"}, {'t', "type"}}}},
    {kSite, 27, kLevelInfo, "host matched, path pattern not matched", {{{'t', "id"}, {'t', "type"}}}},
    {kSite, 28, kLevelInfo, "no patterns: the rule never matches", {}},
    {kSite, 29, kLevelVerbose, "match any returns early", {}},
    {kSite, 30, kLevelInfo, "empty host or path: no pattern can match", {}},
    {kSite, 31, kLevelVerbose, "match any returns early", {}},
    {kSite, 32, kLevelInfo, "pattern matched", {{{'t', "text"}}}},
    {kSite, 33, kLevelVerbose, "rule file load begins", {}},
    {kSite, 34, kLevelInfo, "rule file read", {{{'t', "path"}, {'i', "count_error"}}}},
    {kSite, 35, kLevelInfo, "configuration", {{{'t', "section"}, {'t', "id"}, {'i', "enable"}, {'t', "type"}, {'i', "HttpType"}, {'i', "ApplyType"}}}},
    {kSite, 36, kLevelVerbose, "rule", {{{'t', "section"}, {'t', "Host"}, {'t', "Paths"}, {'t', "Name"}, {'t', "Value"}}}},
    {kSite, 37, kLevelVerbose, "rule file load ends", {}},
    {kSite, 38, kLevelInfo, "rule passed over, its site converts nothing (defect 1: no rule section, 2: no Host key, 3: empty Name, 4: header name not a token, 5: CR, LF or NUL in the header value)", {{{'t', "section"}, {'i', "defect"}}}},
    {kSite, 39, kLevelInfo, "header rule sets a header line", {{{'t', "name"}, {'t', "value"}}}},

    {kEntry, 10, kLevelInfo, "library loaded (process attach)", {}},
    {kEntry, 11, kLevelInfo, "library unloading (process detach)", {}},
    {kEntry, 12, kLevelInfo, "library entry called for an unknown reason", {}},
    {kEntry, 13, kLevelVerbose, "VxpeInit begins", {}},
    {kEntry, 14, kLevelVerbose, "VxpeInit returns", {{{'c', "result"}}}},
    {kEntry, 15, kLevelVerbose, "VxpeExit begins", {}},
    {kEntry, 16, kLevelVerbose, "VxpeExit returns", {{{'c', "result"}}}},
    {kEntry, 17, kLevelVerbose, "VxpeCreateContext begins", {}},
    {kEntry, 18, kLevelVerbose, "VxpeCreateContext returns", {{{'h', "handle"}}}},
    {kEntry, 19, kLevelVerbose, "VxpeFreeContext begins", {{{'h', "handle"}}}},
    {kEntry, 20, kLevelVerbose, "VxpeFreeContext returns", {}},
    {kEntry, 21, kLevelVerbose, "VxpeScan begins", {}},
    {kEntry, 22, kLevelVerbose, "VxpeScan returns", {{{'c', "result"}}}},
    {kEntry, 23, kLevelVerbose, "VxpeFreeOutput begins", {}},
    {kEntry, 24, kLevelVerbose, "VxpeFreeOutput returns", {{{'c', "result"}}}},
};
// clang-format on

const char* LevelName(uint8_t level) {
  // The numbers repeat kLevelError, kLevelInfo and kLevelVerbose and must change with them. The
  // level comes from the kPoints row, not from the message, so "level?" appears only if a row is
  // given another value.
  switch (level) {
    case 2:
      return "error";
    case 4:
      return "info";
    case 5:
      return "verbose";
    default:
      return "level?";
  }
}

// Pads to eight digits so that codes line up with their usual spelling: 0x4020B becomes
// 0x0004020B. The text takes 10 characters and a NUL, within the 16 bytes.
std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// Registry-style form, where the first two bytes of data4 make the fourth group and the other six
// the last. That is 38 characters and a NUL, within the 48 bytes.
std::string GuidText(const TraceGuid& g) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

// The kind comes from the kPoints row and decides how the raw bytes are read: 't' is
// NUL-terminated text, 'h' a handle in hex, 'c' a result code, and whatever else, such as 'i', a
// signed decimal. The length is checked before the bytes are read; an argument that does not fit
// its kind yields a <...> placeholder, so one odd argument does not cost the rest of the line.
std::string FormatArg(char kind, const TraceArgBytes& arg) {
  const unsigned char* p = static_cast<const unsigned char*>(arg.data);
  if (kind == 't') {
    // The order matters: the null and zero length tests come first because p[arg.length - 1] would
    // otherwise read through null or before the buffer. Passing this test also guarantees that the
    // memchr below finds a NUL, so its result needs no check.
    if (p == nullptr || arg.length == 0 || p[arg.length - 1] != '\0') {
      return "<text without its NUL, " + std::to_string(arg.length) + " bytes>";
    }
    // A NUL inside ends the text as the engine meant it.
    const void* nul = std::memchr(p, '\0', arg.length);
    // For the five bytes "ab\0c\0" n is 2 and only "ab" is shown; for a lone NUL n is 0 and the
    // text is empty.
    size_t n = static_cast<size_t>(static_cast<const unsigned char*>(nul) - p);
    return Quoted(std::string_view(reinterpret_cast<const char*>(p), n));
  }
  // All kinds other than text travel as exactly four bytes, handles included.
  if (p == nullptr || arg.length != 4) {
    return "<int of " + std::to_string(arg.length) + " bytes>";
  }
  int32_t v;
  // Copied rather than read through a cast pointer, since the argument bytes need not be aligned
  // for an int32_t.
  std::memcpy(&v, p, 4);
  if (kind == 'h') return Hex32(static_cast<uint32_t>(v));
  if (kind == 'c') {
    // The engine's own codes are small; the converter's are COM-style and read best in hex.
    std::string s = v >= -1000 && v <= 1000 ? std::to_string(v) : Hex32(static_cast<uint32_t>(v));
    // The name is added to the number, not put in its place, so an unknown code still shows its
    // value. -3 gives "-3 (invalid argument)", 0x8007000E gives "0x8007000E (E_OUTOFMEMORY)", and
    // 12 stays "12".
    if (const char* name = ResultCodeName(v)) s += std::string(" (") + name + ")";
    return s;
  }
  return std::to_string(v);
}

}  // namespace

// Arguments fill the array from the front and the first kind of 0 ends them, so a row written with
// {} counts 0. The size test comes first, so a completely filled array is not read past its end.
size_t TracePointText::arg_count() const {
  size_t n = 0;
  while (n < args.size() && args[n].kind != 0) ++n;
  return n;
}

// Both spans view static tables and stay valid for the whole run. The position of a set in the
// first is the value that the rows of the second hold in set.
std::span<const TraceSet> TraceSets() { return kSets; }
std::span<const TracePointText> TracePointTexts() { return kPoints; }

// The number alone is not enough: 10 occurs in ModuleDirTrace, ConverterTrace, SiteTrace and
// EntryTrace, so the GUID decides between them. The first match wins, which means a set and number
// pair must appear once in kPoints. The result points into that table, or is null for an unknown
// pair.
const TracePointText* FindTracePoint(const TraceGuid& set, uint16_t number) {
  for (const TracePointText& p : kPoints) {
    if (p.number == number && kSets[p.set].guid == set) return &p;
  }
  return nullptr;
}

namespace {

// A whole unsigned number in decimal or with 0x in hexadecimal, at most max.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  // strtoull would accept a sign and skip leading blanks, and it turns "-1" into the largest value
  // instead of failing, so these are refused before it runs.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // strtoull sets errno on overflow but does not clear it on success; an error left by an earlier
  // call would otherwise make a good number fail.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // *end must be the terminating NUL, so "5x" is refused, and so is "0x", where only the 0 is
  // read. *value is written only on success.
  if (errno != 0 || end == nullptr || *end != '\0' || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

// Accepts "level" or "level:flags": "5" gives level 5 with kDefaultTraceFlags, "5:0x40008" gives
// level 5 with flags 0x40008. On false, error holds the reason. By the time bad flags are refused,
// *level and *flags have already been written, so callers may use them only after true.
bool ParseTraceSetting(const std::string& text, uint8_t* level, uint32_t* flags,
                       std::string* error) {
  size_t colon = text.find(':');
  // Without a colon the position is npos and substr returns the whole text.
  std::string level_text = text.substr(0, colon);
  uint64_t v = 0;
  if (!ParseNumber(level_text, 255, &v)) {
    *error = "the level '" + level_text + "' is not a number from 0 to 255";
    return false;
  }
  *level = static_cast<uint8_t>(v);
  *flags = kDefaultTraceFlags;
  // A colon demands flags: "5:" leaves an empty text, which ParseNumber refuses, instead of
  // falling back to the default. A second colon stays in the flags text and is refused as well.
  if (colon != std::string::npos) {
    std::string flags_text = text.substr(colon + 1);
    if (!ParseNumber(flags_text, 0xFFFFFFFFu, &v)) {
      *error = "the flags '" + flags_text + "' are not a 32-bit number (e.g. 0x40008)";
      return false;
    }
    *flags = static_cast<uint32_t>(v);
  }
  return true;
}

const char* ResultCodeName(int32_t code) {
  // Compared as unsigned so that failure codes can be written in their usual hex form; as int32_t
  // they are negative. The small negative codes appear the same way: 0xFFFFFFFD is -3 and
  // 0xFFFFFFF9 is -7.
  switch (static_cast<uint32_t>(code)) {
    case 0x00000000u:
      return "S_OK";
    case 0x0004020Bu:
      return "SSURL_S_NOT_CONVERTED";
    case 0x80040201u:
      return "SSURL_E_SET_PARAMETER";
    case 0x80040204u:
      return "SSURL_E_INVALID_INPUT";
    case 0x80040206u:
      return "SSURL_E_NULL_RULE";
    case 0x8007000Eu:
      return "E_OUTOFMEMORY";
    case 0xFFFFFFFDu:
      return "invalid argument";
    case 0xFFFFFFF9u:
      return "no memory";
    default:
      // Null means the code has no name here; callers must test for it before using the text.
      return nullptr;
  }
}

// args must hold arg_count elements and is not touched when that is 0. Example: ConverterTrace
// number 11 with the code 0x8007000E gives "ConverterTrace 11 error: rule load failed:
// code=0x8007000E (E_OUTOFMEMORY)".
std::string DecodeTraceMessage(const TraceGuid& set, uint16_t number, const TraceArgBytes* args,
                               size_t arg_count) {
  const TraceSet* known_set = nullptr;
  for (const TraceSet& s : kSets) {
    if (s.guid == set) known_set = &s;
  }
  std::string line = known_set != nullptr ? known_set->name : GuidText(set);
  line += ' ';
  line += std::to_string(number);
  const TracePointText* point = FindTracePoint(set, number);
  // Reached for an unknown set and also for a known set with an unlisted number, such as
  // ConverterTrace 13. Without a row the kinds are unknown, so the arguments are only counted.
  if (point == nullptr) {
    line += ": unknown message, " + std::to_string(arg_count) + " argument(s)";
    return line;
  }
  line += ' ';
  line += LevelName(point->level);
  line += ": ";
  line += point->text;
  size_t expected = point->arg_count();
  // The smaller count bounds the loop: beyond arg_count there is nothing to read, beyond expected
  // there is no name or kind.
  size_t shown = arg_count < expected ? arg_count : expected;
  for (size_t i = 0; i < shown; ++i) {
    line += i == 0 ? ": " : ", ";
    line += point->args[i].name;
    line += '=';
    line += FormatArg(point->args[i].kind, args[i]);
  }
  // Tells the reader that the message and its row disagree. With one argument where two are
  // expected, the first is shown and the line ends in "(1 argument(s), 2 expected)".
  if (arg_count != expected) {
    line += " (" + std::to_string(arg_count) + " argument(s), " + std::to_string(expected) +
            " expected)";
  }
  return line;
}

}  // namespace vxsafe::scan
