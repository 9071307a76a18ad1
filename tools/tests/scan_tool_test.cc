// vxsafe-scan as a user runs it: the built tool started as a process against a copy of the
// built library that has a small rule file of ours beside it (example.com, paths /search*,
// safe=active), and against stand-in libraries for the error paths.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host_library.h"
#include "run_tool.h"
#include "scan/json_text.h"
#include "tool_test_paths.h"

namespace vxsafe::scan::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kRules =
    "[Configurations]\n"
    "Count=1\n"
    "\n"
    "[Configuration0]\n"
    "id=example\n"
    "enable=1\n"
    "type=active\n"
    "HttpType=0\n"
    "ApplyType=0\n"
    "\n"
    "[Rule_example]\n"
    "Host=example.com\n"
    "Paths=/search*\n"
    "Name=safe\n"
    "Value=active\n";

const char kSearch[] = "GET /search?q=cats HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\n\r\n";
const char kSearchRewritten[] =
    "GET /search?safe=active&q=cats HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\n\r\n";
const char kAbout[] = "GET /about HTTP/1.1\r\nHost: example.com\r\n\r\n";

class ScanToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path built = vxsafe::test::BuiltLibraryPath();
    library_ = dir_.path() / built.filename();
    std::error_code ec;
    fs::copy_file(built, library_, ec);
    ASSERT_FALSE(ec) << "copy " << built.string() << ": " << ec.message();
    dir_.Write("SsRule.ini", kRules);
  }

  // The tool with our library copy.
  ToolRun Tool(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), {"--library", library_.string()});
    return RunProgram(VXSCAN_TEST_TOOL, args, input);
  }
  std::string File(const std::string& name, const std::string& content) const {
    dir_.Write(name, content);
    return (dir_.path() / name).string();
  }

  vxsafe::test::TempDir dir_;
  fs::path library_;
};

TEST_F(ScanToolTest, RequestFilesComeOutRewrittenOrUnchanged) {
  std::string search = File("search.http", kSearch);
  std::string about = File("about.http", kAbout);
  ToolRun run = Tool({search, about});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "== " + search + ": rewritten\n" + kSearchRewritten + "== " + about + ": unchanged\n");
  EXPECT_THAT(run.err, HasSubstr("vxsafe-scan: 2 requests, 1 rewritten, 1 unchanged, 0 errors\n"));
}

TEST_F(ScanToolTest, StdinStreamIsCutIntoRequests) {
  // The POST's body holds a search request; it is part of the POST, not a request of its own.
  const std::string body = "GET /search?q=x HTTP/1.1\r\nHost: example.com\r\n\r\n";
  const std::string post = "POST /search HTTP/1.1\r\nHost: example.com\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
  ToolRun run = Tool({}, std::string(kSearch) + "\r\n" + kAbout + post + kSearch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string("== <stdin>:1: rewritten\n") + kSearchRewritten +
                         "== <stdin>:6: unchanged\n"
                         "== <stdin>:9: unchanged\n"
                         "== <stdin>:16: rewritten\n" +
                         kSearchRewritten);
  EXPECT_THAT(run.err, HasSubstr("4 requests, 2 rewritten, 2 unchanged, 0 errors"));
}

TEST_F(ScanToolTest, BareLfRequestsAreReadAndCrlfMakesThemCrLf) {
  const std::string typed = "GET /search?q=cats HTTP/1.1\nHost: example.com\nAccept: */*\n\n";
  ToolRun plain = Tool({}, typed);
  EXPECT_EQ(plain.out,
            "== <stdin>:1: rewritten\n"
            "GET /search?safe=active&q=cats HTTP/1.1\nHost: example.com\nAccept: */*\n\n");
  ToolRun fixed = Tool({"--crlf"}, typed);
  EXPECT_EQ(fixed.out, std::string("== <stdin>:1: rewritten\n") + kSearchRewritten);
}

const char kUrlLines[] =
    "http://example.com/search?q=cats\n"
    "# a comment, then a blank line\n"
    "\n"
    "  http://example.com/about  \n"
    "example.com/search?q=no-scheme\n"
    "https://example.com/search\r\n";

TEST_F(ScanToolTest, UrlsShowRewrittenUrlsAndGoOnAfterABadLine) {
  ToolRun run = Tool({"--urls"}, kUrlLines);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "rewritten: http://example.com/search?safe=active&q=cats\n"
            "unchanged: http://example.com/about\n"
            "rewritten: https://example.com/search?safe=active\n");
  EXPECT_THAT(run.err, HasSubstr("vxsafe-scan: <stdin>:5: malformed URL line: no scheme:// "
                                 "before the host\n"));
  EXPECT_THAT(run.err, HasSubstr("4 requests, 2 rewritten, 1 unchanged, 1 error\n"));
}

