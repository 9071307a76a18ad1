// The rule model: the safe-search rules as the loader reads them from SsRule.ini. One
// SafeSearchConfig per configured site, one SafeSearchRuleConfig per site's rule section, and
// in each rule its parameter pairs. Plain value types: copies are deep, nothing is shared.

#ifndef VXSAFE_RULES_RULE_MODEL_H_
#define VXSAFE_RULES_RULE_MODEL_H_

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "url/url_wildcard_match.h"

// One configured site, from section "Configuration%u".
struct SafeSearchConfig {
  std::string id;  // names the site and its rule section; must not be empty
  bool enable = false;
  std::string type;       // must not be empty; otherwise not interpreted
  int32_t HttpType = 0;   // 0: edit the query; 1: edit the Cookie header value
  int32_t ApplyType = 0;  // 0: stop at the first converting site; 1: go on

  bool operator==(const SafeSearchConfig&) const = default;
};

// One parameter a matching request is made to carry.
struct SafeSearchParam {
  std::string Name;
  std::string Value;

  bool operator==(const SafeSearchParam&) const = default;
};

// The rule of one site, from section "Rule_%s".
struct SafeSearchRuleConfig {
  std::string id;
  std::list<SrvFrwk::Provider::UrlWildCardMatch> hosts;
  std::list<SrvFrwk::Provider::UrlWildCardMatch> paths;
  std::vector<SafeSearchParam> params;

  bool operator==(const SafeSearchRuleConfig&) const = default;
};

// The result of one load: configs[i] and rules[i] belong together.
struct SafeSearchRuleSet {
  std::vector<SafeSearchConfig> configs;
  std::vector<SafeSearchRuleConfig> rules;
};

#endif  // VXSAFE_RULES_RULE_MODEL_H_
