#include "convert/query_rewrite.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "common/byte_search.h"
#include "common/percent.h"
#include "trace/trace_points.h"
#include "url/url.h"

using SrvFrwk::Provider::Url;
using SrvFrwk::Provider::UrlPieces;

namespace {

// Whether name reads as plain (a name without '%') once percent-decoded. The bytes before the
// first '%' of name decode to themselves, so one that differs there settles it without the
// decoder.
bool DecodedEqualsPlain(std::string_view name, std::string_view plain) {
  for (size_t k = 0; k < name.size(); ++k) {
    // plain holds no '%': a '%' of name is where the two first differ, if they do.
    if (k >= plain.size() || name[k] != plain[k]) {
      return name[k] == '%' && vxcommon::PercentDecodedEquals(name, plain);
    }
  }
  return name.size() == plain.size();
}

// Where a pass over the query's items stands: the next item starts at begin, the bytes before
// copied are written; found and last as for AppendForcedQuery.
struct ItemScan {
  size_t begin = 0;
  size_t copied = 0;
  bool found = false;
  bool last = false;
};

// Writes to a string by appending.
struct AppendingSink {
  std::string& out;
  void Put(std::string_view bytes) { out.append(bytes); }
  void Put(char byte) { out += byte; }
};

// Writes into memory sized beforehand for everything it is given. The pieces of a query full of
// the name are a few bytes each: those are copied in two fixed-size moves that may overlap,
// which spares a call for each.
struct SizedSink {
  char* at;
  void Put(std::string_view bytes) {
    const char* const from = bytes.data();
    const size_t n = bytes.size();
    if (n >= 8 && n <= 16) {
      std::memcpy(at, from, 8);
      std::memcpy(at + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(at, from, 4);
      std::memcpy(at + n - 4, from + n - 4, 4);
    } else if (n < 4) {
      for (size_t k = 0; k < n; ++k) at[k] = from[k];
    } else {
      std::memcpy(at, from, n);
    }
    at += n;
  }
  void Put(char byte) { *at++ = byte; }
};

// Reads the items of query from scan.begin on and gives sink the query with every item whose
// name reads as name once percent-decoded given the value: "name=old", "name=" and a bare
// "name" all become the name as written, '=' and value. Only '&' separates items; empty items
// stay. The bytes between edited items go to sink in one piece each. Stops after the item that
// is the matches-th of the name it edits, with the rest not given yet (returns false), or at
// the query's end with everything given (returns true).
template <typename Sink>
bool ForceItems(Sink& sink, std::string_view query, std::string_view name, std::string_view value,
                size_t matches, ItemScan& scan) {
  const size_t shortest = vxcommon::DecodedLength(name);
  const bool name_plain = name.find('%') == std::string_view::npos;
  const char* const query_at = query.data();
  const char* const query_end = query_at + query.size();
  size_t begin = scan.begin;
  for (;;) {
    // The item [begin, i) and its first '=', at begin + eq. An empty item (a run of '&') is
    // told at once, without a search; otherwise one search finds whichever of '=' and '&'
    // comes first, so that the '=' of a short item costs no search of its own.
    size_t i = std::min(begin, query.size());
    size_t eq = std::string_view::npos;
    if (begin < query.size() && query[begin] != '&') {
      const char* const hit = vxcommon::FindFirstOf<'&', '='>(query_at + begin, query_end);
      if (hit != query_end && *hit == '=') {
        eq = static_cast<size_t>(hit - (query_at + begin));
        i = static_cast<size_t>(vxcommon::FindFirstOf<'&'>(hit + 1, query_end) - query_at);
      } else {
        i = static_cast<size_t>(hit - query_at);
      }
    }
    // Decoding never lengthens a name, so a shorter item can't be it.
    if (i - begin >= shortest) {
      // Views made in place: every bound here lies within query.
      const std::string_view item_name(query_at + begin, std::min(eq, i - begin));
      if (name_plain ? DecodedEqualsPlain(item_name, name)
                     : vxcommon::PercentDecodedEquals(item_name, name)) {
        if (eq == std::string_view::npos) {
          sink.Put(std::string_view(query_at + scan.copied, i - scan.copied));
          sink.Put('=');
        } else {
          sink.Put(std::string_view(query_at + scan.copied, begin + eq + 1 - scan.copied));
        }
        sink.Put(value);
        scan.copied = i;
        scan.found = true;
        scan.last = i == query.size();
        if (--matches == 0 && i < query.size()) {
          scan.begin = i + 1;
          return false;
        }
      }
    }
    if (i == query.size()) break;
    begin = i + 1;
    // A run of '&' is a run of empty items, none of them the name when that reads as a byte
    // or more: passed over in one go, up to the run's last '&'.
    if (shortest > 0) {
      while (begin + 1 < query.size() && query[begin] == '&' && query[begin + 1] == '&') ++begin;
    }
  }
  sink.Put(query.substr(scan.copied));
  return true;
}

// Appends query (the text between the '?' and the fragment) to out with every item of the
// name given the value (see ForceItems). Returns whether any item had the name; *last tells
// whether that was the query's last item.
bool AppendForcedQuery(std::string& out, std::string_view query, std::string_view name,
                       std::string_view value, bool* last) {
  // A query carries the name once or a few times: each edit is appended. One that carries it
  // more often has the rest written into memory sized for the most the rest can become, which
  // spares the appends their checks; sizing it costs a pass that the usual query is spared.
  constexpr size_t kAppendedMatches = 8;
  ItemScan scan;
  AppendingSink appending{out};
  if (!ForceItems(appending, query, name, value, kAppendedMatches, scan)) {
    // Each item of the name after scan.begin is at least its decoded length and, but for the
    // last, followed by '&'; its edit adds at most the value and an '='.
    const size_t items = (query.size() - scan.begin + 1) / (vxcommon::DecodedLength(name) + 1);
    const size_t most = query.size() - scan.copied + (items + 1) * (value.size() + 1);
    const size_t at = out.size();
    out.resize(at + most);
    SizedSink sized{out.data() + at};
    ForceItems(sized, query, name, value, static_cast<size_t>(-1), scan);
    out.resize(static_cast<size_t>(sized.at - out.data()));
  }
  *last = scan.last;
  return scan.found;
}

}  // namespace

bool ComposeWithQueryParameter(const UrlPieces& cracked, std::string_view name,
                               std::string_view value, std::string* out) {
  // The extra info is the query and the fragment. Only the query, up to the first '#', is
  // searched and edited: a "?" or a "name=" inside the fragment is the page's own business.
  const std::string_view old_extra = cracked.extra;
  size_t query_end = old_extra.find('#');
  if (query_end == std::string_view::npos) query_end = old_extra.size();
  const size_t question = old_extra.substr(0, query_end).find('?');
  out->clear();
  try {
    out->reserve(ComposedUrlLength(cracked) + name.size() + value.size() + 2);
    AppendUrlBeforeExtraInfo(cracked, *out);
    const size_t extra_at = out->size();
    if (question == std::string_view::npos) {
      // No query: the parameter becomes one, in front of any fragment.
      *out += '?';
      out->append(name);
      *out += '=';
      out->append(value);
      out->append(old_extra);
      return true;
    }
    // After the first '?' only '&' separates parameters: a later '?' is part of a name or a
    // value. Every parameter of the name gets the value, so that the site reads no other.
    out->append(old_extra.substr(0, question + 1));
    bool last = false;
    const std::string_view query = old_extra.substr(question + 1, query_end - question - 1);
    if (AppendForcedQuery(*out, query, name, value, &last)) {
      out->append(old_extra.substr(query_end));
      if (last && query_end == old_extra.size()) {
        VXTRACE(kUrlSetParamValueAtEnd,
                vxtrace::MaskQuery(std::string_view(*out).substr(extra_at), name));
      }
    } else {
      // Not there yet: it becomes the query's first parameter.
      out->resize(extra_at + question + 1);
      out->append(name);
      *out += '=';
      out->append(value);
      if (question + 1 < old_extra.size()) *out += '&';
      out->append(old_extra.substr(question + 1));
    }
    return true;
  } catch (const std::bad_alloc&) {
    out->clear();
  }
  VXTRACE(kUrlComposeFailed);
  try {
    if (question == std::string_view::npos) {
      VXTRACE(kUrlSetParamNoQueryFailed, vxtrace::MaskQuery(old_extra, name));
    } else {
      VXTRACE(kUrlSetParamQueryFailed, vxtrace::MaskQuery(old_extra, name));
    }
  } catch (const std::bad_alloc&) {
    // No memory for the message: it is dropped.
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
    VXTRACE(kUrlSetParamParseFailed, vxtrace::MaskUrl(url));
    return false;
  }
  // The pieces are views of the parsed record, not of url: url may take the result.
  if (!ComposeWithQueryParameter(parsed.Pieces(), name, value, &url)) return false;
  if (changed != nullptr) *changed = true;
  return true;
}
