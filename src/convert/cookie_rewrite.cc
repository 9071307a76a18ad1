#include "convert/cookie_rewrite.h"

#include <string_view>

#include "common/ascii.h"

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

// Position of the cookie "name=" in subject at or after cookie_at: at the start of the cookie
// header value or after a ';' and any blanks. A cookie whose name merely ends in name
// ("MYPREF") is another cookie.
size_t FindCookie(const std::string& subject, size_t cookie_at, std::string_view name) {
  for (size_t pos = cookie_at; (pos = subject.find(name, pos)) != std::string::npos; ++pos) {
    if (pos + name.size() >= subject.size() || subject[pos + name.size()] != '=') continue;
    size_t before = pos;
    while (before > cookie_at && (subject[before - 1] == ' ' || subject[before - 1] == '\t')) {
      --before;
    }
    if (before == cookie_at || subject[before - 1] == ';') return pos;
  }
  return std::string::npos;
}

// Position of the item "key" (name + "=") inside the cookie value [begin, end): at the start of
// the value or right after a '&'.
size_t FindItem(const std::string& subject, size_t begin, size_t end, std::string_view key) {
  for (size_t pos = begin; (pos = subject.find(key, pos)) != std::string::npos; ++pos) {
    if (pos + key.size() > end) break;
    if (pos == begin || subject[pos - 1] == '&') return pos;
  }
  return std::string::npos;
}

// How an item missing from a present service cookie is added.
enum class AddItem {
  kFirst,       // as the value's first item: item + "&" right after "name="
  kAfterFirst,  // after the value's first item ("&" + item), or as the whole of an empty value
};

// Writes item (key + value) into the cookie named cookie_name: the cookie is appended when
// missing, the item added when the cookie lacks it, and only the item's own bytes are replaced
// when it is there. Every other item and cookie stays.
void EditServiceCookie(std::string& subject, size_t cookie_at, std::string_view cookie_name,
                       const std::string& key, const std::string& item, AddItem add) {
  const size_t at = FindCookie(subject, cookie_at, cookie_name);
  if (at == std::string::npos) {
    subject += "; ";
    subject += cookie_name;
    subject += '=';
    subject += item;
    return;
  }
  const size_t value_begin = at + cookie_name.size() + 1;
  size_t value_end = subject.find(';', value_begin);
  if (value_end == std::string::npos) value_end = subject.size();

  const size_t item_at = FindItem(subject, value_begin, value_end, key);
  if (item_at != std::string::npos) {
    size_t item_end = subject.find_first_of("&;", item_at + key.size());
    if (item_end == std::string::npos) item_end = subject.size();
    subject.replace(item_at, item_end - item_at, item);
    return;
  }
  if (add == AddItem::kFirst) {
    subject.insert(value_begin, item + "&");
    return;
  }
  if (value_begin == value_end) {
    subject.insert(value_begin, item);
    return;
  }
  size_t amp = subject.find('&', value_begin);
  if (amp == std::string::npos || amp > value_end) amp = value_end;
  subject.insert(amp, "&" + item);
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
