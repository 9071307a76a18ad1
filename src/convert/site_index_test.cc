#include "convert/site_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "convert/safe_search_url_converter.h"
#include "rules/rule_loader.h"
#include "url/url_wildcard_match.h"

#if !defined(_WIN32)
#include <random>

#include "platform/trace_controller.h"
#include "trace/trace.h"
#endif

using vxsafe::convert::SiteIndex;
using vxsafe::rules::SplitPathPatterns;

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
    EXPECT_TRUE(host.Compile(defs[i].host.c_str()));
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

#if !defined(_WIN32)
void IgnoreTrace(void*, const vxsafe::platform::Guid&, uint16_t, uint32_t,
                 const vxsafe::platform::TraceArg*, size_t) {}

// Walks with the index give what the walk over every entry gives (which the converter takes
// while the trace points that tell why an entry selected nothing are on): random rule sets of
// every kind of entry and host pattern, ApplyType 0 and 1, against requests of many hosts.
TEST(SiteIndexTest, WalksGiveWhatTheWalkOverEveryEntryGives) {
  // Cookie entries edit only the two services' cookies, told by the host.
  const char* host_patterns[] = {
      "www.youtube.com", "*.youtube.com",  "youtube.com", "www.*",          "*", "",
      "*tube*",          "search.yahoo.*", "*.co.jp",     "WWW.YOUTUBE.COM"};
  const char* path_patterns[] = {"*", "/results*", "/s|/search*", "/x*"};
  const char* urls[] = {"http://www.youtube.com/results?q=1",
                        "http://youtube.com/s",
                        "http://search.yahoo.co.jp/search?p=1",
                        "http://www.b.org/search",
                        "http://a@b@c/",
                        "",
                        "http://www.youtube.com./results"};
  const char* hosts[] = {"www.youtube.com", "youtube.com", "search.yahoo.co.jp", "", "www.b.org"};
  const char* cookies[] = {"", "PREF=f1=1", "sB=x", "a=1"};
  std::mt19937 random(12345);
  auto pick = [&](auto& options) {
    return options[random() % (sizeof(options) / sizeof(options[0]))];
  };
  vxsafe::trace::TraceProviderInit();
  for (int round = 0; round < 500; ++round) {
    SafeSearchRuleSet set;
    const int count = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      const std::string id = "s" + std::to_string(i);
      const int32_t http_type = static_cast<int32_t>(random() % 4);
      const bool enable = random() % 5 != 0;
      const int32_t apply_type = static_cast<int32_t>(random() % 2);
      set.configs.push_back({id, enable, "active", http_type, apply_type});
      SafeSearchRuleConfig rule;
      rule.id = id;
      UrlWildCardMatch host;
      EXPECT_TRUE(host.Compile(pick(host_patterns)));
      rule.hosts.push_back(host);
      for (const std::string& p : SplitPathPatterns(pick(path_patterns))) {
        UrlWildCardMatch path;
        EXPECT_TRUE(path.Compile(p.c_str()));
        rule.paths.push_back(path);
      }
      rule.params.push_back(http_type == 1   ? SafeSearchParam{"f2", "8000000"}
                            : http_type == 2 ? SafeSearchParam{"X-Safe", "strict"}
                                             : SafeSearchParam{"safe", "on"});
      set.rules.push_back(std::move(rule));
    }
    CSafeSearchUrlConverter converter;
    ASSERT_EQ(converter.LoadRulesFrom(set), 0);
    for (int request = 0; request < 10; ++request) {
      const std::string host = pick(hosts);
      const std::string url = pick(urls);
      const std::string cookie = pick(cookies);
      UrlConvertRecord indexed{"-", "-", "-", ConvertNone, {}};
      const int32_t indexed_code = converter.Convert(host, url, cookie, indexed);
      ASSERT_EQ(
          vxsafe::platform::EnableTraceProvider(vxsafe::trace::kControlGuid, 5,
                                                vxsafe::trace::kFlagEngine, &IgnoreTrace, nullptr),
          0u);
      UrlConvertRecord walked{"-", "-", "-", ConvertNone, {}};
      const int32_t walked_code = converter.Convert(host, url, cookie, walked);
      EXPECT_EQ(vxsafe::platform::DisableTraceProvider(vxsafe::trace::kControlGuid), 0u);
      ASSERT_EQ(indexed_code, walked_code) << "round " << round << ": " << host << " " << url;
      ASSERT_EQ(indexed, walked) << "round " << round << ": " << host << " " << url;
    }
  }
  vxsafe::trace::TraceProviderCleanup();
}
#endif

}  // namespace
