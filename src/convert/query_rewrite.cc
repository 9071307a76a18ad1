#include "convert/query_rewrite.h"

#include <string_view>
#include <utility>

#include "common/percent.h"
#include "trace/trace_points.h"
#include "url/url.h"

using SrvFrwk::Provider::Url;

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
  for (size_t i = 0; i <= query.size(); ++i) {
    if (i < query.size() && query[i] != '&') continue;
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
    begin = i + 1;
  }
  out.append(query.substr(copied));
  return found;
}

}  // namespace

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

  // The extra info is the query and the fragment. Only the query, up to the first '#', is
  // searched and edited: a "?" or a "name=" inside the fragment is the page's own business.
  const std::string_view old_extra = parsed.ExtraInfo();
  size_t query_end = old_extra.find('#');
  if (query_end == std::string_view::npos) query_end = old_extra.size();
  const size_t question = old_extra.substr(0, query_end).find('?');

  std::string extra;
  extra.reserve(old_extra.size() + name.size() + value.size() + 2);
  if (question == std::string_view::npos) {
    // No query: the parameter becomes one, in front of any fragment.
    extra += '?';
    extra += name;
    extra += '=';
    extra += value;
    extra += old_extra;
    if (!parsed.AdoptExtraInfo(std::move(extra), &url)) {
      VXTRACE(kUrlSetParamNoQueryFailed, vxtrace::MaskQuery(parsed.Record().extra, name));
      return false;
    }
    if (changed != nullptr) *changed = true;
    return true;
  }

  // After the first '?' only '&' separates parameters: a later '?' is part of a name or a
  // value. Every parameter of the name gets the value, so that the site reads no other.
  extra.append(old_extra.substr(0, question + 1));
  bool last = false;
  const std::string_view query = old_extra.substr(question + 1, query_end - question - 1);
  if (AppendForcedQuery(extra, query, name, value, &last)) {
    extra.append(old_extra.substr(query_end));
    if (last && query_end == old_extra.size()) {
      VXTRACE(kUrlSetParamValueAtEnd, vxtrace::MaskQuery(extra, name));
    }
  } else {
    // Not there yet: it becomes the query's first parameter.
    extra.resize(question + 1);
    extra += name;
    extra += '=';
    extra += value;
    if (question + 1 < old_extra.size()) extra += '&';
    extra.append(old_extra.substr(question + 1));
  }
  if (!parsed.AdoptExtraInfo(std::move(extra), &url)) {
    VXTRACE(kUrlSetParamQueryFailed, vxtrace::MaskQuery(parsed.Record().extra, name));
    return false;
  }
  if (changed != nullptr) *changed = true;
  return true;
}
