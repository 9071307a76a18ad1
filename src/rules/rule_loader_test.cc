#include "rules/rule_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host_library.h"

using vxsafe::rules::IsHeaderName;
using vxsafe::rules::IsHeaderValue;
using vxsafe::rules::kMaxRuleConfigurations;
using vxsafe::rules::RuleDefect;
using vxsafe::rules::SplitPathPatterns;

namespace {

using SrvFrwk::Provider::UrlWildCardMatch;

std::list<UrlWildCardMatch> Matchers(const std::vector<std::string>& patterns) {
  std::list<UrlWildCardMatch> out;
  for (const std::string& p : patterns) {
    UrlWildCardMatch m;
    EXPECT_TRUE(m.Compile(p.c_str()));
    out.push_back(m);
  }
  return out;
}

// Writes content as the rule file of a fresh directory and loads it.
struct LoadedFile {
  explicit LoadedFile(const std::string& content) {
    dir.Write("SsRule.ini", content);
    code = LoadSafeSearchRules(path(), set);
  }
  std::string path() const { return (dir.path() / "SsRule.ini").string(); }
  vxsafe::test::TempDir dir;
  SafeSearchRuleSet set;
  int32_t code = -1;
};

TEST(SplitPathPatternsTest, CutsAtBarsAndDropsEmptyRuns) {
  struct Row {
    const char* paths;
    std::vector<std::string> patterns;
  };
  const Row rows[] = {
      {"/a", {"/a"}},
      {"", {""}},
      {"/a|/b", {"/a", "/b"}},
      {"|/a||/b|", {"/a", "/b"}},
      {"|", {}},
      {"|||", {}},
      {"/search*|/images*|/videos", {"/search*", "/images*", "/videos"}},
      {" /a | /b ", {" /a ", " /b "}},  // taken as they are
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SplitPathPatterns(row.paths), row.patterns) << "Paths=" << row.paths;
  }
}

TEST(RuleLoaderTest, WorkedExampleLoadsWhole) {
  LoadedFile f(
      "[Configurations]\nCount=1\n\n"
      "[Configuration0]\nid=site1\nenable=1\ntype=active\nHttpType=0\nApplyType=0\n\n"
      "[Rule_site1]\nHost=*\nPaths=/search*|/images*\nName=safe\nValue=on\n");
  ASSERT_EQ(f.code, 0);
  ASSERT_EQ(f.set.configs.size(), 1u);
  EXPECT_EQ(f.set.configs[0], (SafeSearchConfig{"site1", true, "active", 0, 0}));
  ASSERT_EQ(f.set.rules.size(), 1u);
  const SafeSearchRuleConfig& rule = f.set.rules[0];
  EXPECT_EQ(rule.id, "site1");
  EXPECT_EQ(rule.hosts, Matchers({"*"}));
  EXPECT_EQ(rule.paths, Matchers({"/search*", "/images*"}));
  EXPECT_EQ(rule.params, (std::vector<SafeSearchParam>{{"safe", "on"}}));
}

