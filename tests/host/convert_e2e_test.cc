// URL conversion end to end, as a host sees it: a rule file beside a private copy of the
// library, raw requests through VxpeScan, and the rewritten request (or none) that comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "VxsafeFlt.h"
#include "host_library.h"

#if !defined(_WIN32)
#include <vector>

#include "platform/trace_controller.h"
#include "test_trace_recorder.h"
#endif

namespace {

namespace fs = std::filesystem;

// A rule file with one site.
std::string OneSite(const std::string& host, const std::string& paths, const std::string& name,
                    const std::string& value, int http_type = 0) {
  // The arguments go into the text as they are, without any escaping, so none of them may hold a
  // line break. The section name [Rule_s] has to repeat the id given in [Configuration0], since
  // that is what ties the two sections together.
  return "[Configurations]\r\nCount=1\r\n"
         "[Configuration0]\r\nid=s\r\nenable=1\r\ntype=active\r\nHttpType=" +
         std::to_string(http_type) +
         "\r\nApplyType=0\r\n"
         "[Rule_s]\r\nHost=" +
         host + "\r\nPaths=" + paths + "\r\nName=" + name + "\r\nValue=" + value + "\r\n";
}

// HttpType 0 edits a query parameter. "/search*" anchors only the start of the path, so "/search"
// itself is covered and "/maps" is not.
const std::string kGoogle = OneSite("www.google.com", "/search*", "safe", "active");
// HttpType 1 edits an item inside a cookie. The rule names only the item f2; the rows below show
// that it lands in the PREF cookie. The host pattern needs something before ".youtube.com", so it
// covers "m.youtube.com" but not the bare domain.
const std::string kVideo = OneSite("*.youtube.com", "*", "f2", "8000000", 1);
// Also a cookie rule, but on this host the item goes into the cookie sB, as the row with
// "sB=x=1&y=2" shows.
const std::string kJapan = OneSite("search.yahoo.co.jp", "*", "ss", "1", 1);
// A query switch and the cookie on the same site, the walk going on after the first.
const std::string kVideoBoth =
    "[Configurations]\r\nCount=2\r\n"
    "[Configuration0]\r\nid=q\r\nHttpType=0\r\nApplyType=1\r\n"
    "[Rule_q]\r\nHost=www.youtube.com\r\nPaths=/results\r\nName=sp\r\nValue=EgIQAQ\r\n"
    "[Configuration1]\r\nid=c\r\nHttpType=1\r\nApplyType=0\r\n"
    "[Rule_c]\r\nHost=www.youtube.com\r\nPaths=*\r\nName=f2\r\nValue=8000000\r\n";
// A header site that goes on, a query site, and a typo before both that must not stop them.
const std::string kHeaderAndQuery =
    "[Configurations]\r\nCount=3\r\n"
    "[Configuration0]\r\nid=typo\r\n"
    "[Rule_typo]\r\nHots=*\r\nPaths=*\r\nName=safe\r\nValue=active\r\n"
    "[Configuration1]\r\nid=h\r\nHttpType=2\r\nApplyType=1\r\n"
    "[Rule_h]\r\nHost=www.youtube.com\r\nPaths=*\r\nName=YouTube-Restrict\r\nValue=Moderate\r\n"
    "[Configuration2]\r\nid=q\r\n"
    "[Rule_q]\r\nHost=www.youtube.com\r\nPaths=/results\r\nName=sp\r\nValue=EgIQAQ\r\n";
// A good site, then a configuration without an id.
const std::string kEmptyId =
    "[Configurations]\r\nCount=2\r\n"
    "[Configuration0]\r\nid=s\r\n"
    "[Rule_s]\r\nHost=*\r\nPaths=*\r\nName=safe\r\nValue=active\r\n"
    "[Configuration1]\r\nenable=1\r\n";

// Builds a whole request, the closing empty line included. more_headers must be complete lines,
// each with its own CRLF, or they run into the Accept line. Accept comes last, so a header line
// that the library appends shows up right behind it in the expected texts.
std::string Get(const std::string& target, const std::string& host,
                const std::string& more_headers = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + more_headers +
         "Accept: */*\r\n\r\n";
}

// Each test calls Open once, which loads the library with its rule file, initialises it and
// creates one context, and then sends its requests through that same context. The rule file can be
// replaced between requests without opening again. TearDown undoes the steps in reverse order.
class ConvertE2eTest : public ::testing::Test {
 protected:
  void Open(const std::string& rules) {
    // Drops whatever was recorded before this test, so that the check at the end of TearDown
    // speaks only for the test that is about to run.
    vxsafe::test::TakeNotifications();
    lib_ = vxsafe::test::HostLibrary::Load(rules.c_str());
    ASSERT_NE(lib_, nullptr);
    // Initialisation has to succeed before a context is asked for, and the recording callbacks
    // have to be in place by then, because TearDown judges the test by what they collected.
    ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks()), 0);
    const VxpeContextParams params{5, 0};
    context_ = lib_->CreateContext(&params);
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override {
    // Either member is still null when an ASSERT in Open gave up early or Open was not called. The
    // context is released before Exit, because it belongs to the initialised library.
    if (lib_ != nullptr && context_ != nullptr) {
      lib_->FreeContext(context_);
      EXPECT_EQ(lib_->Exit(), 0);
    }
    // Holds for all tests of this fixture, the ones with faulty or missing rule files included:
    // rewriting a request, or leaving it alone, sends the host no notification.
    EXPECT_TRUE(vxsafe::test::TakeNotifications().empty());
  }
  // The request as the host is to send it: the rewritten one, or the original.
  std::string Send(const std::string& request) {
    bool changed = false;
    // Starts at a value other than success, so a scan that never sets the code fails the check
    // below instead of passing by accident.
    int32_t code = -1;
    std::string out = lib_->ScanText(context_, request, &changed, &code);
    EXPECT_EQ(code, 0);
    // The flag and the text have to agree: a changed request comes back with its full text, an
    // unchanged one with an empty string. That is why the last line picks the original when
    // nothing changed.
    EXPECT_EQ(changed, !out.empty());
    return changed ? out : request;
  }

