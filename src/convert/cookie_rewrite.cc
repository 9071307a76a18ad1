#include "convert/cookie_rewrite.h"

#include <cstring>
#include <string_view>

#include "common/ascii.h"
#include "common/byte_finder.h"
#include "common/piece_writer.h"

using vxsafe::convert::ApplyCookieEdits;
using vxsafe::convert::kYahooJapanSearchHost;

namespace {

constexpr std::string_view kVideoSiteMark = "youtube";
// The service cookies' names, with the '=' that follows a name.
constexpr std::string_view kVideoSiteCookie = "PREF=";
constexpr std::string_view kJapanSearchCookie = "sB=";

// The host part of a subject: after "scheme://" up to the '/' that starts the cookie.
std::string_view HostPart(std::string_view subject, size_t* cookie_at) {
  size_t begin = subject.find("://");
  begin = begin == std::string_view::npos ? 0 : begin + 3;
  size_t end = subject.find('/', begin);
  if (end == std::string_view::npos) end = subject.size();
  *cookie_at = end < subject.size() ? end + 1 : end;
  return subject.substr(begin, end - begin);
}

using vxsafe::common::ContainsNoCase;

// How an item missing from a present service cookie is added.
enum class AddItem {
  kFirst,       // as the value's first item: item + "&" right after "name="
  kAfterFirst,  // after the value's first item ("&" + item), or as the whole of an empty value
};

// The room of an edited copy that has written bytes of a text of text_size bytes, of
// which it has copied copied: room for n bytes and for the rest at the rate so far. Apart from
// the pass, which keeps its cursor in registers.
[[gnu::noinline]] vxsafe::common::PieceRoom GrowCopy(std::string& out, size_t text_size,
                                                     size_t copied, size_t written, size_t n) {
  const size_t left = text_size - copied;
  const size_t rest =
      copied == 0 ? left : static_cast<size_t>(static_cast<double>(left) * written / copied);
  return vxsafe::common::RoomAfter(out, written, n + rest + rest / 16 + 64);
}

// The edited copy of a subject, written lazily: text[0, copied) is written already, and an
// edit at pos first brings the copy up to pos. The bytes between edits go in one piece each.
// A value of the pass that edits: its cursor stays in registers, since nothing takes its
// address (the string written to grows through RoomAfter).
struct LazyCopy {
  std::string_view text;
  std::string* out;                // the string written to
  vxsafe::common::PieceRoom room;  // where the next byte goes in *out, and where its room ends
  size_t copied = 0;

  LazyCopy(std::string_view subject, std::string* to, size_t expected)
      : text(subject), out(to), room(vxsafe::common::RoomAfter(*to, 0, expected)) {}

  size_t Room() const { return static_cast<size_t>(room.limit - room.at); }
  size_t Written() const { return static_cast<size_t>(room.at - out->data()); }

  [[gnu::always_inline]] void Put(std::string_view piece) {
    if (Room() < piece.size()) Grow(piece.size());
    room.at = vxsafe::common::CopyPiece(room.at, piece);
  }

  // The bytes text[from, to), which lie within text.
  std::string_view Span(size_t from, size_t to) const {
    return std::string_view(text.data() + from, to - from);
  }

  // text[from, to) becomes replacement.
  [[gnu::always_inline]] void Replace(size_t from, size_t to, std::string_view replacement) {
    const size_t n = from - copied + replacement.size();
    if (Room() < n) Grow(n);
    room.at = vxsafe::common::CopyPiece(room.at, Span(copied, from));
    room.at = vxsafe::common::CopyPiece(room.at, replacement);
    copied = to;
  }

  // The same for an item right after the last edited one: the '&' between them and the item
  // go as one piece, "&" + item.
  [[gnu::always_inline]] void ReplaceNext(size_t from, size_t to, std::string_view item,
                                          std::string_view separated_item) {
    if (from == copied + 1 && text[copied] == '&') {
      if (Room() < separated_item.size()) Grow(separated_item.size());
      room.at = vxsafe::common::CopyPiece(room.at, separated_item);
      copied = to;
    } else {
      Replace(from, to, item);
    }
  }

  // Room for n bytes and for the rest of text, grown as the text so far has grown, so that a
  // text whose every item is edited grows its copy once, not once per doubling.
  void Grow(size_t n) { room = GrowCopy(*out, text.size(), copied, Written(), n); }

