// Every trace point of the engine, declared once: its set, number, minimum level, flag bit and
// argument list. A call site names the point:
//
//   VXTRACE(kUrlParseFailed, vxsafe::trace::MaskUrl(text));
//
// The argument list is part of the point's type, so a call with the wrong arguments does not
// compile. Arguments are evaluated only when the point is enabled.
//
// Decoders (vxsafe-scan --trace) keep their own copy of the texts; this table has none.

#ifndef VXSAFE_TRACE_TRACE_POINTS_H_
#define VXSAFE_TRACE_TRACE_POINTS_H_

#include <cstdint>
#include <new>

#include "trace/trace.h"

namespace vxsafe::trace {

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
  const vxsafe::platform::Guid* set;
  uint16_t number;
  uint8_t level;
  uint32_t flag;
};

template <typename... Kinds>
inline bool Enabled(const TracePoint<Kinds...>& p) {
  return TraceEnabled(p.flag, p.level);
}

template <typename... Kinds>
inline void Write(const TracePoint<Kinds...>& p, typename ArgOf<Kinds>::type... args) noexcept {
  TraceWrite(*p.set, p.number, args...);
}

// A trace point never fails its caller, and call sites need no handler of their own: sending
// throws nothing (TraceWrite), and a message whose arguments can't be built (no memory for a
// masked copy, say) is dropped here.
#define VXTRACE(point, ...)                                                        \
  do {                                                                             \
    if (::vxsafe::trace::Enabled(::vxsafe::trace::point)) {                        \
      try {                                                                        \
        ::vxsafe::trace::Write(::vxsafe::trace::point __VA_OPT__(, ) __VA_ARGS__); \
      } catch (const std::bad_alloc&) {                                            \
      }                                                                            \
    }                                                                              \
  } while (0)

// ---- ModuleDirTrace ------------------------------------------------------------------------
// GetModuleDirectory: the library's file name can't be read (system error code).
inline constexpr TracePoint<Int> kModuleDirFileNameFailed{&kModuleDirTrace, 10, kLevelError,
                                                          kFlagModuleDir};

// ---- EngineTrace ---------------------------------------------------------------------------
inline constexpr TracePoint<> kEngineContextNoMemory{&kEngineTrace, 12, kLevelError, kFlagEngine};
inline constexpr TracePoint<> kEngineFreeContextNull{&kEngineTrace, 13, kLevelError, kFlagEngine};
inline constexpr TracePoint<Int> kEngineFreeContextUnregistered{&kEngineTrace, 14, kLevelError,
                                                                kFlagEngine};  // handle
inline constexpr TracePoint<> kEngineParseFailed{&kEngineTrace, 15, kLevelError, kFlagEngine};
inline constexpr TracePoint<Txt, Txt> kEngineUrlAssembled{&kEngineTrace, 16, kLevelInfo,
                                                          kFlagEngine};  // url, host
inline constexpr TracePoint<> kEngineFreeOutputNull{&kEngineTrace, 17, kLevelError, kFlagEngine};
inline constexpr TracePoint<> kEngineFreeOutputBadSize{&kEngineTrace, 18, kLevelError, kFlagEngine};
inline constexpr TracePoint<> kEngineFreeOutputNoResult{&kEngineTrace, 19, kLevelError,
                                                        kFlagEngine};
inline constexpr TracePoint<> kEngineScanContextNull{&kEngineTrace, 20, kLevelError, kFlagEngine};
inline constexpr TracePoint<Int> kEngineScanContextUnregistered{&kEngineTrace, 21, kLevelError,
                                                                kFlagEngine};  // handle
inline constexpr TracePoint<Int> kEngineScanRecordMissing{&kEngineTrace, 22, kLevelError,
                                                          kFlagEngine};  // ContextId