TEST_F(ScanToolTest, UrlsAsJsonAndInProxyForm) {
  ToolRun run = Tool({"--urls", "--json"}, kUrlLines);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "{\"input\":\"<stdin>:1\",\"url\":\"http://example.com/search?q=cats\","
            "\"status\":\"rewritten\","
            "\"rewritten_url\":\"http://example.com/search?safe=active&q=cats\"}\n"
            "{\"input\":\"<stdin>:4\",\"url\":\"http://example.com/about\","
            "\"status\":\"unchanged\"}\n"
            "{\"input\":\"<stdin>:5\",\"url\":\"example.com/search?q=no-scheme\","
            "\"status\":\"error\",\"error\":\"malformed URL line: no scheme:// before the host\"}\n"
            "{\"input\":\"<stdin>:6\",\"url\":\"https://example.com/search\","
            "\"status\":\"rewritten\","
            "\"rewritten_url\":\"https://example.com/search?safe=active\"}\n");

  // In proxy form the absolute URL is the target and comes back rewritten as a whole.
  ToolRun proxy = Tool({"--urls", "--proxy-form"}, "http://example.com/search?q=cats\n");
  EXPECT_EQ(proxy.status, 0) << proxy.err;
  EXPECT_EQ(proxy.out, "rewritten: http://example.com/search?safe=active&q=cats\n");
}

TEST_F(ScanToolTest, UrlsShowACookieRewriteAndTheHeaderLinesSet) {
  dir_.Write("SsRule.ini",
             "[Configurations]\nCount=2\n[Configuration0]\nid=yt\nHttpType=1\nApplyType=1\n"
             "[Configuration1]\nid=ythdr\nHttpType=2\n"
             "[Rule_yt]\nHost=*.youtube.com\nPaths=*\nName=f2\nValue=1\n"
             "[Rule_ythdr]\nHost=*.youtube.com\nPaths=*\nName=YouTube-Restrict\nValue=Strict\n");
  const std::string url = "https://www.youtube.com/watch?v=1\n";
  ToolRun run = Tool({"--urls", "--cookie", "PREF=f1=5; a=b"}, url);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "rewritten: https://www.youtube.com/watch?v=1  (Cookie: PREF=f2=1&f1=5; a=b)  "
            "(YouTube-Restrict: Strict)\n");
  ToolRun json = Tool({"--urls", "--json"}, url);
  EXPECT_EQ(json.out,
            "{\"input\":\"<stdin>:1\",\"url\":\"https://www.youtube.com/watch?v=1\","
            "\"status\":\"rewritten\",\"rewritten_url\":\"https://www.youtube.com/watch?v=1\","
            "\"cookie\":\"PREF=f2=1\",\"header_lines\":[\"YouTube-Restrict: Strict\"]}\n");
}

TEST_F(ScanToolTest, JsonCarriesTheRewrittenRequestEscaped) {
  std::string search = File("search.http", kSearch);
  std::string about = File("about.http", kAbout);
  ToolRun run = Tool({"--json", search, about});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"input\":" + vxsafe::scan::JsonString(search) +
                         ",\"status\":\"rewritten\",\"request\":\"GET /search?safe=active&q=cats "
                         "HTTP/1.1\\r\\nHost: example.com\\r\\nAccept: */*\\r\\n\\r\\n\"}\n"
                         "{\"input\":" +
                         vxsafe::scan::JsonString(about) + ",\"status\":\"unchanged\"}\n");
}

TEST_F(ScanToolTest, TraceShowsWhyARuleDidOrDidNotApply) {
  ToolRun matched = Tool({"--trace"}, kSearch);
#if defined(_WIN32)
  EXPECT_EQ(matched.status, 0);
  EXPECT_THAT(matched.err, HasSubstr("--trace is not available on Windows"));
  EXPECT_EQ(matched.out, std::string("== <stdin>:1: rewritten\n") + kSearchRewritten);
#else
  EXPECT_EQ(matched.status, 0) << matched.err;
  // Enabled before the library is loaded: the attach message comes first.
  EXPECT_EQ(matched.err.rfind("trace: EntryTrace 10 info: library loaded (process attach)\n", 0),
            0u)
      << matched.err;
  for (const char* line :
       {"vxsafe-scan: scanning <stdin>:1\n",
        "trace: EngineTrace 16 info: URL assembled: url=\"http://example.com/search?q=[4]\", "
        "host=\"example.com\"\n",
        "trace: SiteTrace 35 info: configuration: section=\"Configuration0\", id=\"example\", "
        "enable=1, type=\"active\", HttpType=0, ApplyType=0\n",
        "trace: SiteTrace 32 info: pattern matched: text=\"/search\"\n",
        "trace: EntryTrace 22 verbose: VxpeScan returns: result=0 (S_OK)\n",
        "trace: EntryTrace 11 info: library unloading (process detach)\n"}) {
    EXPECT_THAT(matched.err, HasSubstr(line));
  }

  ToolRun unmatched = Tool({"--trace=4"}, std::string(kAbout) +
                                              "GET / HTTP/1.1\r\nHost: other.org\r\n\r\n"
                                              "POST / HTTP/1.1\r\nHost: example.com\r\n\r\n");
  EXPECT_EQ(unmatched.status, 0) << unmatched.err;
  EXPECT_THAT(unmatched.err, HasSubstr("trace: SiteTrace 27 info: host matched, path pattern not "
                                       "matched: id=\"example\", type=\"active\"\n"));
  EXPECT_THAT(unmatched.err, HasSubstr("trace: SiteTrace 26 info: host pattern not matched: "
                                       "id=\"example\", type=\"active\"\n"));
  EXPECT_THAT(unmatched.err, HasSubstr("trace: EngineTrace 27 error: parse: method is not GET\n"));
  EXPECT_THAT(unmatched.err, Not(HasSubstr("verbose")));
#endif
}

