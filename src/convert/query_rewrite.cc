#include "convert/query_rewrite.h"

#include <string_view>
#include <utility>

#include "trace/trace_points.h"
#include "url/url.h"

using SrvFrwk::Provider::Url;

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
  if (question == std::string_view::npos) {
    // No query: the parameter becomes one, in front of any fragment.
    extra.reserve(old_extra.size() + name.size() + value.size() + 2);
    extra += '?';
    extra += name;
    extra += '=';
    extra += value;
    extra += old_extra;
    if (!parsed.AdoptExtraInfo(std::move(extra), &url)) {
      VXTRACE(kUrlSetParamNoQueryFailed, parsed.Record().extra);
      return false;
    }
    if (changed != nullptr) *changed = true;
    return true;
  }

  extra.reserve(old_extra.size() + name.size() + value.size() + 2);
  extra.assign(old_extra);
  std::string key = name;
  key += '=';
  bool found = false;
  size_t pos = question;
  while ((pos = extra.find(key, pos)) != std::string::npos && pos + key.size() <= query_end) {
    // Only a whole name counts: "xsafe=" is not "safe=".
    if (pos != 0 && extra[pos - 1] != '?' && extra[pos - 1] != '&') {
      pos += key.size();
      continue;
    }
    found = true;
    const size_t v = pos + key.size();
    size_t end = v;
    while (end < extra.size() && extra[end] != '&' && extra[end] != '?' && extra[end] != '#') ++end;
    if (end == extra.size()) {
      VXTRACE(kUrlSetParamValueAtEnd, extra);
      end = extra.size();
    }
    extra.replace(v, end - v, value);
    query_end = query_end - (end - v) + value.size();
    pos = v + value.size();
  }
  if (!found) {
    // Not there yet: it becomes the query's first parameter.
    std::string item = key;
    item += value;
    if (question + 1 < extra.size()) item += '&';
    extra.insert(question + 1, item);
  }
  if (!parsed.AdoptExtraInfo(std::move(extra), &url)) {
    VXTRACE(kUrlSetParamQueryFailed, parsed.Record().extra);
    return false;
  }
  if (changed != nullptr) *changed = true;
  return true;
}
