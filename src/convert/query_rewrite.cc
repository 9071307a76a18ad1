#include "convert/query_rewrite.h"

#include <cstring>
#include <new>
#include <string_view>

#include "common/byte_finder.h"
#include "common/byte_search.h"
#include "common/percent.h"
#include "trace/trace_points.h"
#include "url/url.h"

using vxsafe::convert::ComposeWithQueryParameter;

using SrvFrwk::Provider::Url;
using SrvFrwk::Provider::UrlPieces;

// The edit runs in three phases: the extra info is cut into the part before the query, the
// query and the fragment; the query's items are walked once, front to back, and every item of
// the name is written with the value; a query without such an item (or a URL without a query)
// gets the parameter as its first one, through one tail shared by both cases.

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

// One item of a query, read off the front of what is left of it: [begin, end), end at its '&'
// or at the query's end; named when its name reads as the forced one, value then just after
// its '=' (null for a bare name).
struct Item {
  const char* end = nullptr;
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

  // Reads the item that starts at p (a byte other than '&') and ends before end.
  Item Read(const char* p, const char* end) const {
    if (!bytes_only_) return ReadDecoded(p, end);
    const size_t n = name_.size();
    Item item;
    // Where the item starts with the name, its end is found from p and the name's length
    // alone, not from the compare's result: in a query of many short items of the name, the
    // next item's read doesn't wait for this one's compare.
    if (prefix_.At(p, end, end)) {
      const char* const after = p + n;
      // The name's bytes, then the end of the item's name: it is the name.
      if (after == end || *after == '&') return Item{after, nullptr, true};
      if (*after == '=')
        return Item{vxsafe::common::FindFirstOf<'&'>(after + 1, end), after + 1, true};
      // More bytes of the name follow, each decoding to a byte at least: another name.
      item.end = vxsafe::common::FindFirstOf<'&'>(after, end);
      return item;
    }
    const size_t left = static_cast<size_t>(end - p);
    const size_t k = prefix_.Shared(p, end, end);
    if (k < left && p[k] == '%') {
      return ReadDecoded(p, end);  // an escape where the two first differ may decode to it
    }
    item.end = vxsafe::common::FindFirstOf<'&'>(p + k, end);
    return item;
  }

 private:
  // The item's name runs to its first '=' or its end, and is compared once decoded.
  Item ReadDecoded(const char* p, const char* end) const {
    const char* const hit = vxsafe::common::FindFirstOf<'&', '='>(p, end);
    Item item;
    const char* name_end = hit;
    if (hit != end && *hit == '=') {
      item.value = hit + 1;
      item.end = vxsafe::common::FindFirstOf<'&'>(hit + 1, end);
    } else {
      item.end = hit;
    }
    const std::string_view item_name(p, static_cast<size_t>(name_end - p));
    // Decoding never lengthens a name, so a shorter item can't be it.
    item.named = static_cast<size_t>(item.end - p) >= shortest_ &&
                 (plain_ ? DecodedEqualsPlain(item_name, name_)
                         : vxsafe::common::PercentDecodedEquals(item_name, name_));
    if (!item.named) item.value = nullptr;
    return item;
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
  std::string& out;
  std::string_view value;
  void Put(std::string_view bytes) { out.append(bytes); }
  void Put(char byte) { out += byte; }
  void PutValue() { out.append(value); }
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
      std::memcpy(value16_, value.data(), value.size());
    }
  }

  char* at() const { return at_; }

  void Put(std::string_view bytes) {
    const size_t n = bytes.size();
    if (n <= kSlack && readable_end_ - bytes.data() >= static_cast<ptrdiff_t>(kSlack)) {
      std::memcpy(at_, bytes.data(), kSlack);
    } else {
      std::memcpy(at_, bytes.data(), n);
    }
    at_ += n;
  }
  void Put(char byte) { *at_++ = byte; }
  void PutValue() {
    if (value_.size() <= kSlack) {
      std::memcpy(at_, value16_, kSlack);
      at_ += value_.size();
    } else {
      Put(value_);
    }
  }

 private:
  char* at_;
  const char* readable_end_;
  std::string_view value_;
  char value16_[kSlack] = {};
};

// A walk over the items of a query: rest is what is not read yet, and every byte before copied
// has gone to the sink. copied is past the query's start once an item had the name (an item
// of the name is never empty), and at its end when the last such item was the query's last.
struct ItemWalk {
  std::string_view rest;
  const char* copied;
};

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
  for (;;) {
    // A run of '&' is a run of empty items, none of them the name.
    p = vxsafe::common::SkipRun<'&'>(p, end);
    if (p == end) break;
    const Item item = name.Read(p, end);
    if (item.named) {
      if (item.value != nullptr) {
        sink.Put(std::string_view(walk.copied, static_cast<size_t>(item.value - walk.copied)));
      } else {
        sink.Put(std::string_view(walk.copied, static_cast<size_t>(item.end - walk.copied)));
        sink.Put('=');
      }
      sink.PutValue();
      walk.copied = item.end;
      if constexpr (Sink::kCounted) {
        if (--matches == 0 && item.end != end) {
          walk.rest = std::string_view(item.end, static_cast<size_t>(end - item.end));
          return false;
        }
      }
    }
    p = item.end;
  }
  walk.rest = {};
  sink.Put(std::string_view(walk.copied, static_cast<size_t>(end - walk.copied)));
  return true;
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
  AppendingSink appending{out, value};
  if (!ForceItems(appending, forced, kAppendedMatches, walk)) {
    // Each further item of the name is a '&' and at least the name's decoded length; its edit
    // adds at most the value and an '='.
    const size_t items = walk.rest.size() / (forced.shortest() + 1);
    const size_t left = static_cast<size_t>(query.data() + query.size() - walk.copied);
    const size_t at = out.size();
    out.resize(at + left + (items + 1) * (value.size() + 1) + SizedSink::kSlack);
    SizedSink sized(out.data() + at, query.data() + query.size(), value);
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
