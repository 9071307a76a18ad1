#include "url/url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "alloc_faults.h"

namespace {

using SrvFrwk::Provider::CrackUrl;
using SrvFrwk::Provider::DefaultPortOf;
using SrvFrwk::Provider::RemoveDotSegments;
using SrvFrwk::Provider::RemoveDotSegmentsInPlace;
using SrvFrwk::Provider::Url;
using SrvFrwk::Provider::UrlPieces;
using SrvFrwk::Provider::UrlRecord;

constexpr bool kFails = false;
constexpr bool kCracks = true;

struct CrackRow {
  std::string text;
  bool ok;
  std::string scheme;
  int32_t kind;
  std::string host;
  uint16_t port;
  std::string user;
  std::string password;
  std::string path;
  std::string extra;
  std::string composed;
};

// A failed crack: a cleared record, which composes to nothing.
CrackRow Fails(std::string text) {
  return {std::move(text), kFails, "", -1, "", 0, "", "", "", "", ""};
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

std::string Describe(const UrlRecord& r) {
  return "scheme=" + r.scheme + " kind=" + std::to_string(r.kind) + " host=" + r.host +
         " port=" + std::to_string(r.port) + " user=" + r.user + " password=" + r.password +
         " path=" + r.path + " extra=" + r.extra;
}

TEST(UrlTest, CracksAndComposesEveryRow) {
  const std::string h256 = Repeat('h', 256), u128 = Repeat('u', 128), p128 = Repeat('p', 128);
  const std::string s32 = Repeat('s', 32), d128 = Repeat('0', 127) + "8";
  const std::string long_path = "/" + Repeat('p', 10 * 1024),
                    long_query = "?q=" + Repeat('q', 10 * 1024);
  const CrackRow rows[] = {
      // text, ok, scheme, kind, host, port, user, password, path, extra, composed
      {"http://host/search?q=a#top", kCracks, "http", 2, "host", 80, "", "", "/search", "?q=a#top",
       "http://host/search?q=a#top"},
      {"http://host", kCracks, "http", 2, "host", 80, "", "", "", "", "http://host"},
      // No '/' goes in front of a query without a path.
      {"http://host?q=a", kCracks, "http", 2, "host", 80, "", "", "", "?q=a", "http://host?q=a"},
      {"http://host/a#b?c", kCracks, "http", 2, "host", 80, "", "", "/a", "#b?c",
       "http://host/a#b?c"},
      {"http://host:80/x", kCracks, "http", 2, "host", 80, "", "", "/x", "", "http://host/x"},
      {"http://host:8080/x", kCracks, "http", 2, "host", 8080, "", "", "/x", "",
       "http://host:8080/x"},
      {"HTTP://host/", kCracks, "HTTP", 2, "host", 80, "", "", "/", "", "HTTP://host/"},
      {"HtTpS://h:443", kCracks, "HtTpS", 3, "h", 443, "", "", "", "", "HtTpS://h"},
      {"ftp://h/", kCracks, "ftp", 0, "h", 21, "", "", "/", "", "ftp://h/"},
      {"gopher://h:70/", kCracks, "gopher", 1, "h", 70, "", "", "/", "", "gopher://h/"},
      {"socks://h", kCracks, "socks", 7, "h", 1080, "", "", "", "", "socks://h"},
      // News, mail and file URLs have no port, even a written one.
      {"news://h:119/a", kCracks, "news", 5, "h", 0, "", "", "/a", "", "news://h/a"},
      {"mailto:a@b", kCracks, "mailto", 6, "b", 0, "a", "", "", "", "mailto:a@b"},
      Fails("mailto://a@b"),
      {"file://C:/a?b", kCracks, "file", 4, "", 0, "", "", "C:/a?b", "", "file://C:/a?b"},
      {"file:/x#y", kCracks, "file", 4, "", 0, "", "", "/x#y", "", "file:///x#y"},
      // User information.
      {"http://user:pw@host/p", kCracks, "http", 2, "host", 80, "user", "pw", "/p", "",
       "http://user:pw@host/p"},
      {"http://user@host/", kCracks, "http", 2, "host", 80, "user", "", "/", "",
       "http://user@host/"},
      {"http://u:@h/", kCracks, "http", 2, "h", 80, "u", "", "/", "", "http://u@h/"},
      {"http://u:p@h:81/x", kCracks, "http", 2, "h", 81, "u", "p", "/x", "", "http://u:p@h:81/x"},
      {"http://h@", kCracks, "http", 2, "", 80, "h", "", "", "", "http://h@"},
      Fails("http://:pw@host/"),
      Fails("http://u@v@host/"),
      Fails("http://u:p@h:81@z/"),
      // In the authority only '/', '?', ':' and '@' separate.
      {"http://host#frag/x", kCracks, "http", 2, "host#frag", 80, "", "", "/x", "",
       "http://host#frag/x"},
      // A port runs up to '/', '@', '?' or the end: a query right after it stays the query.
      {"http://h:8080?q=a", kCracks, "http", 2, "h", 8080, "", "", "", "?q=a", "http://h:8080?q=a"},
      // An empty port is the scheme's default.
      {"http://h:/x", kCracks, "http", 2, "h", 80, "", "", "/x", "", "http://h/x"},
      {"https://h:?q", kCracks, "https", 3, "h", 443, "", "", "", "?q", "https://h?q"},
      {"http://[::1]:8080/", kCracks, "http", 2, "[::1]", 8080, "", "", "/", "",
       "http://[::1]:8080/"},
      {"http://[::1]", kCracks, "http", 2, "[::1]", 80, "", "", "", "", "http://[::1]"},
      {"http://[a:b]@[c:d]/", kCracks, "http", 2, "[c:d]", 80, "[a:b]", "", "/", "",
       "http://[a:b]@[c:d]/"},
      // An '@' ends an open bracket: the ':' after it starts the port.
      {"http://[u@h:81/", kCracks, "http", 2, "h", 81, "[u", "", "/", "", "http://[u@h:81/"},
      // The port as atoi reads it; outside 1-65535 it is no port, and the text can't be read.
      {"http://h: \t+81x/", kCracks, "http", 2, "h", 81, "", "", "/", "", "http://h:81/"},
      {"http://h:65535/", kCracks, "http", 2, "h", 65535, "", "", "/", "", "http://h:65535/"},
      Fails("http://host:abc/"),
      Fails("http://host:65616/"),
      Fails("http://h:99999/"),
      Fails("http://h:0/"),
      Fails("http://h:-1/"),
      Fails("http://h:99999999999/"),
      Fails("http://h:-99999999999/"),
      Fails("http://a:b:c/"),
      // Schemes and authorities that aren't there.
      Fails("host/x"),
      Fails("host"),
      Fails(""),
      {"host:8080/x", kCracks, "host", -1, "8080", 0, "", "", "/x", "", "host://8080/x"},
      {"http:/x", kCracks, "http", 2, "", 80, "", "", "/x", "", "http:///x"},
      {"http://", kCracks, "http", 2, "", 80, "", "", "", "", "http://"},
      {"http:", kCracks, "http", 2, "", 80, "", "", "", "", "http://"},
      // Length limits; the path and the extra info have none.
      {"http://" + h256 + "/", kCracks, "http", 2, h256, 80, "", "", "/", "",
       "http://" + h256 + "/"},
      Fails("http://" + h256 + "h/"),
      {s32 + "://h", kCracks, s32, -1, "h", 0, "", "", "", "", s32 + "://h"},
      Fails(s32 + "s://h"),
      {"http://" + u128 + "@h", kCracks, "http", 2, "h", 80, u128, "", "", "",
       "http://" + u128 + "@h"},
      Fails("http://" + u128 + "u@h"),
      {"http://u:" + p128 + "@h", kCracks, "http", 2, "h", 80, "u", p128, "", "",
       "http://u:" + p128 + "@h"},
      Fails("http://u:" + p128 + "p@h"),
      {"http://h:" + d128 + "/", kCracks, "http", 2, "h", 8, "", "", "/", "", "http://h:8/"},
      Fails("http://h:0" + d128 + "/"),
      {"http://h" + long_path + long_query, kCracks, "http", 2, "h", 80, "", "", long_path,
       long_query, "http://h" + long_path + long_query},
  };
  for (const CrackRow& row : rows) {
    SCOPED_TRACE("row " + row.text.substr(0, 60));
    Url url;
    // A record from an earlier crack must leave no trace in the next one.
    ASSERT_TRUE(url.Parse("ftp://pu:pp@prev:81/p?q#f"));
    // From an exact-size copy without a NUL: under ASan a read past the end fails the run.
    std::unique_ptr<char[]> exact(new char[row.text.size()]);
    std::memcpy(exact.get(), row.text.data(), row.text.size());
    EXPECT_EQ(url.Parse(std::string_view(exact.get(), row.text.size())), row.ok);
    const UrlRecord& r = url.Record();
    EXPECT_EQ(Describe(r), Describe({row.scheme, row.kind, row.host, row.port, row.user,
                                     row.password, row.path, row.extra}));
    EXPECT_EQ(url.GetHostName(), row.host);
    EXPECT_EQ(url.GetUrlPath(), row.path);
    EXPECT_EQ(url.GetExtraInfo(), row.extra);
    std::string composed = "stale";
    EXPECT_TRUE(url.ToString(composed));
    EXPECT_EQ(composed, row.composed);

    // The crack into views agrees, and its views lie in the text.
    UrlPieces pieces;
    const std::string_view text(exact.get(), row.text.size());
    ASSERT_EQ(CrackUrl(text, &pieces), row.ok);
    if (!row.ok) continue;
    EXPECT_EQ(Describe({std::string(pieces.scheme), pieces.kind, std::string(pieces.host),
                        pieces.port, std::string(pieces.user), std::string(pieces.password),
                        std::string(pieces.path), std::string(pieces.extra)}),
              Describe(r));
    if (!pieces.extra.empty()) {
      EXPECT_EQ(pieces.extra.data() + pieces.extra.size(), text.data() + text.size());
    }
  }
}

TEST(UrlTest, NewUrlIsHttpOnItsDefaultPort) {
  Url url;
  EXPECT_EQ(Describe(url.Record()), Describe({"http", 2, "", 80, "", "", "", ""}));
  std::string out;
  EXPECT_TRUE(url.ToString(out));
  EXPECT_EQ(out, "http://");

  const uint16_t ports[] = {21, 70, 80, 443, 0, 0, 0, 1080};
  for (int32_t kind = 0; kind < 8; ++kind) EXPECT_EQ(DefaultPortOf(kind), ports[kind]) << kind;
  EXPECT_EQ(DefaultPortOf(-1), 0);
  EXPECT_EQ(DefaultPortOf(8), 0);
}

TEST(UrlTest, SetExtraInfoReplacesTheExtraInfoAsGiven) {
  Url url;
  ASSERT_TRUE(url.Parse("http://u:p@h:8080/s?q=1#top"));
  std::string out = "stale";
  EXPECT_TRUE(url.SetExtraInfo("?q=2&safe=active", &out));
  EXPECT_EQ(out, "http://u:p@h:8080/s?q=2&safe=active");
  EXPECT_EQ(url.GetExtraInfo(), "?q=2&safe=active");

  // No '?' is added, and without an output text nothing is composed.
  EXPECT_TRUE(url.SetExtraInfo("q=3", nullptr));
  EXPECT_TRUE(url.ToString(out));
  EXPECT_EQ(out, "http://u:p@h:8080/sq=3");

  // The new text may be a view of the output text; and no length cap applies.
  out = "?" + Repeat('x', 5000);
  EXPECT_TRUE(url.SetExtraInfo(out, &out));
  EXPECT_EQ(out, "http://u:p@h:8080/s?" + Repeat('x', 5000));
}

TEST(UrlTest, FailedAllocationsEndInFalseNeverInAnException) {
  Url url;
  ASSERT_TRUE(url.Parse("http://host/search?q=a"));
  const std::string text = "http://" + Repeat('h', 100) + "/" + Repeat('p', 100);
  {
    vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kAll);
    EXPECT_FALSE(url.Parse(text));
    EXPECT_TRUE(fault.refused());
  }
  EXPECT_EQ(Describe(url.Record()), Describe({"", -1, "", 0, "", "", "", ""}));

  ASSERT_TRUE(url.Parse(text + "?q=1"));
  std::string out = "stale";
  {
    vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kAll);
    EXPECT_FALSE(url.ToString(out));
    EXPECT_TRUE(fault.refused());
  }
  EXPECT_EQ(out, "");

