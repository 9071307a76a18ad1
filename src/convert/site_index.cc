#include "convert/site_index.h"

#include <algorithm>

#include "convert/safe_search_url_converter.h"
#include "url/url_wildcard_match.h"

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
    if (!site.config().enable || (http_type != 0 && http_type != 1)) continue;
    ByType& type = types_[http_type];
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

bool SiteIndex::Collect(const ByType& type, std::string_view host, std::span<uint32_t> positions,
                        size_t* count) const {
  if (!type.any) return true;
  auto add = [&](const Table& table, std::string_view key) {
    auto it = table.find(key);
    return it == table.end() || Append(it->second, positions, count);
  };
  if (!type.exact.empty() && !add(type.exact, host)) return false;
  for (size_t length : type.prefix_lengths) {
    if (length <= host.size() && !add(type.prefix, host.substr(0, length))) return false;
  }
  for (size_t length : type.suffix_lengths) {
    if (length <= host.size() && !add(type.suffix, host.substr(host.size() - length))) {
      return false;
    }
  }
  return Append(type.always, positions, count);
}

size_t SiteIndex::Candidates(std::string_view url_host, std::string_view cookie_host,
                             std::span<const SafeSearchUrl*, kCandidateRoom> out) const {
  uint32_t positions[kCandidateRoom];
  size_t count = 0;
  if (!Collect(types_[0], url_host, positions, &count) ||
      !Collect(types_[1], cookie_host, positions, &count)) {
    return out.size() + 1;
  }
  std::sort(positions, positions + count);
  count = static_cast<size_t>(std::unique(positions, positions + count) - positions);
  for (size_t i = 0; i < count; ++i) out[i] = all_[positions[i]];
  return count;
}
