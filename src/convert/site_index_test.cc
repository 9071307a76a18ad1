#include "convert/site_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert/safe_search_url_converter.h"
#include "url/url_wildcard_match.h"

namespace {

using SrvFrwk::Provider::SafeSearchUrl;
using SrvFrwk::Provider::UrlWildCardMatch;

struct Site {
  std::string host;
  int32_t http_type = 0;
  bool enable = true;
};

std::list<SafeSearchUrl> MakeSites(const std::vector<Site>& defs) {
  std::list<SafeSearchUrl> sites;
  for (size_t i = 0; i < defs.size(); ++i) {
    SafeSearchConfig config{"s" + std::to_string(i), defs[i].enable, "active", defs[i].http_type,
                            0};
    SafeSearchRuleConfig rule;
    rule.id = config.id;
    UrlWildCardMatch host;
    host.Compile(defs[i].host.c_str());
    rule.hosts.push_back(host);
    rule.paths.emplace_back();
    rule.params.push_back({"safe", "on"});
    SafeSearchUrl site;
    EXPECT_EQ(site.Init(config, std::vector<SafeSearchRuleConfig>{rule}), 0);
    sites.push_back(site);
  }
  return sites;
}

// The index may leave out only entries that would select nothing: every enabled entry of
// HttpType 0 or 1 whose host pattern matches the host is a candidate, in file order, and
// nothing else is.
TEST(SiteIndexTest, FindsExactlyTheEntriesWhoseHostPatternMatches) {
  const std::vector<Site> defs = {
      {"www.google.com"},
      {"*.bing.com"},
      {"bing.com"},
      {"search.yahoo.*"},
      {"*yahoo.co.jp", 1},
      {"*"},
      {""},
      {"*.google.*"},
      {"www.*.com"},
      {"www.google.com", 1},
      {"www.google.com", 0, false},
      {"www.google.com", 2},
      {"*.com"},
      {"www.goo*"},
      {"WWW.Example.ORG"},
      {"%77ww.encoded.test"},
      {"a*b*c"},
      {"www.google.com"},
  };
  const std::list<SafeSearchUrl> sites = MakeSites(defs);
  const SiteIndex index(sites);
  ASSERT_EQ(index.All().size(), defs.size());
  const std::string hosts[] = {"www.google.com",
                               "images.bing.com",
                               "bing.com",
                               "plumbing.com",
                               "search.yahoo.co.jp",
                               "search.yahoo.com",
                               "www.example.org",
                               "www.encoded.test",
                               "abc",
                               "",
                               "com",
                               "www.goo",
                               "x.google.de"};
  for (const std::string& url_host : hosts) {
    for (const std::string& cookie_host : {url_host, std::string("search.yahoo.co.jp")}) {
      SCOPED_TRACE(url_host + " / " + cookie_host);
      std::vector<const SafeSearchUrl*> expected;
      size_t i = 0;
      for (const SafeSearchUrl& site : sites) {
        const Site& def = defs[i++];
        const std::string& host = def.http_type == 1 ? cookie_host : url_host;
        if (def.enable && def.http_type <= 1 &&
            SafeSearchUrl::MatchAny(site.rules()[0].config().hosts, host)) {
          expected.push_back(&site);
        }
      }
      const SafeSearchUrl* out[SiteIndex::kCandidateRoom];
      const size_t n = index.Candidates(url_host, cookie_host, out);
      ASSERT_LE(n, SiteIndex::kCandidateRoom);
      // Candidates may include entries whose pattern turns out not to match; those select
      // nothing. The ones that match must all be there, in order.
      std::vector<const SafeSearchUrl*> found;
      for (size_t k = 0; k < n; ++k) {
        if (k > 0) {
          EXPECT_LT(std::find(index.All().begin(), index.All().end(), out[k - 1]),
                    std::find(index.All().begin(), index.All().end(), out[k]));
        }
        if (SafeSearchUrl::MatchAny(out[k]->rules()[0].config().hosts,
                                    out[k]->GetHttpType() == 1 ? cookie_host : url_host)) {
          found.push_back(out[k]);
        }
      }
      EXPECT_EQ(found, expected);
    }
  }
}

// More candidates than the caller's room: the caller is told so and walks every entry.
TEST(SiteIndexTest, TooManyCandidatesAreReportedNotCut) {
  const std::list<SafeSearchUrl> sites =
      MakeSites(std::vector<Site>(SiteIndex::kCandidateRoom + 1, Site{"*"}));
  const SiteIndex index(sites);
  const SafeSearchUrl* out[SiteIndex::kCandidateRoom];
  EXPECT_EQ(index.Candidates("h", "h", out), SiteIndex::kCandidateRoom + 1);
}

}  // namespace