  out = "stale";
  const std::string extra = "?" + Repeat('x', 100);
  {
    vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kAll);
    EXPECT_FALSE(url.SetExtraInfo(extra, &out));
  }
  EXPECT_EQ(out, "");
  EXPECT_EQ(url.GetExtraInfo(), "?q=1");  // refused: the record is unchanged
}

TEST(RemoveDotSegmentsTest, ResolvesDotSegmentsAsAServerDoes) {
  const struct {
    const char* in;
    const char* out;
  } rows[] = {
      {"/a/../search", "/search"},
      {"/a/b/c/./../../g", "/a/g"},
      {"mid/content=5/../6", "mid/6"},
      {"/a/./b", "/a/b"},
      {"/a/.", "/a/"},
      {"/a/b/..", "/a/"},
      {"/a/..", "/"},
      {"/.", "/"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/a//../b", "/a/b"},
      {"../x", "x"},
      {"./x", "x"},
      {".", ""},
      {"..", ""},
      // Unchanged: no segment is exactly "." or "..".
      {"", ""},
      {"/", "/"},
      {"/search", "/search"},
      {"/a/.../b/.c/..d/", "/a/.../b/.c/..d/"},
      {"/a/%2E%2E/b", "/a/%2E%2E/b"},
      // Segments longer than the 16 bytes that are looked at in one go, and ".." after "..".
      {"/abcdefghijklmnopqrstuvwxyz/../search", "/search"},
      {"/abcdefghijklmnopq/rs/../../abcdefghijklmnopqrstuvwxyz/.", "/abcdefghijklmnopqrstuvwxyz/"},
      {"/a/b/c/d/e/f/g/h/i/j/../../../../../../../../x/./y/..", "/a/b/x/"},
      {"mid/../../x/abcdefghijklmnopqrstuvwxyz/..", "/x/"},
      {"./../a/./../..", "/"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RemoveDotSegments(row.in), row.out) << "row " << row.in;
    std::string in_place = row.in;
    in_place.resize(RemoveDotSegmentsInPlace(in_place.data(), in_place.size()));
    EXPECT_EQ(in_place, row.out) << "row " << row.in << ", in place";
  }
}

// The input-buffer loop of RFC 3986 section 5.2.4 as the text gives it, step by step.
std::string ResolvedByTheLoop(std::string in) {
  std::string out;
  const auto drop_last_segment = [&out] {
    const size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./") || in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() > 3 ? in.substr(3) : "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const size_t next = std::min(in.find('/', 1), in.size());
      out += in.substr(0, next);
      in.erase(0, next);
    }
  }
  return out;
}

