// The URL converter: turns one request's URL and cookie into their safe-search form. A scan
// creates one converter, calls LoadRules (the site entries of SsRule.ini as it is now) and
// Convert once, and destroys it. The entries are walked in file order; each selects its rules
// whose host and path patterns match; the selected rules set query parameters (HttpType 0),
// write an item into the site's cookie (HttpType 1) or name header lines to set (HttpType 2).
//
// Site entries are immutable once built (SiteEntries) and shared read-only: LoadRules reuses
// the entries built from the file's current content, whichever scan built them, so an
// unchanged file costs a scan one validation, not a parse and a compile.
//
// A converter is not shared: one per scan, on the scanning thread. Any number of converters
// on any threads may share one SiteEntries.

#ifndef VXSAFE_CONVERT_SAFE_SEARCH_URL_CONVERTER_H_
#define VXSAFE_CONVERT_SAFE_SEARCH_URL_CONVERTER_H_

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/small_buffers.h"
#include "convert/site_index.h"
#include "convert/url_convert_record.h"
#include "rules/rule_loader.h"
#include "rules/rule_model.h"
#include "url/url.h"

namespace SrvFrwk {
namespace Provider {

// A cookie subject not made yet: "http://" + host + "/" (head) and the cookie, each where it
// lies. A long cookie is then copied once, by the edit that reads it.
struct CookieSubjectParts {
  std::string_view head;
  std::string_view cookie;
};

// One rule of a site: a copy of its SafeSearchRuleConfig.
class SafeSearchUrlRule {
 public:
  explicit SafeSearchUrlRule(const SafeSearchRuleConfig& config) : config_(config) {}
  SafeSearchUrlRule(const SafeSearchUrlRule&) = default;
  SafeSearchUrlRule& operator=(const SafeSearchUrlRule&) = default;
  virtual ~SafeSearchUrlRule() = default;

  // Applies every parameter pair to subject (edited in place): query parameters for HttpType
  // other than 1, cookie items for 1. 0 when the subject changed, SSURL_S_NOT_CONVERTED when
  // not, SSURL_E_INVALID_INPUT for an empty type or subject, SSURL_E_SET_PARAMETER when a
  // query parameter could not be set.
  [[nodiscard]] int32_t Apply(const std::string& type, int32_t http_type,
                              std::string& subject) const;
  // The same with subject cracked beforehand (null: not), for its first query parameter: the
  // pieces must come from a text equal to subject but not held by it.
  // parts (null: none): the subject is not made yet but lies in parts, and subject (which holds
  // neither) becomes it, edited.
  [[nodiscard]] int32_t Apply(const std::string& type, int32_t http_type, std::string& subject,
                              const UrlPieces* cracked,
                              const CookieSubjectParts* parts = nullptr) const;

  const SafeSearchRuleConfig& config() const { return config_; }

 private:
  SafeSearchRuleConfig config_;
};

// A subject cracked for matching. A walk cracks each of its two subjects (the URL, and the
// cookie subject "http://" + host + "/" + cookie) once, however many site entries it asks.
// host and path are in the form patterns hold their pieces: percent-decoded and ASCII-lowered,
// the host without one trailing dot, the path with its dot segments resolved, so a request
// spelled "WWW.Host.COM." or "/a/../%53earch" matches as the server reads it. The request text
// itself is never changed by this.
struct MatchSubject {
  MatchSubject() = default;
  MatchSubject(const MatchSubject&) = delete;
  MatchSubject& operator=(const MatchSubject&) = delete;

  bool cracked = false;   // Url::Parse accepted the subject; host and path are set
  bool cookie = false;    // a cookie subject: its path is the cookie and is traced masked
  std::string_view host;  // in host_text
  std::string_view path;  // in path_text, or "/"; see path_pending
  // A cookie subject's path (the cookie itself, normalized) is made only when a pattern that
  // looks at it is tried: until then path is empty and path_pending is set.
  bool path_pending = false;
  // path, made first when pending.
  std::string_view ResolvedPath();
  // The path as the subject holds it: a view into the subject. A cookie subject's runs on to
  // the subject's end until RawPath first cuts it at its end (a '?' or '#'): a long cookie is
  // searched for that end only when a pattern or a trace reads the path.
  std::string_view raw_path;
  bool raw_path_uncut = false;
  // A cookie subject cracked from its head alone (a walk's, whose cookie is long): its path
  // runs on into the cookie (rest), which RawPath appends to *deferred_text (the head, with room
  // reserved for the rest) when the path is first read. Null: the subject is whole.
  std::string* deferred_text = nullptr;
  std::string_view deferred_rest;
  // raw_path, cut first when uncut.
  std::string_view RawPath();
  // The crack of a URL subject, as views into it, for the rules that then edit its query
  // (none for a cookie subject: whole_url false).
  bool whole_url = false;
  UrlPieces url;