  // Null until Open has loaded the library. The context below is created by this library and has
  // to be freed through it, which TearDown does while the pointer is still set.
  std::unique_ptr<vxsafe::test::HostLibrary> lib_;
  VxpeContextHandle context_ = nullptr;
};

TEST_F(ConvertE2eTest, RequestsLeaveWithTheirSafeSearchSwitchSet) {
  struct Row {
    const char* what;
    // A reference, so the rule texts above are not copied. The row that gives "" binds it to a
    // temporary string, which lives as long as the array because the row is brace-initialised.
    const std::string& rules;
    std::string request;
    std::string expected;  // empty: sent unchanged
  };
  // An added parameter goes directly behind the '?', and a '?' is made in front of a fragment when
  // there is no query: "/search#a?safe=off" becomes "/search?safe=active#a?safe=off", the text
  // behind the '#' staying as it was. A parameter that exists already keeps its position and gets
  // only a new value. With ":80" in the Host line the target turns into a full URL without the
  // port, while the Host line itself is left alone.
  const Row rows[] = {
      {"parameter added first", kGoogle, Get("/search?q=cats", "www.google.com"),
       Get("/search?safe=active&q=cats", "www.google.com")},
      {"parameter overwritten", kGoogle, Get("/search?q=cats&safe=off", "www.google.com"),
       Get("/search?q=cats&safe=active", "www.google.com")},
      {"every occurrence overwritten", kGoogle, Get("/search?safe=off&q=1&safe=", "www.google.com"),
       Get("/search?safe=active&q=1&safe=active", "www.google.com")},
      {"query made in front of a fragment", kGoogle, Get("/search#a?safe=off", "www.google.com"),
       Get("/search?safe=active#a?safe=off", "www.google.com")},
      {"empty query before a fragment", kGoogle, Get("/search?#top", "www.google.com"),
       Get("/search?safe=active&#top", "www.google.com")},
      {"a longer name is another parameter", kGoogle, Get("/search?xsafe=1", "www.google.com"),
       Get("/search?safe=active&xsafe=1", "www.google.com")},
      {"host in capitals with a trailing dot", kGoogle, Get("/search?q=1", "WWW.Google.COM."),
       Get("/search?safe=active&q=1", "WWW.Google.COM.")},
      {"escaped path with dot segments", kGoogle, Get("/x/../%73earch?q=1", "www.google.com"),
       Get("/x/../%73earch?safe=active&q=1", "www.google.com")},
      {"default port: the composed URL replaces the target", kGoogle,
       Get("/search?q=1", "www.google.com:80"),
       Get("http://www.google.com/search?safe=active&q=1", "www.google.com:80")},
      {"absolute-form target", kGoogle, Get("http://www.google.com/search?q=1", "www.google.com"),
       Get("http://www.google.com/search?safe=active&q=1", "www.google.com")},
      {"body and other headers stay", kGoogle,
       "GET /search?q=1 HTTP/1.1\r\nHost: www.google.com\r\nContent-Length: 3\r\n\r\nq=1",
       "GET /search?safe=active&q=1 HTTP/1.1\r\nHost: www.google.com\r\nContent-Length: "
       "3\r\n\r\nq=1"},
      {"path not matched", kGoogle, Get("/maps?q=1", "www.google.com"), ""},
      {"host not matched", kGoogle, Get("/search?q=1", "www.google.com.evil.example"), ""},
      {"not a GET", kGoogle, "POST /search?q=1 HTTP/1.1\r\nHost: www.google.com\r\n\r\n", ""},
      {"cookie item added to PREF", kVideo,
       Get("/watch?v=1", "www.youtube.com", "Cookie: a=1; PREF=f1=5\r\n"),
       Get("/watch?v=1", "www.youtube.com", "Cookie: a=1; PREF=f2=8000000&f1=5\r\n")},
      {"cookie item overwritten", kVideo,
       Get("/", "m.youtube.com", "Cookie: PREF=f1=5&f2=0; b=2\r\n"),
       Get("/", "m.youtube.com", "Cookie: PREF=f1=5&f2=8000000; b=2\r\n")},
      {"a request without a cookie gets one", kVideo, Get("/", "music.youtube.com"),
       "GET / HTTP/1.1\r\nHost: music.youtube.com\r\nAccept: */*\r\nCookie: "
       "PREF=f2=8000000\r\n\r\n"},
      {"sB item added after the first", kJapan,
       Get("/search?p=x", "search.yahoo.co.jp", "Cookie: B=1; sB=x=1&y=2\r\n"),
       Get("/search?p=x", "search.yahoo.co.jp", "Cookie: B=1; sB=x=1&ss=1&y=2\r\n")},
      {"URL and cookie on one request", kVideoBoth,
       Get("/results?search_query=x", "www.youtube.com", "Cookie: PREF=f1=5\r\n"),
       Get("/results?sp=EgIQAQ&search_query=x", "www.youtube.com",
           "Cookie: PREF=f2=8000000&f1=5\r\n")},
      {"header and query on one request", kHeaderAndQuery,
       Get("/results?search_query=x", "www.youtube.com", "youtube-restrict: Strict\r\n"),
       Get("/results?sp=EgIQAQ&search_query=x", "www.youtube.com",
           "YouTube-Restrict: Moderate\r\n")},
      {"a header without a query edit", kHeaderAndQuery, Get("/watch?v=1", "www.youtube.com"),
       "GET /watch?v=1 HTTP/1.1\r\nHost: www.youtube.com\r\nAccept: */*\r\n"
       "YouTube-Restrict: Moderate\r\n\r\n"},
      {"a request whose headers don't end gets no header", kHeaderAndQuery,
       "GET /watch?v=1 HTTP/1.1\r\nHost: www.youtube.com\r\n", ""},
      {"a typo in a rule passes its site over, not every request", kHeaderAndQuery,
       Get("/search?q=1", "github.com"), ""},
      {"a configuration without an id switches the file off", kEmptyId,
       Get("/search?q=1", "www.google.com"), ""},
      {"an empty rule file", "", Get("/search?q=1", "www.google.com"), ""},
  };
  // Opened once with an empty rule file; each row then writes its own rules. The table therefore
  // also depends on a new rule file taking effect at the next scan, which the test after this one
  // checks by itself.
  Open("");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    lib_->WriteRules(r.rules);
    // An empty expected text stands for the request itself, so the unchanged rows need not repeat
    // it.
    EXPECT_EQ(Send(r.request), r.expected.empty() ? r.request : r.expected);
  }
}

