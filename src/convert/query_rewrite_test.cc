#include "convert/query_rewrite.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace {

TEST(SetQueryParameterTest, ForcesSafeActiveInTheQuery) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"http://host/search?q=cats", "http://host/search?safe=active&q=cats"},
      {"http://host/search?q=cats&safe=off", "http://host/search?q=cats&safe=active"},
      {"http://host/search?safe=off&q=cats", "http://host/search?safe=active&q=cats"},
      {"http://host/search", "http://host/search?safe=active"},
      {"http://host/search#top", "http://host/search?safe=active#top"},
      {"http://host/search?", "http://host/search?safe=active"},
      {"http://host/search?#top", "http://host/search?safe=active&#top"},
      {"http://host/search?q=cats&safe=", "http://host/search?q=cats&safe=active"},
      {"http://host/search?q=cats&safe=off#top", "http://host/search?q=cats&safe=active#top"},
      {"http://host/search?q=cats&xsafe=1", "http://host/search?safe=active&q=cats&xsafe=1"},
      {"http://host/search?safe=off&safe=offxx", "http://host/search?safe=active&safe=active"},
      {"http://host/search?q=cats&safe=active", "http://host/search?q=cats&safe=active"},
      {"http://host:80/search?q=cats", "http://host/search?safe=active&q=cats"},
      {"http://host/search?SAFE=off", "http://host/search?safe=active&SAFE=off"},
      // The fragment is the page's own: neither its '?' nor its "safe=" is the query.
      {"http://host/search#a?safe=off", "http://host/search?safe=active#a?safe=off"},
      {"http://host/search?q=1#safe=off", "http://host/search?safe=active&q=1#safe=off"},
      {"http://host/search?safe=off#x&safe=off", "http://host/search?safe=active#x&safe=off"},
      // After the first '?' only '&' separates: a later '?' is part of a name or a value.
      {"http://host/search?safe=off?x=1", "http://host/search?safe=active"},
      {"http://host/search?a=1?safe=off", "http://host/search?safe=active&a=1?safe=off"},
      {"http://host/search?q=cats?safe=off", "http://host/search?safe=active&q=cats?safe=off"},
      // Names compare once percent-decoded, exactly; a bare name is the parameter too.
      {"http://host/search?s%61fe=off&q=1", "http://host/search?s%61fe=active&q=1"},
      {"http://host/search?q=1&safe", "http://host/search?q=1&safe=active"},
      {"http://host/search?safe&safe=off&%73%61%66%65=",
       "http://host/search?safe=active&safe=active&%73%61%66%65=active"},
      {"http://host/search?Safe=off&saf%65x=1",
       "http://host/search?safe=active&Safe=off&saf%65x=1"},
      // Empty parameters stay as they are.
      {"http://host/search?&&q=1&", "http://host/search?safe=active&&&q=1&"},
      {"http://host/search?&safe=off&&", "http://host/search?&safe=active&&"},
      {"http://u:pw@host:8080/search?q=1", "http://u:pw@host:8080/search?safe=active&q=1"},
      {"http://host?q=1", "http://host?safe=active&q=1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    std::string url = r.in;
    bool changed = false;
    EXPECT_TRUE(SetQueryParameter(url, "safe", "active", &changed));
    EXPECT_EQ(url, r.out);
    EXPECT_TRUE(changed);
  }
}

TEST(SetQueryParameterTest, RefusesEmptyInputAndUnparsableUrls) {
  struct Row {
    const char* url;
    const char* name;
  } rows[] = {
      {"", "safe"},
      {"http://host/search", ""},
      {"host/search?q=1", "safe"},  // no scheme
      {"http://a@b@host/search", "safe"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.url) + " / " + r.name);
    std::string url = r.url;
    bool changed = true;
    EXPECT_FALSE(SetQueryParameter(url, r.name, "active", &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(url, r.url);  // a refused URL is left as it was
  }
}

TEST(SetQueryParameterTest, LongQueriesAreRewrittenWhole) {
  std::string tail(10000, 'x');
  std::string url = "http://host/search?q=" + tail + "&safe=off";
  EXPECT_TRUE(SetQueryParameter(url, "safe", "active", nullptr));
  EXPECT_EQ(url, "http://host/search?q=" + tail + "&safe=active");
}

// text with every "%XX" of two hex digits decoded.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
        std::isxdigit(text[i + 2])) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The item edit as a query parser would judge it: every item whose name (before its '=')
// decodes to name (a plain one) gets the value after the name as written.
std::string ForcedByParts(const std::string& query, const std::string& name,
                          const std::string& value) {
  std::string out;
  size_t begin = 0;
  for (;;) {
    size_t end = query.find('&', begin);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(begin, end - begin);
    const std::string item_name = item.substr(0, item.find('='));
    out += PercentDecoded(item_name) == name ? item_name + "=" + value : item;
    if (end == query.size()) return out;
    out += '&';
    begin = end + 1;
  }
}

TEST(SetQueryParameterTest, QueriesFullOfTheNameGetTheValueInEveryItem) {
  // Many items of the name are written into memory sized beforehand, short pieces as whole
  // words: names and values around those word sizes, items that only start like the name.
  for (const std::string name : {"s", "safe", "abcdefg", "abcdefgh", "a_much_longer_name"}) {
    for (const std::string value : {"", "x", "active", "0123456789abcdef", "0123456789abcdefg",
                                    "a value of more than thirty-two bytes in all"}) {
      std::string query;
      // The name with its first byte escaped, with every byte escaped (the longest form it
      // can take), and with a '%' that is no escape.
      std::string escaped_all;
      for (const char c : name) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
        escaped_all += escape;
      }
      const std::string escaped_name = escaped_all.substr(0, 3) + name.substr(1);
      for (int i = 0; i < 40; ++i) {
        query += name + "=old&" + name + "&&" + name + "x=1&" + name + "=&x" + name + "=2&";
        if (i % 3 == 0) query += escaped_name + "=esc&%zz" + name + "=3&" + escaped_all + "&";
      }
      query += name + "=last";
      std::string url = "http://host/search?" + query + "#f";
      SCOPED_TRACE(name + " / " + value);
      ASSERT_TRUE(SetQueryParameter(url, name, value, nullptr));
      EXPECT_EQ(url, "http://host/search?" + ForcedByParts(query, name, value) + "#f");
    }
  }
}

}  // namespace