  // Where host and path are kept: inside the object unless long.
  vxsafe::common::SmallText<kUrlMaxHostName> host_text;
  vxsafe::common::SmallText<256> path_text;
};

// The rules a walk selected of one site: a few inside the walk's own frame.
using RuleSelection = vxsafe::common::SmallList<const SafeSearchUrlRule*, 8>;

// One configured search site with its rules.
class SafeSearchUrl {
 public:
  SafeSearchUrl() = default;
  SafeSearchUrl(const SafeSearchUrl&) = default;
  SafeSearchUrl& operator=(const SafeSearchUrl&) = default;
  virtual ~SafeSearchUrl() = default;

  // Takes config and every rule record with the same id (byte for byte). SSURL_E_INVALID_INPUT
  // for an empty id or type (the entry stays as it was), else 0.
  [[nodiscard]] int32_t Init(const SafeSearchConfig& config,
                             const std::vector<SafeSearchRuleConfig>& rules);
  // The same with the rule records of config's id already picked out, in rule-set order.
  [[nodiscard]] int32_t Init(const SafeSearchConfig& config,
                             std::span<const SafeSearchRuleConfig* const> rules);

  // Selects (into selection, cleared first) every rule whose host and path patterns match the
  // subject. 0 when at least one was selected, SSURL_S_NOT_CONVERTED when none was or the entry
  // is disabled, SSURL_E_INVALID_INPUT for an empty or unparsable subject. An entry with
  // HttpType 1 takes subject as a cookie subject.
  [[nodiscard]] int32_t Match(const std::string& subject,
                              std::vector<const SafeSearchUrlRule*>& selection) const;
  // The same with the subject cracked beforehand by CrackSubject (cracked must come from
  // subject, and subject must outlive it).
  [[nodiscard]] int32_t Match(std::string_view subject, MatchSubject& cracked,
                              RuleSelection& selection) const;

  // Cracks subject (non-empty) into out, which is reset first; out.cracked tells whether
  // Url::Parse accepted it. For a cookie subject only its authority, up to the first '/'
  // after "http://", is handed to Url::Parse, and the path is taken from the subject as the
  // whole parse would take it: the cookie never reaches the URL layer or its trace.
  static void CrackSubject(std::string_view subject, bool cookie_subject, MatchSubject& out);

  // Whether any pattern matches text; false for no patterns or an empty text.
  static bool MatchAny(const std::list<UrlWildCardMatch>& patterns, const std::string& text);

  const std::string& GetType() const { return config_.type; }
  int32_t GetHttpType() const { return config_.HttpType; }
  int32_t GetApplyType() const { return config_.ApplyType; }
  const SafeSearchConfig& config() const { return config_; }
  const std::vector<SafeSearchUrlRule>& rules() const { return rules_; }

 private:
  SafeSearchConfig config_;
  std::vector<SafeSearchUrlRule> rules_;
};

}  // namespace Provider
}  // namespace SrvFrwk

namespace vxsafe::convert {

// The site entries built from one rule set, in file order. Never changed once built.
struct SiteEntries {
  std::list<SrvFrwk::Provider::SafeSearchUrl> sites;
  // What building them returned: 0, or a negative code (SSURL_E_INVALID_INPUT for a
  // configuration with an empty id or type), and then sites is empty.
  int32_t code = SSURL_S_CONVERTED;
  // The generation of the rule file content they were built from; 0 when not from the file.
  uint64_t generation = 0;
  // sites by host (built with them).
  vxsafe::convert::SiteIndex index;
};

// How many times site entries were built from the rule file in this process (a test hook: the
// same content must be built once, however many scans see it first at once).
uint64_t SiteEntryBuildsForTesting();

}  // namespace vxsafe::convert

