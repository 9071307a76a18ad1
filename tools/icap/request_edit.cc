/*
 * Converts a request head between a list of lines and raw bytes, completes the target of a
 * rewritten request line, finds the host, and sums up the differences between two heads. SplitHead
 * yields the lines that RequestHost and DescribeChanges take, with the request line at index 0.
 * The helpers pass string_views into the caller's text, which must therefore outlive the lines and
 * the sets built from them; results returned as std::string own their bytes.
 */
#include "icap/request_edit.h"

#include <unordered_map>
#include <unordered_set>

#include "common/ascii.h"

namespace vxsafe::icap {

namespace {

struct RequestLine {
  std::string_view method, target, rest;  // rest: " HTTP/1.1" (with its space), or empty
};

// Splits at the first two spaces: "GET /x HTTP/1.1" gives "GET", "/x" and " HTTP/1.1". As rest
// keeps its space, WithOriginalAuthority can append it directly after the target. A line without a
// space is all method, with target and rest empty.
RequestLine ParseRequestLine(std::string_view line) {
  RequestLine r;
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) {
    r.method = line;
    return r;
  }
  r.method = line.substr(0, sp);
  size_t end = line.find(' ', sp + 1);
  if (end == std::string_view::npos) end = line.size();
  r.target = line.substr(sp + 1, end - sp - 1);
  r.rest = line.substr(end);
  return r;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of "scheme://authority" at the start of an absolute target, or 0.
size_t OriginLength(std::string_view target) {
  if (target.empty() || !IsAlpha(target[0])) return 0;
  size_t i = 1;
  while (i < target.size() && (IsAlpha(target[i]) || (target[i] >= '0' && target[i] <= '9') ||
                               target[i] == '+' || target[i] == '-' || target[i] == '.')) {
    ++i;
  }
  // A target like "a.test:443" stops at the colon with no "//" after it and so counts as having no
  // origin.
  if (target.substr(i, 3) != "://") return 0;
  size_t end = target.find_first_of("/?#", i + 3);
  return end == std::string_view::npos ? target.size() : end;
}

// The target without its "scheme://authority": the path, query and fragment.
std::string_view PathPart(std::string_view target) { return target.substr(OriginLength(target)); }

std::string_view QueryOf(std::string_view target) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  size_t hash = query.find('#');
  return hash == std::string_view::npos ? query : query.substr(0, hash);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

using vxsafe::common::EqualsNoCase;

// Splits "Name: value" (false when there is no colon).
bool SplitField(std::string_view line, std::string_view* name, std::string_view* value) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  *name = Trim(line.substr(0, colon));
  *value = Trim(line.substr(colon + 1));
  return true;
}

// Calls fn on each trimmed item in order and skips empty ones, so "a=1&&b=2" split at '&' yields
// a=1 and b=2.
template <typename Fn>
void ForEachItem(std::string_view list, char separator, Fn fn) {
  while (!list.empty()) {
    size_t at = list.find(separator);
    std::string_view item = Trim(list.substr(0, at));
    if (!item.empty()) fn(item);
    if (at == std::string_view::npos) break;
    list.remove_prefix(at + 1);
  }
}

std::string_view HostWithoutPort(std::string_view authority) {
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

// The multiset keeps repeated header lines apart, so that DescribeChanges can pair them off one by
// one.
struct Fields {
  std::unordered_multiset<std::string_view> lines;  // the header lines as they are
  std::unordered_set<std::string_view> cookie_items;
  std::unordered_set<std::string_view> names;  // lower-case is not needed: compared as sent
};

// Skips the request line and lines without a colon. Items of several Cookie headers go into one
// set, so reordering cookies or spreading them over more headers is no change.
Fields CollectFields(const std::vector<std::string_view>& head) {
  Fields f;
  for (size_t i = 1; i < head.size(); ++i) {
    std::string_view name, value;
    if (!SplitField(head[i], &name, &value)) continue;
    if (EqualsNoCase(name, "Cookie")) {
      ForEachItem(value, ';', [&](std::string_view item) { f.cookie_items.insert(item); });
    } else {
      f.lines.insert(head[i]);
      f.names.insert(name);
    }
  }
  return f;
}

void Append(std::string* out, std::string_view what, std::string_view detail) {
  if (!out->empty()) out->append(", ");
  out->append(what);
  if (!detail.empty()) {
    out->push_back(' ');
    out->append(detail);
  }
}

}  // namespace

// A count of 0 gives just the closing CR LF. The line pointers must not be null, since each length
// is measured up to the NUL.
std::string PackHead(const char* const* lines, size_t count) {
  size_t size = 2;
  for (size_t i = 0; i < count; ++i) size += std::char_traits<char>::length(lines[i]) + 2;
  std::string raw;
  raw.reserve(size);
  for (size_t i = 0; i < count; ++i) {
    raw.append(lines[i]);
    raw.append("\r\n");
  }
  raw.append("\r\n");
  return raw;
}

std::vector<std::string_view> SplitHead(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    size_t lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    lines.push_back(line);
    // A last line without a line end has been kept by now; there is nothing behind it to split.
    if (lf == std::string_view::npos) break;
    head.remove_prefix(lf + 1);
  }
  return lines;
}