// One configuration section body per row; every key has its default.
TEST(RuleLoaderTest, ConfigurationKeysAndDefaults) {
  struct Row {
    const char* body;
    SafeSearchConfig config;
  };
  const Row rows[] = {
      {"", {"", true, "active", 0, 0}},
      {"id=g\nenable=1\ntype=passive\nHttpType=1\nApplyType=1\n", {"g", true, "passive", 1, 1}},
      {"id=g\nenable=0\n", {"g", false, "active", 0, 0}},
      {"id=g\nenable=2\n", {"g", false, "active", 0, 0}},
      {"id=g\nenable=\n", {"g", true, "active", 0, 0}},  // empty number: its default
      {"id=g\ntype=\n", {"g", true, "", 0, 0}},          // empty text: no default
      {"id=g\nHttpType=7\nApplyType=-1\n", {"g", true, "active", 7, -1}},
      {"id=g\nHttpType=abc\nApplyType=0x10\n", {"g", true, "active", 0, 16}},
      {"ID=Mixed Case\nENABLE=1\nTYPE=Active\n", {"Mixed Case", true, "Active", 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    LoadedFile f(std::string("[Configurations]\nCount=1\n[Configuration0]\n") + row.body);
    ASSERT_EQ(f.code, 0);
    ASSERT_EQ(f.set.configs.size(), 1u);
    EXPECT_EQ(f.set.configs[0], row.config);
    ASSERT_EQ(f.set.rules.size(), 1u);
    EXPECT_EQ(f.set.rules[0].id, row.config.id);
  }
}

// One rule section per row, read for the configuration's id.
TEST(RuleLoaderTest, RuleKeysAndPathSplitting) {
  struct Row {
    const char* what;
    const char* id;
    const char* rule_file_part;
    std::vector<std::string> hosts;
    std::vector<std::string> paths;
    SafeSearchParam param;
  };
  const Row rows[] = {
      {"no rule section", "s", "", {""}, {""}, {"", ""}},
      {"all keys",
       "s",
       "[Rule_s]\nHost=*.Example.com\nPaths=/a|/b\nName=SafeSearch\nValue=Strict\n",
       {"*.Example.com"},
       {"/a", "/b"},
       {"SafeSearch", "Strict"}},
      {"host is never split", "s", "[Rule_s]\nHost=a|b\n", {"a|b"}, {""}, {"", ""}},
      {"bars at the ends and doubled",
       "s",
       "[Rule_s]\nPaths=|/a||/b|\n",
       {""},
       {"/a", "/b"},
       {"", ""}},
      {"bars only", "s", "[Rule_s]\nPaths=|\n", {""}, {}, {"", ""}},
      {"empty paths", "s", "[Rule_s]\nPaths=\n", {""}, {""}, {"", ""}},
      {"id with a blank",
       "A B",
       "[Rule_A B]\nName=n\n[Rule_A]\nName=wrong\n",
       {""},
       {""},
       {"n", ""}},
      {"empty id reads Rule_", "", "[Rule_]\nHost=h\n", {"h"}, {""}, {"", ""}},
      {"section name without case", "Site", "[rule_SITE]\nValue=v\n", {""}, {""}, {"", "v"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoadedFile f(std::string("[Configurations]\nCount=1\n[Configuration0]\nid=") + row.id + "\n" +
                 row.rule_file_part);
    ASSERT_EQ(f.code, 0);
    ASSERT_EQ(f.set.rules.size(), 1u);
    const SafeSearchRuleConfig& rule = f.set.rules[0];
    EXPECT_EQ(rule.id, row.id);
    EXPECT_EQ(rule.hosts, Matchers(row.hosts));
    EXPECT_EQ(rule.paths, Matchers(row.paths));
    EXPECT_EQ(rule.params, std::vector<SafeSearchParam>{row.param});
  }
}

// A rule that would match every request and fail it, or write a broken header, is passed
// over: it keeps what was read and says why.
TEST(RuleLoaderTest, DefectiveRulesArePassedOver) {
  struct Row {
    const char* what;
    const char* config;  // keys of Configuration0 after its id
    const char* rule;    // the rule section's lines
    RuleDefect defect;
  };
  const Row rows[] = {
      {"complete", "", "Host=h\nName=n\n", RuleDefect::kNone},
      {"Host=* written out", "", "Host=*\nName=n\n", RuleDefect::kNone},
      {"empty Host written out", "", "Host=\nName=n\n", RuleDefect::kNone},
      {"no section", "", nullptr, RuleDefect::kNoSection},
      {"a section with none of the keys", "", "Hots=h\n", RuleDefect::kNoSection},
      {"misspelt Host key", "", "Hots=h\nName=n\nValue=v\n", RuleDefect::kNoHost},
      {"no Name", "", "Host=h\nValue=v\n", RuleDefect::kEmptyName},
      {"empty Name", "HttpType=1\n", "Host=h\nName=\n", RuleDefect::kEmptyName},
      {"header rule", "HttpType=2\n", "Host=h\nName=YouTube-Restrict\nValue=Strict\n",
       RuleDefect::kNone},
      {"header name with a blank", "HttpType=2\n", "Host=h\nName=YouTube Restrict\n",
       RuleDefect::kBadHeaderName},
      {"header name with a colon", "HttpType=2\n", "Host=h\nName=X:\n", RuleDefect::kBadHeaderName},
      {"header name not ASCII", "HttpType=2\n", "Host=h\nName=X-\xC3\xA9\n",
       RuleDefect::kBadHeaderName},
      {"the same name is no query defect", "", "Host=h\nName=a b\n", RuleDefect::kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string file =
        std::string("[Configurations]\nCount=1\n[Configuration0]\nid=s\n") + row.config;
    if (row.rule != nullptr) file += std::string("[Rule_s]\n") + row.rule;
    LoadedFile f(file);
    ASSERT_EQ(f.code, 0);
    ASSERT_EQ(f.set.rules.size(), 1u);
    EXPECT_EQ(f.set.rules[0].defect, row.defect);
    EXPECT_EQ(f.set.configs[0].id, "s");  // the configuration stays
  }
}

// The INI reader ends lines at CR and LF and cuts them at NUL, so a bad value can't come from
// a file; the check stands for values from elsewhere.
TEST(RuleLoaderTest, HeaderNamesAreTokensAndValuesSingleLines) {
  for (const char* name : {"YouTube-Restrict", "x", "A1!#$%&'*+-.^_`|~"}) {
    EXPECT_TRUE(IsHeaderName(name)) << name;
  }
  for (const char* name : {"", "a b", "a:", "a\t", "(a)", "a\"", "\xC3\xA9", "a/b"}) {
    EXPECT_FALSE(IsHeaderName(name)) << name;
  }
  EXPECT_TRUE(IsHeaderValue(""));
  EXPECT_TRUE(IsHeaderValue("Strict, a\tb \x80"));
  for (std::string_view value :
       {std::string_view("a\rb"), std::string_view("a\n"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(IsHeaderValue(value));
  }
}

std::string Sections(uint32_t first, uint32_t last) {
  std::string out;
  for (uint32_t i = first; i <= last; ++i) {
    out += "[Configuration" + std::to_string(i) + "]\nid=c" + std::to_string(i) + "\n";
  }
  return out;
}

// The ids that a load found, in order; "" for a configuration whose section was missing.
std::vector<std::string> Ids(const SafeSearchRuleSet& set) {
  std::vector<std::string> ids;
  for (const SafeSearchConfig& c : set.configs) ids.push_back(c.id);
  return ids;
}

// Values around the read buffer's sizes come back whole, also in quotes (which Windows cuts
// two bytes short of the buffer).
TEST(RuleLoaderTest, LongValuesComeBackWholeQuotedOrNot) {
  for (const char* quote : {"", "\"", "'"}) {
    for (size_t length : {253u, 254u, 255u, 256u, 510u, 511u, 5000u}) {
      SCOPED_TRACE("length " + std::to_string(length) + " quote " + quote);
      const std::string value(length, 'v');
      const std::string quoted = quote + value + quote;
      LoadedFile f("[Configurations]\nCount=1\n[Configuration0]\nid=s\n[Rule_s]\nHost=" + quoted +
                   "\nName=" + quoted + "\nValue=" + quoted + "\n");
      ASSERT_EQ(f.code, 0);
      ASSERT_EQ(f.set.rules.size(), 1u);
      EXPECT_EQ(f.set.rules[0].params[0].Name, value);
      EXPECT_EQ(f.set.rules[0].params[0].Value, value);
      EXPECT_EQ(f.set.rules[0].hosts, Matchers({value}));
    }
  }
}

TEST(RuleLoaderTest, CountDecidesWhichSectionsAreRead) {
  struct Row {
    const char* what;
    std::string content;
    std::vector<std::string> ids;
  };
  const Row rows[] = {
      {"no Configurations section", Sections(0, 1), {}},
      {"no Count key", "[Configurations]\nNumber=2\n" + Sections(0, 1), {}},
      {"Count 0", "[Configurations]\nCount=0\n" + Sections(0, 1), {}},
      {"Count 3 with two sections",
       "[Configurations]\nCount=3\n" + Sections(0, 1),
       {"c0", "c1", ""}},
      {"sections in any order",
       "[Configurations]\nCount=2\n" + Sections(1, 1) + Sections(0, 0),
       {"c0", "c1"}},
      {"Count 11: no leading zeros",
       "[Configurations]\nCount=11\n" + Sections(0, 9) + "[Configuration010]\nid=zero\n" +
           "[Configuration10]\nid=ten\n",
       {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "ten"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoadedFile f(row.content);
    ASSERT_EQ(f.code, 0);
    EXPECT_EQ(Ids(f.set), row.ids);
    EXPECT_EQ(f.set.rules.size(), f.set.configs.size());
  }
}

TEST(RuleLoaderTest, MissingConfigurationGetsDefaultsAndTheRuleOfRule_) {
  LoadedFile f("[Configurations]\nCount=3\n" + Sections(0, 1) + "[Rule_c0]\nName=n0\n");
  ASSERT_EQ(f.set.configs.size(), 3u);
  EXPECT_EQ(f.set.configs[2], (SafeSearchConfig{"", true, "active", 0, 0}));
  const SafeSearchRuleConfig& rule = f.set.rules[2];
  EXPECT_EQ(rule.id, "");
  ASSERT_EQ(rule.hosts.size(), 1u);
  ASSERT_EQ(rule.paths.size(), 1u);
  EXPECT_TRUE(rule.hosts.front().Match("any.host"));
  EXPECT_TRUE(rule.paths.front().Match("/any/path"));
  EXPECT_EQ(rule.params, (std::vector<SafeSearchParam>{{"", ""}}));
  EXPECT_EQ(f.set.rules[0].params[0].Name, "n0");
}

TEST(RuleLoaderTest, NoRuleFileGivesAnEmptySet) {
  vxsafe::test::TempDir dir;
  SafeSearchRuleSet set;
  EXPECT_EQ(LoadSafeSearchRules((dir.path() / "SsRule.ini").string(), set), 0);
  EXPECT_TRUE(set.configs.empty());
  EXPECT_TRUE(set.rules.empty());
  // A directory in the file's place reads as no file.
  std::filesystem::create_directory(dir.path() / "SsRule.ini");
  EXPECT_EQ(LoadSafeSearchRules((dir.path() / "SsRule.ini").string(), set), 0);
  EXPECT_TRUE(set.configs.empty());
}

// A "Count" in the billions is read as kMaxRuleConfigurations: the sections up to the cap are
// read, the one at the cap never is, and the load takes no longer than 4096 configurations.
TEST(RuleLoaderTest, HugeCountIsCapped) {
  const std::string tail = "[Configuration4095]\nid=last\n[Configuration4096]\nid=beyond\n";
  for (const char* count : {"4000000000"}) {
    SCOPED_TRACE(count);
    LoadedFile f(std::string("[Configurations]\nCount=") + count + "\n" + Sections(0, 0) + tail);
    ASSERT_EQ(f.code, 0);
    ASSERT_EQ(f.set.configs.size(), kMaxRuleConfigurations);
    ASSERT_EQ(f.set.rules.size(), kMaxRuleConfigurations);
    EXPECT_EQ(f.set.configs.front().id, "c0");
    EXPECT_EQ(f.set.configs[1].id, "");
    EXPECT_EQ(f.set.configs.back().id, "last");
  }
}

TEST(RuleLoaderTest, EqualIdsEachGetTheirOwnEqualRule) {
  LoadedFile f(
      "[Configurations]\nCount=3\n"
      "[Configuration0]\nid=dup\n[Configuration1]\nid=other\n[Configuration2]\nid=dup\n"
      "HttpType=1\n[Rule_dup]\nHost=h\nPaths=/p|/q\nName=n\nValue=v\n");
  ASSERT_EQ(Ids(f.set), (std::vector<std::string>{"dup", "other", "dup"}));
  ASSERT_EQ(f.set.rules.size(), 3u);
  EXPECT_EQ(f.set.rules[0], f.set.rules[2]);
  EXPECT_EQ(f.set.rules[0].paths, Matchers({"/p", "/q"}));
  EXPECT_EQ(f.set.rules[1].id, "other");
  EXPECT_EQ(f.set.configs[2].HttpType, 1);  // the configurations stay apart
}

// Scans on different threads load the same file at the same time and share nothing.
TEST(RuleLoaderTest, ConcurrentLoadsOfOneFileAgree) {
  LoadedFile f("[Configurations]\nCount=3\n" + Sections(0, 2) +
               "[Rule_c1]\nHost=*.h\nPaths=/a|/b\nName=n\nValue=v\n");
  ASSERT_EQ(f.code, 0);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        SafeSearchRuleSet set;
        if (LoadSafeSearchRules(f.path(), set) != 0 || set.configs != f.set.configs ||
            set.rules != f.set.rules) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
