#include "convert/cookie_rewrite.h"

#include <algorithm>
#include <cstdint>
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

// A short piece (a forced item, "&" + the item, a '&') held with room after it, so that it is
// read as one block of 16 bytes.
struct PaddedPiece {
  static constexpr size_t kBlock = 16;
  char bytes[2 * kBlock] = {};
  std::string_view piece;  // the piece itself, here when it fits in a block
  bool short_piece = false;

  explicit PaddedPiece(std::string_view text) : piece(text) {
    if (text.size() <= kBlock) {
      std::memcpy(bytes, text.data(), text.size());
      piece = std::string_view(bytes, text.size());
      short_piece = true;
    }
  }
  PaddedPiece(const PaddedPiece&) = delete;
  PaddedPiece& operator=(const PaddedPiece&) = delete;
};

// 16 bytes from from to to, of which the first n count (n <= 16).
[[gnu::always_inline]] inline char* CopyBlock(char* to, const char* from, size_t n) {
  std::memcpy(to, from, PaddedPiece::kBlock);
  return to + n;
}

// The room of an edited copy is zeroed (as a string's room must be) this much at a time, right
// before it is written, not all at once ahead: the bytes are written while they are still in
// the cache that the zeroing brought them to.
constexpr size_t kRoomStep = 16 * 1024;

// The first room of an edited copy that starts with head bytes and expects about expected
// more: a long text's copy is sized by the rate its first bytes have grown at (GrowCopy), when
// little is written yet.
vxsafe::common::PieceRoom FirstRoom(std::string& out, size_t head, size_t expected) {
  const size_t first = head + std::min(expected, kRoomStep) + PaddedPiece::kBlock;
  out.reserve(first);
  return vxsafe::common::RoomAfter(out, 0, first);
}

// The room of an edited copy that has written bytes of a text of text_size bytes, of
// which it has copied copied: room for n bytes and a step more, in a string that holds the rest
// at the rate so far. Apart from the pass, which keeps its cursor in registers.
[[gnu::noinline]] vxsafe::common::PieceRoom GrowCopy(std::string& out, size_t text_size,
                                                     size_t copied, size_t written, size_t n) {
  const size_t left = text_size - copied;
  const size_t rest =
      copied == 0 ? left : static_cast<size_t>(static_cast<double>(left) * written / copied);
  const size_t step = n + kRoomStep;
  if (out.capacity() - written < step) {
    out.reserve(written + std::max(step, n + rest + rest / 16 + 64));
  }
  return vxsafe::common::RoomAfter(out, written, step);
}

// The edited copy of a subject, written lazily: the text before copied is written already,
// and an edit at p first brings the copy up to p. The bytes between edits go in one piece
// each, and a piece of up to 16 bytes as one block: the string written to always has a block
// of room more than an edit needs. A value of the pass that edits: its cursor stays in
// registers, since nothing takes its address (the string written to grows through RoomAfter).
struct LazyCopy {
  const char* text;                // the text edited
  const char* text_end;            // its end
  const char* block_end;           // a block can be read from the bytes of the text before it
  const char* copied;              // the text before it is written
  std::string* out;                // the string written to
  vxsafe::common::PieceRoom room;  // where the next byte goes in *out, and where its room ends

  // The copy starts with head, and then the text of subject.
  LazyCopy(std::string_view head, std::string_view subject, std::string* to, size_t expected)
      : text(subject.data()),
        text_end(subject.data() + subject.size()),
        block_end(subject.size() >= PaddedPiece::kBlock ? text_end - PaddedPiece::kBlock + 1
                                                        : text),
        copied(text),
        out(to),
        room(FirstRoom(*to, head.size(), expected)) {
    room.at = vxsafe::common::CopyPiece(room.at, head);
  }

  size_t Room() const { return static_cast<size_t>(room.limit - room.at); }
  size_t Written() const { return static_cast<size_t>(room.at - out->data()); }

  // Room for n bytes and a block after them.
  [[gnu::always_inline]] void Reserve(size_t n) {
    if (Room() < n + PaddedPiece::kBlock) Grow(n + PaddedPiece::kBlock);
  }

  // Writes piece, for which there is room; kShort: the piece is known to be short.
  template <bool kShort>
  [[gnu::always_inline]] void Write(const PaddedPiece& piece) {
    if (kShort || piece.short_piece) {
      room.at = CopyBlock(room.at, piece.bytes, piece.piece.size());
    } else {
      room.at = vxsafe::common::CopyPiece(room.at, piece.piece);
    }
  }

  // Writes the text [from, to), for which there is room.
  [[gnu::always_inline]] void WriteSpan(const char* from, const char* to) {
    const size_t n = static_cast<size_t>(to - from);
    room.at = n <= PaddedPiece::kBlock && from < block_end
                  ? CopyBlock(room.at, from, n)
                  : vxsafe::common::CopyPiece(room.at, std::string_view(from, n));
  }

