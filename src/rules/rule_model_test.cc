#include "rules/rule_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

using SrvFrwk::Provider::UrlWildCardMatch;

UrlWildCardMatch Compiled(const char* pattern) {
  UrlWildCardMatch m;
  EXPECT_TRUE(m.Compile(pattern));
  return m;
}

TEST(RuleModelTest, NewRecordsHoldTheirInitialValues) {
  const SafeSearchConfig config;
  EXPECT_EQ(config.id, "");
  EXPECT_FALSE(config.enable);
  EXPECT_EQ(config.type, "");
  EXPECT_EQ(config.HttpType, 0);
  EXPECT_EQ(config.ApplyType, 0);
  const SafeSearchRuleConfig rule;
  EXPECT_TRUE(rule.id.empty() && rule.hosts.empty() && rule.paths.empty() && rule.params.empty());
  const SafeSearchRuleSet set;
  EXPECT_TRUE(set.configs.empty() && set.rules.empty());
}

// Copies are deep: once the source is gone (and its heap memory reused), the copy still holds
// every matcher piece and every pair. The sanitizer build turns any sharing into a failure.
TEST(RuleModelTest, CopiesOutliveTheirSource) {
  auto source = std::make_unique<SafeSearchRuleConfig>();
  source->id = std::string(40, 'i');  // past any short-string buffer
  source->hosts.push_back(Compiled("*.Example-Search.COM*"));
  source->paths.push_back(Compiled("/search*results*%41*"));
  source->paths.push_back(Compiled("/images"));
  source->params.push_back({std::string(50, 'n'), std::string(60, 'v')});

  SafeSearchRuleConfig copy = *source;
  SafeSearchRuleSet set;
  set.rules.push_back(*source);
  SafeSearchRuleConfig assigned;
  assigned = *source;
  source.reset();
  std::vector<std::string> churn(64, std::string(64, '#'));  // reuse the freed memory

  for (const SafeSearchRuleConfig* rule : {&copy, &set.rules[0], &assigned}) {
    EXPECT_EQ(rule->id, std::string(40, 'i'));
    ASSERT_EQ(rule->hosts.size(), 1u);
    EXPECT_EQ(rule->hosts.front(), Compiled("*.Example-Search.COM*"));
    EXPECT_TRUE(rule->hosts.front().Match("www.example-search.com"));
    ASSERT_EQ(rule->paths.size(), 2u);
    EXPECT_TRUE(rule->paths.front().Match("/search/results/a/x"));
    EXPECT_EQ(rule->paths.back(), Compiled("/images"));
    ASSERT_EQ(rule->params.size(), 1u);
    EXPECT_EQ(rule->params[0].Name, std::string(50, 'n'));
    EXPECT_EQ(rule->params[0].Value, std::string(60, 'v'));
  }
}

}  // namespace