// Sends the same request after each change of the rule file. The answer must follow the file's
// present content, through rewrites of equal length, its removal and its return, without a new
// context or a second Init.
TEST_F(ConvertE2eTest, AnEditOfTheRuleFileCountsFromTheNextScan) {
  // Two contents of the same size, so that size alone can't tell them apart.
  const std::string active = OneSite("www.google.com", "/search*", "safe", "active");
  const std::string strict = OneSite("www.google.com", "/search*", "safe", "strict");
  // Guards the premise of the test: "active" and "strict" both have six letters, and if someone
  // changes one value to another length, the loop would no longer prove that more than the size is
  // looked at.
  ASSERT_EQ(active.size(), strict.size());
  const std::string request = Get("/search?q=1", "www.google.com");
  Open(active);
  // Pass 0 writes the content that Open has already supplied; from pass 1 on each write swaps one
  // value for the other. The writes follow each other with only a scan between them, so a change
  // that went unnoticed shows up as the value of the pass before.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const bool odd = i % 2 != 0;
    lib_->WriteRules(odd ? strict : active);
    EXPECT_EQ(Send(request),
              Get(odd ? "/search?safe=strict&q=1" : "/search?safe=active&q=1", "www.google.com"));
  }
  // Without the file the request goes out as it came, so the rules read earlier are not kept in
  // use. Writing the file again brings the rewrite back, so its absence is not remembered either.
  lib_->RemoveRules();
  EXPECT_EQ(Send(request), request);
  lib_->WriteRules(active);
  EXPECT_EQ(Send(request), Get("/search?safe=active&q=1", "www.google.com"));
}

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps CR LF pairs as they are on disk. In text mode Windows would turn them into
  // bare LF, and the requests read here are compared byte for byte.
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened is recorded as a failure with its path, and the function still
  // returns, with an empty string.
  EXPECT_TRUE(in.good()) << path.string();
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The rule file that is installed beside the library.
std::string ShippedRules() {
  // The path is derived from the library that was built, not from the source tree, so the tests
  // read the very rule file that lies beside that library.
  return ReadFile(fs::path(vxsafe::test::BuiltLibraryPath()).parent_path() / "SsRule.ini");
}

// The request as Get builds it, with the restricted-mode header line added as the last one.
std::string Restricted(const std::string& request) {
  return request.substr(0, request.size() - 2) + "YouTube-Restrict: Strict\r\n\r\n";
}