  // The text [from, to) becomes replacement.
  template <bool kShort>
  [[gnu::always_inline]] void Replace(const char* from, const char* to,
                                      const PaddedPiece& replacement) {
    Reserve(static_cast<size_t>(from - copied) + replacement.piece.size());
    WriteSpan(copied, from);
    Write<kShort>(replacement);
    copied = to;
  }

  // Room for n bytes and for the rest of the text, grown as the text so far has grown, so that
  // a text whose every item is edited grows its copy once, not once per doubling.
  void Grow(size_t n) {
    room = GrowCopy(*out, static_cast<size_t>(text_end - text), static_cast<size_t>(copied - text),
                    Written(), n);
  }

  // The rest of the text copied; the string written to is the edited text.
  void Finish() {
    const size_t n = static_cast<size_t>(text_end - copied);
    if (Room() < n) Grow(n);
    room.at = vxsafe::common::CopyPiece(room.at, std::string_view(copied, n));
    copied = text_end;
    out->resize(Written());
  }
};

// A name or key compared as one word at the pieces of the pass: the support library's
// ShortPrefix, with what the pass knows ahead told at compile time. kWord: the prefix is
// InWord, so that wherever eight bytes can be read it is one word compare. kNoSeparator: it
// holds no separator, so that a piece that starts with its bytes is at least as long as it,
// and the length needs no compare.
template <bool kWord, bool kNoSeparator>
class PiecePrefix {
 public:
  explicit PiecePrefix(std::string_view prefix) : prefix_(prefix) {}

  size_t size() const { return prefix_.size(); }

  bool At(const char* p, const char* end, const char* readable_end) const {
    if constexpr (kWord) {
      if (readable_end - p >= static_cast<ptrdiff_t>(sizeof(uint64_t))) {
        return prefix_.FrontDiff(p) == 0 &&
               (kNoSeparator || static_cast<size_t>(end - p) >= prefix_.size());
      }
    }
    return prefix_.At(p, end, readable_end);
  }

 private:
  vxsafe::common::ShortPrefix prefix_;
};

// Whether text holds no separator.
bool HoldsNoSeparator(std::string_view text) {
  return text.find_first_of(";\n&") == std::string_view::npos;
}

// The pieces an edit writes, each a block when kShort (the item and a separator fit in one).
struct EditPieces {
  PaddedPiece item;       // item
  PaddedPiece separated;  // "&" + item
  PaddedPiece first;      // item + "&", a new first item

  EditPieces(std::string_view item_text, std::string& separated_text, std::string& first_text)
      : item(item_text), separated(separated_text), first(first_text) {}
};

// EditServiceCookie's pass, with add and what is known of the names and pieces told at
// compile time: a hostile request holds a cookie every few bytes, and each test the pass can
// leave out is a part of its cost.
template <AddItem kAdd, bool kShort, class Name, class Key>
void EditPass(std::string_view head, std::string_view text, const Name& cookie_name,
              const Key& item_key, std::string_view item, const EditPieces& pieces,
              std::string& out, bool* found_any) {
  const char* const text_end = text.data() + text.size();
  LazyCopy copy(head, text, &out, text.size() + item.size() + 1);
  bool found = false;
  vxsafe::common::ByteFinder<';', '\n', '&'> separators(text.data(), text_end);
  // p starts a cookie, and s is the first separator at or after it, or the end. A cookie ends
  // at its ';', or at the line break between the values of several Cookie lines handed in
  // together; an item of a service cookie's value ends at its '&' or with the cookie.
  const char* p = text.data();
  const char* s = separators.Find(p);
  for (;;) {
    // The name as often starts the cookie as after its blanks: tried there first.
    const char* name = p;
    bool named = cookie_name.At(name, s, text_end);
    if (!named && name < s && (*name == ' ' || *name == '\t')) {
      while (name < s && (*name == ' ' || *name == '\t')) ++name;
      named = cookie_name.At(name, s, text_end);
    }
    if (!named) {
      while (s != text_end && *s == '&') s = separators.Next();
    } else {
      found = true;
      const char* const value = name + cookie_name.size();
      const char* const first_end = s;  // where the value's first item ends
      bool has_item = false;
      bool after_edit = false;  // the item before was replaced: the copy stands at its end
      for (const char* q = value;;) {
        const bool keyed = item_key.At(q, s, text_end);
        const bool edit = keyed && (static_cast<size_t>(s - q) != item.size() ||
                                    std::memcmp(q, item.data(), item.size()) != 0);
        has_item |= keyed;
        if (edit) {
          if (after_edit) {
            // The '&' between the two and the item go as one piece.
            copy.Reserve(pieces.separated.piece.size());
            copy.Write<kShort>(pieces.separated);
            copy.copied = s;
          } else {
            copy.Replace<kShort>(q, s, pieces.item);
          }
        }
        after_edit = edit;
        if (s == text_end || *s != '&') break;
        q = s + 1;
        s = separators.Next();
      }
      if (!has_item) {
        if constexpr (kAdd == AddItem::kFirst) {
          copy.Replace<kShort>(value, value, pieces.first);
        } else if (value == s) {
          copy.Replace<kShort>(value, value, pieces.item);
        } else {
          copy.Replace<kShort>(first_end, first_end, pieces.separated);
        }
      }
    }
    if (s == text_end) break;
    p = s + 1;
    s = separators.Next();
  }
  copy.Finish();
  *found_any = found;
}

