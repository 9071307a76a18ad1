#include "convert/cookie_rewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using vxsafe::convert::ApplyCookieEdits;
using vxsafe::convert::kYahooJapanSearchHost;

namespace {

struct CookieRow {
  const char* cookie;     // the request's Cookie value
  const char* converted;  // the cookie value after the edits
};

// Runs the edits on "http://" + host + "/" + cookie and gives back the cookie part.
std::string Edit(const std::string& host, const std::string& cookie, const std::string& name,
                 const std::string& value, bool* changed) {
  const std::string prefix = "http://" + host + "/";
  std::string subject = prefix + cookie;
  ApplyCookieEdits(subject, name, value, changed);
  EXPECT_EQ(subject.compare(0, prefix.size(), prefix), 0) << "the host part was edited";
  return subject.substr(prefix.size());
}

TEST(CookieEditsTest, VideoSitePrefItem) {
  const CookieRow rows[] = {
      {"", "; PREF=f2=1"},
      {"a=1", "a=1; PREF=f2=1"},
      {"PREF=f1=5; a=1", "PREF=f2=1&f1=5; a=1"},
      {"PREF=", "PREF=f2=1&"},
      {"PREF=f1=5&f2=0; a=1", "PREF=f1=5&f2=1; a=1"},
      {"PREF=f2=0&f1=5", "PREF=f2=1&f1=5"},
      {"af2=3; PREF=f1=5", "af2=3; PREF=f2=1&f1=5"},
      {"PREF=f1=5&f2=0", "PREF=f1=5&f2=1"},
      {"MYPREF=f2=0", "MYPREF=f2=0; PREF=f2=1"},
      // "f2=" inside another item is not the item; blanks may follow the ';'.
      {"PREF=af2=0&f1=f2=3", "PREF=f2=1&af2=0&f1=f2=3"},
      {"a=1;  PREF=f2=0;b=2", "a=1;  PREF=f2=1;b=2"},
  };
  for (const CookieRow& r : rows) {
    SCOPED_TRACE(r.cookie);
    bool changed = false;
    EXPECT_EQ(Edit("www.youtube.com", r.cookie, "f2", "1", &changed), r.converted);
    EXPECT_TRUE(changed);
  }
}

TEST(CookieEditsTest, JapanSearchSbItem) {
  const CookieRow rows[] = {
      {"", "; sB=ss=1"},
      {"a=1", "a=1; sB=ss=1"},
      {"sB=x=1&y=2", "sB=x=1&ss=1&y=2"},
      {"sB=ss=0&y=2; a=1", "sB=ss=1&y=2; a=1"},
      {"sB=y=2&ss=0; a=1", "sB=y=2&ss=1; a=1"},
      {"sB=x=1; c=p&q", "sB=x=1&ss=1; c=p&q"},
      {"sB=x=1", "sB=x=1&ss=1"},
      {"sB=", "sB=ss=1"},
      {"class=ss=0; sB=x=1", "class=ss=0; sB=x=1&ss=1"},
      // The cookie name is case-sensitive: "SB" is another cookie.
      {"SB=ss=0", "SB=ss=0; sB=ss=1"},
  };
  for (const CookieRow& r : rows) {
    SCOPED_TRACE(r.cookie);
    bool changed = false;
    EXPECT_EQ(Edit(kYahooJapanSearchHost, r.cookie, "ss", "1", &changed), r.converted);
    EXPECT_TRUE(changed);
  }
}

TEST(CookieEditsTest, TheServiceIsToldByTheHostPartOnlyWithoutRegardToCase) {
  struct Row {
    const char* host;
    const char* cookie;
    const char* converted;
  } rows[] = {
      {"www.YouTube.com", "a=1", "a=1; PREF=f2=1"},
      {"SEARCH.Yahoo.CO.JP", "a=1", "a=1; sB=f2=1"},
      {"m.youtube.com:443", "", "; PREF=f2=1"},
      // Marks inside the cookie don't make a service.
      {"example.com", "youtube=1; x=search.yahoo.co.jp", "youtube=1; x=search.yahoo.co.jp"},
      {"www.example.org", "PREF=f2=0", "PREF=f2=0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.host) + " / " + r.cookie);
    bool changed = false;
    EXPECT_EQ(Edit(r.host, r.cookie, "f2", "1", &changed), r.converted);
    EXPECT_EQ(changed, std::string(r.cookie) != r.converted);
  }
}

TEST(CookieEditsTest, EveryServiceCookieOfEveryLineIsEdited) {
  // Several Cookie lines come as one value, the lines separated by a line break.
  const CookieRow video[] = {
      {"PREF=f2=0; a=1; PREF=f1=5", "PREF=f2=1; a=1; PREF=f2=1&f1=5"},
      {"a=1\nPREF=f2=0&f2=3&f1=f2", "a=1\nPREF=f2=1&f2=1&f1=f2"},
      {"PREF=f1=5\nb=2; PREF=", "PREF=f2=1&f1=5\nb=2; PREF=f2=1&"},
      {"a=1\nb=2", "a=1\nb=2; PREF=f2=1"},
      {"x=PREF=f2=0\n PREF=f2=0", "x=PREF=f2=0\n PREF=f2=1"},
  };
  for (const CookieRow& r : video) {
    SCOPED_TRACE(r.cookie);
    EXPECT_EQ(Edit("www.youtube.com", r.cookie, "f2", "1", nullptr), r.converted);
  }
  const CookieRow japan[] = {
      {"sB=x=1\nsB=ss=0&y=2", "sB=x=1&ss=1\nsB=ss=1&y=2"},
      {"sB=\nsB=x=1&y=2", "sB=ss=1\nsB=x=1&ss=1&y=2"},
  };
  for (const CookieRow& r : japan) {
    SCOPED_TRACE(r.cookie);
    EXPECT_EQ(Edit(kYahooJapanSearchHost, r.cookie, "ss", "1", nullptr), r.converted);
  }
}

TEST(CookieEditsTest, LongCookiesComeOutWhole) {
  // Long enough that the edited copy grows many times: every line edited, edits that start
  // late, and one edit before a long tail.
  std::string lines, edited_lines;
  for (int i = 0; i < 20000; ++i) {
    lines += "PREF=f1=5\n";
    edited_lines += "PREF=f2=1&f1=5\n";
  }
  const std::string plain(100000, 'x');
  const std::pair<std::string, std::string> rows[] = {
      {lines, edited_lines},
      {plain + "; " + lines, plain + "; " + edited_lines},
      {"PREF=f1=5; a=" + plain, "PREF=f2=1&f1=5; a=" + plain},
      {"a=" + plain, "a=" + plain + "; PREF=f2=1"},
  };
  for (const auto& [cookie, converted] : rows) {
    EXPECT_EQ(Edit("www.youtube.com", cookie, "f2", "1", nullptr), converted);
  }
}

TEST(CookieEditsTest, ASubjectInPartsIsEditedAsTheWholeSubject) {
  const char* const hosts[] = {"www.youtube.com", "search.yahoo.co.jp.youtube.com",
                               "www.youtube.com/x", "www.bing.com", ""};
  const char* const cookies[] = {"", "a=1", "PREF=f1=5\nsB=x=1", "/PREF=f1=5; PREF="};
  for (const char* host : hosts) {
    for (const char* cookie : cookies) {
      SCOPED_TRACE(std::string(host) + " / " + cookie);
      const std::string head = "http://" + std::string(host) + "/";
      std::string whole = head + cookie;
      bool whole_changed = false;
      ApplyCookieEdits(whole, "f2", "1", &whole_changed);
      std::string out = "left over";
      bool changed = false;
      ApplyCookieEdits(head, cookie, "f2", "1", out, &changed);
      EXPECT_EQ(out, whole);
      EXPECT_EQ(changed, whole_changed);
    }
  }
}

TEST(CookieEditsTest, SeveralPairsAddUpInOrder) {
  std::string subject = "http://www.youtube.com/PREF=f1=5; a=1";
  bool changed = false;
  ApplyCookieEdits(subject, "f2", "1", &changed);
  ApplyCookieEdits(subject, "f3", "2", &changed);
  EXPECT_EQ(subject, "http://www.youtube.com/PREF=f3=2&f2=1&f1=5; a=1");
}

}  // namespace