// Coverage of the shipped rule file: the URL forms of each site's search pages, and ordinary
// pages of the same hosts that must go out as they came.
TEST_F(ConvertE2eTest, TheShippedRuleFileCoversTheSearchPagesOfTheMajorSites) {
  // There is no rules member here, unlike in the table above: all rows run against the one shipped
  // file, so a row can also fail because a rule for some other site reaches too far.
  struct Row {
    std::string request;
    std::string expected;  // empty: sent unchanged
  };
  // A PREF cookie that has other items but no f2. The rewrite must put f2 in front of them and
  // keep the rest, the dot in the time zone included.
  const std::string kPref = "Cookie: PREF=f6=40000000&tz=Europe.Berlin\r\n";
  // The YouTube rows tell apart which edits a host gets. "www" and "m" get both the header and the
  // cookie, the googleapis and nocookie hosts only the header, the bare domain and "music" only
  // the cookie. A restricted-mode header that is already there is overwritten where it stands,
  // before Accept, while a missing Cookie line is added at the end of the head.
  const Row rows[] = {
      // Google: www, bare and country domains, web and image search, the image host.
      {Get("/search?q=spiders&hl=en", "www.google.com"),
       Get("/search?safe=active&q=spiders&hl=en", "www.google.com")},
      {Get("/search?q=spiders&safe=off", "www.google.co.uk"),
       Get("/search?q=spiders&safe=active", "www.google.co.uk")},
      {Get("/search?q=x", "google.com"), Get("/search?safe=active&q=x", "google.com")},
      {Get("/search?q=x&tbm=isch", "google.de"),
       Get("/search?safe=active&q=x&tbm=isch", "google.de")},
      {Get("/search?q=x", "www.google.com.br"),
       Get("/search?safe=active&q=x", "www.google.com.br")},
      {Get("/images?q=x", "www.google.com"), Get("/images?safe=active&q=x", "www.google.com")},
      {Get("/images?q=x", "images.google.com"),
       Get("/images?safe=active&q=x", "images.google.com")},
      {Get("/search?q=x&tbm=isch", "images.google.co.jp"),
       Get("/search?safe=active&q=x&tbm=isch", "images.google.co.jp")},
      // Bing: web, image (both forms) and video search, bare domain.
      {Get("/search?q=x", "www.bing.com"), Get("/search?adlt=strict&q=x", "www.bing.com")},
      {Get("/images/search?q=x&adlt=off", "www.bing.com"),
       Get("/images/search?q=x&adlt=strict", "www.bing.com")},
      {Get("/images?q=x", "www.bing.com"), Get("/images?adlt=strict&q=x", "www.bing.com")},
      {Get("/videos/search?q=x", "www.bing.com"),
       Get("/videos/search?adlt=strict&q=x", "www.bing.com")},
      {Get("/search?q=x", "bing.com"), Get("/search?adlt=strict&q=x", "bing.com")},
      // DuckDuckGo: results on "/", the html and lite pages, and the result scripts.
      {Get("/?q=x&ia=web", "duckduckgo.com"), Get("/?kp=1&q=x&ia=web", "duckduckgo.com")},
      {Get("/html/?q=x", "html.duckduckgo.com"), Get("/html/?kp=1&q=x", "html.duckduckgo.com")},
      {Get("/html/?q=x", "duckduckgo.com"), Get("/html/?kp=1&q=x", "duckduckgo.com")},
      {Get("/lite/?q=x", "lite.duckduckgo.com"), Get("/lite/?kp=1&q=x", "lite.duckduckgo.com")},
      {Get("/news.js?q=x&o=json", "duckduckgo.com"),
       Get("/news.js?kp=1&q=x&o=json", "duckduckgo.com")},
      {Get("/i.js?q=x&o=json", "duckduckgo.com"), Get("/i.js?kp=1&q=x&o=json", "duckduckgo.com")},
      {Get("/v.js?q=x&o=json", "duckduckgo.com"), Get("/v.js?kp=1&q=x&o=json", "duckduckgo.com")},
      // Yahoo: web, image and video search, a country host.
      {Get("/search?p=x", "search.yahoo.com"), Get("/search?vm=r&p=x", "search.yahoo.com")},
      {Get("/search/images?p=x", "images.search.yahoo.com"),
       Get("/search/images?vm=r&p=x", "images.search.yahoo.com")},
      {Get("/search/video?p=x", "video.search.yahoo.com"),
       Get("/search/video?vm=r&p=x", "video.search.yahoo.com")},
      {Get("/search?p=x", "uk.search.yahoo.com"), Get("/search?vm=r&p=x", "uk.search.yahoo.com")},
      // Yandex and Brave.
      {Get("/search/?text=x", "yandex.ru"), Get("/search/?family=yes&text=x", "yandex.ru")},
      {Get("/images/search?text=x", "yandex.com"),
       Get("/images/search?family=yes&text=x", "yandex.com")},
      {Get("/search/?text=x", "ya.ru"), Get("/search/?family=yes&text=x", "ya.ru")},
      {Get("/search?q=x", "search.brave.com"),
       Get("/search?safesearch=strict&q=x", "search.brave.com")},
      {Get("/images?q=x", "search.brave.com"),
       Get("/images?safesearch=strict&q=x", "search.brave.com")},
      // YouTube: the restricted-mode header on the hosts that honour it, and the PREF cookie.
      {Get("/watch?v=Xk3pQ9vLm2A", "www.youtube.com", kPref),
       Restricted(Get("/watch?v=Xk3pQ9vLm2A", "www.youtube.com",
                      "Cookie: PREF=f2=8000000&f6=40000000&tz=Europe.Berlin\r\n"))},
      {Get("/", "m.youtube.com", "Cookie: PREF=f2=0\r\n"),
       Restricted(Get("/", "m.youtube.com", "Cookie: PREF=f2=8000000\r\n"))},
      {Get("/results?search_query=x", "www.youtube.com", "YouTube-Restrict: Moderate\r\n"),
       "GET /results?search_query=x HTTP/1.1\r\nHost: www.youtube.com\r\n"
       "YouTube-Restrict: Strict\r\nAccept: */*\r\nCookie: PREF=f2=8000000\r\n\r\n"},
      {Get("/youtubei/v1/search", "youtubei.googleapis.com"),
       Restricted(Get("/youtubei/v1/search", "youtubei.googleapis.com"))},
      {Get("/youtube/v3/search?q=x", "youtube.googleapis.com"),
       Restricted(Get("/youtube/v3/search?q=x", "youtube.googleapis.com"))},
      {Get("/embed/Xk3pQ9vLm2A", "www.youtube-nocookie.com"),
       Restricted(Get("/embed/Xk3pQ9vLm2A", "www.youtube-nocookie.com"))},
      {Get("/", "youtube.com", "Cookie: YSC=1\r\n"),
       Get("/", "youtube.com", "Cookie: YSC=1; PREF=f2=8000000\r\n")},
      {Get("/", "music.youtube.com", "Cookie: YSC=1\r\n"),
       Get("/", "music.youtube.com", "Cookie: YSC=1; PREF=f2=8000000\r\n")},
      // Yahoo! JAPAN keeps its setting in the sB cookie.
      {Get("/search?p=x", "search.yahoo.co.jp", "Cookie: B=1; sB=n=10&nw=-1\r\n"),
       Get("/search?p=x", "search.yahoo.co.jp", "Cookie: B=1; sB=n=10&vm=r&nw=-1\r\n")},
      // Ordinary pages of the same hosts: favicons, about pages, assets.
      {Get("/favicon.ico", "www.google.com"), ""},
      {Get("/about/", "www.google.com"), ""},
      {Get("/maps/place/x", "www.google.com"), ""},
      {Get("/favicon.ico", "www.bing.com"), ""},
      {Get("/about", "www.bing.com"), ""},
      {Get("/favicon.ico", "duckduckgo.com"), ""},
      {Get("/about", "duckduckgo.com"), ""},
      {Get("/favicon.ico", "search.yahoo.com"), ""},
      {Get("/about", "yandex.ru"), ""},
      {Get("/favicon.ico", "search.brave.com"), ""},
      {Get("/help/about", "search.brave.com"), ""},
      // Hosts that are no search site, or only look like one.
      {Get("/articles/tomatoes.html", "www.example.org", "Cookie: PREF=f1=5\r\n"), ""},
      {Get("/search?q=pipes", "plumbing.com"), ""},
      {Get("/search?q=x", "mail.google.com"), ""},
      {Get("/search?p=x", "search.yahoo.co.jp.example"), ""},
      {Get("/embed/x", "youtube-nocookie.com.example"), ""},
  };
  Open(ShippedRules());
  for (const Row& r : rows) {
    // The whole request serves as the label, since these rows have no description of their own and
    // the target and host say which rule is meant.
    SCOPED_TRACE(r.request);
    EXPECT_EQ(Send(r.request), r.expected.empty() ? r.request : r.expected);
  }
}