// EditPass for names and pieces as they come: the fast form where they are words and blocks.
template <AddItem kAdd>
void EditWith(std::string_view head, std::string_view text, std::string_view cookie,
              std::string_view key, std::string_view item, const EditPieces& pieces,
              std::string& out, bool* found) {
  const bool short_pieces = item.size() < PaddedPiece::kBlock;
  if (short_pieces && vxsafe::common::ShortPrefix(cookie).InWord() && HoldsNoSeparator(cookie) &&
      vxsafe::common::ShortPrefix(key).InWord()) {
    EditPass<kAdd, true>(head, text, PiecePrefix<true, true>(cookie), PiecePrefix<true, false>(key),
                         item, pieces, out, found);
  } else {
    EditPass<kAdd, false>(head, text, vxsafe::common::ShortPrefix(cookie),
                          vxsafe::common::ShortPrefix(key), item, pieces, out, found);
  }
}

// Writes item (key + value) into every cookie of the name (cookie, with its '=': at the start
// of the cookie text or after a ';' or a line break, and any blanks): only the item's own
// bytes are replaced when it is there, it is added as add says when the cookie lacks it, and
// the cookie is appended when there is none. Every other item and cookie stays. One pass over
// the subject that steps from each separator (';', a line break, '&') to the next: in a
// hostile request they are a few bytes apart, so they are found block by block and names are
// compared as words. out becomes head + the edited cookie text (text).
void EditServiceCookie(std::string_view head, std::string_view text, std::string_view cookie,
                       std::string_view key, std::string_view item, AddItem add, std::string& out) {
  // The pieces an edit writes, each a block, kept in this frame.
  std::string separated_item = "&";
  separated_item.append(item);
  std::string item_separated(item);
  item_separated.push_back('&');
  const EditPieces pieces(item, separated_item, item_separated);
  bool found = false;
  if (add == AddItem::kFirst) {
    EditWith<AddItem::kFirst>(head, text, cookie, key, item, pieces, out, &found);
  } else {
    EditWith<AddItem::kAfterFirst>(head, text, cookie, key, item, pieces, out, &found);
  }
  if (!found) {
    out += "; ";
    out += cookie;
    out += item;
  }
}

// The services that host marks.
struct Services {
  bool video_site = false;
  bool japan_search = false;
};

Services ServicesOf(std::string_view host) {
  return {ContainsNoCase(host, kVideoSiteMark), ContainsNoCase(host, kYahooJapanSearchHost)};
}

// The edits of the services into the cookie subject head + text, written to out (which holds
// neither).
void EditServices(Services services, std::string_view head, std::string_view text,
                  const std::string& name, const std::string& value, std::string& out) {
  const std::string key = name + "=";
  const std::string item = key + value;
  if (services.video_site) {
    EditServiceCookie(head, text, kVideoSiteCookie, key, item, AddItem::kFirst, out);
  }
  if (services.japan_search) {
    if (!services.video_site) {
      EditServiceCookie(head, text, kJapanSearchCookie, key, item, AddItem::kAfterFirst, out);
      return;
    }
    // The second edit reads what the first wrote.
    std::string second;
    EditServiceCookie(std::string_view(out).substr(0, head.size()),
                      std::string_view(out).substr(head.size()), kJapanSearchCookie, key, item,
                      AddItem::kAfterFirst, second);
    out.swap(second);
  }
}

}  // namespace

void vxsafe::convert::ApplyCookieEdits(std::string& subject, const std::string& name,
                                       const std::string& value, bool* changed) {
  size_t cookie_at = 0;
  const Services services = ServicesOf(HostPart(subject, &cookie_at));
  if (!services.video_site && !services.japan_search) return;
  const std::string_view text = subject;
  std::string out;
  EditServices(services, text.substr(0, cookie_at), text.substr(cookie_at), name, value, out);
  subject.swap(out);
  if (changed != nullptr) *changed = true;
}

void vxsafe::convert::ApplyCookieEdits(std::string_view head, std::string_view cookie,
                                       const std::string& name, const std::string& value,
                                       std::string& out, bool* changed) {
  size_t cookie_at = 0;
  const Services services = ServicesOf(HostPart(head, &cookie_at));
  if (cookie_at != head.size() || (!services.video_site && !services.japan_search)) {
    // A host part that doesn't end where head does (a host with a '/'), or no service: the
    // subject is made and edited as one.
    out.reserve(head.size() + cookie.size());
    out.assign(head).append(cookie);
    ApplyCookieEdits(out, name, value, changed);
    return;
  }
  EditServices(services, head, cookie, name, value, out);
  if (changed != nullptr) *changed = true;
}