// A rule file built from the good one with some text replaced or appended.
std::string RulesWith(const std::string& from, const std::string& to,
                      const std::string& more = "") {
  std::string rules = kRules;
  if (!from.empty()) {
    size_t at = rules.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) rules.replace(at, from.size(), to);
  }
  return rules + more;
}

TEST_F(ScanToolTest, CheckRulesReportsWhatTheEngineSees) {
  struct Row {
    const char* name;
    std::string rules;
    int status;
    std::string expected;
  };
  const Row rows[] = {
      {"good file", kRules, 0, "Result: 1 configuration(s), 0 error(s), 0 warning(s)"},
      {"two entries going on with edits of their own",
       RulesWith("ApplyType=0\n", "ApplyType=1\n",
                 "[Configuration1]\nid=second\nApplyType=1\n"
                 "[Rule_second]\nHost=example.com\nPaths=/images*\nName=adult\nValue=0\n"
                 "[Configuration2]\nid=header\nHttpType=2\n"
                 "[Rule_header]\nHost=example.com\nPaths=*\nName=X-Safe\nValue=1\n")
           .replace(kRules.find("Count=1"), 7, "Count=3"),
       0, "Result: 3 configuration(s), 0 error(s), 0 warning(s)"},
      {"good file, entries as read", kRules, 0,
       "[Configuration0] id=\"example\" enable=1 (on) type=\"active\" HttpType=0 (query) "
       "ApplyType=0 (stop after converting)\n"
       "    [Rule_example] Host=\"example.com\" Paths \"/search*\" Name=\"safe\" "
       "Value=\"active\"\n"},
      {"empty id", RulesWith("id=example", "id="), 1,
       ":5: error: [Configuration0] empty id: the engine refuses the whole rule file"},
      {"empty type", RulesWith("type=active", "type="), 1,
       ":7: error: [Configuration0] empty type: the engine refuses the whole rule file"},
      {"count beyond the sections", RulesWith("Count=1", "Count=3"), 1,
       ":2: error: [Configurations] [Configuration1] to [Configuration2] are missing although "
       "Count=3"},
      {"count zero", RulesWith("Count=1", "Count=0"), 1,
       "[Configurations] Count=\"0\" reads as 0: nothing is filtered"},
      {"enable 2",
       RulesWith("Count=1", "Count=2",
                 "[Configuration1]\nid=second\nenable=2\n"
                 "[Rule_second]\nHost=*\nPaths=/*\nName=s\nValue=1\n"),
       0,
       ":18: warning: [Configuration1] enable=\"2\" is neither 0 nor 1: it reads as 2, so this "
       "entry is off"},
      {"enable as a word", RulesWith("enable=1", "enable=yes"), 1,
       ":6: warning: [Configuration0] enable=\"yes\" is neither 0 nor 1: it reads as 0"},
      {"every entry off", RulesWith("enable=1", "enable=0"), 1, "error: no entry can filter"},
      {"HttpType 3", RulesWith("HttpType=0", "HttpType=3", ""), 1,
       ":8: warning: [Configuration0] HttpType=3 is neither 0 (query), 1 (cookie) nor 2 (header)"},
      {"ApplyType 2", RulesWith("ApplyType=0", "ApplyType=2"), 0,
       ":9: warning: [Configuration0] ApplyType=2 is neither 0 nor 1"},
      {"rule section without configuration", RulesWith("", "", "[Rule_other]\nHost=x\n"), 0,
       ":16: warning: [Rule_other] belongs to no configuration"},
      {"duplicate ids", RulesWith("Count=1", "Count=2", "[Configuration1]\nid=example\n"), 0,
       ":17: warning: [Configuration1] id \"example\" is used by [Configuration0] too"},
      {"host with a bar", RulesWith("Host=example.com", "Host=example.com|example.net"), 0,
       ":12: warning: [Rule_example] Host=\"example.com|example.net\" is one pattern"},
      {"trailing comment", RulesWith("Value=active", "Value=active ; forced"), 0,
       ":15: warning: [Rule_example] Value=\"active ; forced\": the reader has no comments"},
      {"misspelt key", RulesWith("Paths=/search*", "Path=/search*"), 0,
       ":13: warning: [Rule_example] key \"Path\" is not read"},
      {"missing rule section", RulesWith("id=example", "id=missing"), 1,
       ":5: error: [Configuration0] no section [Rule_missing] (or one without Host, Paths, Name "
       "and Value): the engine passes this site over, so it filters nothing"},
      {"misspelt Host key", RulesWith("Host=example.com", "Hots=example.com"), 1,
       ":11: error: [Rule_example] no Host key: the engine passes this site over, so it filters "
       "nothing (write Host=* for every host)"},
      {"empty Name", RulesWith("Name=safe", "Name="), 1,
       ":14: error: [Rule_example] empty or missing Name: the engine passes this site over"},
      {"a typo in an entry that is off is no error",
       RulesWith("Count=1", "Count=2", "[Configuration1]\nid=off\nenable=0\n"), 0,
       ":17: warning: [Configuration1] no section [Rule_off]"},
      {"every host", RulesWith("Host=example.com", "Host=*"), 0,
       ":12: warning: [Rule_example] Host=\"*\" matches every website: each request to any host "
       "gets \"safe=active\""},
      {"every host by an empty pattern", RulesWith("Host=example.com", "Host="), 0,
       ":12: warning: [Rule_example] Host=\"\" matches every website"},
      {"every host with a dot", RulesWith("Host=example.com", "Host=*.*"), 0,
       ":12: warning: [Rule_example] Host=\"*.*\" matches every website"},
      {"host with a trailing dot", RulesWith("Host=example.com", "Host=example.com."), 0,
       ":12: warning: [Rule_example] Host=\"example.com.\" ends in a dot"},
      {"host beyond ASCII",
       RulesWith("Host=example.com",
                 "Host=www.B\xC3\xBC"
                 "cher.example"),
       0,
       ":12: warning: [Rule_example] Host=\"www.B\xC3\xBC"
       "cher.example\" holds letters beyond "
       "ASCII, which browsers never send: they send the punycode form, "
       "\"www.xn--bcher-kva.example\""},
      {"value and a comment", RulesWith("Value=active", "Value=active; forced"), 0,
       ":15: warning: [Rule_example] Value=\"active; forced\": the reader has no comments"},
      {"key twice", RulesWith("Name=safe", "Name=safe\nname=adult"), 0,
       ":15: warning: [Rule_example] key \"name\" appears again: only the first (line 14) is read"},
      {"two entries going on whose edits replace each other",
       RulesWith("ApplyType=0", "ApplyType=1",
                 "[Configuration1]\nid=second\n"
                 "[Rule_second]\nHost=EXAMPLE.com\nPaths=/search*\nName=adult\nValue=0\n")
           .replace(kRules.find("Count=1"), 7, "Count=2"),
       0,
       ":17: warning: [Configuration1] goes after [Configuration0] (ApplyType=1) on the same "
       "requests, and both edit the URL: each entry starts from the request as it came, so only "
       "this entry's edit survives"},
      {"a header rule", RulesWith("HttpType=0", "HttpType=2"), 0,
       "HttpType=2 (header) ApplyType=0 (stop after converting)"},
      {"a header rule with a blank in its name",
       RulesWith("Count=1", "Count=2",
                 "[Configuration1]\nid=h\nHttpType=2\n"
                 "[Rule_h]\nHost=*.example.com\nName=YouTube Restrict\nValue=Strict\n"),
       0, ":21: warning: [Rule_h] Name=\"YouTube Restrict\" is no header name"},
  };
  for (const Row& row : rows) {
    std::string path = File("rules.ini", row.rules);
    ToolRun run = Tool({"--check-rules", path});
    EXPECT_EQ(run.status, row.status) << row.name << "\n" << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr(row.expected)) << row.name;
  }
}