TEST_F(ConvertE2eTest, TheSampleRequestsAreRewrittenAsShown) {
  // Three steps up from this source file lead from tests/host to the top of the tree. The path
  // comes from __FILE__, so it must still name a place that can be opened from where the test
  // runs.
  const fs::path samples =
      fs::path(__FILE__).parent_path().parent_path().parent_path() / "config" / "samples";
  // A row checks one piece of text only. The YouTube sample appears twice because a single scan
  // edits it in two places, the cookie and the header at the end of the head.
  struct Row {
    const char* file;
    const char* written;  // a text the rewritten request holds; null: sent unchanged
  } rows[] = {
      {"google-search.http", "GET /search?safe=active&q=garden+spiders"},
      {"bing-images.http", "&adlt=strict HTTP/1.1"},
      {"duckduckgo-search.http", "GET /?kp=1&q="},
      {"youtube-watch.http", "; PREF=f2=8000000&f6=40000000"},
      {"youtube-watch.http", "\r\nYouTube-Restrict: Strict\r\n\r\n"},
      {"yahoo-japan-search.http", "sB=n=10&vm=r&nw=-1"},
      {"plain-page.http", nullptr},
  };
  Open(ShippedRules());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const std::string request = ReadFile(samples / r.file);
    // A sample needs CRLF line ends and a complete head. If a checkout has turned the line ends
    // into bare LF, or the file is missing, the test stops here and not at a puzzling mismatch
    // further down.
    ASSERT_NE(request.find("\r\n\r\n"), std::string::npos);
    const std::string sent = Send(request);
    if (r.written == nullptr) {
      EXPECT_EQ(sent, request);
    } else {
      EXPECT_NE(sent.find(r.written), std::string::npos) << sent;
    }
  }
}

// ---- What a server reads: small readers of their own, independent of the engine ----------

// The lines of a request's head as a server splits them: each ends in LF, a CR before it
// belonging to the line end; the head ends at the first empty line.
std::vector<std::string> HeadLines(const std::string& request) {
  // For "A" CRLF "B" LF LF "C" the result is "A" and "B": the empty line ends the head, and "C" is
  // body. Text that begins with an empty line, and empty text, give no lines at all, and QueryOf
  // would then throw at its at(0).
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < request.size()) {
    size_t lf = request.find('\n', pos);
    // The last line may lack its LF; it then reaches to the end of the text, and pos moves past
    // the end, which stops the loop.
    if (lf == std::string::npos) lf = request.size();
    std::string line = request.substr(pos, lf - pos);
    // Takes off a single CR at most. An earlier one would be part of the line's content and has to
    // stay visible to the checks.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    lines.push_back(line);
    pos = lf + 1;
  }
  return lines;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  // Text made of blanks only, or empty text, ends here. Past this point there is a character that
  // is no blank, so the search from the end finds one too. For " a b" and a tab, b is 1 and the
  // last hit is 3, giving the three characters "a b".
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string Lower(std::string s) {
  // std::tolower is defined only for values of unsigned char and EOF, and a plain char above 127
  // may be negative, hence the cast before the call.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The values of every header line of that name (any case), blanks around them dropped.
std::vector<std::string> HeaderValues(const std::string& request, const std::string& name) {
  std::vector<std::string> values;
  const std::vector<std::string> lines = HeadLines(request);
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon != std::string::npos && Lower(lines[i].substr(0, colon)) == Lower(name)) {
      values.push_back(Trim(lines[i].substr(colon + 1)));
    }
  }
  return values;
}

std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string: for "%4" at the end i + 2 equals the size, and the
    // '%' is copied as an ordinary character.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // The two characters have just been checked to be hex digits, so std::stoi can't throw. "61"
      // gives 97, the letter 'a', which is how "s%61fe" comes to read "safe".
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      // Together with the loop's own step this skips the whole escape. The decoded character is
      // not looked at again, so "%2541" gives "%41".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The query of the request target as a standard query parser reads it: after the first '?'
// up to the '#', split on '&', empty items skipped, names and values percent-decoded.
Pairs QueryOf(const std::string& request) {
  const std::string line = HeadLines(request).at(0);
  const size_t sp = line.find(' ');
  // The target lies between the first and the last blank of the line. In "GET /search?q=1
  // HTTP/1.1" these are at 3 and 15, so 11 characters are taken from position 4: "/search?q=1".
  const std::string target = line.substr(sp + 1, line.rfind(' ') - sp - 1);
  Pairs pairs;
  const size_t q = target.find('?');
  if (q == std::string::npos) return pairs;
  // Without a '#' the search gives npos, and the length worked out from it is still far beyond the
  // end of the target, so substr simply takes the rest.
  const std::string query = target.substr(q + 1, target.find('#', q) - q - 1);
  std::stringstream items(query);
  // For "&&q=1&" std::getline yields two empty items and "q=1", and nothing for the end behind the
  // last '&'. The split comes before the decoding, so an escaped '&' stays part of its name or
  // value.
  for (std::string item; std::getline(items, item, '&');) {
    if (item.empty()) continue;
    // A bare name such as "safe" has no '='. The name is then the whole item, because substr
    // accepts npos as a length, and the value is empty.
    const size_t eq = item.find('=');
    pairs.emplace_back(PercentDecoded(item.substr(0, eq)),
                       eq == std::string::npos ? "" : PercentDecoded(item.substr(eq + 1)));
  }
  return pairs;
}

// Compares names exactly, case included, and keeps duplicates in order. "SAFE" is therefore not
// "safe", and a parameter sent twice gives two values, both of which a test can demand to be the
// enforced one.
std::vector<std::string> ValuesOf(const Pairs& pairs, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& [n, v] : pairs) {
    if (n == name) values.push_back(v);
  }
  return values;
}

// Every cookie of every Cookie line, as a cookie parser reads them: split on ';', trimmed,
// name up to the first '='.
Pairs CookiesOf(const std::string& request) {
  Pairs cookies;
  // The lines are read in the order in which they stand, so the result is one list across all of
  // them, and an empty Cookie line adds nothing to it.
  for (const std::string& value : HeaderValues(request, "Cookie")) {
    std::stringstream parts(value);
    for (std::string part; std::getline(parts, part, ';');) {
      part = Trim(part);
      if (part.empty()) continue;
      const size_t eq = part.find('=');
      // Only the first '=' separates: "PREF=f1=5&f2=0" becomes the name "PREF" and the value
      // "f1=5&f2=0", which ItemValues takes apart later. Nothing is percent-decoded here.
      cookies.emplace_back(part.substr(0, eq), eq == std::string::npos ? "" : part.substr(eq + 1));
    }
  }
  return cookies;
}