TEST(RemoveDotSegmentsTest, LongPathsResolveAsTheLoopDoes) {
  // Paths of many short segments, long enough for their bulk to be read a block at a time:
  // dot segments across the blocks' edges, runs of "/.", of "/.." and of empty segments,
  // segments of the 16 bytes moved at once and longer ones.
  const char* const segments[] = {"/a",
                                  "/..",
                                  "/.",
                                  "/ab",
                                  "/",
                                  "/...",
                                  "/.a",
                                  "/abcdefghijklmnop",
                                  "/abcdefghijklmnopq",
                                  "/x./",
                                  ".",
                                  "..",
                                  "/../",
                                  "///",
                                  "/./././././././././.",
                                  "/../../../../../../.."};
  uint32_t seed = 7;
  for (int round = 0; round < 300; ++round) {
    std::string path;
    const int count = 20 + round * 3;
    for (int i = 0; i < count; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Mostly the shapes of hostile paths, now and then any segment.
      const uint32_t pick = (seed >> 24) % 18;
      path += segments[pick < 16 ? pick : (seed >> 8) % 3];
    }
    const std::string expected = ResolvedByTheLoop(path);
    ASSERT_EQ(RemoveDotSegments(path), expected) << path;
    std::string in_place = path;
    in_place.resize(RemoveDotSegmentsInPlace(in_place.data(), in_place.size()));
    ASSERT_EQ(in_place, expected) << path << ", in place";
  }
}

}  // namespace