  // The rest of text copied; the string written to is the edited text.
  void Finish() {
    Put(Span(copied, text.size()));
    copied = text.size();
    out->resize(Written());
  }
};

// The ends of a subject's cookies and items, and the names looked for.
struct CookieScan {
  vxsafe::common::ByteFinder<';', '\n'> cookie_ends;
  vxsafe::common::ByteFinder<'&'> item_ends;
  vxsafe::common::ShortPrefix cookie;  // the cookie's name and its '='
  vxsafe::common::ShortPrefix key;     // the item's name and its '='
  std::string_view separated_item;     // "&" + the item
};

// Edits the value text[value_at, end) of a service cookie (items separated by '&'): every item
// that starts with key becomes item (an item that is item already stays), or item is added as
// add says when none starts with key.
[[gnu::always_inline]] inline void EditValue(LazyCopy& copy, CookieScan& scan, size_t value_at,
                                             size_t end, std::string_view item, AddItem add) {
  const char* const base = copy.text.data();
  const char* const text_end = base + copy.text.size();
  const char* const value_end = base + end;
  bool found = false;
  const char* p = base + value_at;
  const char* first_end = nullptr;  // where the value's first item ends
  for (;;) {
    // After the first item, p is the byte after the hit found last.
    const char* e = first_end == nullptr ? scan.item_ends.Find(p) : scan.item_ends.Next();
    if (e > value_end) e = value_end;
    if (first_end == nullptr) first_end = e;
    if (scan.key.At(p, e, text_end)) {
      found = true;
      const size_t n = static_cast<size_t>(e - p);
      if (n != item.size() || std::memcmp(p, item.data(), n) != 0) {
        copy.ReplaceNext(static_cast<size_t>(p - base), static_cast<size_t>(e - base), item,
                         scan.separated_item);
      }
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
    const size_t at = static_cast<size_t>(first_end - base);
    copy.Replace(at, at, "&");
    copy.Put(item);
  }
}

// Writes item (key + value) into every cookie of the name (cookie, with its '=': at the start
// of the cookie text or after a ';' or a line break, and any blanks): only the item's own bytes
// are replaced when it is there, it is added when the cookie lacks it, and the cookie is
// appended when there is none. Every other item and cookie stays. One pass over the subject.
void EditServiceCookie(std::string& subject, size_t cookie_at, std::string_view cookie,
                       const std::string& key, const std::string& item,
                       std::string_view separated_item, AddItem add) {
  const std::string_view text = subject;
  const char* const base = text.data();
  const char* const text_end = base + text.size();
  std::string out;
  LazyCopy copy(text, &out, subject.size() + item.size() + 1);
  bool found = false;
  // Cookies and items are a few bytes each in a hostile request: their ends are found block by
  // block, and names are compared as words.
  CookieScan scan{{base + cookie_at, text_end},
                  {base + cookie_at, text_end},
                  vxsafe::common::ShortPrefix(cookie),
                  vxsafe::common::ShortPrefix(key),
                  separated_item};
  for (const char* p = base + cookie_at;;) {
    // A cookie ends at its ';', or at the line break between the values of several Cookie
    // lines handed in together.
    const char* const end =
        p == base + cookie_at ? scan.cookie_ends.Find(p) : scan.cookie_ends.Next();
    const char* name = p;
    while (name < end && (*name == ' ' || *name == '\t')) ++name;
    if (scan.cookie.At(name, end, text_end)) {
      found = true;
      EditValue(copy, scan, static_cast<size_t>(name - base) + cookie.size(),
                static_cast<size_t>(end - base), item, add);
    }
    if (end == text_end) break;
    p = end + 1;
  }
  copy.Finish();
  if (!found) {
    out += "; ";
    out += cookie;
    out += item;
  }
  subject.swap(out);
}

}  // namespace

void vxsafe::convert::ApplyCookieEdits(std::string& subject, const std::string& name,
                                       const std::string& value, bool* changed) {
  size_t cookie_at = 0;
  const std::string_view host = HostPart(subject, &cookie_at);
  const bool video_site = ContainsNoCase(host, kVideoSiteMark);
  const bool japan_search = ContainsNoCase(host, kYahooJapanSearchHost);
  if (!video_site && !japan_search) return;

  const std::string key = name + "=";
  const std::string item = key + value;
  const std::string separated_item = "&" + item;
  if (video_site) {
    EditServiceCookie(subject, cookie_at, kVideoSiteCookie, key, item, separated_item,
                      AddItem::kFirst);
  }
  if (japan_search) {
    EditServiceCookie(subject, cookie_at, kJapanSearchCookie, key, item, separated_item,
                      AddItem::kAfterFirst);
  }
  if (changed != nullptr) *changed = true;
}