// The values of item (name=value, split on '&') in every cookie named cookie.
std::vector<std::string> ItemValues(const Pairs& cookies, const std::string& cookie,
                                    const std::string& item) {
  // Collects every occurrence instead of the first or last, because sites may differ in which one
  // they use. "PREF=f1=5&f2=0&f2=1" gives two values for f2, and a test can require both to be
  // rewritten.
  std::vector<std::string> values;
  for (const auto& [name, value] : cookies) {
    if (name != cookie) continue;
    std::stringstream items(value);
    bool found = false;
    for (std::string it; std::getline(items, it, '&');) {
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // piece begins with the name and '='. With the '=' included, "f2" does not match a longer
      // name that merely starts with it.
      if (it.rfind(item + "=", 0) == 0) {
        values.push_back(it.substr(item.size() + 1));
        found = true;
      }
    }
    // A cookie of the right name without the item leaves a mark in the list. Otherwise a second
    // PREF cookie that had been overlooked would go unnoticed when the first one is right.
    if (!found) values.push_back("(missing)");
  }
  return values;
}

// One name for each pair, in order and with repeats, so a comparison also notices a cookie or
// parameter that was dropped, doubled or moved.
std::vector<std::string> Names(const Pairs& pairs) {
  std::vector<std::string> names;
  for (const auto& p : pairs) names.push_back(p.first);
  return names;
}

