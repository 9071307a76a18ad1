// The trace decoder: its table held against the engine's own trace-point table (set GUID,
// number, level, flag bit and argument kinds of every point), and the decoding of arguments,
// including malformed ones.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "scan/trace_decoder.h"
#include "trace/trace_points.h"

namespace vxsafe::scan {
namespace {

// The engine and the decoder each have a GUID type of their own, so the value is carried over
// field by field to be comparable with operator==. The 8 tail bytes are an array and can't be
// assigned, hence the copy by the target's size.
TraceGuid FromEngine(const vxsafe::platform::Guid& g) {
  TraceGuid out{g.data1, g.data2, g.data3, {}};
  std::memcpy(out.data4, g.data4, sizeof out.data4);
  return out;
}

// Checks one engine point after another against the decoder's table and remembers which entries
// were found. Entries are known by address, so FindTracePoint must return pointers into the same
// array that TracePointTexts() spans; otherwise the closing loop of the test would find none of
// them.
class TableCheck {
 public:
  template <typename... Kinds>
  void Point(const char* name, const vxsafe::trace::TracePoint<Kinds...>& p) {
    TraceGuid set = FromEngine(*p.set);
    const TracePointText* text = FindTracePoint(set, p.number);
    // A failed ASSERT leaves only this function: the point is reported and the test goes on with
    // the next one, without following the null pointer below.
    ASSERT_NE(text, nullptr) << name << " has no text in the decoder";
    // Noted before the comparisons, so an entry with a wrong level isn't also reported as unknown
    // to the engine.
    seen_.insert(text);
    EXPECT_EQ(text->level, p.level) << name;
    // One common bit is enough: the default 0x00040008 has the bits 0x40000 and 0x8, and a point
    // with either of them passes.
    EXPECT_NE(p.flag & kDefaultTraceFlags, 0u) << name << ": --trace's default flags miss it";
    // One letter per type, in order: a Txt followed by an int gives "ti", and a point without
    // arguments gives an empty string.
    std::string engine_kinds = {(std::is_same_v<Kinds, vxsafe::trace::Txt> ? 't' : 'i')...};
    std::string decoder_kinds;
    for (size_t i = 0; i < text->arg_count(); ++i) {
      // The kinds i, c and h all arrive as ints and differ in how the number is shown, so they
      // count as one here. A c in place of an h is not noticed by this check.
      decoder_kinds += text->args[i].kind == 't' ? 't' : 'i';
    }
    EXPECT_EQ(decoder_kinds, engine_kinds) << name << ": argument kinds (t text, i int)";
  }
  const std::set<const TracePointText*>& seen() const { return seen_; }

