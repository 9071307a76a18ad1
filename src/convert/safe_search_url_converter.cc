// Placeholder until the converter lands: no site entries, nothing converted.
#include "convert/safe_search_url_converter.h"

int32_t CSafeSearchUrlConverter::LoadRules() { return 0; }
int32_t CSafeSearchUrlConverter::LoadRulesFrom(const SafeSearchRuleSet&) { return 0; }
int32_t CSafeSearchUrlConverter::Convert(const UrlConvertRecord&, UrlConvertRecord&) {
  return SSURL_S_NOT_CONVERTED;
}
int32_t CSafeSearchUrlConverter::ApplyRules(
    const std::vector<const SrvFrwk::Provider::SafeSearchUrlRule*>&, const std::string&, int32_t,
    std::string&) {
  return SSURL_S_NOT_CONVERTED;
}
void CSafeSearchUrlConverter::ClearSites() { sites_.clear(); }
