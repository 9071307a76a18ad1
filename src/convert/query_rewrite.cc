#include "convert/query_rewrite.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "common/byte_finder.h"
#include "common/byte_mask.h"
#include "common/byte_search.h"
#include "common/percent.h"
#include "trace/trace_points.h"
#include "url/url.h"

using vxsafe::convert::ComposeWithQueryParameter;

using SrvFrwk::Provider::Url;
using SrvFrwk::Provider::UrlPieces;

// The edit runs in three phases: the extra info is cut into the part before the query, the
// query and the fragment; the query's items are walked once, front to back, and every item of
// the name is written with the value (the first few edits appended, the rest of a query full
// of the name written into memory sized for it, its bulk by a walk cut to such queries); a
// query without such an item (or a URL without a query) gets the parameter as its first one,
// through one tail shared by both cases.

namespace {

// Whether name reads as plain (a name without '%') once percent-decoded. The bytes before the
// first '%' of name decode to themselves, so one that differs there settles it without the
// decoder.
bool DecodedEqualsPlain(std::string_view name, std::string_view plain) {
  for (size_t k = 0; k < name.size(); ++k) {
    // plain holds no '%': a '%' of name is where the two first differ, if they do.
    if (k >= plain.size() || name[k] != plain[k]) {
      return name[k] == '%' && vxsafe::common::PercentDecodedEquals(name, plain);
    }
  }
  return name.size() == plain.size();
}

// The extra info cut at its query: the bytes up to the first '?' before any '#', the query
// after that '?' up to the first '#', and the fragment from that '#' on. Without such a '?'
// there is no query, and the whole extra info is the fragment.
struct ExtraInfoParts {
  bool has_query = false;
  std::string_view query;
  std::string_view fragment;
  // With a query: everything after its '?' (the query and the fragment).
  std::string_view after_question;
};

ExtraInfoParts CutExtraInfo(std::string_view extra) {
  ExtraInfoParts parts;
  std::string_view rest = extra;
  const char* const end = rest.data() + rest.size();
  const char* const stop = vxsafe::common::FindFirstOf<'?', '#'>(rest.data(), end);
  rest.remove_prefix(static_cast<size_t>(stop - rest.data()));
  if (rest.empty() || rest.front() != '?') {
    parts.fragment = extra;
    return parts;
  }
  rest.remove_prefix(1);
  parts.has_query = true;
  parts.after_question = rest;
  const char* const hash = vxsafe::common::FindFirstOf<'#'>(rest.data(), end);
  parts.query = rest.substr(0, static_cast<size_t>(hash - rest.data()));
  parts.fragment = rest.substr(parts.query.size());
  return parts;
}

// What an item of a query holds, read with its end known (the '&' after it, or the query's
// end): named when its name reads as the forced one, value then just after its '=' (null for
// a bare name).
struct Item {
  const char* value = nullptr;
  bool named = false;
};

// The forced name, and how an item's name is compared with it.
class ForcedName {
 public:
  explicit ForcedName(std::string_view name)
      : name_(name),
        plain_(name.find('%') == std::string_view::npos),
        // A name with none of '%', '=' and '&' is its own decoded form and ends where an
        // item's name ends: a byte compare of the item's front settles most items.
        bytes_only_(plain_ && name.find_first_of("=&") == std::string_view::npos),
        shortest_(vxsafe::common::DecodedLength(name)),
        prefix_(name) {}

  // Each item of the name is at least this long, and more of them are each preceded by '&'.
  size_t shortest() const { return shortest_; }
  size_t size() const { return name_.size(); }

  // Whether the name is its own decoded form and short enough to be compared as one word
  // (FrontDiff).
  bool InWord() const { return bytes_only_ && prefix_.InWord(); }
  // The bits of the eight bytes at p that differ from the name's, over its length: 0 when
  // the bytes at p start with the name. The first differing byte is the lowest.
  uint64_t FrontDiff(const char* p) const { return prefix_.FrontDiff(p); }

