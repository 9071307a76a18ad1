// Every trace point of the engine, declared once: its set, number, minimum level, flag bit and
// argument list. A call site names the point:
//
//   VXTRACE(kUrlParseFailed, vxtrace::MaskUrl(text));
//
// The argument list is part of the point's type, so a call with the wrong arguments does not
// compile. Arguments are evaluated only when the point is enabled.
//
// Decoders (vxsafe-scan --trace) keep their own copy of the texts; this table has none.

#ifndef VXSAFE_TRACE_TRACE_POINTS_H_
#define VXSAFE_TRACE_TRACE_POINTS_H_

#include <cstdint>

#include "trace/trace.h"

namespace vxtrace {

// Argument kinds in a point's type.
struct Int {};
struct Txt {};

template <typename K>
struct ArgOf;
template <>
struct ArgOf<Int> {
  using type = int32_t;
};
template <>
struct ArgOf<Txt> {
  using type = Text;
};

template <typename... Kinds>
struct TracePoint {
  const vxplat::Guid* set;
  uint16_t number;
  uint8_t level;
  uint32_t flag;
};

template <typename... Kinds>
inline bool Enabled(const TracePoint<Kinds...>& p) {
  return TraceEnabled(p.flag, p.level);
}

template <typename... Kinds>
inline void Write(const TracePoint<Kinds...>& p, typename ArgOf<Kinds>::type... args) {
  TraceWrite(*p.set, p.number, args...);
}

#define VXTRACE(point, ...)                                          \
  do {                                                               \
    if (::vxtrace::Enabled(::vxtrace::point)) {                      \
      ::vxtrace::Write(::vxtrace::point __VA_OPT__(, ) __VA_ARGS__); \
    }                                                                \
  } while (0)

inline constexpr uint8_t E = kLevelError;
inline constexpr uint8_t I = kLevelInfo;
inline constexpr uint8_t V = kLevelVerbose;
inline constexpr uint32_t F = kFlagEngine;

// ---- ModuleDirTrace ------------------------------------------------------------------------
// GetModuleDirectory: the library's file name can't be read (system error code).
inline constexpr TracePoint<Int> kModuleDirFileNameFailed{&kModuleDirTrace, 10, E, kFlagModuleDir};

// ---- EngineTrace ---------------------------------------------------------------------------
inline constexpr TracePoint<> kEngineContextNoMemory{&kEngineTrace, 12, E, F};
inline constexpr TracePoint<> kEngineFreeContextNull{&kEngineTrace, 13, E, F};
inline constexpr TracePoint<Int> kEngineFreeContextUnregistered{&kEngineTrace, 14, E, F};  // handle
inline constexpr TracePoint<> kEngineParseFailed{&kEngineTrace, 15, E, F};
inline constexpr TracePoint<Txt, Txt> kEngineUrlAssembled{&kEngineTrace, 16, I, F};  // url, host
inline constexpr TracePoint<> kEngineFreeOutputNull{&kEngineTrace, 17, E, F};
inline constexpr TracePoint<> kEngineFreeOutputBadSize{&kEngineTrace, 18, E, F};
inline constexpr TracePoint<> kEngineFreeOutputNoResult{&kEngineTrace, 19, E, F};
inline constexpr TracePoint<> kEngineScanContextNull{&kEngineTrace, 20, E, F};
inline constexpr TracePoint<Int> kEngineScanContextUnregistered{&kEngineTrace, 21, E, F};  // handle
inline constexpr TracePoint<Int> kEngineScanRecordMissing{&kEngineTrace, 22, E, F};  // ContextId
inline constexpr TracePoint<> kEngineOutputNoMemory{&kEngineTrace, 23, E, F};
inline constexpr TracePoint<> kEngineParseNullRequest{&kEngineTrace, 24, E, F};
inline constexpr TracePoint<> kEngineParseNoCrLf{&kEngineTrace, 25, E, F};
inline constexpr TracePoint<> kEngineParseNoSpace{&kEngineTrace, 26, E, F};
inline constexpr TracePoint<> kEngineParseNotGet{&kEngineTrace, 27, E, F};
inline constexpr TracePoint<> kEngineParseNoSpaceAfterTarget{&kEngineTrace, 28, E, F};

// ---- ConverterTrace ------------------------------------------------------------------------
inline constexpr TracePoint<> kConvLoadBegin{&kConverterTrace, 10, V, F};
inline constexpr TracePoint<Int> kConvLoadFailed{&kConverterTrace, 11, E, F};  // code
inline constexpr TracePoint<> kConvLoadEnd{&kConverterTrace, 12, V, F};
inline constexpr TracePoint<> kConvLoadClearing{&kConverterTrace, 16, V, F};
inline constexpr TracePoint<Int> kConvLoaderFailed{&kConverterTrace, 17, E, F};  // loader's code
inline constexpr TracePoint<> kConvLoaderFailedReturn{&kConverterTrace, 18, V, F};
inline constexpr TracePoint<Int> kConvSiteInitFailed{&kConverterTrace, 19, E, F};  // code
inline constexpr TracePoint<> kConvSiteInitFailedCleared{&kConverterTrace, 20, V, F};
inline constexpr TracePoint<> kConvLoadAllSites{&kConverterTrace, 21, V, F};
inline constexpr TracePoint<> kConvClearSitesBegin{&kConverterTrace, 22, V, F};
inline constexpr TracePoint<> kConvClearSitesEnd{&kConverterTrace, 23, V, F};
inline constexpr TracePoint<> kConvConvertBegin{&kConverterTrace, 24, V, F};
inline constexpr TracePoint<> kConvConvertEmptyInput{&kConverterTrace, 25, I, F};
inline constexpr TracePoint<> kConvConvertEmptyInputReturn{&kConverterTrace, 26, V, F};
inline constexpr TracePoint<Txt, Int> kConvMatchFailed{&kConverterTrace, 27, E,
                                                       F};  // subject, code
inline constexpr TracePoint<Txt, Int> kConvApplyFailed{&kConverterTrace, 28, E,
                                                       F};  // subject, code
inline constexpr TracePoint<> kConvConvertEnd{&kConverterTrace, 29, V, F};
inline constexpr TracePoint<> kConvApplyRulesBegin{&kConverterTrace, 30, V, F};
inline constexpr TracePoint<> kConvApplyRulesNullRule{&kConverterTrace, 31, E, F};
inline constexpr TracePoint<Int> kConvApplyRulesRuleFailed{&kConverterTrace, 32, E, F};  // code
inline constexpr TracePoint<> kConvApplyRulesEnd{&kConverterTrace, 33, V, F};

// ---- UrlTrace ------------------------------------------------------------------------------
inline constexpr TracePoint<Txt> kUrlParseFailed{&kUrlTrace, 24, E, F};  // the URL
inline constexpr TracePoint<> kUrlComposeNoMemory{&kUrlTrace, 25, E, F};
inline constexpr TracePoint<> kUrlComposeFailed{&kUrlTrace, 26, E, F};
inline constexpr TracePoint<Txt> kUrlExtraInfoRefused{&kUrlTrace, 27, E, F};  // the extra info
inline constexpr TracePoint<> kUrlSetParamEmptyInput{&kUrlTrace, 28, E, F};
inline constexpr TracePoint<Txt> kUrlSetParamParseFailed{&kUrlTrace, 29, E, F};    // the URL
inline constexpr TracePoint<Txt> kUrlSetParamNoQueryFailed{&kUrlTrace, 30, E, F};  // new extra
inline constexpr TracePoint<Txt> kUrlSetParamValueAtEnd{&kUrlTrace, 31, I, F};     // extra so far
inline constexpr TracePoint<Txt> kUrlSetParamQueryFailed{&kUrlTrace, 32, E, F};    // new extra

// ---- SiteTrace -----------------------------------------------------------------------------
inline constexpr TracePoint<> kSiteApplyBegin{&kSiteTrace, 10, V, F};
inline constexpr TracePoint<> kSiteApplyEmptyInput{&kSiteTrace, 11, E, F};
inline constexpr TracePoint<> kSiteApplyEmptyInputReturn{&kSiteTrace, 12, V, F};
inline constexpr TracePoint<Txt> kSiteApplyPairBefore{&kSiteTrace, 13, I, F};  // subject
inline constexpr TracePoint<> kSiteApplySetParamFailed{&kSiteTrace, 14, E, F};
inline constexpr TracePoint<Txt> kSiteApplyPairAfter{&kSiteTrace, 15, I, F};  // subject
inline constexpr TracePoint<> kSiteApplyPairChanged{&kSiteTrace, 16, E, F};
inline constexpr TracePoint<Int> kSiteApplyEnd{&kSiteTrace, 17, V, F};  // result code
inline constexpr TracePoint<> kSiteInitEmptyIdOrType{&kSiteTrace, 18, E, F};
inline constexpr TracePoint<> kSiteInitEmptyIdOrTypeReturn{&kSiteTrace, 19, V, F};
inline constexpr TracePoint<> kSiteMatchEmptySubject{&kSiteTrace, 20, E, F};
inline constexpr TracePoint<> kSiteMatchEmptySubjectReturn{&kSiteTrace, 21, V, F};
inline constexpr TracePoint<Txt> kSiteMatchParseFailed{&kSiteTrace, 22, E, F};  // subject
inline constexpr TracePoint<> kSiteMatchParseFailedReturn{&kSiteTrace, 23, V, F};
inline constexpr TracePoint<> kSiteMatchDisabled{&kSiteTrace, 24, I, F};
inline constexpr TracePoint<> kSiteMatchDisabledReturn{&kSiteTrace, 25, V, F};
inline constexpr TracePoint<Txt, Txt> kSiteMatchHostMismatch{&kSiteTrace, 26, I, F};  // id, type
inline constexpr TracePoint<Txt, Txt> kSiteMatchPathMismatch{&kSiteTrace, 27, I, F};  // id, type
inline constexpr TracePoint<> kSiteMatchAnyNoPatterns{&kSiteTrace, 28, I, F};
inline constexpr TracePoint<> kSiteMatchAnyNoPatternsReturn{&kSiteTrace, 29, V, F};
inline constexpr TracePoint<> kSiteMatchAnyEmptyText{&kSiteTrace, 30, I, F};
inline constexpr TracePoint<> kSiteMatchAnyEmptyTextReturn{&kSiteTrace, 31, V, F};
inline constexpr TracePoint<Txt> kSiteMatchAnyMatched{&kSiteTrace, 32, I, F};  // the text
inline constexpr TracePoint<> kSiteLoadBegin{&kSiteTrace, 33, V, F};
inline constexpr TracePoint<Txt, Int> kSiteLoadCount{&kSiteTrace, 34, I, F};  // path, error code
// section, id, enable (1/0), type, HttpType, ApplyType
inline constexpr TracePoint<Txt, Txt, Int, Txt, Int, Int> kSiteLoadConfig{&kSiteTrace, 35, I, F};
// rule section, Host, Paths, Name, Value
inline constexpr TracePoint<Txt, Txt, Txt, Txt, Txt> kSiteLoadRule{&kSiteTrace, 36, V, F};
inline constexpr TracePoint<> kSiteLoadEnd{&kSiteTrace, 37, V, F};
// rule section, RuleDefect: the site converts nothing
inline constexpr TracePoint<Txt, Int> kSiteLoadRulePassedOver{&kSiteTrace, 38, I, F};
// header name, value: a header rule sets this header line
inline constexpr TracePoint<Txt, Txt> kSiteApplyHeader{&kSiteTrace, 39, I, F};

// ---- EntryTrace ----------------------------------------------------------------------------
inline constexpr TracePoint<> kEntryProcessAttach{&kEntryTrace, 10, I, F};
inline constexpr TracePoint<> kEntryProcessDetach{&kEntryTrace, 11, I, F};
inline constexpr TracePoint<> kEntryUnknownReason{&kEntryTrace, 12, I, F};
inline constexpr TracePoint<> kEntryInitBegin{&kEntryTrace, 13, V, F};
inline constexpr TracePoint<Int> kEntryInitEnd{&kEntryTrace, 14, V, F};  // result code
inline constexpr TracePoint<> kEntryExitBegin{&kEntryTrace, 15, V, F};
inline constexpr TracePoint<Int> kEntryExitEnd{&kEntryTrace, 16, V, F};  // result code
inline constexpr TracePoint<> kEntryCreateContextBegin{&kEntryTrace, 17, V, F};
inline constexpr TracePoint<Int> kEntryCreateContextEnd{&kEntryTrace, 18, V, F};  // handle or 0
inline constexpr TracePoint<Int> kEntryFreeContextBegin{&kEntryTrace, 19, V, F};  // handle
inline constexpr TracePoint<> kEntryFreeContextEnd{&kEntryTrace, 20, V, F};
inline constexpr TracePoint<> kEntryScanBegin{&kEntryTrace, 21, V, F};
inline constexpr TracePoint<Int> kEntryScanEnd{&kEntryTrace, 22, V, F};  // result code
inline constexpr TracePoint<> kEntryFreeOutputBegin{&kEntryTrace, 23, V, F};
inline constexpr TracePoint<Int> kEntryFreeOutputEnd{&kEntryTrace, 24, V, F};  // result code

// The low 32 bits of a handle's address, as the handle points carry it.
inline int32_t HandleLow32(const void* handle) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
}

}  // namespace vxtrace

#endif  // VXSAFE_TRACE_TRACE_POINTS_H_