// Judges the rewritten request by its meaning and not by its bytes: the readers above take it
// apart, and the values they find must be the enforced ones. Exact bytes are the subject of the
// next test.
TEST_F(ConvertE2eTest, TheFormsThatClientsSendAreEnforcedAsAServerReadsThem) {
  using Strings = std::vector<std::string>;
  struct Row {
    const char* what;
    std::string request;
    // What the site reads from the request that is sent: the values of the switch (a query
    // parameter, or a cookie item); empty: the request goes unchanged.
    const char* name;  // "safe", "adlt", "kp" (query) or "PREF" / "sB" (cookie)
    // One entry for each occurrence that the reader finds, so {"active", "active"} demands two
    // parameters, both enforced. An empty list also says that the scan must report no change.
    Strings values;
    Strings others = {};  // query: every other parameter name; cookie: every cookie name
  };
  const std::string kPrefLine = "Cookie: PREF=f1=5\r\n";
  const std::string kYt = "www.youtube.com";
  const std::string kJp = "search.yahoo.co.jp";
  // In "%73afe=1&safe=&%73%61%66%65=off" all three names decode to "safe", so three enforced
  // values are expected. Port 65616 is 65536 + 80: cut to 16 bits it would pass for the default
  // port, so this row catches a port number that wraps round. Where an absolute target and the
  // Host line name different hosts, the target decides, in both directions.
  const Row rows[] = {
      // Query parameters: '&' alone separates; names compare once decoded.
      {"a '?' inside the query",
       Get("/search?q=cats?safe=off", "www.google.com"),
       "safe",
       {"active"},
       {"q"}},
      {"an escaped name",
       Get("/search?s%61fe=off&q=1", "www.google.com"),
       "safe",
       {"active"},
       {"q"}},
      {"a bare name", Get("/search?q=1&safe", "www.google.com"), "safe", {"active"}, {"q"}},
      {"a second parameter",
       Get("/search?safe=off&q=1&safe=off", "www.google.com"),
       "safe",
       {"active", "active"},
       {"q"}},
      {"every escaped spelling",
       Get("/search?%73afe=1&safe=&%73%61%66%65=off", "www.google.com"),
       "safe",
       {"active", "active", "active"}},
      {"empty items", Get("/search?&&q=1&", "www.google.com"), "safe", {"active"}, {"q"}},
      {"a name in other case is another",
       Get("/search?SAFE=off", "www.google.com"),
       "safe",
       {"active"},
       {"SAFE"}},
      // Header lines: blanks after the ':' and at the end of the value.
      {"Host without a blank",
       "GET /search?q=1 HTTP/1.1\r\nHost:www.google.com\r\n\r\n",
       "safe",
       {"active"},
       {"q"}},
      {"Host after a tab",
       "GET /search?q=1 HTTP/1.1\r\nHost:\twww.google.com\r\n\r\n",
       "safe",
       {"active"},
       {"q"}},
      {"Host with a blank at its end",
       "GET /search?q=1 HTTP/1.1\r\nhost: www.bing.com \r\n\r\n",
       "adlt",
       {"strict"},
       {"q"}},
      {"Cookie without a blank",
       Get("/watch?v=1", kYt, "Cookie:PREF=f1=5;YSC=x\r\n"),
       "PREF",
       {"8000000"},
       {"PREF", "YSC"}},
      // Line ends: a bare LF ends a line; the head ends at the first empty line.
      {"bare LF line ends",
       "GET /search?q=1 HTTP/1.1\nHost: www.google.com\nAccept: */*\n\n",
       "safe",
       {"active"},
       {"q"}},
      {"mixed line ends",
       "GET /watch HTTP/1.1\nHost: www.youtube.com\r\nCookie: a=1\n\n",
       "PREF",
       {"8000000"},
       {"a", "PREF"}},
      {"a Cookie line after the empty line is body",
       "GET /watch HTTP/1.1\r\nHost: www.youtube.com\n\nCookie: PREF=f2=0\r\n\r\n",
       "PREF",
       {"8000000"},
       {"PREF"}},
      // Several service cookies, several Cookie lines.
      {"two PREF cookies in a line",
       Get("/", kYt, "Cookie: PREF=f2=0; a=1; PREF=f1=5\r\n"),
       "PREF",
       {"8000000", "8000000"},
       {"PREF", "a", "PREF"}},
      {"PREF in two Cookie lines",
       Get("/", kYt, "Cookie: a=1; PREF=f2=0\r\nCookie: PREF=f1=5&f2=0&f2=1\r\n"),
       "PREF",
       {"8000000", "8000000", "8000000"},
       {"a", "PREF", "PREF"}},
      {"no PREF in two Cookie lines",
       Get("/", kYt, "Cookie: a=1\r\nCookie: b=2\r\n"),
       "PREF",
       {"8000000"},
       {"a", "b", "PREF"}},
      {"an empty Cookie line before PREF",
       Get("/", kYt, "Cookie: \r\nCookie: PREF=f2=0\r\n"),
       "PREF",
       {"8000000"},
       {"PREF"}},
      {"empty Cookie lines before another cookie",
       Get("/", kYt, "Cookie:\r\nCookie: \r\nCookie: a=1\r\n"),
       "PREF",
       {"8000000"},
       {"a", "PREF"}},
      {"only empty Cookie lines",
       Get("/", kYt, "Cookie: \r\nCookie:\r\n"),
       "PREF",
       {"8000000"},
       {"PREF"}},
      {"sB in two Cookie lines",
       Get("/search?p=x", kJp, "Cookie: sB=vm=p&n=10\r\nCookie: B=1; sB=n=10\r\n"),
       "sB",
       {"r", "r"},
       {"sB", "B", "sB"}},
      // The absolute-form target names the host.
      {"absolute target, another Host",
       "GET http://www.youtube.com/watch?v=1 HTTP/1.1\r\nHost: example.com\r\n" + kPrefLine +
           "\r\n",
       "PREF",
       {"8000000"},
       {"PREF"}},
      {"absolute target, no Host",
       "GET http://www.youtube.com/watch HTTP/1.1\r\n" + kPrefLine + "\r\n",
       "PREF",
       {"8000000"},
       {"PREF"}},
      {"absolute query target, another Host",
       Get("http://www.google.com/search?q=1", "example.com"),
       "safe",
       {"active"},
       {"q"}},
      {"absolute target, another host than Host",
       Get("http://example.com/search?q=1", "www.google.com"),
       "safe",
       {}},
      {"absolute target with an empty path",
       Get("http://duckduckgo.com?q=x", "duckduckgo.com"),
       "kp",
       {"1"},
       {"q"}},
      {"absolute target with a port and an empty path",
       Get("http://duckduckgo.com:80?q=x", "duckduckgo.com"),
       "kp",
       {"1"},
       {"q"}},
      // Ports: empty is the default; out of range is no port.
      {"empty port", Get("/search?q=1", "www.google.com:"), "safe", {"active"}, {"q"}},
      {"port 99999", Get("/search?q=1", "www.google.com:99999"), "safe", {}},
      {"port 65616", Get("/search?q=1", "www.google.com:65616"), "safe", {}},
      {"port 0", Get("/search?q=1", "www.google.com:0"), "safe", {}},
      {"cookie site, port 99999", Get("/", "www.youtube.com:99999", kPrefLine), "PREF", {}},
      {"absolute target, port 99999",
       Get("http://www.google.com:99999/search?q=1", "www.google.com"),
       "safe",
       {}},
  };
  Open(ShippedRules());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    bool changed = false;
    int32_t code = -1;
    // Calls the library directly and not through Send, because the flag itself is checked here
    // against what the row expects.
    const std::string out = lib_->ScanText(context_, r.request, &changed, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(changed, !r.values.empty()) << out;
    // An unchanged request comes back as empty text, which the readers below could not take apart.
    if (!changed) continue;
    const std::string name = r.name;
    if (name == "PREF" || name == "sB") {
      const Pairs cookies = CookiesOf(out);
      // Each cookie has its own switch: f2 in PREF and vm in sB. Which one to look for follows
      // from the cookie's name, so the rows need not repeat it.
      EXPECT_EQ(ItemValues(cookies, name, name == "PREF" ? "f2" : "vm"), r.values) << out;
      EXPECT_EQ(Names(cookies), r.others) << out;
      // Existing Cookie lines must neither be merged nor multiplied, and one is added only if
      // there was none. The row whose Cookie line stands behind the empty line counts 0 in the
      // request, since that line is body, and so expects 1 in the result.
      EXPECT_EQ(HeaderValues(out, "Cookie").size(),
                std::max<size_t>(1, HeaderValues(r.request, "Cookie").size()))
          << out;
    } else {
      const Pairs query = QueryOf(out);
      EXPECT_EQ(ValuesOf(query, name), r.values) << out;
      // An empty list leaves this check out. The row with the escaped spellings uses that, having
      // no parameter besides the switch.
      if (!r.others.empty()) {
        Strings others;
        for (const std::string& n : Names(query)) {
          if (n != name) others.push_back(n);
        }
        EXPECT_EQ(others, r.others) << out;
      }
      // The Host the site reads is the one sent: the rewrite names no port of its own.
      EXPECT_EQ(HeadLines(out).at(0).find(":0"), std::string::npos) << out;
    }
  }
}