  // Reads the item [p, end): not empty, without '&'. The query's bytes up to readable_end (not
  // before end) may be read.
  Item Read(const char* p, const char* end, const char* readable_end) const {
    if (!bytes_only_) return ReadDecoded(p, end);
    if (prefix_.At(p, end, readable_end)) {
      const char* const after = p + name_.size();
      // The name's bytes, then the end of the item's name: it is the name.
      if (after == end) return Item{nullptr, true};
      if (*after == '=') return Item{after + 1, true};
      // More bytes of the name follow, each decoding to a byte at least: another name.
      return Item{};
    }
    const size_t k = prefix_.Shared(p, end, readable_end);
    if (k < static_cast<size_t>(end - p) && p[k] == '%') {
      return ReadDecoded(p, end);  // an escape where the two first differ may decode to it
    }
    return Item{};
  }

 private:
  // The item's name runs to its first '=' or its end, and is compared once decoded. A name
  // that reads as the forced one takes at most three bytes (an escape) for each byte of it:
  // the '=' is looked for no further, so that a long item costs no second pass.
  Item ReadDecoded(const char* p, const char* end) const {
    const size_t longest = 3 * shortest_;
    const char* const search_end = static_cast<size_t>(end - p) > longest ? p + longest + 1 : end;
    const char* const name_end = vxsafe::common::FindFirstOf<'='>(p, search_end);
    if (name_end == search_end && search_end != end) return Item{};  // a longer name
    const std::string_view item_name(p, static_cast<size_t>(name_end - p));
    // Decoding never lengthens a name, so a shorter item can't be it.
    const bool named = static_cast<size_t>(end - p) >= shortest_ &&
                       (plain_ ? DecodedEqualsPlain(item_name, name_)
                               : vxsafe::common::PercentDecodedEquals(item_name, name_));
    if (!named) return Item{};
    return Item{name_end != end ? name_end + 1 : nullptr, true};
  }

  std::string_view name_;
  bool plain_;
  bool bytes_only_;
  size_t shortest_;
  vxsafe::common::ShortPrefix prefix_;
};

// Writes to a string by appending; PutValue writes the forced value.
struct AppendingSink {
  static constexpr bool kCounted = true;
  std::string* out;
  std::string_view value;
  void Put(std::string_view bytes) { out->append(bytes); }
  void Put(char byte) { *out += byte; }
  void PutValue() { out->append(value); }
};

// Writes into memory sized beforehand for everything it is given and 16 bytes more. The
// pieces of a query full of the name are a few bytes each: one of up to 16 bytes is copied as
// one 16-byte move where its source has 16 bytes to read (the query up to readable_end, a copy
// of a short value), which spares a call or a choice of moves for each.
class SizedSink {
 public:
  static constexpr bool kCounted = false;
  static constexpr size_t kSlack = 16;

  SizedSink(char* at, const char* readable_end, std::string_view value)
      : at_(at), readable_end_(readable_end), value_(value) {
    if (!value.empty() && value.size() <= kSlack) {
      char bytes[kSlack] = {};
      std::memcpy(bytes, value.data(), value.size());
      value16_ = Load16(bytes);
    }
  }

  char* at() const { return at_; }

  void Put(std::string_view bytes) {
    const size_t n = bytes.size();
    if (n <= kSlack && readable_end_ - bytes.data() >= static_cast<ptrdiff_t>(kSlack)) {
      Store16(at_, Load16(bytes.data()));
    } else {
      std::memcpy(at_, bytes.data(), n);
    }
    at_ += n;
  }
  // Put for bytes of which 16 from the first may be read, whose last byte is written as last.
  void PutEndingWith(std::string_view bytes, char last) {
    const size_t n = bytes.size();
    if (n <= kSlack) {
      Store16(at_, Load16(bytes.data()));
    } else {
      std::memcpy(at_, bytes.data(), n);
    }
    at_ += n;
    at_[-1] = last;
  }
  void Put(char byte) { *at_++ = byte; }
  void PutValue() {
    if (value_.size() <= kSlack) {
      Store16(at_, value16_);
      at_ += value_.size();
    } else {
      Put(value_);
    }
  }