std::string WithOriginalAuthority(std::string_view rewritten, std::string_view original) {
  RequestLine now = ParseRequestLine(rewritten);
  // The empty check comes first because front() needs a character; a line such as "GET" has no
  // target and stays as it is.
  if (now.target.empty() || now.target.front() != '/') return std::string(rewritten);
  std::string_view was = ParseRequestLine(original).target;
  size_t origin = OriginLength(was);
  if (origin == 0) return std::string(rewritten);
  std::string line;
  line.reserve(rewritten.size() + origin + 1);
  line.append(now.method).push_back(' ');
  // Only the origin comes from the original line; method, path, query and version are the
  // rewritten ones.
  line.append(was.substr(0, origin)).append(now.target).append(now.rest);
  return line;
}

std::string RequestHost(const std::vector<std::string_view>& lines) {
  if (lines.empty()) return {};
  std::string_view target = ParseRequestLine(lines[0]).target;
  size_t origin = OriginLength(target);
  if (origin != 0) {
    std::string_view authority = target.substr(0, origin);
    authority.remove_prefix(authority.find("://") + 3);
    return std::string(HostWithoutPort(authority));
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view name, value;
    if (SplitField(lines[i], &name, &value) && EqualsNoCase(name, "Host")) {
      return std::string(HostWithoutPort(value));
    }
  }
  return {};
}

std::string DescribeChanges(const std::vector<std::string_view>& before,
                            const std::vector<std::string_view>& after) {
  std::string out;
  if (before.empty() || after.empty()) return out;
  std::string_view was = PathPart(ParseRequestLine(before[0]).target);
  std::string_view now = PathPart(ParseRequestLine(after[0]).target);
  if (was != now) {
    // Each old item can excuse one new item: from q=a to q=a&q=a the second q=a is reported.
    std::unordered_multiset<std::string_view> old_items;
    ForEachItem(QueryOf(was), '&', [&](std::string_view item) { old_items.insert(item); });
    bool named = false;
    ForEachItem(QueryOf(now), '&', [&](std::string_view item) {
      auto it = old_items.find(item);
      if (it != old_items.end()) {
        old_items.erase(it);
        return;
      }
      Append(&out, "query", item);
      named = true;
    });
    // No new item explains the difference: the path changed, or query items were just removed or
    // reordered.
    if (!named) Append(&out, "target", {});
  }

  Fields old_fields = CollectFields(before);
  Fields new_fields = CollectFields(after);
  std::unordered_set<std::string_view> cookies_named;
  for (size_t i = 1; i < after.size(); ++i) {
    std::string_view name, value;
    if (!SplitField(after[i], &name, &value)) continue;
    if (EqualsNoCase(name, "Cookie")) {
      ForEachItem(value, ';', [&](std::string_view item) {
        // Compared together with its value, so PREF=f1=5 turned into PREF=f1=6 is a change, though
        // just the name PREF is written out.
        if (old_fields.cookie_items.count(item) != 0) return;
        std::string_view item_name = Trim(item.substr(0, item.find('=')));
        if (cookies_named.insert(item_name).second) Append(&out, "cookie", item_name);
      });
      continue;
    }
    // Matched lines are erased, so after the loop old_fields.lines holds the old lines that have
    // no exact partner in the new head.
    auto it = old_fields.lines.find(after[i]);
    if (it != old_fields.lines.end()) {
      old_fields.lines.erase(it);
    } else {
      Append(&out, "header", name);
    }
  }
  // The set has no defined order, so several removed headers may be listed in any order.
  for (std::string_view line : old_fields.lines) {
    std::string_view name, value;
    SplitField(line, &name, &value);
    // A changed value leaves its old line here too; the name check keeps that header from being
    // listed as removed.
    if (new_fields.names.count(name) == 0) Append(&out, "header removed", name);
  }
  return out;
}

}  // namespace vxsafe::icap
