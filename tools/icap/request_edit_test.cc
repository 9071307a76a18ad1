/*
 * Checks the request-head functions on literal heads, and the rule-file functions on real files in
 * a temporary directory. The head tests run tables of cases through a loop or call a function
 * directly. The file tests share a fixture that creates the directory before each test and removes
 * it afterwards. The watch test depends on the order of its writes and polls, because each Poll is
 * judged against the state left by the one before.
 */
#include "icap/request_edit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "icap/rule_file_watch.h"

namespace vxsafe::icap {
namespace {

TEST(PackHead, LinesWithCrLfAndClosingLine) {
  const char* lines[] = {"GET http://a.test/ HTTP/1.1", "Host: a.test", "Accept: */*"};
  EXPECT_EQ(PackHead(lines, 3),
            "GET http://a.test/ HTTP/1.1\r\nHost: a.test\r\nAccept: */*\r\n\r\n");
  // A head far larger than Squid's default limit is packed whole.
  std::string big = "X-Big: " + std::string(200000, 'b');
  const char* large[] = {"GET / HTTP/1.1", big.c_str()};
  // 14 bytes of request line, 200007 of big, 2 for each of the two line ends and 2 for the closing
  // one: 200027.
  EXPECT_EQ(PackHead(large, 2).size(), 14 + 2 + big.size() + 2 + 2);
}

TEST(SplitHead, StopsAtTheEmptyLine) {
  auto lines = SplitHead("GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\n\r\nbody\r\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "GET / HTTP/1.1");
  EXPECT_EQ(lines[2], "X: 1");
  // Bare LF line ends split the same way, and the empty line is not counted.
  EXPECT_EQ(SplitHead("GET / HTTP/1.1\nHost: a\n\n").size(), 2u);
  // The head ends at its first empty line even when nothing precedes it, so the request behind it
  // is not read.
  EXPECT_TRUE(SplitHead("\r\nGET / HTTP/1.1\r\n\r\n").empty());
  EXPECT_TRUE(SplitHead("").empty());
}

TEST(WithOriginalAuthority, PathOnlyTargetGetsTheSchemeAndAuthoritySquidSent) {
  struct Case {
    const char* rewritten;
    const char* original;
    const char* expected;
  } cases[] = {
      {"GET /search?safe=active&q=x HTTP/1.1", "GET http://www.google.com/search?q=x HTTP/1.1",
       "GET http://www.google.com/search?safe=active&q=x HTTP/1.1"},
      // The scheme is kept: a bumped HTTPS request stays https.
      {"GET /search?safe=active&q=x HTTP/1.1", "GET https://www.google.com/search?q=x HTTP/1.1",
       "GET https://www.google.com/search?safe=active&q=x HTTP/1.1"},
      // The authority exactly as sent: port, letter case and user information.
      {"GET /a?b=1 HTTP/1.1", "GET http://u@Www.Bing.com:8080/a HTTP/1.1",
       "GET http://u@Www.Bing.com:8080/a?b=1 HTTP/1.1"},
      {"GET /?kp=1 HTTP/1.1", "GET http://[::1]:81?q=1 HTTP/1.1",
       "GET http://[::1]:81/?kp=1 HTTP/1.1"},
      // Already absolute: left as the engine wrote it.
      {"GET http://www.google.com/search?safe=active HTTP/1.1",
       "GET http://www.google.com/search HTTP/1.1",
       "GET http://www.google.com/search?safe=active HTTP/1.1"},
      // No absolute original to take it from (a client that sends origin form).
      {"GET /search?safe=active HTTP/1.1", "GET /search HTTP/1.1",
       "GET /search?safe=active HTTP/1.1"},
      {"GET /x HTTP/1.1", "GET www.google.com/x HTTP/1.1", "GET /x HTTP/1.1"},
      {"GET", "GET http://a.test/ HTTP/1.1", "GET"},
  };
  // The rewritten line is printed on failure to tell which case broke.
  for (const Case& c : cases) {
    EXPECT_EQ(WithOriginalAuthority(c.rewritten, c.original), c.expected) << c.rewritten;
  }
}

TEST(RequestHost, FromTheTargetElseTheHostHeader) {
  // The user information holds a colon, so cutting at the first colon before removing it would
  // give "user". The differing Host header shows that the target wins.
  EXPECT_EQ(RequestHost({"GET http://user:pw@www.google.com:8080/x HTTP/1.1", "Host: other"}),
            "www.google.com");
  EXPECT_EQ(RequestHost({"GET https://[::1]:443/ HTTP/1.1"}), "[::1]");
  // The field name matches in any letter case, and blanks and the port are cut from the value.
  EXPECT_EQ(RequestHost({"GET /x HTTP/1.1", "Accept: */*", "host:  www.bing.com:80 "}),
            "www.bing.com");
  EXPECT_EQ(RequestHost({"GET /x HTTP/1.1"}), "");
}

// Expected texts list query or target changes first, then headers and cookies in the order of the
// new head, then removed headers.
TEST(DescribeChanges, NamesWhatChangedWithoutCookieValues) {
  struct Case {
    std::vector<std::string_view> before, after;
    const char* expected;
  } cases[] = {
      {{"GET http://www.google.com/search?q=cats HTTP/1.1", "Host: www.google.com"},
       {"GET http://www.google.com/search?safe=active&q=cats HTTP/1.1", "Host: www.google.com"},
       "query safe=active"},
      // A value changed; the default port dropped from the authority is no change of its own.
      {{"GET http://www.bing.com:80/search?q=a&adlt=off HTTP/1.1"},
       {"GET http://www.bing.com/search?q=a&adlt=strict HTTP/1.1"},
       "query adlt=strict"},
      {{"GET http://www.youtube.com/ HTTP/1.1", "Cookie: a=b; PREF=f1=5; c=secret"},
       {"GET http://www.youtube.com/ HTTP/1.1", "Cookie: a=b; PREF=f1=5&f2=8000000; c=secret"},
       "cookie PREF"},
      {{"GET http://www.youtube.com/ HTTP/1.1"},
       {"GET http://www.youtube.com/ HTTP/1.1", "YouTube-Restrict: Strict",
        "Cookie: PREF=f2=8000000"},
       "header YouTube-Restrict, cookie PREF"},
      {{"GET http://a.test/x HTTP/1.1", "X-Old: 1"},
       {"GET http://a.test/y HTTP/1.1"},
       "target, header removed X-Old"},
      {{"GET http://a.test/x HTTP/1.1", "Host: a.test"},
       {"GET http://a.test/x HTTP/1.1", "Host: a.test"},
       ""},
  };
  for (const Case& c : cases) {
    // The message reads after[0], so a new case needs at least one line in after.
    EXPECT_EQ(DescribeChanges(c.before, c.after), c.expected) << c.after[0];
  }
}

// Gives each test its own directory and the path of a rule file in it; the file does not exist
// until Write is called.
class RuleFileWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/vxicap_watch_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/SsRule.ini";
  }
  void TearDown() override {
    // path_ may be a file, a directory or absent, so both removals are tried and their failures
    // ignored. It must go before dir_, since rmdir takes only an empty directory.
    std::remove(path_.c_str());
    rmdir(path_.c_str());
    rmdir(dir_.c_str());
  }
  void Write(const std::string& text) {
    // A new file each time, so that its identity changes even within one clock tick.
    std::remove(path_.c_str());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the next look at it.
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::string dir_, path_;
};

TEST_F(RuleFileWatchTest, ProblemsOfAFileThatGivesNoSites) {
  // Nothing has been written yet, so the stat fails with ENOENT.
  EXPECT_NE(RuleFileProblem(path_).find("cannot be opened: No such file"), std::string::npos);
  Write("");
  EXPECT_EQ(RuleFileProblem(path_), "is empty");
  Write("garbage\n");
  EXPECT_EQ(RuleFileProblem(path_), "has no [Configurations] section");
  // The length is given because the literal contains a zero byte, at which the string would
  // otherwise end.
  Write(std::string("\xFE\xFF\0[", 4));
  EXPECT_EQ(RuleFileProblem(path_), "is UTF-16BE text, which the engine does not read");
  // The section must be found behind a comment line, with blanks around it and in capitals.
  Write("; rules\r\n  [CONFIGURATIONS]  \r\nCount=0\r\n");
  EXPECT_EQ(RuleFileProblem(path_), "");
  // 38 bytes: 2 of byte order mark, then 16 characters of section name and 2 of line end at 2
  // bytes each.
  Write(std::string("\xFF\xFE[\0C\0o\0n\0f\0i\0g\0u\0r\0a\0t\0i\0o\0n\0s\0]\0\r\0\n\0", 38));
  EXPECT_EQ(RuleFileProblem(path_), "");
  // The file has to go first, as mkdir fails on an existing name.
  std::remove(path_.c_str());
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  EXPECT_EQ(RuleFileProblem(path_), "is a directory");
}

TEST_F(RuleFileWatchTest, ReportsEachChangeOfStateOnce) {
  Write("[Configurations]\nCount=0\n");
  RuleFileWatch watch(path_);
  EXPECT_EQ(watch.Poll(), "");  // usable from the start: nothing to say
  std::remove(path_.c_str());
  std::string gone = watch.Poll();
  EXPECT_NE(gone.find("cannot be opened"), std::string::npos) << gone;
  EXPECT_NE(gone.find("requests pass unchanged"), std::string::npos) << gone;
  // The file is still gone, so the state is the same and nothing is repeated.
  EXPECT_EQ(watch.Poll(), "");
  // One problem replaces another: that is reported too, with the new cause.
  Write("garbage\n");
  EXPECT_NE(watch.Poll().find("has no [Configurations] section"), std::string::npos);
  EXPECT_EQ(watch.Poll(), "");
  Write("[Configurations]\nCount=0\n");
  EXPECT_EQ(watch.Poll(), "rule file " + path_ + " is usable again");
  EXPECT_EQ(watch.Poll(), "");
}

}  // namespace
}  // namespace vxsafe::icap