 private:
  // 16 bytes as two words: a sink that holds them so is a few scalars, which a loop that
  // copies it keeps in registers.
  struct Bytes16 {
    uint64_t low = 0;
    uint64_t high = 0;
  };
  static Bytes16 Load16(const char* from) {
    Bytes16 bytes;
    std::memcpy(&bytes, from, sizeof bytes);
    return bytes;
  }
  static void Store16(char* to, Bytes16 bytes) { std::memcpy(to, &bytes, sizeof bytes); }

  char* at_;
  const char* readable_end_;
  std::string_view value_;
  Bytes16 value16_;
};

// A walk over the items of a query: rest is what is not read yet, and every byte before copied
// has gone to the sink. copied is past the query's start once an item had the name (an item
// of the name is never empty), and at its end when the last such item was the query's last.
struct ItemWalk {
  std::string_view rest;
  const char* copied;
};

// Gives sink the edit of an item of the name that ends at end: the bytes from copied up to
// the item's value, or up to its end and an '=' for a bare name, then the forced value.
// Inlined always: a call would take the sink's address, and a walk's sink then lives in memory
// instead of registers.
template <typename Sink>
[[gnu::always_inline]] inline void PutEdit(Sink& sink, const char* copied, const Item& item,
                                           const char* end) {
  if (item.value != nullptr) {
    sink.Put(std::string_view(copied, static_cast<size_t>(item.value - copied)));
  } else {
    sink.Put(std::string_view(copied, static_cast<size_t>(end - copied)));
    sink.Put('=');
  }
  sink.PutValue();
}

// Gives sink the query with every item of the name given the value: "name=old", "name=" and a
// bare "name" all become the name as written, '=' and value. Only '&' separates items; empty
// items stay. The bytes between edited items go to sink in one piece each. A sink that counts
// (kCounted) stops the walk after the matches-th item of the name with the rest not given yet
// (returns false); otherwise the walk ends at the query's end with everything given (returns
// true).
template <typename Sink>
bool ForceItems(Sink& sink, const ForcedName& name, size_t matches, ItemWalk& walk) {
  const char* const end = walk.rest.data() + walk.rest.size();
  const char* p = walk.rest.data();
  // The items' ends, the '&' bytes, are read off a mask of each 64-byte block: in a query of
  // many short items the next item's start doesn't wait for a search that ends this one.
  vxsafe::common::BlockByteFinder<64, '&'> amps(p, end);
  const char* amp = amps.Find(p);
  // The sink and the walk's state in locals: the stores of the edits can't change them.
  Sink out = sink;
  const char* copied = walk.copied;
  for (;;) {
    if (amp == p) {
      // A run of '&' is a run of empty items, none of them the name.
      p = vxsafe::common::SkipRun<'&'>(p, end);
      if (p == end) break;
      amp = amps.Find(p);
    }
    const Item item = name.Read(p, amp, end);
    if (item.named) {
      PutEdit(out, copied, item, amp);
      copied = amp;
      if constexpr (Sink::kCounted) {
        if (--matches == 0 && amp != end) {
          walk.rest = std::string_view(amp, static_cast<size_t>(end - amp));
          walk.copied = copied;
          sink = out;
          return false;
        }
      }
    }
    if (amp == end) break;
    p = amp + 1;
    amp = amps.Next();
  }
  walk.rest = {};
  walk.copied = copied;
  out.Put(std::string_view(copied, static_cast<size_t>(end - copied)));
  sink = out;
  return true;
}

// ForceItems into a SizedSink over the items of walk.rest that end before limit, which lies
// at least kBulkTail bytes before the query's end, for a name that InWord and a value of up to
// 16 bytes. The walk is cut to what such a query costs: the items' ends come off a mask of
// '&' for each 64-byte block, an item's front is compared as one word, an edit is two 16-byte
// moves, and every read lies well inside the query without a check. Leaves walk at the first
// item that doesn't end before limit (or a '&' before it).
constexpr size_t kBulkTail = 64;

void ForceItemsInBulk(SizedSink& sink, const ForcedName& name, ItemWalk& walk, const char* limit) {
  const char* const end = walk.rest.data() + walk.rest.size();
  const char* p = walk.rest.data();
  // The sink and the walk's state in locals: the stores of the edits can't change them.
  SizedSink out = sink;
  const char* copied = walk.copied;
  vxsafe::common::BulkByteHits<'&'> amps(p, limit);
  while (const char* const amp = amps.Next()) {
    if (__builtin_expect(amp == p, 0)) {
      // An empty item; a run of them is skipped 16 bytes at a time.
      p = amp + 1;
      if (*p == '&') {
        p = vxsafe::common::SkipRun<'&'>(p, end);
        amps.From(p);
      }
      continue;
    }
    const uint64_t diff = name.FrontDiff(p);
    if (diff == 0) {
      // The name's bytes (none of them '&': the item is at least as long), then the end of
      // the item's name, '=' or the item's '&': it is the name. The item goes up to that
      // byte, written as '=', and the value follows.
      const char* const after = p + name.size();
      if (*after == '=' || *after == '&') {
        out.PutEndingWith(std::string_view(copied, static_cast<size_t>(after + 1 - copied)), '=');
        out.PutValue();
        copied = amp;
      }
    } else if (p[std::countr_zero(diff) / 8] == '%') {
      // An escape where the two first differ (inside the item: the name holds no '&') may
      // decode to the name's byte.
      const Item item = name.Read(p, amp, end);
      if (item.named) {
        PutEdit(out, copied, item, amp);
        copied = amp;
      }
    }
    p = amp + 1;
  }
  walk.rest = std::string_view(p, static_cast<size_t>(end - p));
  walk.copied = copied;
  sink = out;
}

// Appends query to out with every item of the name given the value (see ForceItems). Returns
// whether any item had the name; *last tells whether that was the query's last item.
bool AppendForcedQuery(std::string& out, std::string_view query, std::string_view name,
                       std::string_view value, bool* last) {
  const ForcedName forced(name);
  // A query carries the name once or a few times: each edit is appended. One that carries it
  // more often has the rest written into memory sized for the most the rest can become, which
  // spares the appends their checks; sizing it costs a pass that the usual query is spared.
  constexpr size_t kAppendedMatches = 8;
  ItemWalk walk{query, query.data()};
  AppendingSink appending{&out, value};
  if (!ForceItems(appending, forced, kAppendedMatches, walk)) {
    const char* const query_end = query.data() + query.size();
    // The most that the walk from where it stands writes for the query's bytes before to:
    // the bytes from walk.copied on, and for each item of the name (at least the name's
    // decoded length, each but the first after a '&') the value and an '='.
    const auto most = [&](const char* to) {
      const size_t items = static_cast<size_t>(to - walk.rest.data()) / (forced.shortest() + 1);
      return static_cast<size_t>(to - walk.copied) + (items + 1) * (value.size() + 1) +
             SizedSink::kSlack;
    };
    // Room for the sink up to offset size: reserved for the whole rest beforehand, it grows
    // without moving (the sink is pointed anew all the same, should it move).
    const auto room = [&](SizedSink& sink, size_t size) {
      const size_t at = static_cast<size_t>(sink.at() - out.data());
      if (out.size() < at + size) out.resize(at + size);
      sink = SizedSink(out.data() + at, query_end, value);
    };
    const size_t at = out.size();
    out.reserve(at + most(query_end));
    SizedSink sized(out.data() + at, query_end, value);
    if (forced.InWord() && value.size() <= SizedSink::kSlack && walk.rest.size() > kBulkTail) {
      // The bulk of the query a slice at a time, each slice's room zeroed (the string's
      // resize) just before the walk writes it, while it is in the cache.
      constexpr size_t kSlice = 32 * 1024;
      const char* const bulk_end = query_end - kBulkTail;
      while (walk.rest.data() < bulk_end) {
        const char* const from = walk.rest.data();
        const char* const limit = from + std::min(kSlice, static_cast<size_t>(bulk_end - from));
        room(sized, most(limit));
        ForceItemsInBulk(sized, forced, walk, limit);
        // An item that runs past the slice goes to the walk below, with what follows.
        if (walk.rest.data() == from) break;
      }
    }
    room(sized, most(query_end));
    ForceItems(sized, forced, 0, walk);
    out.resize(static_cast<size_t>(sized.at() - out.data()));
  }
  const bool found = walk.copied != query.data();
  *last = found && walk.copied == query.data() + query.size();
  return found;
}

}  // namespace

