/*
 * Builds small rule sets in memory, hands them to a converter and compares the returned code and
 * result fields with values written out by hand. Most of the data passes one way: a SiteDef
 * becomes a configuration and a rule record, LoadRulesFrom turns those into site entries, and
 * Convert walks the entries for one request. Entries have to be loaded before Convert is called,
 * since a converter without them answers SSURL_S_NOT_CONVERTED. The remaining tests go below the
 * walk and call the site, rule and crack functions directly. No rule file is read, so the tests
 * share no state beyond constants.
 */
#include "convert/safe_search_url_converter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/rule_loader.h"

using vxsafe::convert::HeaderEdit;
using vxsafe::rules::RuleDefect;
using vxsafe::rules::SplitPathPatterns;

namespace {

using SrvFrwk::Provider::MatchSubject;
using SrvFrwk::Provider::SafeSearchUrl;
using SrvFrwk::Provider::SafeSearchUrlRule;
using SrvFrwk::Provider::UrlWildCardMatch;

// One configuration and its rule, as a rule file would give them.
struct SiteDef {
  // Goes into both the configuration and the rule record; Init joins the two by this text, so two
  // definitions with the same id each end up with both rules.
  std::string id;
  bool enable = true;
  int32_t http_type = 0;
  // With 0 the walk ends at this entry once it converts. A row that needs a later entry to be
  // asked as well sets 1.
  int32_t apply_type = 0;
  // The wildcard defaults let a row name just what it is about: an entry with neither host nor
  // paths given matches any parsable subject.
  std::string host = "*";
  std::string paths = "*";
  // An empty name is how a row makes a URL rule fail: the parameter can't be set and Apply gives
  // SSURL_E_SET_PARAMETER.
  std::string name = "safe";
  std::string value = "on";
  // The tests need no particular text here, but it must not be empty: one empty type makes
  // LoadRulesFrom refuse the whole set.
  std::string type = "active";
};

// Returns a value, so it can't use ASSERT_TRUE, which needs a void function. A pattern that
// doesn't compile marks the test as failed, yet is still added to the rule and the test runs on.
SafeSearchRuleConfig MakeRule(const SiteDef& s) {
  SafeSearchRuleConfig rule;
  rule.id = s.id;
  UrlWildCardMatch host;
  EXPECT_TRUE(host.Compile(s.host.c_str()));
  rule.hosts.push_back(host);
  // Each piece of the path text is compiled as a pattern of its own, and a match of one of them is
  // enough for the rule.
  for (const std::string& p : SplitPathPatterns(s.paths)) {
    UrlWildCardMatch path;
    EXPECT_TRUE(path.Compile(p.c_str()));
    rule.paths.push_back(path);
  }
  rule.params.push_back({s.name, s.value});
  return rule;
}

// Configurations and rules are added in step, so configs[i] and rules[i] come from sites[i]. Tests
// that change set.rules[2] or pass set.configs[0] rely on this.
SafeSearchRuleSet MakeSet(const std::vector<SiteDef>& sites) {
  SafeSearchRuleSet set;
  for (const SiteDef& s : sites) {
    // The values are given by position. http_type and apply_type are both int32_t, so swapping
    // them would still compile and quietly change what the rows test.
    set.configs.push_back({s.id, s.enable, s.type, s.http_type, s.apply_type});
    set.rules.push_back(MakeRule(s));
  }
  return set;
}

// What a result record holds before Convert: every field must stay when it returns non-zero.
const UrlConvertRecord kUntouched{"-", "-", "-", ConvertNone, {}};

// Gives the expected record with host "-", as Convert isn't to write that field. Pass "-" for url
// or cookie too when the row expects that part to stay as it was.
UrlConvertRecord Result(const char* url, const char* cookie, int32_t kind,
                        std::vector<HeaderEdit> headers = {}) {
  return UrlConvertRecord{"-", url, cookie, kind, std::move(headers)};
}

const std::vector<HeaderEdit> kRestrict = {{"YouTube-Restrict", "Strict"}};

const UrlConvertRecord kVideoInput{
    "www.youtube.com", "http://www.youtube.com/results?q=1", "a=1", ConvertNone, {}};

// Order and independence of the entries are what the rows pin down. With c1 (f2=1) and c2 (f6=2)
// on the cookie "a=1", each starts from "a=1", so the later edit replaces the earlier one and the
// result is "a=1; PREF=f6=2", without f2.
TEST(ConverterTest, WalksTheEntriesInFileOrder) {
  struct Row {
    const char* what;
    std::vector<SiteDef> sites;
    UrlConvertRecord input;
    int32_t code;
    UrlConvertRecord result;
  };
  // The result for a URL entry that keeps the default name and value: the new parameter goes in
  // front of the query that was there.
  const char* const kConvertedUrl = "http://www.youtube.com/results?safe=on&q=1";
  const Row rows[] = {
      {"no entries", {}, kVideoInput, SSURL_S_NOT_CONVERTED, kUntouched},
      {"no rule matches",
       {{.id = "u", .host = "www.bing.com"}},
       kVideoInput,
       SSURL_S_NOT_CONVERTED,
       kUntouched},
      {"a disabled entry is passed over",
       {{.id = "off", .enable = false, .name = "a"}, {.id = "on", .name = "b"}},
       kVideoInput,
       0,
       Result("http://www.youtube.com/results?b=on&q=1", "-", ConvertUrl)},
      {"the first of two converting entries ends the walk",
       {{.id = "u1", .name = "a"}, {.id = "u2", .name = "b"}},
       kVideoInput,
       0,
       Result("http://www.youtube.com/results?a=on&q=1", "-", ConvertUrl)},
      {"a cookie entry for a request without a cookie",
       {{.id = "c", .http_type = 1, .name = "f2", .value = "1"}},
       {"www.youtube.com", "http://www.youtube.com/", "", ConvertNone, {}},
       0,
       Result("-", "; PREF=f2=1", ConvertCookie)},
      {"URL and cookie entries that both go on",
       {{.id = "u", .apply_type = 1}, {.id = "c", .http_type = 1, .apply_type = 1, .name = "f2"}},
       kVideoInput,
       0,
       Result(kConvertedUrl, "a=1; PREF=f2=on", ConvertUrlAndCookie)},
      {"a cookie entry that goes on, then a URL entry that stops",
       {{.id = "c", .http_type = 1, .apply_type = 1, .name = "f2"}, {.id = "u"}},
       kVideoInput,
       0,
       Result(kConvertedUrl, "a=1; PREF=f2=on", ConvertUrlAndCookie)},
      {"each of two cookie entries edits the cookie as the request sent it",
       {{.id = "c1", .http_type = 1, .apply_type = 1, .name = "f2", .value = "1"},
        {.id = "c2", .http_type = 1, .name = "f6", .value = "2"}},
       kVideoInput,
       0,
       Result("-", "a=1; PREF=f6=2", ConvertCookie)},
      {"a cookie entry whose path pattern reads the cookie, after one it doesn't match",
       {{.id = "c1", .http_type = 1, .apply_type = 1, .paths = "/b=*", .name = "f6"},
        {.id = "c2", .http_type = 1, .paths = "/a=*", .name = "f2", .value = "1"}},
       kVideoInput,
       0,
       Result("-", "a=1; PREF=f2=1", ConvertCookie)},
      {"a host with a '/' keeps its tail in the edited text",
       {{.id = "c", .http_type = 1, .name = "f2"}},
       {"www.youtube.com/x", "http://www.youtube.com/", "a=1", ConvertNone, {}},
       0,
       Result("-", "a=1; PREF=f2=on", ConvertCookie)},
      {"only the URL converted on a walk that went on",
       {{.id = "u", .apply_type = 1}, {.id = "c", .http_type = 1, .host = "x.example"}},
       kVideoInput,
       0,
       Result(kConvertedUrl, "-", ConvertUrl)},
      {"ApplyType 2 stops like 0",
       {{.id = "u1", .apply_type = 2, .name = "a"}, {.id = "u2", .name = "b"}},
       kVideoInput,
       0,
       Result("http://www.youtube.com/results?a=on&q=1", "-", ConvertUrl)},
      {"HttpType 3 is passed over",
       {{.id = "x", .http_type = 3, .name = "a"}, {.id = "u", .name = "b"}},
       kVideoInput,
       0,
       Result("http://www.youtube.com/results?b=on&q=1", "-", ConvertUrl)},
      {"a header entry alone",
       {{.id = "h", .http_type = 2, .name = "YouTube-Restrict", .value = "Strict"}},
       kVideoInput,
       0,
       Result("-", "-", ConvertHeaders, kRestrict)},
      {"a header entry that stops the walk",
       {{.id = "h", .http_type = 2, .name = "YouTube-Restrict", .value = "Strict"}, {.id = "u"}},
       kVideoInput,
       0,
       Result("-", "-", ConvertHeaders, kRestrict)},
      {"header, URL and cookie edits in one result",
       {{.id = "h", .http_type = 2, .apply_type = 1, .name = "YouTube-Restrict", .value = "Strict"},
        {.id = "u", .apply_type = 1},
        {.id = "c", .http_type = 1, .name = "f2"}},
       kVideoInput,
       0,
       Result(kConvertedUrl, "a=1; PREF=f2=on", ConvertUrlAndCookie | ConvertHeaders, kRestrict)},
      {"a header entry matches the URL, not the cookie subject",
       {{.id = "h", .http_type = 2, .apply_type = 1, .paths = "/results", .name = "A"},
        {.id = "c", .http_type = 1, .name = "f2"}},
       kVideoInput,
       0,
       Result("-", "a=1; PREF=f2=on", ConvertCookie | ConvertHeaders, {{"A", "on"}})},
      {"two header entries each add their line",
       {{.id = "h1", .http_type = 2, .apply_type = 1, .name = "A", .value = "1"},
        {.id = "h2", .http_type = 2, .host = "www.bing.com", .name = "B"},
        {.id = "h3", .http_type = 2, .name = "A", .value = "2"}},
       kVideoInput,
       0,
       Result("-", "-", ConvertHeaders, {{"A", "1"}, {"A", "2"}})},
      {"a failing rule after a header entry ends the walk without a result",
       {{.id = "h", .http_type = 2, .apply_type = 1, .name = "A"}, {.id = "bad", .name = ""}},
       kVideoInput,
       SSURL_E_SET_PARAMETER,
       kUntouched},
      {"an unparsable URL, then a converting cookie entry",
       {{.id = "u"}, {.id = "c", .http_type = 1, .name = "f2"}},
       {"www.youtube.com", "no url", "a=1", ConvertNone, {}},
       0,
       Result("-", "a=1; PREF=f2=on", ConvertCookie)},
      {"an unparsable URL alone",
       {{.id = "u"}},
       {"www.youtube.com", "no url", "a=1", ConvertNone, {}},
       SSURL_E_INVALID_INPUT,
       kUntouched},
      {"a converted URL outlives a later unparsable cookie subject",
       {{.id = "u", .apply_type = 1}, {.id = "c", .http_type = 1}},
       {"x@y@z", "http://www.youtube.com/results?q=1", "a=1", ConvertNone, {}},
       0,
       Result(kConvertedUrl, "-", ConvertUrl)},
      {"a failing rule ends the walk without a result",
       {{.id = "u", .apply_type = 1}, {.id = "bad", .name = ""}},
       kVideoInput,
       SSURL_E_SET_PARAMETER,
       kUntouched},
      {"empty URL and cookie ask no entry",
       {{.id = "u"}},
       {"www.youtube.com", "", "", ConvertNone, {}},
       SSURL_S_NOT_CONVERTED,
       kUntouched},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    CSafeSearchUrlConverter converter;
    // A fatal check, since a walk over missing entries would say nothing about the row. When it
    // fails, the rows after it don't run either.
    ASSERT_EQ(converter.LoadRulesFrom(MakeSet(r.sites)), 0);
    // Starting from "-" rather than empty text shows whether Convert wrote a field at all, even if
    // it wrote an empty value.
    UrlConvertRecord result = kUntouched;
    EXPECT_EQ(converter.Convert(r.input, result), r.code);
    EXPECT_EQ(result.url, r.result.url);
    EXPECT_EQ(result.cookie, r.result.cookie);
    EXPECT_EQ(result.kind, r.result.kind);
    EXPECT_EQ(result.headers, r.result.headers);
    EXPECT_EQ(result.host, "-");
    // The scan's form leaves the converted cookie where the edit wrote it, behind cookie_at.
    UrlConvertRecord in_place = kUntouched;
    // Must start at 0: it isn't set when no cookie converted, and the check below then reads the
    // whole untouched "-".
    size_t cookie_at = 0;
    // Asks the same converter a second time, so a walk that left something behind in it would show
    // up here.
    EXPECT_EQ(converter.Convert(r.input.host, r.input.url, r.input.cookie, in_place, &cookie_at),
              r.code);
    EXPECT_EQ(std::string_view(in_place.cookie).substr(cookie_at), r.result.cookie);
    EXPECT_EQ(in_place.url, r.result.url);
  }
}

// Matching uses the normalized host and path while the edit works on the request's own spelling,
// so "/%73earch" matches "/search" and stays "/%73earch" in the result. The port is the exception:
// ":80" is gone after the edit. One trailing dot of the host is ignored, not two.
TEST(ConverterTest, MatchesTheRequestInTheFormTheServerReadsIt) {
  struct Row {
    const char* url;
    const char* converted;  // "" when the rule must not match
  } rows[] = {
      {"http://www.google.com/search?q=1", "http://www.google.com/search?safe=on&q=1"},
      {"http://WWW.Google.COM/SEARCH?q=1", "http://WWW.Google.COM/SEARCH?safe=on&q=1"},
      {"http://www.google.com./search", "http://www.google.com./search?safe=on"},
      {"http://www.%67oogle.com/%73earch", "http://www.%67oogle.com/%73earch?safe=on"},
      {"http://www.google.com/a/../search", "http://www.google.com/a/../search?safe=on"},
      {"http://www.google.com/./search#x", "http://www.google.com/./search?safe=on#x"},
      {"http://www.google.com:80/search", "http://www.google.com/search?safe=on"},
      {"http://www.google.com../search", ""},
      {"http://www.google.com/search/../images", ""},
      {"http://www.google.com/searchx", ""},
      {"http://www.google.com.evil.example/search", ""},
      {"http://www.google.com?q=1", ""},  // no path
  };
  CSafeSearchUrlConverter converter;
  // Neither pattern has a wildcard, so a longer host or path such as "/searchx" has to fail.
  ASSERT_EQ(
      converter.LoadRulesFrom(MakeSet({{.id = "g", .host = "www.google.com", .paths = "/search"}})),
      0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    UrlConvertRecord result;
    // The host field is the same for each row, even the one whose URL names another host: a URL
    // entry is matched against the host inside the URL.
    const int32_t code = converter.Convert({"www.google.com", r.url, "", ConvertNone, {}}, result);
    if (*r.converted == '\0') {
      EXPECT_EQ(code, SSURL_S_NOT_CONVERTED);
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(result.url, r.converted);
    }
  }
}

// Each parameter goes to the front, so the order reads backwards: "q=1" becomes "a=1&q=1", then
// "b=2&a=1&q=1".
TEST(ConverterTest, EveryMatchingRuleOfAnEntryIsAppliedInOrder) {
  SafeSearchRuleSet set = MakeSet({{.id = "g", .name = "a", .value = "1"}});
  // Adds a rule without a configuration; it joins the entry with id "g". Its path doesn't fit
  // "/search", so no "safe=on" may appear in the result.
  set.rules.push_back(MakeRule({.id = "g", .paths = "/other"}));
  set.rules.push_back(MakeRule({.id = "g", .name = "b", .value = "2"}));
  CSafeSearchUrlConverter converter;
  ASSERT_EQ(converter.LoadRulesFrom(set), 0);
  ASSERT_EQ(converter.sites().size(), 1u);
  // The entry holds the rule for "/other" as well; rules are picked per request, not when the
  // entry is built.
  EXPECT_EQ(converter.sites().front().rules().size(), 3u);
  UrlConvertRecord result;
  ASSERT_EQ(converter.Convert({"h", "http://h/search?q=1", "", ConvertNone, {}}, result), 0);
  EXPECT_EQ(result.url, "http://h/search?b=2&a=1&q=1");
}

// The faulty configuration stands first, last after two good ones, and last with an empty type.
// Good entries built before it must be dropped too.
TEST(ConverterTest, AnEmptyIdOrTypeAnywhereLeavesNoEntries) {
  const std::vector<SiteDef> sets[] = {
      {{.id = ""}, {.id = "b"}},
      {{.id = "a"}, {.id = "b"}, {.id = ""}},
      {{.id = "a"}, {.id = "b", .type = ""}},
  };
  for (const auto& sites : sets) {
    SCOPED_TRACE(sites.size());
    CSafeSearchUrlConverter converter;
    EXPECT_EQ(converter.LoadRulesFrom(MakeSet(sites)), SSURL_E_INVALID_INPUT);
    EXPECT_TRUE(converter.sites().empty());
    UrlConvertRecord result;
    // After a failed load the converter can still be asked; it behaves as one without entries and
    // gives no error.
    EXPECT_EQ(converter.Convert({"h", "http://h/search", "", ConvertNone, {}}, result),
              SSURL_S_NOT_CONVERTED);
  }
}

TEST(SafeSearchUrlTest, InitTakesTheRulesOfExactlyItsId) {
  // The ids differ in case alone, which is enough to keep them apart.
  SafeSearchRuleSet set = MakeSet({{.id = "Site"}, {.id = "site"}, {.id = "Site"}});
  SafeSearchUrl site;
  ASSERT_EQ(site.Init(set.configs[0], set.rules), 0);
  EXPECT_EQ(site.rules().size(), 2u);  // both "Site" records, not "site"
  EXPECT_EQ(site.GetType(), "active");

  // A record the loader passed over is left out: its site then converts nothing.
  set.rules[2].defect = RuleDefect::kNoHost;
  SafeSearchUrl without;
  ASSERT_EQ(without.Init(set.configs[0], set.rules), 0);
  EXPECT_EQ(without.rules().size(), 1u);

  SafeSearchUrl refused;
  SafeSearchConfig no_type = set.configs[0];
  no_type.type.clear();
  EXPECT_EQ(refused.Init(no_type, set.rules), SSURL_E_INVALID_INPUT);
  EXPECT_TRUE(refused.rules().empty());
  // The refused entry took nothing, not even the id, which was valid: the check comes before the
  // configuration is stored.
  EXPECT_TRUE(refused.config().id.empty());
}

// The entry is disabled so that the order of the checks shows: if that flag were looked at first,
// the unusable subjects would give SSURL_S_NOT_CONVERTED instead of an error.
TEST(SafeSearchUrlTest, MatchChecksTheSubjectBeforeTheEntry) {
  SafeSearchRuleSet set = MakeSet({{.id = "s", .enable = false}});
  SafeSearchUrl site;
  ASSERT_EQ(site.Init(set.configs[0], set.rules), 0);
  // Starts with one element, so that finding it empty proves Match clears the selection even when
  // it refuses the subject.
  std::vector<const SafeSearchUrlRule*> selection{nullptr};
  EXPECT_EQ(site.Match("", selection), SSURL_E_INVALID_INPUT);
  EXPECT_TRUE(selection.empty());
  EXPECT_EQ(site.Match("no url", selection), SSURL_E_INVALID_INPUT);
  EXPECT_EQ(site.Match("http://h/search", selection), SSURL_S_NOT_CONVERTED);  // disabled
}

TEST(SafeSearchUrlTest, MatchAnyNeedsPatternsAndText) {
  UrlWildCardMatch all;  // matches every text
  EXPECT_FALSE(SafeSearchUrl::MatchAny({}, "x"));
  EXPECT_FALSE(SafeSearchUrl::MatchAny({all}, ""));
  EXPECT_TRUE(SafeSearchUrl::MatchAny({all}, "x"));
  UrlWildCardMatch a, b;
  ASSERT_TRUE(a.Compile("a*"));
  ASSERT_TRUE(b.Compile("*b"));
  // "xb" fails "a*" and fits "*b", so a first miss must not end the search.
  EXPECT_TRUE(SafeSearchUrl::MatchAny({a, b}, "xb"));
  // "xa" contains an "a", but not at its start: a pattern has to cover the whole text.
  EXPECT_FALSE(SafeSearchUrl::MatchAny({a, b}, "xa"));
}

// A cookie subject is cracked by a shorter way that keeps the cookie out of Url::Parse. The plain
// crack serves as the reference: both must agree on each of the 51 subjects (10 hosts with 5
// cookies, and a long host), including those that can't be parsed.
TEST(SafeSearchUrlTest, ACookieSubjectCracksAsTheWholeSubjectWould) {
  const char* const hosts[] = {"www.youtube.com",
                               "u:pw@www.youtube.com",
                               "h:8080",
                               "[::1]:80",
                               "a?b",
                               "a#b",
                               "h:8?0",
                               "x@y@z",
                               "",
                               "h:"};
  // These exercise the end and the normalizing of the path: "a=1?b#c" ends at the '?', "%41" is
  // decoded and lowered to "a", and "../a" resolves to "/a".
  const char* const cookies[] = {"", "a=1", "a=1?b#c", "x/y; P=%41", "../a"};
  const std::string long_host(300, 'h');
  std::vector<std::string> subjects;
  for (const char* host : hosts) {
    for (const char* cookie : cookies)
      subjects.push_back("http://" + std::string(host) + "/" + cookie);
  }
  subjects.push_back("http://" + long_host + "/a=1");
  for (const std::string& subject : subjects) {
    SCOPED_TRACE(subject);
    MatchSubject cookie, whole;
    SafeSearchUrl::CrackSubject(subject, true, cookie);
    SafeSearchUrl::CrackSubject(subject, false, whole);
    EXPECT_TRUE(cookie.cookie);
    EXPECT_EQ(cookie.cracked, whole.cracked);
    EXPECT_EQ(cookie.host, whole.host);
    // A cookie's path is made when a pattern asks for it.
    EXPECT_EQ(cookie.path_pending, cookie.cracked && !cookie.raw_path.empty());
    // Has to follow the check of path_pending, because this call makes the path, and precede the
    // one of raw_path, which may run on past a '?' or '#' until the path is read.
    EXPECT_EQ(cookie.ResolvedPath(), whole.path);
    EXPECT_EQ(cookie.raw_path, whole.raw_path);
  }
}

TEST(ConverterTest, ApplyRulesRefusesAnEmptyReferenceAndEmptyInput) {
  CSafeSearchUrlConverter converter;
  std::string subject = "http://h/search";
  // A null reference is an error, whereas an empty selection is merely nothing to do.
  EXPECT_EQ(converter.ApplyRules({nullptr}, "active", 0, subject), SSURL_E_NULL_RULE);
  EXPECT_EQ(converter.ApplyRules({}, "active", 0, subject), SSURL_S_NOT_CONVERTED);

  SafeSearchUrlRule rule(MakeRule({.id = "r"}));
  EXPECT_EQ(rule.Apply("", 0, subject), SSURL_E_INVALID_INPUT);
  std::string empty;
  EXPECT_EQ(rule.Apply("active", 0, empty), SSURL_E_INVALID_INPUT);
  EXPECT_EQ(converter.ApplyRules({&rule}, "active", 0, subject), 0);
  // A single "safe=on" also shows that the refused calls above left the subject as it was.
  EXPECT_EQ(subject, "http://h/search?safe=on");
}

}  // namespace