TEST_F(ScanToolTest, CheckRulesDefaultsToTheFileBesideTheLibrary) {
  ToolRun run = Tool({"--check-rules"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Rule file: " + (dir_.path() / "SsRule.ini").string() + "\n"));

  // Without --library the tool takes the library built beside it.
  ToolRun built = RunProgram(VXSCAN_TEST_TOOL, {"--check-rules"});
  EXPECT_THAT(built.out,
              HasSubstr("Rule file: " +
                        (fs::path(VXSCAN_TEST_TOOL).parent_path() / "SsRule.ini").string() + "\n"));
  ToolRun scan = RunProgram(VXSCAN_TEST_TOOL, {}, kAbout);
  EXPECT_EQ(scan.status, 0) << scan.err;
  EXPECT_EQ(scan.out, "== <stdin>:1: unchanged\n");

  ToolRun missing = Tool({"--check-rules", (dir_.path() / "none.ini").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.out, HasSubstr("none.ini: error: cannot read the rule file"));
}

// The library is asked what it reads where the checked file is the one beside it: the shipped
// file probes clean, a site whose host can't be made concrete is named, a library that reads
// the file differently is an error (here a stand-in that reads no site), and any other file
// is not probed.
TEST_F(ScanToolTest, CheckRulesProbesTheLibraryWithTheFileItReads) {
  const std::string reader =
      "Reader: the checks above read the file with vxsafe-scan " VXSCAN_VERSION
      "'s compiled-in copy of the engine's reader; the library at " +
      library_.string() +
      " (its exports tell no version) may read it "
      "differently";
#if defined(_WIN32)
  const std::string untraced =
      "its trace can't be read on Windows, so the number of sites it reads is not compared";
  const std::string told = untraced;
#else
  const std::string untraced =
      "its trace tells no rule load, so the number of sites it reads is not compared";
  const std::string told = "its trace tells 20 configurations read from this file";
#endif
  fs::copy_file(VXSCAN_TEST_SHIPPED_RULES, dir_.path() / "SsRule.ini",
                fs::copy_options::overwrite_existing);
  ToolRun shipped = Tool({"--check-rules"});
  EXPECT_EQ(shipped.status, 0) << shipped.out;
  EXPECT_THAT(shipped.out, HasSubstr(reader));
  EXPECT_THAT(shipped.out,
              HasSubstr("Probes: the library at " + library_.string() + ": " + told +
                        "; 20 sites probed with 59 requests (59 rewritten by the compiled-in "
                        "reading); each came out as the compiled-in reading makes it\n"));
  EXPECT_THAT(shipped.out, Not(HasSubstr("not probed")));

  dir_.Write("SsRule.ini", RulesWith("Count=1", "Count=2",
                                     "[Configuration1]\nid=books\n[Rule_books]\n"
                                     "Host=www.B\xC3\xBC"
                                     "cher.example\nPaths=/*\nName=s\nValue=1\n"));
  ToolRun unprobed = Tool({"--check-rules"});
  EXPECT_EQ(unprobed.status, 0) << unprobed.out;
  EXPECT_THAT(unprobed.out, HasSubstr("Probes: site 1 (\"books\") not probed: its host pattern "
                                      "\"www.B\xC3\xBC"
                                      "cher.example\" can't be made a plain host name\n"));
  EXPECT_THAT(unprobed.out, HasSubstr("; 1 site probed with 1 request (1 rewritten"));

  const std::string other = File("other.ini", kRules);
  ToolRun skipped = Tool({"--check-rules", other});
  EXPECT_EQ(skipped.status, 0) << skipped.out;
  EXPECT_THAT(skipped.out,
              HasSubstr("Probes: skipped: the library at " + library_.string() + " reads " +
                        (dir_.path() / "SsRule.ini").string() + ", not this file"));

  // A library that reads the file differently: the check fails and nothing is installed.
  fs::create_directory(dir_.path() / "stub");
  const fs::path stub = dir_.path() / "stub" / library_.filename();
  fs::copy_file(VXSCAN_TEST_STUB_NO_SITES, stub);
  dir_.Write("stub/SsRule.ini", kRules);
  ToolRun differs = RunProgram(VXSCAN_TEST_TOOL, {"--library", stub.string(), "--check-rules"});
  EXPECT_EQ(differs.status, 1) << differs.out;
  EXPECT_THAT(differs.out,
              HasSubstr(":5: error: [Configuration0] the library at " + stub.string() +
                        " reads site 0 (\"example\") differently: the probe "
                        "http://example.com/search?q=vxprobe comes out unchanged, the compiled-in "
                        "reading makes it rewritten to \"GET /search?safe=active&q=vxprobe "
                        "HTTP/1.1\"\n"));
  EXPECT_THAT(differs.out,
              HasSubstr(untraced + "; 1 site probed with 1 request (1 rewritten by the "
                                   "compiled-in reading); 1 reading differs from the "
                                   "compiled-in one\n"));
  ToolRun refused =
      RunProgram(VXSCAN_TEST_TOOL, {"--library", stub.string(), "--install-rules",
                                    File("next.ini", RulesWith("Value=active", "Value=strict"))});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_THAT(refused.out, HasSubstr("Probes: the library at " + stub.string() +
                                     " (a private copy of it, beside a copy of this file): "));
  EXPECT_THAT(refused.out, HasSubstr("reads site 0 (\"example\") differently"));
  EXPECT_THAT(refused.err, HasSubstr("is not installed: the check found errors"));
  EXPECT_EQ(dir_.Read("stub/SsRule.ini"), kRules);
#if !defined(_WIN32)
  // The private copy goes once the probes are done, refused or installed.
  fs::create_directory(dir_.path() / "tmp");
  for (const std::string& library : {stub.string(), library_.string()}) {
    ToolRun run = RunProgram(
        "/usr/bin/env", {"TMPDIR=" + (dir_.path() / "tmp").string(), VXSCAN_TEST_TOOL, "--library",
                         library, "--install-rules", File("again.ini", kRules)});
    EXPECT_THAT(run.out, HasSubstr("(a private copy of it, beside a copy of this file)"));
    EXPECT_TRUE(fs::is_empty(dir_.path() / "tmp")) << library;
  }
#endif
}

TEST_F(ScanToolTest, LibraryThatCantBeUsedIsOneClearError) {
  struct Row {
    std::string library;
    std::string error;
  };
  const Row rows[] = {
      {(dir_.path() / "no-such-library").string(),
       "vxsafe-scan: cannot load the library " + (dir_.path() / "no-such-library").string() + ": "},
      {VXSCAN_TEST_STUB_LACKS_EXPORT, std::string("vxsafe-scan: the library ") +
                                          VXSCAN_TEST_STUB_LACKS_EXPORT +
                                          " lacks the export(s) VxpeFreeOutput\n"},
  };
  for (const Row& row : rows) {
    ToolRun run = RunProgram(VXSCAN_TEST_TOOL, {"--library", row.library}, kSearch);
    EXPECT_EQ(run.status, 2) << row.library;
    EXPECT_EQ(run.out, "") << row.library;
    EXPECT_EQ(run.err.rfind(row.error, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST_F(ScanToolTest, FailedScansAreNotifiedReportedAndTheBatchGoesOn) {
  ToolRun run = RunProgram(VXSCAN_TEST_TOOL, {"--library", VXSCAN_TEST_STUB_FAILING_SCAN},
                           std::string(kSearch) + kAbout);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "vxsafe-scan: engine notification: context 0, event 1024, result -3 (invalid "
            "argument)\n"
            "vxsafe-scan: <stdin>:1: VxpeScan failed with -3 (invalid argument)\n"
            "vxsafe-scan: engine notification: context 0, event 1024, result -3 (invalid "
            "argument)\n"
            "vxsafe-scan: <stdin>:5: VxpeScan failed with -3 (invalid argument)\n"
            "vxsafe-scan: 2 requests, 0 rewritten, 0 unchanged, 2 errors\n");
}

TEST_F(ScanToolTest, UnreadableInputIsReportedAndTheOthersAreScanned) {
  std::string missing = (dir_.path() / "missing.http").string();
  std::string search = File("search.http", kSearch);
  ToolRun run = Tool({missing, search});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("vxsafe-scan: " + missing + ": cannot read: "));
  EXPECT_EQ(run.out, "== " + search + ": rewritten\n" + kSearchRewritten);
  EXPECT_THAT(run.err, HasSubstr("2 requests, 1 rewritten, 0 unchanged, 1 error\n"));
}

TEST_F(ScanToolTest, UsageErrorsAndHelp) {
  ToolRun bad = Tool({"--bogus"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "vxsafe-scan: unknown option --bogus (see --help)\n");
  ToolRun help = RunProgram(VXSCAN_TEST_TOOL, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("usage: vxsafe-scan"));
}

TEST_F(ScanToolTest, SummaryCountsInTheRightNumberAndRatesOnlyLongBatches) {
  ToolRun one = Tool({}, kSearch);
  EXPECT_THAT(one.err, HasSubstr("vxsafe-scan: 1 request, 1 rewritten, 0 unchanged, 0 errors\n"));
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "http://example.com/search?q=" + std::to_string(i) + "\n";
  ToolRun many = Tool({"--urls"}, lines);
  EXPECT_THAT(many.err, HasSubstr("vxsafe-scan: 1000 requests, 1000 rewritten, 0 unchanged, "
                                  "0 errors, "));
  EXPECT_THAT(many.err, HasSubstr(" scans/s\n"));
  ToolRun version = RunProgram(VXSCAN_TEST_TOOL, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vxsafe-scan 1.", 0), 0u) << version.out;
}

// A Content-Length that runs past the end of the stream would take every request after it as
// its body: it is reported, not swallowed in silence.
TEST_F(ScanToolTest, ContentLengthPastTheEndIsReportedAsTruncated) {
  const std::string post =
      "POST /upload HTTP/1.1\r\nHost: example.com\r\nContent-Length: 100000\r\n\r\nab";
  ToolRun run = Tool({}, std::string(kSearch) + post + kSearch);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, std::string("== <stdin>:1: rewritten\n") + kSearchRewritten);
  EXPECT_THAT(run.err, HasSubstr("vxsafe-scan: <stdin>:5: truncated: Content-Length: 100000, "
                                 "but the stream ends " +
                                 std::to_string(2 + std::string(kSearch).size()) +
                                 " bytes after the header; not scanned"));
  EXPECT_THAT(run.err, HasSubstr("2 requests, 1 rewritten, 0 unchanged, 1 error\n"));
}

#if !defined(_WIN32)
std::string Utf16Be(const std::string& text) {
  std::string out = "\xFE\xFF";
  for (char c : text) out += std::string(1, '\0') + c;
  return out;
}
#endif

// A rule file that gives the engine no sites makes every scan "unchanged": the tool says so
// once, with the cause, and the summary counts those scans.
TEST_F(ScanToolTest, RuleFileWithoutSitesIsToldOnceWithItsCause) {
  std::string too_high = kRules;
  too_high.replace(too_high.find("Count=1"), 7, "Count=2");
  struct Row {
    const char* name;
    std::string content;  // of SsRule.ini; "<dir>" a directory, "<none>" no file
    std::string cause;
  };
  std::vector<Row> rows = {
      {"missing", "<none>", "cannot open it: No such file or directory"},
      {"directory", "<dir>", "it is a directory"},
      {"empty", "", "it is empty"},
      {"no section", "[Other]\nCount=1\n", "no [Configurations] section"},
      {"no Count", "[Configurations]\nNumber=1\n", "no Count key in [Configurations]"},
      {"Count 0", "[Configurations]\nCount=none\n", "Count=\"none\" reads as 0"},
      {"Count too high", too_high,
       "[Configuration1] is missing although Count=2, and a missing section reads as an empty id"},
      {"empty type", "[Configurations]\nCount=1\n[Configuration0]\nid=x\ntype=\n",
       "a configuration has an empty id or type"},
  };
#if !defined(_WIN32)
  // Windows' own reader takes UTF-16BE; the POSIX one does not.
  rows.push_back({"UTF-16BE", Utf16Be(kRules), "it is UTF-16BE text"});
#endif
  const fs::path rules = dir_.path() / "SsRule.ini";
  for (const Row& row : rows) {
    std::error_code ec;
    fs::remove_all(rules, ec);
    if (row.content == "<dir>") {
      fs::create_directory(rules);
    } else if (row.content != "<none>") {
      dir_.Write("SsRule.ini", row.content);
    }
    ToolRun run = Tool({}, std::string(kSearch) + kAbout);
    EXPECT_EQ(run.status, 0) << row.name;
    EXPECT_EQ(run.out, "== <stdin>:1: unchanged\n== <stdin>:5: unchanged\n") << row.name;
    EXPECT_THAT(run.err, HasSubstr("vxsafe-scan: note: the rule file " + rules.string() +
                                   " gives the engine no sites, so every request passes "
                                   "unchanged: " +
                                   row.cause))
        << row.name;
    size_t notes = 0;
    for (size_t at = run.err.find("no sites"); at != std::string::npos;
         at = run.err.find("no sites", at + 1)) {
      ++notes;
    }
    EXPECT_EQ(notes, 2u) << row.name << ": " << run.err;  // the note and the summary
    EXPECT_THAT(run.err, HasSubstr("2 requests, 0 rewritten, 2 unchanged (2 with no sites), "
                                   "0 errors\n"))
        << row.name;
  }
  fs::remove_all(rules);
  dir_.Write("SsRule.ini", kRules);
  ToolRun good = Tool({}, kAbout);
  EXPECT_THAT(good.err, Not(HasSubstr("no sites")));
}

TEST_F(ScanToolTest, CheckRulesNamesWhyThereIsNoConfigurationsSection) {
  struct Row {
    const char* name;
    std::string content;
    std::string cause;
  };
  std::vector<Row> rows = {
      {"empty", "", " (it is empty)"},
      {"none", "[Other]\nx=1\n", ": Count reads as 0"},
  };
#if !defined(_WIN32)
  rows.push_back({"directory", "<dir>", " (it is a directory)"});
  rows.push_back(
      {"UTF-16BE", Utf16Be(kRules), " (it is UTF-16BE text, which the engine does not read"});
#endif
  for (const Row& row : rows) {
    const fs::path file = dir_.path() / "check.ini";
    std::error_code ec;
    fs::remove_all(file, ec);
    if (row.content == "<dir>") {
      fs::create_directory(file);
    } else {
      dir_.Write("check.ini", row.content);
    }
    ToolRun run = Tool({"--check-rules", file.string()});
    EXPECT_EQ(run.status, 1) << row.name;
    EXPECT_THAT(run.out, HasSubstr("error: no [Configurations] section" + row.cause)) << row.name;
  }
}

TEST_F(ScanToolTest, InstallRulesReplacesTheFileInOneStepOrRefusesIt) {
  std::string broken = kRules;
  broken.replace(broken.find("Count=1"), 7, "Count=2");
  const std::string refused_file = File("broken.ini", broken);
  ToolRun refused = Tool({"--install-rules", refused_file});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.out, HasSubstr("is missing although Count=2"));
  EXPECT_THAT(refused.err, HasSubstr(refused_file + " is not installed: the check found errors"));
  EXPECT_EQ(dir_.Read("SsRule.ini"), kRules);

  std::string next = kRules;
  next.replace(next.find("Count=1"), 7, "Count=2");
  next.replace(next.find("Value=active"), 12, "Value=strict");
  next +=
      "\n[Configuration1]\nid=other\n\n[Rule_other]\nHost=other.example\nPaths=/q*\n"
      "Name=safe\nValue=1\n";
  const std::string next_file = File("next.ini", next);
  const std::string target = (dir_.path() / "SsRule.ini").string();
  ToolRun installed = Tool({"--install-rules", next_file});
  EXPECT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_THAT(installed.out, HasSubstr("Installed: " + target + " (from " + next_file +
                                       ")\n"
                                       "Sites: 1 added, 0 removed, 1 changed, 0 unchanged\n"
                                       "  added: \"other\"\n"
                                       "  changed: \"example\"\n"));
  EXPECT_EQ(dir_.Read("SsRule.ini"), next);
  ToolRun scan = Tool({}, kSearch);
  EXPECT_THAT(scan.out, HasSubstr("GET /search?safe=strict&q=cats HTTP/1.1"));

  const std::string back_file = File("back.ini", kRules);
  ToolRun back = Tool({"--install-rules", back_file});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_THAT(back.out, HasSubstr("Sites: 0 added, 1 removed, 1 changed, 0 unchanged\n"
                                  "  removed: \"other\"\n"));
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos)
        << "left behind: " << entry.path().string();
  }
}

#if !defined(_WIN32)
// Installed on Linux, SsRule.ini beside the library is a link to the administrator's copy: that
// copy is replaced and the link stays.
TEST_F(ScanToolTest, InstallRulesReplacesTheFileALinkPointsTo) {
  fs::create_directory(dir_.path() / "etc");
  dir_.Write("etc/SsRule.ini", kRules);
  fs::remove(dir_.path() / "SsRule.ini");
  fs::create_symlink("etc/SsRule.ini", dir_.path() / "SsRule.ini");
  std::string next = kRules;
  next.replace(next.find("Value=active"), 12, "Value=strict");
  const std::string next_file = File("next.ini", next);
  ToolRun run = Tool({"--install-rules", next_file});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Installed: " + (dir_.path() / "etc" / "SsRule.ini").string() +
                                 ", which " + (dir_.path() / "SsRule.ini").string() +
                                 " links to (from " + next_file + ")\n"));
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "SsRule.ini"));
  EXPECT_EQ(dir_.Read("etc/SsRule.ini"), next);
  ToolRun scan = Tool({}, kSearch);
  EXPECT_THAT(scan.out, HasSubstr("GET /search?safe=strict&q=cats HTTP/1.1"));
}
#endif