bool vxsafe::convert::ComposeWithQueryParameter(const UrlPieces& cracked, std::string_view name,
                                                std::string_view value, std::string* out) {
  // Only the query, up to the first '#', is searched and edited: a "?" or a "name=" inside the
  // fragment is the page's own business. After the first '?' only '&' separates parameters: a
  // later '?' is part of a name or a value.
  const ExtraInfoParts parts = CutExtraInfo(cracked.extra);
  out->clear();
  try {
    out->reserve(ComposedUrlLength(cracked) + name.size() + value.size() + 2);
    AppendUrlBeforeExtraInfo(cracked, *out);
    const size_t extra_at = out->size();
    if (parts.has_query) {
      out->append(cracked.extra.substr(0, cracked.extra.size() - parts.after_question.size()));
      bool last = false;
      if (AppendForcedQuery(*out, parts.query, name, value, &last)) {
        // Every parameter of the name has the value: the site reads no other.
        out->append(parts.fragment);
        if (last && parts.fragment.empty()) {
          VXTRACE(kUrlSetParamValueAtEnd,
                  vxsafe::trace::MaskQuery(std::string_view(*out).substr(extra_at), name));
        }
        return true;
      }
      out->resize(extra_at + cracked.extra.size() - parts.after_question.size());
    }
    // The parameter becomes the query's first: right after its '?', or as a new query in front
    // of any fragment.
    if (!parts.has_query) *out += '?';
    out->append(name);
    *out += '=';
    out->append(value);
    const std::string_view rest = parts.has_query ? parts.after_question : parts.fragment;
    if (parts.has_query && !rest.empty()) *out += '&';
    out->append(rest);
    return true;
  } catch (const std::bad_alloc&) {
    // Composing ran out of memory: the composed URL is no answer, and says so.
    out->clear();
  }
  VXTRACE(kUrlComposeFailed);
  if (parts.has_query) {
    VXTRACE(kUrlSetParamQueryFailed, vxsafe::trace::MaskQuery(cracked.extra, name));
  } else {
    VXTRACE(kUrlSetParamNoQueryFailed, vxsafe::trace::MaskQuery(cracked.extra, name));
  }
  return false;
}

bool SetQueryParameter(std::string& url, const std::string& name, const std::string& value,
                       bool* changed) {
  if (changed != nullptr) *changed = false;
  if (url.empty() || name.empty()) {
    VXTRACE(kUrlSetParamEmptyInput);
    return false;
  }
  Url parsed;
  if (!parsed.Parse(url, 0)) {
    VXTRACE(kUrlSetParamParseFailed, vxsafe::trace::MaskUrl(url));
    return false;
  }
  // The pieces are views of the parsed record, not of url: url may take the result.
  if (!ComposeWithQueryParameter(parsed.Pieces(), name, value, &url)) return false;
  if (changed != nullptr) *changed = true;
  return true;
}
