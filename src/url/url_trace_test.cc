// The Url trace points as a trace controller receives them: the texts they carry are masked,
// and still name the host. Uses the POSIX OS layer's trace controller.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "test_trace_recorder.h"
#include "trace/trace.h"
#include "url/url.h"

namespace {

using SrvFrwk::Provider::Url;

struct Message {
  uint16_t number;
  std::vector<std::string> texts;  // each argument without its NUL
};

class UrlTraceTest : public ::testing::Test {
 protected:
  // The Url set's messages since the last call.
  std::vector<Message> Take() {
    std::vector<Message> out;
    for (const vxsafe::test::TraceRecord& r : recorder_.Take()) {
      if (!(r.set == vxsafe::trace::kUrlTrace)) continue;
      Message m{r.number, {}};
      for (const std::string& a : r.args)
        m.texts.push_back(a.substr(0, a.empty() ? 0 : a.size() - 1));
      out.push_back(std::move(m));
    }
    return out;
  }
  vxsafe::test::LinkedTraceRecorder recorder_{vxsafe::trace::kLevelVerbose,
                                              vxsafe::trace::kFlagEngine};
};

TEST_F(UrlTraceTest, ParseFailureCarriesTheTextMasked) {
  const struct {
    const char* text;
    const char* message;
  } rows[] = {
      {"http://:pw123@host/search?q=porn", "http://:***@host/search?q=[4]"},
      // '#' and '?' belong to a password in the authority.
      {"http://u:pw#12@h@x/search?q=a", "http://u:***@x/search?q=[1]"},
      {"http://u:pw?12@h@x/", "http://u:***@x/"},
      // A cookie site's subject: the cookie follows the host.
      {"http://a@b@host/SID=s3cr3t; PREF=f1=5", "http://a@b@host/SID=[6]; PREF=[4]"},
      {"host/SID=s3cr3t", "host/SID=[6]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    Url url;
    EXPECT_FALSE(url.Parse(row.text));
    std::vector<Message> got = Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].number, 24);
    EXPECT_EQ(got[0].texts, std::vector<std::string>{row.message});
  }
  Url url;
  EXPECT_TRUE(url.Parse("http://u:pw@host/"));
  EXPECT_TRUE(Take().empty());
}

TEST_F(UrlTraceTest, RefusedExtraInfoAndFailedComposeAreTraced) {
  Url url;
  ASSERT_TRUE(url.Parse("http://host/search?q=1"));
  const std::string extra = "?sid=s3cr3t&other=1";
  std::string out;
  {
    vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kAll, 0,
                                        1);  // only the copy of the new text fails
    EXPECT_FALSE(url.SetExtraInfo(extra, &out));
  }
  {
    vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kAll, 0,
                                        1);  // only the buffer fails
    EXPECT_FALSE(url.ToString(out));
  }
  std::vector<Message> got = Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].number, 27);
  EXPECT_EQ(got[0].texts, std::vector<std::string>{"?sid=[6]&other=[1]"});
  EXPECT_EQ(got[1].number, 25);
  EXPECT_TRUE(got[1].texts.empty());
}

}  // namespace