#if !defined(_WIN32)
// VXSAFE_TRACE in the environment makes the library write its own trace, for any host; the
// tool then leaves the trace to it.
TEST_F(ScanToolTest, TraceFromTheEnvironment) {
  const std::string trace_file = (dir_.path() / "engine.trace").string();
  auto with_env = [&](const std::string& setting, std::vector<std::string> args,
                      const std::string& input) {
    args.insert(args.begin(),
                {"VXSAFE_TRACE=" + setting, VXSCAN_TEST_TOOL, "--library", library_.string()});
    return RunProgram("/usr/bin/env", args, input);
  };
  ToolRun run = with_env("4@" + trace_file, {"--urls"}, "http://example.com/search?q=x\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "rewritten: http://example.com/search?safe=active&q=x\n");
  const std::string trace = dir_.Read("engine.trace");
  EXPECT_EQ(trace.rfind("trace: EntryTrace 10 info: library loaded (process attach)\n", 0), 0u)
      << trace;
  EXPECT_THAT(trace, HasSubstr("trace: SiteTrace 34 info: rule file read: path=\"" +
                               (dir_.path() / "SsRule.ini").string()));
  EXPECT_THAT(trace, Not(HasSubstr(" verbose: ")));
  EXPECT_THAT(trace, HasSubstr("trace: EntryTrace 11 info: library unloading (process detach)\n"));

  // No FILE: standard error; a FILE that takes no writes fails no scan.
  ToolRun to_stderr = with_env("2:0x40000", {}, "POST / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(to_stderr.err, HasSubstr("trace: EngineTrace 27 error: parse: method is not GET\n"));
  ToolRun full = with_env("5@/dev/full", {"--urls"}, "http://example.com/search?q=x\n");
  EXPECT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(full.out, "rewritten: http://example.com/search?safe=active&q=x\n");

  ToolRun bad = with_env("loud", {}, kAbout);
  EXPECT_THAT(bad.err, HasSubstr("VxsafeFlt: VXSAFE_TRACE=loud: the level 'loud' is not a number "
                                 "from 0 to 255"));
  EXPECT_EQ(bad.out, "== <stdin>:1: unchanged\n");

  // --trace wins; the library's setting is not used.
  std::filesystem::remove(trace_file);
  ToolRun both = with_env("5@" + trace_file, {"--trace=4", "--urls"}, "http://example.com/a\n");
  EXPECT_THAT(both.err, HasSubstr("vxsafe-scan: note: VXSAFE_TRACE is not used: --trace is given"));
  EXPECT_THAT(both.err, HasSubstr("trace: EntryTrace 10 info: library loaded"));
  EXPECT_FALSE(fs::exists(trace_file));

  ToolRun no_file = with_env("4@" + (dir_.path() / "no-dir" / "t").string(), {}, kAbout);
  EXPECT_THAT(no_file.err, HasSubstr("no-dir/t (No such file or directory); the engine traces "
                                     "nothing\n"));
  EXPECT_EQ(no_file.out, "== <stdin>:1: unchanged\n");
}
#endif

}  // namespace
}  // namespace vxsafe::scan::test
