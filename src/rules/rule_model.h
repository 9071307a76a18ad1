// The rule model: the safe-search rules as the loader reads them from SsRule.ini. One
// SafeSearchConfig per configured site, one SafeSearchRuleConfig per site's rule section, and
// in each rule its parameter pairs. Plain value types: copies are deep, nothing is shared.
//
// Three kinds of site (HttpType): 0 forces a query parameter of the request URL, 1 writes an
// item into the site's preference cookie, 2 sets a request header.

#ifndef VXSAFE_RULES_RULE_MODEL_H_
#define VXSAFE_RULES_RULE_MODEL_H_

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "url/url_wildcard_match.h"

namespace vxsafe::rules {

// What a site's rules edit.
inline constexpr int32_t kHttpTypeQuery = 0;   // a query parameter of the request URL
inline constexpr int32_t kHttpTypeCookie = 1;  // an item of the site's preference cookie
inline constexpr int32_t kHttpTypeHeader = 2;  // a request header line "Name: Value"

}  // namespace vxsafe::rules

// One configured site, from section "Configuration%u".
struct SafeSearchConfig {
  std::string id;  // names the site and its rule section; must not be empty
  bool enable = false;
  std::string type;       // must not be empty; otherwise not interpreted
  int32_t HttpType = 0;   // kHttpTypeQuery, kHttpTypeCookie or kHttpTypeHeader
  int32_t ApplyType = 0;  // 0: stop at the first converting site; 1: go on

  bool operator==(const SafeSearchConfig&) const = default;
};

// One parameter a matching request is made to carry.
struct SafeSearchParam {
  std::string Name;
  std::string Value;

  bool operator==(const SafeSearchParam&) const = default;
};

namespace vxsafe::rules {

// Why the loader passed a rule over. A rule with a defect keeps what was read, for the
// diagnostics, but no site entry takes it: its site converts nothing, rather than matching
// every request (a missing section or Host key reads as "every host and path") and failing it
// (an empty Name) or writing a header that would break the request.
enum class RuleDefect : int32_t {
  kNone = 0,
  kNoSection = 1,       // no section "Rule_<id>" (or one without any key)
  kNoHost = 2,          // no "Host" key: "Host=*" is how every host is written
  kEmptyName = 3,       // "Name" missing or empty
  kBadHeaderName = 4,   // a header rule whose Name is not an HTTP token
  kBadHeaderValue = 5,  // a header rule whose Value holds CR, LF or NUL
};

}  // namespace vxsafe::rules

// The rule of one site, from section "Rule_%s".
struct SafeSearchRuleConfig {
  std::string id;
  std::list<SrvFrwk::Provider::UrlWildCardMatch> hosts;
  std::list<SrvFrwk::Provider::UrlWildCardMatch> paths;
  std::vector<SafeSearchParam> params;
  vxsafe::rules::RuleDefect defect = vxsafe::rules::RuleDefect::kNone;

  bool operator==(const SafeSearchRuleConfig&) const = default;
};

// The result of one load: configs[i] and rules[i] belong together.
struct SafeSearchRuleSet {
  std::vector<SafeSearchConfig> configs;
  std::vector<SafeSearchRuleConfig> rules;
};

namespace vxsafe::rules {

// Whether name is an HTTP field name: a non-empty token ("!#$%&'*+-.^_`|~", digits, letters).
bool IsHeaderName(std::string_view name);
// Whether value can stand in a header line: no CR, LF or NUL.
bool IsHeaderValue(std::string_view value);

}  // namespace vxsafe::rules

#endif  // VXSAFE_RULES_RULE_MODEL_H_
