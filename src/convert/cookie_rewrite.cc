#include "convert/cookie_rewrite.h"

#include <algorithm>
#include <string_view>

#include "common/ascii.h"
#include "common/byte_search.h"

namespace {

constexpr std::string_view kVideoSiteMark = "youtube";
constexpr std::string_view kVideoSiteCookie = "PREF";
constexpr std::string_view kJapanSearchCookie = "sB";

// The host part of a subject: after "scheme://" up to the '/' that starts the cookie.
std::string_view HostPart(std::string_view subject, size_t* cookie_at) {
  size_t begin = subject.find("://");
  begin = begin == std::string_view::npos ? 0 : begin + 3;
  size_t end = subject.find('/', begin);
  if (end == std::string_view::npos) end = subject.size();
  *cookie_at = end < subject.size() ? end + 1 : end;
  return subject.substr(begin, end - begin);
}

using vxcommon::ContainsNoCase;

// How an item missing from a present service cookie is added.
enum class AddItem {
  kFirst,       // as the value's first item: item + "&" right after "name="
  kAfterFirst,  // after the value's first item ("&" + item), or as the whole of an empty value
};

// Appends value (a service cookie's value, items separated by '&') to out with every item that
// starts with key replaced by item, or with item added as add says when none does.
void AppendEditedValue(std::string& out, std::string_view value, std::string_view key,
                       std::string_view item, AddItem add) {
  const size_t begin = out.size();
  bool found = false;
  size_t pos = 0;
  while (true) {
    size_t end = value.find('&', pos);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = value.substr(pos, end - pos);
    if (piece.starts_with(key)) {
      out += item;
      found = true;
    } else {
      out += piece;
    }
    if (end == value.size()) break;
    out += '&';
    pos = end + 1;
  }
  if (found) return;
  out.resize(begin);
  if (add == AddItem::kFirst) {
    out += item;
    out += '&';
    out += value;
    return;
  }
  if (value.empty()) {
    out += item;
    return;
  }
  const size_t amp = std::min(value.find('&'), value.size());
  out += value.substr(0, amp);
  out += '&';
  out += item;
  out += value.substr(amp);
}

// Writes item (key + value) into every cookie named cookie_name (at the start of the cookie
// text or after a ';' or a line break, and any blanks): only the item's own bytes are replaced
// when it is there, it is added when the cookie lacks it, and the cookie is appended when there
// is none. Every other item and cookie stays. One pass over the subject.
void EditServiceCookie(std::string& subject, size_t cookie_at, std::string_view cookie_name,
                       const std::string& key, const std::string& item, AddItem add) {
  const std::string_view text = subject;
  std::string out;
  out.reserve(subject.size() + item.size() + cookie_name.size() + 4);
  out.append(text.substr(0, cookie_at));
  bool found = false;
  size_t pos = cookie_at;
  while (true) {
    // A cookie ends at its ';', or at the line break between the values of several Cookie
    // lines handed in together.
    const size_t end = static_cast<size_t>(
        vxcommon::FindFirstOf<';', '\n'>(text.data() + pos, text.data() + text.size()) -
        text.data());
    size_t name_at = pos;
    while (name_at < end && (text[name_at] == ' ' || text[name_at] == '\t')) ++name_at;
    const size_t value_at = name_at + cookie_name.size() + 1;
    if (value_at <= end && text.substr(name_at, cookie_name.size()) == cookie_name &&
        text[value_at - 1] == '=') {
      found = true;
      out.append(text.substr(pos, value_at - pos));
      AppendEditedValue(out, text.substr(value_at, end - value_at), key, item, add);
    } else {
      out.append(text.substr(pos, end - pos));
    }
    if (end == text.size()) break;
    out += text[end];
    pos = end + 1;
  }
  if (!found) {
    out += "; ";
    out += cookie_name;
    out += '=';
    out += item;
  }
  subject.swap(out);
}

}  // namespace

void ApplyCookieEdits(std::string& subject, const std::string& name, const std::string& value,
                      bool* changed) {
  size_t cookie_at = 0;
  const std::string_view host = HostPart(subject, &cookie_at);
  const bool video_site = ContainsNoCase(host, kVideoSiteMark);
  const bool japan_search = ContainsNoCase(host, kYahooJapanSearchHost);
  if (!video_site && !japan_search) return;

  const std::string key = name + "=";
  const std::string item = key + value;
  if (video_site) {
    EditServiceCookie(subject, cookie_at, kVideoSiteCookie, key, item, AddItem::kFirst);
  }
  if (japan_search) {
    EditServiceCookie(subject, cookie_at, kJapanSearchCookie, key, item, AddItem::kAfterFirst);
  }
  if (changed != nullptr) *changed = true;
}
