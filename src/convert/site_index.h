// An index of site entries by the host patterns of their rules, so that a walk asks only the
// entries that may select a rule for the request's host instead of every entry of the file.
//
// Each host pattern is filed by its anchored piece: a pattern without '*' under its whole text
// (a hash of exact hosts), one that starts with a piece under that prefix, one that only ends
// with a piece under that suffix. A host finds its candidates by one look-up of itself, and
// one of its prefix and its suffix of every length that some pattern's piece has. Patterns
// with no anchored piece ("*", "*x*", the empty pattern) make their entry a candidate for
// every host. A candidate is then asked as the walk would ask it (SafeSearchUrl::Match), so
// the index only leaves out entries that would have selected nothing: disabled entries, those
// of an HttpType without a subject of its own, and those none of whose host patterns can match.
// Entries are kept by the subject they match: the request URL (query and header entries) or
// the cookie subject (cookie entries). Candidates come in file order.
//
// Immutable once built; any number of threads may ask it at once.

#ifndef VXSAFE_CONVERT_SITE_INDEX_H_
#define VXSAFE_CONVERT_SITE_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace SrvFrwk {
namespace Provider {
class SafeSearchUrl;
}  // namespace Provider
}  // namespace SrvFrwk

namespace vxsafe::convert {

class SiteIndex {
 public:
  SiteIndex() = default;
  // Indexes sites, which must outlive the index and stay where they are. Throws
  // std::bad_alloc.
  explicit SiteIndex(const std::list<SrvFrwk::Provider::SafeSearchUrl>& sites);

  // The subjects entries match, as kinds of entries.
  static constexpr int32_t kUrlSubject = 0;
  static constexpr int32_t kCookieSubject = 1;

  // Every entry, in file order.
  std::span<const SrvFrwk::Provider::SafeSearchUrl* const> All() const { return all_; }

  // The position of the first entry of a kind (kUrlSubject or kCookieSubject), enabled or not;
  // All().size() when there is none.
  size_t First(int32_t kind) const {
    return types_[kind].every.empty() ? all_.size() : types_[kind].every.front();
  }

  // The positions (into All()) of the entries of a kind to ask, in file order, into out: for a
  // subject that cracked (host: its host as the walk's cracked subject holds it) those whose
  // host patterns may match; for one that didn't (host null) every entry of the kind, each of
  // which reports that. Returns their number, or out.size() + 1 when there are
  // more than out holds (the caller then asks every entry). Allocates nothing.
  static constexpr size_t kCandidateRoom = 64;
  size_t Candidates(int32_t kind, const std::string_view* host,
                    std::span<uint32_t, kCandidateRoom> out) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  using Table = std::unordered_map<std::string, std::vector<uint32_t>, Hash, std::equal_to<>>;
  struct ByType {
    std::vector<uint32_t> every;  // every entry of the type, enabled or not
    bool any = false;
    Table exact;
    Table prefix;
    Table suffix;
    std::vector<size_t> prefix_lengths;  // the distinct lengths of the keys of prefix
    std::vector<size_t> suffix_lengths;
    std::vector<uint32_t> always;  // entries that are candidates for every host
  };

  std::vector<const SrvFrwk::Provider::SafeSearchUrl*> all_;
  ByType types_[2];
};

}  // namespace vxsafe::convert

#endif  // VXSAFE_CONVERT_SITE_INDEX_H_
