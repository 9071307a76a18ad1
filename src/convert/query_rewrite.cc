#include "convert/query_rewrite.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "common/percent.h"
#include "trace/trace_points.h"
#include "url/url.h"

using SrvFrwk::Provider::Url;
using SrvFrwk::Provider::UrlPieces;

namespace {

// Appends query (the text between the '?' and the fragment) to out with every item whose name
// reads as name once percent-decoded given the value: "name=old", "name=" and a bare "name"
// all become the name as written, '=' and value. Only '&' separates items; empty items stay.
// Returns whether any item had the name; *last tells whether that was the query's last item.
// The bytes between edited items are copied in one piece each.
bool AppendForcedQuery(std::string& out, std::string_view query, std::string_view name,
                       std::string_view value, bool* last) {
  bool found = false;
  const size_t shortest = vxcommon::DecodedLength(name);
  size_t copied = 0;  // query[0, copied) is in out
  size_t begin = 0;   // the item being read starts here
  for (;;) {
    // An empty item (a run of '&') is told at once, without a search.
    const size_t i = begin < query.size() && query[begin] != '&'
                         ? std::min(query.find('&', begin), query.size())
                         : std::min(begin, query.size());
    // The item [begin, i). Decoding never lengthens a name, so a shorter item can't be it.
    if (i - begin >= shortest) {
      const std::string_view item = query.substr(begin, i - begin);
      const size_t eq = item.find('=');
      if (vxcommon::PercentDecodedEquals(item.substr(0, eq), name)) {
        if (eq == std::string_view::npos) {
          out.append(query.substr(copied, i - copied));
          out += '=';
        } else {
          out.append(query.substr(copied, begin + eq + 1 - copied));
        }
        out.append(value);
        copied = i;
        found = true;
        *last = i == query.size();
      }
    }
    if (i == query.size()) break;
    begin = i + 1;
  }
  out.append(query.substr(copied));
  return found;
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