 private:
  std::set<const TracePointText*> seen_;
};

// Passes the point's name as text for the messages; needs a TableCheck called check in the calling
// scope.
#define VXSCAN_POINT(point) check.Point(#point, vxsafe::trace::point)

TEST(TraceDecoderTable, AgreesWithTheEnginesTracePoints) {
  EXPECT_TRUE(kEngineControlGuid == FromEngine(vxsafe::trace::kControlGuid));
  TableCheck check;
  // A new engine point needs its line here besides its text in the decoder: a text whose point is
  // not listed fails the loop at the end.
  VXSCAN_POINT(kModuleDirFileNameFailed);
  VXSCAN_POINT(kEngineContextNoMemory);
  VXSCAN_POINT(kEngineFreeContextNull);
  VXSCAN_POINT(kEngineFreeContextUnregistered);
  VXSCAN_POINT(kEngineParseFailed);
  VXSCAN_POINT(kEngineUrlAssembled);
  VXSCAN_POINT(kEngineFreeOutputNull);
  VXSCAN_POINT(kEngineFreeOutputBadSize);
  VXSCAN_POINT(kEngineFreeOutputNoResult);
  VXSCAN_POINT(kEngineScanContextNull);
  VXSCAN_POINT(kEngineScanContextUnregistered);
  VXSCAN_POINT(kEngineScanRecordMissing);
  VXSCAN_POINT(kEngineOutputNoMemory);
  VXSCAN_POINT(kEngineParseNullRequest);
  VXSCAN_POINT(kEngineParseNoCrLf);
  VXSCAN_POINT(kEngineParseNoSpace);
  VXSCAN_POINT(kEngineParseNotGet);
  VXSCAN_POINT(kEngineParseNoSpaceAfterTarget);
  VXSCAN_POINT(kConvLoadBegin);
  VXSCAN_POINT(kConvLoadFailed);
  VXSCAN_POINT(kConvLoadEnd);
  VXSCAN_POINT(kConvLoadClearing);
  VXSCAN_POINT(kConvLoaderFailed);
  VXSCAN_POINT(kConvLoaderFailedReturn);
  VXSCAN_POINT(kConvSiteInitFailed);
  VXSCAN_POINT(kConvSiteInitFailedCleared);
  VXSCAN_POINT(kConvLoadAllSites);
  VXSCAN_POINT(kConvClearSitesBegin);
  VXSCAN_POINT(kConvClearSitesEnd);
  VXSCAN_POINT(kConvConvertBegin);
  VXSCAN_POINT(kConvConvertEmptyInput);
  VXSCAN_POINT(kConvConvertEmptyInputReturn);
  VXSCAN_POINT(kConvMatchFailed);
  VXSCAN_POINT(kConvApplyFailed);
  VXSCAN_POINT(kConvConvertEnd);
  VXSCAN_POINT(kConvApplyRulesBegin);
  VXSCAN_POINT(kConvApplyRulesNullRule);
  VXSCAN_POINT(kConvApplyRulesRuleFailed);
  VXSCAN_POINT(kConvApplyRulesEnd);
  VXSCAN_POINT(kUrlParseFailed);
  VXSCAN_POINT(kUrlComposeNoMemory);
  VXSCAN_POINT(kUrlComposeFailed);
  VXSCAN_POINT(kUrlExtraInfoRefused);
  VXSCAN_POINT(kUrlSetParamEmptyInput);
  VXSCAN_POINT(kUrlSetParamParseFailed);
  VXSCAN_POINT(kUrlSetParamNoQueryFailed);
  VXSCAN_POINT(kUrlSetParamValueAtEnd);
  VXSCAN_POINT(kUrlSetParamQueryFailed);
  VXSCAN_POINT(kSiteApplyBegin);
  VXSCAN_POINT(kSiteApplyEmptyInput);
  VXSCAN_POINT(kSiteApplyEmptyInputReturn);
  VXSCAN_POINT(kSiteApplyPairBefore);
  VXSCAN_POINT(kSiteApplySetParamFailed);
  VXSCAN_POINT(kSiteApplyPairAfter);
  VXSCAN_POINT(kSiteApplyPairChanged);
  VXSCAN_POINT(kSiteApplyEnd);
  VXSCAN_POINT(kSiteInitEmptyIdOrType);
  VXSCAN_POINT(kSiteInitEmptyIdOrTypeReturn);
  VXSCAN_POINT(kSiteMatchEmptySubject);
  VXSCAN_POINT(kSiteMatchEmptySubjectReturn);
  VXSCAN_POINT(kSiteMatchParseFailed);
  VXSCAN_POINT(kSiteMatchParseFailedReturn);
  VXSCAN_POINT(kSiteMatchDisabled);
  VXSCAN_POINT(kSiteMatchDisabledReturn);
  VXSCAN_POINT(kSiteMatchHostMismatch);
  VXSCAN_POINT(kSiteMatchPathMismatch);
  VXSCAN_POINT(kSiteMatchAnyNoPatterns);
  VXSCAN_POINT(kSiteMatchAnyNoPatternsReturn);
  VXSCAN_POINT(kSiteMatchAnyEmptyText);
  VXSCAN_POINT(kSiteMatchAnyEmptyTextReturn);
  VXSCAN_POINT(kSiteMatchAnyMatched);
  VXSCAN_POINT(kSiteLoadBegin);
  VXSCAN_POINT(kSiteLoadCount);
  VXSCAN_POINT(kSiteLoadConfig);
  VXSCAN_POINT(kSiteLoadRule);
  VXSCAN_POINT(kSiteLoadEnd);
  VXSCAN_POINT(kSiteLoadRulePassedOver);
  VXSCAN_POINT(kSiteApplyHeader);
  VXSCAN_POINT(kEntryProcessAttach);
  VXSCAN_POINT(kEntryProcessDetach);
  VXSCAN_POINT(kEntryUnknownReason);
  VXSCAN_POINT(kEntryInitBegin);
  VXSCAN_POINT(kEntryInitEnd);
  VXSCAN_POINT(kEntryExitBegin);
  VXSCAN_POINT(kEntryExitEnd);
  VXSCAN_POINT(kEntryCreateContextBegin);
  VXSCAN_POINT(kEntryCreateContextEnd);
  VXSCAN_POINT(kEntryFreeContextBegin);
  VXSCAN_POINT(kEntryFreeContextEnd);
  VXSCAN_POINT(kEntryScanBegin);
  VXSCAN_POINT(kEntryScanEnd);
  VXSCAN_POINT(kEntryFreeOutputBegin);
  VXSCAN_POINT(kEntryFreeOutputEnd);
  // No text of the decoder stands for a message the engine doesn't send.
  for (const TracePointText& t : TracePointTexts()) {
    // t has to be a reference, as a copy would have an address that was never noted.
    EXPECT_TRUE(check.seen().count(&t) == 1)
        << TraceSets()[t.set].name << " " << t.number << " is not an engine trace point";
  }
}

// Keeps the address of v, so v must outlive the decoding. An Int(1) in a row would point at a
// temporary that is gone before the loop reads it, so the ints are named variables.
TraceArgBytes Int(const int32_t& v) { return {&v, sizeof v}; }
// Counts the NUL, as the engine sends it: "xy" is 3 bytes.
TraceArgBytes Text(const char* s) { return {s, std::strlen(s) + 1}; }

TEST(DecodeTraceMessage, ShowsSetNumberLevelTextAndArguments) {
  // The indices follow the order of TraceSets(); the set names in the expected lines would show a
  // changed order.
  const TraceGuid site = TraceSets()[4].guid;
  const TraceGuid entry = TraceSets()[5].guid;
  const TraceGuid converter = TraceSets()[2].guid;
  const int32_t minus3 = -3, invalid_input = static_cast<int32_t>(0x80040204u), one = 1;
  const int32_t handle = static_cast<int32_t>(0xDEADBEEFu), odd = 77777;
  const char crlf[] = "a\r\nb";
  // Arrives with length 6, yet the text shown ends at the first NUL: "ab".
  const char inner_nul[] = "ab\0cd";  // 6 bytes with the final NUL
  const char no_nul[] = {'x', 'y'};
  struct Row {
    TraceGuid set;
    uint16_t number;
    std::vector<TraceArgBytes> args;
    std::string line;
  };
  // Among the malformed rows, Text("xy") given to an int is shown by its 3 bytes, a wrong number
  // of arguments replaces the values by both counts, and an unknown set is printed as its GUID,
  // with the first two bytes of data4 (9 and 10) before the last dash.
  const Row rows[] = {
      {entry, 10, {}, "EntryTrace 10 info: library loaded (process attach)"},
      {site,
       26,
       {Text("g"), Text("active")},
       "SiteTrace 26 info: host pattern not matched: id=\"g\", type=\"active\""},
      {entry,
       22,
       {Int(minus3)},
       "EntryTrace 22 verbose: VxpeScan returns: result=-3 (invalid argument)"},
      {converter,
       27,
       {Text(crlf), Int(invalid_input)},
       "ConverterTrace 27 error: site entry could not match the subject: subject=\"a\\r\\nb\", "
       "code=0x80040204 (SSURL_E_INVALID_INPUT)"},
      {converter, 32, {Int(odd)}, "ConverterTrace 32 error: a rule failed: code=0x00012FD1"},
      {entry,
       18,
       {Int(handle)},
       "EntryTrace 18 verbose: VxpeCreateContext returns: handle=0xDEADBEEF"},
      {site,
       32,
       {{inner_nul, sizeof inner_nul}},
       "SiteTrace 32 info: pattern matched: text=\"ab\""},
      {site,
       32,
       {{no_nul, sizeof no_nul}},
       "SiteTrace 32 info: pattern matched: text=<text without its NUL, 2 bytes>"},
      {entry, 14, {Text("xy")}, "EntryTrace 14 verbose: VxpeInit returns: result=<int of 3 bytes>"},
      {entry, 14, {}, "EntryTrace 14 verbose: VxpeInit returns (0 argument(s), 1 expected)"},
      {entry, 13, {Int(one)}, "EntryTrace 13 verbose: VxpeInit begins (1 argument(s), 0 expected)"},
      {entry, 99, {Int(one)}, "EntryTrace 99: unknown message, 1 argument(s)"},
      {{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}},
       10,
       {},
       "{01020304-0506-0708-090A-0B0C0D0E0F10} 10: unknown message, 0 argument(s)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DecodeTraceMessage(row.set, row.number, row.args.data(), row.args.size()), row.line);
  }
}

}  // namespace
}  // namespace vxsafe::scan