inline constexpr TracePoint<> kEngineOutputNoMemory{&kEngineTrace, 23, kLevelError, kFlagEngine};
inline constexpr TracePoint<> kEngineParseNullRequest{&kEngineTrace, 24, kLevelError, kFlagEngine};
inline constexpr TracePoint<> kEngineParseNoCrLf{&kEngineTrace, 25, kLevelError, kFlagEngine};
inline constexpr TracePoint<> kEngineParseNoSpace{&kEngineTrace, 26, kLevelError, kFlagEngine};
inline constexpr TracePoint<> kEngineParseNotGet{&kEngineTrace, 27, kLevelError, kFlagEngine};
inline constexpr TracePoint<> kEngineParseNoSpaceAfterTarget{&kEngineTrace, 28, kLevelError,
                                                             kFlagEngine};

// ---- ConverterTrace ------------------------------------------------------------------------
inline constexpr TracePoint<> kConvLoadBegin{&kConverterTrace, 10, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<Int> kConvLoadFailed{&kConverterTrace, 11, kLevelError,
                                                 kFlagEngine};  // code
inline constexpr TracePoint<> kConvLoadEnd{&kConverterTrace, 12, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<> kConvLoadClearing{&kConverterTrace, 16, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<Int> kConvLoaderFailed{&kConverterTrace, 17, kLevelError,
                                                   kFlagEngine};  // loader's code
inline constexpr TracePoint<> kConvLoaderFailedReturn{&kConverterTrace, 18, kLevelVerbose,
                                                      kFlagEngine};
inline constexpr TracePoint<Int> kConvSiteInitFailed{&kConverterTrace, 19, kLevelError,
                                                     kFlagEngine};  // code
inline constexpr TracePoint<> kConvSiteInitFailedCleared{&kConverterTrace, 20, kLevelVerbose,
                                                         kFlagEngine};
inline constexpr TracePoint<> kConvLoadAllSites{&kConverterTrace, 21, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<> kConvClearSitesBegin{&kConverterTrace, 22, kLevelVerbose,
                                                   kFlagEngine};
inline constexpr TracePoint<> kConvClearSitesEnd{&kConverterTrace, 23, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<> kConvConvertBegin{&kConverterTrace, 24, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<> kConvConvertEmptyInput{&kConverterTrace, 25, kLevelInfo, kFlagEngine};
inline constexpr TracePoint<> kConvConvertEmptyInputReturn{&kConverterTrace, 26, kLevelVerbose,
                                                           kFlagEngine};
inline constexpr TracePoint<Txt, Int> kConvMatchFailed{&kConverterTrace, 27, kLevelError,
                                                       kFlagEngine};  // subject, code
inline constexpr TracePoint<Txt, Int> kConvApplyFailed{&kConverterTrace, 28, kLevelError,
                                                       kFlagEngine};  // subject, code
inline constexpr TracePoint<> kConvConvertEnd{&kConverterTrace, 29, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<> kConvApplyRulesBegin{&kConverterTrace, 30, kLevelVerbose,
                                                   kFlagEngine};
inline constexpr TracePoint<> kConvApplyRulesNullRule{&kConverterTrace, 31, kLevelError,
                                                      kFlagEngine};
inline constexpr TracePoint<Int> kConvApplyRulesRuleFailed{&kConverterTrace, 32, kLevelError,
                                                           kFlagEngine};  // code
inline constexpr TracePoint<> kConvApplyRulesEnd{&kConverterTrace, 33, kLevelVerbose, kFlagEngine};

// ---- UrlTrace ------------------------------------------------------------------------------
inline constexpr TracePoint<Txt> kUrlParseFailed{&kUrlTrace, 24, kLevelError,
                                                 kFlagEngine};  // the URL
inline constexpr TracePoint<> kUrlComposeNoMemory{&kUrlTrace, 25, kLevelError, kFlagEngine};
inline constexpr TracePoint<> kUrlComposeFailed{&kUrlTrace, 26, kLevelError, kFlagEngine};
inline constexpr TracePoint<Txt> kUrlExtraInfoRefused{&kUrlTrace, 27, kLevelError,
                                                      kFlagEngine};  // the extra info
inline constexpr TracePoint<> kUrlSetParamEmptyInput{&kUrlTrace, 28, kLevelError, kFlagEngine};
inline constexpr TracePoint<Txt> kUrlSetParamParseFailed{&kUrlTrace, 29, kLevelError,
                                                         kFlagEngine};  // the URL
inline constexpr TracePoint<Txt> kUrlSetParamNoQueryFailed{&kUrlTrace, 30, kLevelError,
                                                           kFlagEngine};  // new extra
inline constexpr TracePoint<Txt> kUrlSetParamValueAtEnd{&kUrlTrace, 31, kLevelInfo,
                                                        kFlagEngine};  // extra so far
inline constexpr TracePoint<Txt> kUrlSetParamQueryFailed{&kUrlTrace, 32, kLevelError,
                                                         kFlagEngine};  // new extra

// ---- SiteTrace -----------------------------------------------------------------------------
inline constexpr TracePoint<> kSiteApplyBegin{&kSiteTrace, 10, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<> kSiteApplyEmptyInput{&kSiteTrace, 11, kLevelError, kFlagEngine};
inline constexpr TracePoint<> kSiteApplyEmptyInputReturn{&kSiteTrace, 12, kLevelVerbose,
                                                         kFlagEngine};
inline constexpr TracePoint<Txt> kSiteApplyPairBefore{&kSiteTrace, 13, kLevelInfo,
                                                      kFlagEngine};  // subject
inline constexpr TracePoint<> kSiteApplySetParamFailed{&kSiteTrace, 14, kLevelError, kFlagEngine};
inline constexpr TracePoint<Txt> kSiteApplyPairAfter{&kSiteTrace, 15, kLevelInfo,
                                                     kFlagEngine};  // subject
inline constexpr TracePoint<> kSiteApplyPairChanged{&kSiteTrace, 16, kLevelError, kFlagEngine};
inline constexpr TracePoint<Int> kSiteApplyEnd{&kSiteTrace, 17, kLevelVerbose,
                                               kFlagEngine};  // result code
inline constexpr TracePoint<> kSiteInitEmptyIdOrType{&kSiteTrace, 18, kLevelError, kFlagEngine};
inline constexpr TracePoint<> kSiteInitEmptyIdOrTypeReturn{&kSiteTrace, 19, kLevelVerbose,
                                                           kFlagEngine};
inline constexpr TracePoint<> kSiteMatchEmptySubject{&kSiteTrace, 20, kLevelError, kFlagEngine};
inline constexpr TracePoint<> kSiteMatchEmptySubjectReturn{&kSiteTrace, 21, kLevelVerbose,
                                                           kFlagEngine};
inline constexpr TracePoint<Txt> kSiteMatchParseFailed{&kSiteTrace, 22, kLevelError,
                                                       kFlagEngine};  // subject
inline constexpr TracePoint<> kSiteMatchParseFailedReturn{&kSiteTrace, 23, kLevelVerbose,
                                                          kFlagEngine};
inline constexpr TracePoint<> kSiteMatchDisabled{&kSiteTrace, 24, kLevelInfo, kFlagEngine};
inline constexpr TracePoint<> kSiteMatchDisabledReturn{&kSiteTrace, 25, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<Txt, Txt> kSiteMatchHostMismatch{&kSiteTrace, 26, kLevelInfo,
                                                             kFlagEngine};  // id, type
inline constexpr TracePoint<Txt, Txt> kSiteMatchPathMismatch{&kSiteTrace, 27, kLevelInfo,
                                                             kFlagEngine};  // id, type
inline constexpr TracePoint<> kSiteMatchAnyNoPatterns{&kSiteTrace, 28, kLevelInfo, kFlagEngine};
inline constexpr TracePoint<> kSiteMatchAnyNoPatternsReturn{&kSiteTrace, 29, kLevelVerbose,
                                                            kFlagEngine};
inline constexpr TracePoint<> kSiteMatchAnyEmptyText{&kSiteTrace, 30, kLevelInfo, kFlagEngine};
inline constexpr TracePoint<> kSiteMatchAnyEmptyTextReturn{&kSiteTrace, 31, kLevelVerbose,
                                                           kFlagEngine};
inline constexpr TracePoint<Txt> kSiteMatchAnyMatched{&kSiteTrace, 32, kLevelInfo,
                                                      kFlagEngine};  // the text
inline constexpr TracePoint<> kSiteLoadBegin{&kSiteTrace, 33, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<Txt, Int> kSiteLoadCount{&kSiteTrace, 34, kLevelInfo,
                                                     kFlagEngine};  // path, error code
// section, id, enable (1/0), type, HttpType, ApplyType
inline constexpr TracePoint<Txt, Txt, Int, Txt, Int, Int> kSiteLoadConfig{&kSiteTrace, 35,
                                                                          kLevelInfo, kFlagEngine};
// rule section, Host, Paths, Name, Value
inline constexpr TracePoint<Txt, Txt, Txt, Txt, Txt> kSiteLoadRule{&kSiteTrace, 36, kLevelVerbose,
                                                                   kFlagEngine};
inline constexpr TracePoint<> kSiteLoadEnd{&kSiteTrace, 37, kLevelVerbose, kFlagEngine};
// rule section, RuleDefect: the site converts nothing
inline constexpr TracePoint<Txt, Int> kSiteLoadRulePassedOver{&kSiteTrace, 38, kLevelInfo,
                                                              kFlagEngine};
// header name, value: a header rule sets this header line
inline constexpr TracePoint<Txt, Txt> kSiteApplyHeader{&kSiteTrace, 39, kLevelInfo, kFlagEngine};

// ---- EntryTrace ----------------------------------------------------------------------------
inline constexpr TracePoint<> kEntryProcessAttach{&kEntryTrace, 10, kLevelInfo, kFlagEngine};
inline constexpr TracePoint<> kEntryProcessDetach{&kEntryTrace, 11, kLevelInfo, kFlagEngine};
inline constexpr TracePoint<> kEntryUnknownReason{&kEntryTrace, 12, kLevelInfo, kFlagEngine};
inline constexpr TracePoint<> kEntryInitBegin{&kEntryTrace, 13, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<Int> kEntryInitEnd{&kEntryTrace, 14, kLevelVerbose,
                                               kFlagEngine};  // result code
inline constexpr TracePoint<> kEntryExitBegin{&kEntryTrace, 15, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<Int> kEntryExitEnd{&kEntryTrace, 16, kLevelVerbose,
                                               kFlagEngine};  // result code
inline constexpr TracePoint<> kEntryCreateContextBegin{&kEntryTrace, 17, kLevelVerbose,
                                                       kFlagEngine};
inline constexpr TracePoint<Int> kEntryCreateContextEnd{&kEntryTrace, 18, kLevelVerbose,
                                                        kFlagEngine};  // handle or 0
inline constexpr TracePoint<Int> kEntryFreeContextBegin{&kEntryTrace, 19, kLevelVerbose,
                                                        kFlagEngine};  // handle
inline constexpr TracePoint<> kEntryFreeContextEnd{&kEntryTrace, 20, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<> kEntryScanBegin{&kEntryTrace, 21, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<Int> kEntryScanEnd{&kEntryTrace, 22, kLevelVerbose,
                                               kFlagEngine};  // result code
inline constexpr TracePoint<> kEntryFreeOutputBegin{&kEntryTrace, 23, kLevelVerbose, kFlagEngine};
inline constexpr TracePoint<Int> kEntryFreeOutputEnd{&kEntryTrace, 24, kLevelVerbose,
                                                     kFlagEngine};  // result code

// The low 32 bits of a handle's address, as the handle points carry it.
inline int32_t HandleLow32(const void* handle) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
}

}  // namespace vxsafe::trace

#endif  // VXSAFE_TRACE_TRACE_POINTS_H_
