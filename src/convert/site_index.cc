#include "convert/site_index.h"

#include <algorithm>

#include "convert/safe_search_url_converter.h"
#include "url/url_wildcard_match.h"

using vxsafe::convert::SiteIndex;
using vxsafe::rules::kHttpTypeCookie;
using vxsafe::rules::kHttpTypeHeader;
using vxsafe::rules::kHttpTypeQuery;

using SrvFrwk::Provider::SafeSearchUrl;
using SrvFrwk::Provider::SafeSearchUrlRule;
using SrvFrwk::Provider::UrlWildCardMatch;

namespace {

template <typename Table>
void File(Table& table, std::vector<size_t>* lengths, const std::string& key, uint32_t position) {
  std::vector<uint32_t>& positions = table[key];
  if (positions.empty() || positions.back() != position) positions.push_back(position);
  if (lengths != nullptr &&
      std::find(lengths->begin(), lengths->end(), key.size()) == lengths->end()) {
    lengths->push_back(key.size());
  }
}

// Appends from to positions[*count...]; false when it doesn't fit.
bool Append(const std::vector<uint32_t>& from, std::span<uint32_t> positions, size_t* count) {
  if (from.size() > positions.size() - *count) return false;
  std::copy(from.begin(), from.end(), positions.begin() + static_cast<ptrdiff_t>(*count));
  *count += from.size();
  return true;
}

}  // namespace

SiteIndex::SiteIndex(const std::list<SafeSearchUrl>& sites) {
  all_.reserve(sites.size());
  for (const SafeSearchUrl& site : sites) {
    const uint32_t position = static_cast<uint32_t>(all_.size());
    all_.push_back(&site);
    const int32_t http_type = site.GetHttpType();
    if (http_type != kHttpTypeQuery && http_type != kHttpTypeHeader &&
        http_type != kHttpTypeCookie) {
      continue;
    }
    ByType& type = types_[http_type == kHttpTypeCookie ? kCookieSubject : kUrlSubject];
    type.every.push_back(position);
    if (!site.config().enable) continue;
    for (const SafeSearchUrlRule& rule : site.rules()) {
      for (const UrlWildCardMatch& host : rule.config().hosts) {
        type.any = true;
        if (host.exact()) {
          File(type.exact, nullptr, host.prefix(), position);
        } else if (!host.prefix().empty()) {
          File(type.prefix, &type.prefix_lengths, host.prefix(), position);
        } else if (!host.suffix().empty()) {
          File(type.suffix, &type.suffix_lengths, host.suffix(), position);
        } else if (type.always.empty() || type.always.back() != position) {
          type.always.push_back(position);
        }
      }
    }
  }
}

size_t SiteIndex::Candidates(int32_t kind, const std::string_view* host,
                             std::span<uint32_t, kCandidateRoom> out) const {
  const ByType& type = types_[kind];
  size_t count = 0;
  const size_t overflow = out.size() + 1;
  if (host == nullptr) return Append(type.every, out, &count) ? count : overflow;
  if (!type.any) return 0;
  auto add = [&](const Table& table, std::string_view key) {
    auto it = table.find(key);
    return it == table.end() || Append(it->second, out, &count);
  };
  if (!type.exact.empty() && !add(type.exact, *host)) return overflow;
  for (size_t length : type.prefix_lengths) {
    if (length <= host->size() && !add(type.prefix, host->substr(0, length))) return overflow;
  }
  for (size_t length : type.suffix_lengths) {
    if (length <= host->size() && !add(type.suffix, host->substr(host->size() - length))) {
      return overflow;
    }
  }
  if (!Append(type.always, out, &count)) return overflow;
  std::sort(out.begin(), out.begin() + static_cast<ptrdiff_t>(count));
  return static_cast<size_t>(std::unique(out.begin(), out.begin() + static_cast<ptrdiff_t>(count)) -
                             out.begin());
}