// Complements the test above by comparing exact bytes: an edit may touch only the place it is
// meant for, and spacing, line order, mixed line ends and the body must come through as they were.
TEST_F(ConvertE2eTest, RewrittenBytesKeepEveryOtherByteAndTheLineEnds) {
  struct Row {
    const char* what;
    const std::string& rules;
    std::string request;
    std::string expected;
  };
  // A new line takes the line end that the head uses, so a head with bare LF gets a Cookie line
  // with bare LF, placed before the empty line; the Cookie text in the body stays. A PREF cookie
  // without a value becomes "PREF=f2=8000000&": the item and its '&' go in front of the old value,
  // here nothing.
  const Row rows[] = {
      {"bare LF", kGoogle, "GET /search?q=1 HTTP/1.1\nHost: www.google.com\n\n",
       "GET /search?safe=active&q=1 HTTP/1.1\nHost: www.google.com\n\n"},
      {"cookie line added with the head's line end", kVideo,
       "GET / HTTP/1.1\nHost: www.youtube.com\n\nCookie: PREF=f2=0\n",
       "GET / HTTP/1.1\nHost: www.youtube.com\nCookie: PREF=f2=8000000\n\nCookie: PREF=f2=0\n"},
      {"the line that has the cookie is edited, whatever its spacing", kVideo,
       "GET / HTTP/1.1\r\nHost: www.youtube.com\r\nCookie:PREF=f1=5 \r\n\r\n",
       "GET / HTTP/1.1\r\nHost: www.youtube.com\r\nCookie:PREF=f2=8000000&f1=5 \r\n\r\n"},
      {"every Cookie line in its place", kVideo,
       "GET / HTTP/1.1\r\nCookie: PREF=f2=0\r\nHost: www.youtube.com\nCookie: x=1; PREF=\r\n\r\n",
       "GET / HTTP/1.1\r\nCookie: PREF=f2=8000000\r\nHost: www.youtube.com\nCookie: x=1; "
       "PREF=f2=8000000&\r\n\r\n"},
      {"a '?' in a value", kGoogle, Get("/search?q=cats?safe=off", "www.google.com"),
       Get("/search?safe=active&q=cats?safe=off", "www.google.com")},
      {"empty port", kGoogle, Get("/search?q=1", "www.google.com:"),
       Get("http://www.google.com/search?safe=active&q=1", "www.google.com:")},
  };
  Open("");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    lib_->WriteRules(r.rules);
    // Each row here expects a rewrite, so the expected text is compared directly, without the
    // convention that an empty one means unchanged.
    EXPECT_EQ(Send(r.request), r.expected);
  }
}

#if !defined(_WIN32)

// The message sets of the converter and of the site entries.
const vxsafe::platform::Guid kConverterSet{
    0xC1D7DD5B, 0xFE25, 0xFED3, {0x4E, 0xE7, 0x17, 0x88, 0xD5, 0xF8, 0x63, 0xE1}};
const vxsafe::platform::Guid kSiteSet{
    0x0C3BEADE, 0x98F3, 0x639B, {0xE6, 0x1E, 0x47, 0x45, 0xCF, 0xF9, 0xA3, 0x27}};

// The first argument when it is a text, without its NUL; else "".
std::string FirstText(const vxsafe::test::TraceRecord& r) {
  // An argument counts as text only if its last byte is NUL. The size checks come first, since
  // neither args[0] nor back() may be used on something empty.
  if (r.args.empty() || r.args[0].empty() || r.args[0].back() != '\0') return {};
  return r.TextArg(0);
}

TEST_F(ConvertE2eTest, TracesTellWhyARuleDidOrDidNotApply) {
  const std::string rules =
      "[Configurations]\r\nCount=2\r\n"
      "[Configuration0]\r\nid=g\r\n"
      "[Rule_g]\r\nHost=www.google.com\r\nPaths=/search*\r\nName=safe\r\nValue=active\r\n"
      "[Configuration1]\r\nid=off\r\nenable=0\r\n"
      "[Rule_off]\r\nHost=*\r\nPaths=*\r\nName=safe\r\nValue=active\r\n";
  // A message is identified by its set together with its number, since each set numbers its own
  // messages. The set is held as a pointer to one of the constants above, which also lets the
  // failure text name it.
  struct Expected {
    const vxsafe::platform::Guid* set;
    uint16_t number;
    const char* text;  // null: any
  };
  struct Row {
    const char* what;
    std::string request;
    std::vector<Expected> expected;
  };
  // In the "converted" row the host and path are traced in lowered form, "/search", while the URLs
  // keep the "/SEARCH" that was sent. The value of q appears as "[1]" in the traced URLs, whereas
  // the value set by the rule is written out.
  const Row rows[] = {
      {"host not matched",
       Get("/search?q=1", "www.bing.com"),
       {{&kSiteSet, 26, "g"}, {&kSiteSet, 24, nullptr}, {&kConverterSet, 29, nullptr}}},
      {"path not matched", Get("/maps", "www.google.com"), {{&kSiteSet, 27, "g"}}},
      {"converted",
       Get("/SEARCH?q=1", "www.google.com"),
       {{&kSiteSet, 32, "www.google.com"},
        {&kSiteSet, 32, "/search"},
        {&kSiteSet, 13, "http://www.google.com/SEARCH?q=[1]"},
        {&kSiteSet, 15, "http://www.google.com/SEARCH?safe=active&q=[1]"},
        {&kSiteSet, 16, nullptr}}},
      {"port out of range: a URL that can't be read",
       Get("/search?q=1", "www.google.com:99999"),
       {{&kSiteSet, 22, "http://www.google.com:99999/search?q=[1]"}}},
      {"unparsable URL",
       Get("http://a@b@c/search", "c"),
       {{&kSiteSet, 22, "http://a@b@c/search"}, {&kConverterSet, 27, "http://a@b@c/search"}}},
  };
  Open(rules);
  // Created after Open, so the records come from the scans and not from loading and initialising
  // the library.
  vxsafe::test::TraceRecorder recorder(5, 0x00040000);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Throws away what is still held from before, so a message of an earlier row can't satisfy
    // this one.
    recorder.Take();
    // The returned text is not needed, but the checks inside Send still apply to each of these
    // requests.
    Send(r.request);
    const std::vector<vxsafe::test::TraceRecord> records = recorder.Take();
    for (const Expected& e : r.expected) {
      // Each expected message may stand anywhere among the records, and further messages do no
      // harm. The test thus fixes neither their order nor their number, only that the telling ones
      // are there.
      bool found = false;
      for (const vxsafe::test::TraceRecord& m : records) {
        found = found || (m.set == *e.set && m.number == e.number &&
                          (e.text == nullptr || FirstText(m) == e.text));
      }
      EXPECT_TRUE(found) << (e.set == &kSiteSet ? "SiteTrace " : "ConverterTrace ") << e.number
                         << (e.text != nullptr ? std::string(" ") + e.text : std::string());
    }
  }
}

#endif  // !defined(_WIN32)

}  // namespace
