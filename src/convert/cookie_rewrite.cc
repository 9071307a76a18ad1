#include "convert/cookie_rewrite.h"

#include <string_view>

#include "common/ascii.h"
#include "common/byte_finder.h"
#include "common/piece_writer.h"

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

// Whether the bytes [p, end) start with prefix. A byte loop: the names and keys compared are a
// few bytes long, shorter than a call would be.
bool StartsWithAt(const char* p, const char* end, std::string_view prefix) {
  if (static_cast<size_t>(end - p) < prefix.size()) return false;
  for (char c : prefix) {
    if (*p++ != c) return false;
  }
  return true;
}

// The edited copy of a subject, written lazily: text[0, copied) is written already, and an
// edit at pos first brings the copy up to pos. The bytes between edits go in one piece each.
struct LazyCopy {
  std::string_view text;
  vxcommon::PieceWriter out;
  size_t copied = 0;

  void Put(std::string_view piece) { out.Put(piece); }

  // text[from, to) becomes replacement.
  void Replace(size_t from, size_t to, std::string_view replacement) {
    const size_t n = from - copied + replacement.size();
    if (out.Room() < n) Grow(n);
    out.Put(text.substr(copied, from - copied));
    out.Put(replacement);
    copied = to;
  }

  // Room for n bytes and for the rest of text, grown as the text so far has grown, so that a
  // text whose every item is edited grows its copy once or twice, not once per doubling.
  void Grow(size_t n) {
    const double rate = copied == 0 ? 1.0 : static_cast<double>(out.Written()) / copied;
    const double rest = static_cast<double>(text.size() - copied) * rate;
    out.Reserve(n + static_cast<size_t>(rest) + text.size() / 16 + 64);
  }

  // The rest of text copied; the string written to is the edited text.
  void Finish() {
    out.Put(text.substr(copied));
    copied = text.size();
    out.Finish();
  }
};

// Edits the value text[value_at, end) of a service cookie (items separated by '&'): every item
// that starts with key becomes item (an item that is item already stays), or item is added as
// add says when none starts with key.
void EditValue(LazyCopy& copy, vxcommon::ByteFinder<'&'>& ampersands, size_t value_at, size_t end,
               std::string_view key, std::string_view item, AddItem add) {
  const char* const base = copy.text.data();
  const char* const value_end = base + end;
  bool found = false;
  size_t first_end = end;  // where the value's first item ends
  for (const char* p = base + value_at;;) {
    const char* e = ampersands.Find(p);
    if (e > value_end) e = value_end;
    if (p == base + value_at) first_end = static_cast<size_t>(e - base);
    if (StartsWithAt(p, e, key)) {
      found = true;
      const size_t from = static_cast<size_t>(p - base);
      const size_t to = static_cast<size_t>(e - base);
      if (copy.text.substr(from, to - from) != item) copy.Replace(from, to, item);
    }
    if (e == value_end) break;
    p = e + 1;
  }
  if (found) return;
  if (add == AddItem::kFirst) {
    copy.Replace(value_at, value_at, item);
    copy.Put("&");
  } else if (value_at == end) {
    copy.Replace(value_at, value_at, item);
  } else {
    copy.Replace(first_end, first_end, "&");
    copy.Put(item);
  }
}

// Writes item (key + value) into every cookie named cookie_name (at the start of the cookie
// text or after a ';' or a line break, and any blanks): only the item's own bytes are replaced
// when it is there, it is added when the cookie lacks it, and the cookie is appended when there
// is none. Every other item and cookie stays. One pass over the subject.
void EditServiceCookie(std::string& subject, size_t cookie_at, std::string_view cookie_name,
                       const std::string& key, const std::string& item, AddItem add) {
  const std::string_view text = subject;
  const char* const base = text.data();
  const char* const text_end = base + text.size();
  std::string out;
  LazyCopy copy{text, vxcommon::PieceWriter(out, subject.size() + item.size() + 1)};
  bool found = false;
  // Cookies and items are a few bytes each in a hostile request: their ends are found block by
  // block.
  vxcommon::ByteFinder<';', '\n'> cookie_ends(base + cookie_at, text_end);
  vxcommon::ByteFinder<'&'> ampersands(base + cookie_at, text_end);
  for (const char* p = base + cookie_at;;) {
    // A cookie ends at its ';', or at the line break between the values of several Cookie
    // lines handed in together.
    const char* const end = cookie_ends.Find(p);
    const char* name = p;
    while (name < end && (*name == ' ' || *name == '\t')) ++name;
    if (StartsWithAt(name, end, cookie_name) &&
        static_cast<size_t>(end - name) > cookie_name.size() && name[cookie_name.size()] == '=') {
      found = true;
      EditValue(copy, ampersands, static_cast<size_t>(name - base) + cookie_name.size() + 1,
                static_cast<size_t>(end - base), key, item, add);
    }
    if (end == text_end) break;
    p = end + 1;
  }
  copy.Finish();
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