class CSafeSearchUrlConverter {
 public:
  CSafeSearchUrlConverter() = default;
  virtual ~CSafeSearchUrlConverter() = default;
  CSafeSearchUrlConverter(const CSafeSearchUrlConverter&) = delete;
  CSafeSearchUrlConverter& operator=(const CSafeSearchUrlConverter&) = delete;

  // Takes the site entries of the rule file that rule_file names as it is now: a snapshot of
  // the file, and the entries built from that content if any scan built them already, else
  // the rule loader's set from the snapshot and the entries built (and kept for later scans).
  // A negative code (the loader's, SSURL_E_INVALID_INPUT for a configuration with an empty id
  // or type, kRuleLoadOutOfMemory when memory ran out, also while rule_file names the file)
  // leaves no site entries.
  [[nodiscard]] int32_t LoadRules(vxsafe::rules::RuleFilePathSource rule_file);
  // Builds the site entries from an already loaded rule set (LoadRules without the file); the
  // set is only read, so one set may serve many converters. Throws std::bad_alloc when memory
  // runs out.
  [[nodiscard]] int32_t LoadRulesFrom(const SafeSearchRuleSet& set);
  // Takes entries built before (null: none, code 0); returns their code.
  [[nodiscard]] int32_t UseEntries(std::shared_ptr<const vxsafe::convert::SiteEntries> entries);

  // The entries of set, generation 0; their code tells whether building them failed. Throws
  // std::bad_alloc when memory runs out.
  static std::shared_ptr<const vxsafe::convert::SiteEntries> BuildEntries(
      const SafeSearchRuleSet& set);

  // Walks the site entries. 0 with result filled; SSURL_S_NOT_CONVERTED or a failure code with
  // result untouched. result.url is written when a URL entry converted, result.cookie (the
  // cookie value alone) when a cookie entry did, result.headers (every pair of every header
  // entry that matched the URL, in walk order) when a header entry did, and kind says which
  // (the bits of ConvertKind). The walk ends at the first converting entry whose ApplyType
  // isn't 1; entries with an HttpType other than 0, 1 and 2 are passed over. Failures: a rule that
  // fails to apply ends the walk with its code even after earlier conversions; an entry whose
  // subject is unusable gives its code only when nothing converted. Throws std::bad_alloc when
  // memory runs out (result then untouched).
  [[nodiscard]] int32_t Convert(const UrlConvertRecord& input, UrlConvertRecord& result);
  // The same with the input's host, url and cookie given as views (nothing is copied).
  [[nodiscard]] int32_t Convert(std::string_view host, std::string_view url,
                                std::string_view cookie, UrlConvertRecord& result);
  // The same for a caller that reads the converted cookie where it lies: result.cookie then
  // holds the edited cookie subject, and the cookie starts at *cookie_at (set when the cookie
  // converted). Cutting it out would move the whole value.
  [[nodiscard]] int32_t Convert(std::string_view host, std::string_view url,
                                std::string_view cookie, UrlConvertRecord& result,
                                size_t* cookie_at);

  // Applies the selected rules one after another to subject.
  [[nodiscard]] int32_t ApplyRules(
      const std::vector<const SrvFrwk::Provider::SafeSearchUrlRule*>& selection,
      const std::string& type, int32_t http_type, std::string& subject);
  // The same with subject cracked beforehand (null: not) and perhaps not made yet (parts), as
  // SafeSearchUrlRule::Apply takes them; parts and the crack go to the first rule.
  [[nodiscard]] int32_t ApplyRules(
      std::span<const SrvFrwk::Provider::SafeSearchUrlRule* const> selection,
      const std::string& type, int32_t http_type, std::string& subject,
      const SrvFrwk::Provider::UrlPieces* cracked,
      const SrvFrwk::Provider::CookieSubjectParts* parts = nullptr);

  void ClearSites();

  const std::list<SrvFrwk::Provider::SafeSearchUrl>& sites() const;

 private:
  std::shared_ptr<const vxsafe::convert::SiteEntries> entries_;  // null: no site entries
};

#endif  // VXSAFE_CONVERT_SAFE_SEARCH_URL_CONVERTER_H_
