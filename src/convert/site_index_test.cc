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
        // Header entries (HttpType 2) match the URL as query entries do; 3 has no subject.
        const std::string& host = def.http_type == 1 ? cookie_host : url_host;
        if (def.enable && def.http_type != 3 &&
            SafeSearchUrl::MatchAny(site.rules()[0].config().hosts, host)) {
          expected.push_back(&site);
        }
      }
      // Candidates may include entries whose pattern turns out not to match; those select
      // nothing. The ones that match must all be there, in file order.
      std::vector<const SafeSearchUrl*> found;
      uint32_t at[2][SiteIndex::kCandidateRoom];
      const std::string_view host_of[2] = {url_host, cookie_host};
      size_t n[2];
      for (int kind = 0; kind < 2; ++kind) {
        n[kind] = index.Candidates(kind, &host_of[kind], at[kind]);
        ASSERT_LE(n[kind], SiteIndex::kCandidateRoom);
        for (size_t k = 1; k < n[kind]; ++k) EXPECT_LT(at[kind][k - 1], at[kind][k]);
      }
      for (size_t k0 = 0, k1 = 0; k0 < n[0] || k1 < n[1];) {
        const bool url = k1 == n[1] || (k0 < n[0] && at[0][k0] < at[1][k1]);
        const SafeSearchUrl* site = index.All()[url ? at[0][k0++] : at[1][k1++]];
        EXPECT_EQ(site->GetHttpType() == 1, !url);
        if (SafeSearchUrl::MatchAny(site->rules()[0].config().hosts,
                                    url ? url_host : cookie_host)) {
          found.push_back(site);
        }
      }
      EXPECT_EQ(found, expected);
    }
  }
}

// A subject that didn't crack asks every entry of its kind, disabled ones too (each reports
// it); more candidates than the caller's room are reported, not cut.
TEST(SiteIndexTest, AnUncrackedSubjectAsksEveryEntryAndTooManyAreReported) {
  const std::list<SafeSearchUrl> sites =
      MakeSites({{"a.test"}, {"b.test", 1}, {"c.test", 0, false}, {"d.test", 3}, {"e.test", 2}});
  const SiteIndex index(sites);
  uint32_t at[SiteIndex::kCandidateRoom];
  ASSERT_EQ(index.Candidates(0, nullptr, at), 3u);
  EXPECT_EQ(std::vector<uint32_t>(at, at + 3), (std::vector<uint32_t>{0, 2, 4}));
  EXPECT_EQ(index.First(0), 0u);
  EXPECT_EQ(index.First(1), 1u);
  ASSERT_EQ(index.Candidates(1, nullptr, at), 1u);
  EXPECT_EQ(at[0], 1u);

  const std::list<SafeSearchUrl> many =
      MakeSites(std::vector<Site>(SiteIndex::kCandidateRoom + 1, Site{"*"}));
  const SiteIndex big(many);
  const std::string_view host = "h";
  EXPECT_EQ(big.Candidates(0, &host, at), SiteIndex::kCandidateRoom + 1);
  EXPECT_EQ(big.First(1), many.size());
}

}  // namespace
