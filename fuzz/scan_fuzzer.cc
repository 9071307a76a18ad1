// Fuzz target: a whole VxpeScan, through the exports, on arbitrary request bytes, with the
// shipped rule file or with a rule file made of fuzzed bytes.
//
// Input: one option byte, then
//   - shipped rules: the request bytes;
//   - fuzzed rules: the rule file bytes, the separator line kRequestSeparator, the request
//     bytes (without the separator the whole rest is the request and the rule file is empty).
// Option bits: 1 fuzzed rules, 2 tracing on (every point, every level), 4 scan on a new
// context (created and freed around the scan), 8 that context asks for the refresh step.
//
// Checked on every input, beyond crashes, leaks and undefined behaviour:
//   - the scan returns 0, fills the output record (Size 40, a result) and notifies nothing;
//     an unchanged result has an empty Request; the output frees once, and a second free is
//     refused without a notification;
//   - a changed request was a GET request, and the rewrite touched nothing but the request
//     target, the Cookie values (or added one Cookie header line, ending as the head's lines
//     do, before the empty line that ends the headers) and the header lines whose names
//     header rules set;
//   - when every rule parameter is plain text, every cookie rule applies to any cookie and no
//     header rule sets Host or Cookie, scanning the rewritten request again gives the same
//     request: the rewrite is idempotent (for the few malformed requests of
//     RewriteCanChangeItsOwnInput it can't be).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VxsafeFlt.h"
#include "common/ascii.h"
#include "engine/library_module.h"
#include "fuzz_support.h"
#include "request/request_parser.h"
#include "rules/rule_loader.h"
#include "rules/rule_model.h"
#include "url/url.h"

using vxsafe::request::ParseRequestFields;
using vxsafe::request::RequestFields;
using vxsafe::request::TextSpan;
using vxsafe::rules::kHttpTypeHeader;
using vxsafe::rules::RuleDefect;

namespace {

constexpr std::string_view kRequestSeparator = "\n%%request%%\n";

int g_notifications = 0;
void CountNotification(int32_t, int32_t, int32_t) { ++g_notifications; }
const VxpeHostCallbacks kCallbacks = {&CountNotification};

struct FuzzEngine {
  vxsafe::fuzz::RuleDir shipped_dir;
  vxsafe::fuzz::RuleDir fuzzed_dir;
  VxpeContextHandle context = nullptr;
  bool shipped_idempotent = false;
  std::vector<std::string> shipped_headers;
};
FuzzEngine* g_engine = nullptr;

bool IsPlain(std::string_view text) {
  for (unsigned char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '-' || c == '~';
    if (!ok) return false;
  }
  return true;
}

// A path pattern that every cookie subject path ("/" + cookie) matches: "", "*", "/", "/*".
bool MatchesEveryPath(const SrvFrwk::Provider::UrlWildCardMatch& m) {
  return (m.prefix().empty() || m.prefix() == "/") && !m.exact() && m.segments().empty() &&
         m.suffix().empty();
}

// Whether a rewrite with these rules must be idempotent: every name is plain text and not
// empty, every value plain text (no separator of a query or a cookie that could make a value
// look like another item; an empty name writes a cookie item "=value" that no later edit can
// find again), and no cookie rule depends on the cookie text that it rewrites.
// A header rule's edit is idempotent unless it sets the Host or Cookie line that the other
// edits read. Rules the loader passed over never apply.
bool RulesAreIdempotent(const std::string& rule_file) {
  SafeSearchRuleSet set;
  if (LoadSafeSearchRules(rule_file, set) != 0) return false;
  if (set.configs.size() != set.rules.size()) vxsafe::fuzz::Fail("rule set out of step", rule_file);
  for (size_t i = 0; i < set.rules.size(); ++i) {
    if (set.rules[i].defect != RuleDefect::kNone) continue;
    if (set.configs[i].HttpType == kHttpTypeHeader) {
      for (const SafeSearchParam& p : set.rules[i].params) {
        if (vxsafe::common::EqualsNoCase(p.Name, "host") ||
            vxsafe::common::EqualsNoCase(p.Name, "cookie")) {
          return false;
        }
      }
      continue;
    }
    for (const SafeSearchParam& p : set.rules[i].params) {
      if (p.Name.empty() || !IsPlain(p.Name) || !IsPlain(p.Value)) return false;
    }
    if (set.configs[i].HttpType == 1) {
      for (const auto& m : set.rules[i].paths) {
        if (!MatchesEveryPath(m)) return false;
      }
    }
  }
  return true;
}

// The names of the header lines that the header rules of a rule file may set.
std::vector<std::string> HeaderRuleNames(const std::string& rule_file) {
  SafeSearchRuleSet set;
  std::vector<std::string> names;
  if (LoadSafeSearchRules(rule_file, set) != 0) return names;
  for (size_t i = 0; i < set.rules.size() && i < set.configs.size(); ++i) {
    if (set.configs[i].HttpType != kHttpTypeHeader) continue;
    for (const SafeSearchParam& p : set.rules[i].params) names.push_back(p.Name);
  }
  return names;
}

// The request without its header lines of these names (and their continuation lines), read
// as the header edit reads them: the header section ends at the empty line that the parser
// finds, and its lines end at LF. A request without that empty line is taken whole.
std::string WithoutHeaders(std::string_view request, const std::vector<std::string>& names) {
  RequestFields f;
  if (names.empty() || !ParseRequestFields(request, &f) || f.header_end == std::string_view::npos) {
    return std::string(request);
  }
  size_t pos = request.find('\n') + 1;
  std::string out(request.substr(0, pos));
  bool dropping = false;
  while (pos < f.header_end) {
    const size_t end = request.find('\n', pos) + 1;
    const std::string_view line = request.substr(pos, end - pos);
    pos = end;
    if (line[0] == ' ' || line[0] == '\t') {
      if (!dropping) out.append(line);
      continue;
    }
    std::string_view name = line.substr(0, line.find(':'));
    dropping = false;
    if (name.size() != line.size()) {
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      for (const std::string& n : names) dropping |= vxsafe::common::EqualsNoCase(name, n);
    }
    if (!dropping) out.append(line);
  }
  out.append(request.substr(f.header_end));
  return out;
}

// Requests whose rewrite can't be held to idempotence, because the rewrite itself, exactly as
// it is meant to work, changes what a second scan reads:
//   - a lone CR or LF in the request line: header lines are cut at every CR and LF, the
//     request line included, so part of the target is a header line (a Host line, say), and
//     rewriting the target rewrites that line too;
//   - an absolute target whose scheme is empty ("://host/path", "u@://host/path"): the
//     converted URL is composed without one ("host/path?..."), which is no URL to the next scan;
//   - a Host value with a '/', '?', '#' or '@': a cookie site's subject is "http://" + host +
//     "/" + cookie, and such a host moves where the cookie seems to begin.
bool RewriteCanChangeItsOwnInput(std::string_view request) {
  std::string_view text = request.substr(0, request.find('\0'));
  std::string_view line = text.substr(0, text.find("\r\n"));
  if (line.find_first_of("\r\n") != std::string_view::npos) return true;
  RequestFields f;
  if (!ParseRequestFields(request, &f)) return false;
  if (f.host.found && f.host.In(request).find_first_of("/?#@") != std::string_view::npos) {
    return true;
  }
  std::string_view target = f.target.In(request);
  SrvFrwk::Provider::Url url;
  return !target.starts_with('/') && target != "*" && url.Parse(target) &&
         url.Record().scheme.empty();
}

// Scans request on context; checks the contract of the output record. Returns Changed, with
// the rewritten request in *rewritten.
bool Scan(VxpeContextHandle context, std::string_view request, std::string* rewritten) {
  // An allocation of exactly Length bytes: any read past the request is an overflow.
  std::unique_ptr<char[]> bytes(new char[request.size() + 1]);
  std::memcpy(bytes.get(), request.data(), request.size());
  VxpeScanInput in{};
  in.Length = static_cast<uint32_t>(request.size());
  in.Data = bytes.get();
  VxpeScanOutput out{};
  out.Size = 12345;
  int before = g_notifications;
  int32_t rc = VxpeScan(context, &in, &out);
  if (rc != 0) vxsafe::fuzz::Fail("VxpeScan did not return 0", request);
  if (out.Size != VXPE_SCAN_OUTPUT_SIZE || out.Result == nullptr) {
    vxsafe::fuzz::Fail("VxpeScan did not fill the output record", request);
  }
  if (std::memcmp(bytes.get(), request.data(), request.size()) != 0) {
    vxsafe::fuzz::Fail("VxpeScan wrote into the request bytes", request);
  }
  uint8_t changed = out.Result->Changed;
  if (changed > 1) vxsafe::fuzz::Fail("Changed is neither 0 nor 1", request);
  if (changed == 0 && !out.Result->Request.empty()) {
    vxsafe::fuzz::Fail("an unchanged result carries a request", request);
  }
  rewritten->assign(out.Result->Request);
  if (VxpeFreeOutput(context, &out) != 0)
    vxsafe::fuzz::Fail("VxpeFreeOutput refused a scan's output");
  if (VxpeFreeOutput(context, &out) != VXPE_E_INVALIDARG) {
    vxsafe::fuzz::Fail("a second VxpeFreeOutput was not refused");
  }
  if (g_notifications != before) vxsafe::fuzz::Fail("a successful scan notified", request);
  return changed == 1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The bytes of text outside its target and its Cookie values, in order, each value widened by
// the blanks around it (a new value may begin or end with a blank that the parser drops).
std::vector<std::string_view> FixedParts(std::string_view text, const RequestFields& f) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  auto cut = [&](size_t pos, size_t len) {
    while (pos > from && IsBlank(text[pos - 1])) --pos, ++len;
    while (pos + len < text.size() && IsBlank(text[pos + len])) ++len;
    parts.push_back(text.substr(from, pos - from));
    from = pos + len;
  };
  cut(f.target.pos, f.target.len);
  for (const auto& c : f.cookies) cut(c.pos, c.len);
  parts.push_back(text.substr(from));
  return parts;
}

// The rewrite touched nothing but the target and the Cookie values, or added one Cookie line
// (ending with line_end, as the last header line of the whole request does) before the empty
// line that ends the headers.
void CheckOnlyTargetAndCookieChanged(std::string_view request, std::string_view out,
                                     std::string_view line_end) {
  RequestFields f, g;
  if (!ParseRequestFields(request, &f))
    vxsafe::fuzz::Fail("rewrote a request that isn't GET", request);
  if (!ParseRequestFields(out, &g)) vxsafe::fuzz::Fail("a rewritten request isn't GET", out);
  std::vector<std::string_view> want = FixedParts(request, f);
  std::vector<std::string_view> got = FixedParts(out, g);
  std::string with_line;
  if (f.cookies.empty() && g.cookies.size() == 1 && f.header_end != std::string_view::npos) {
    // The request as it is with a Cookie line added at the header end.
    with_line.assign(request.substr(0, f.header_end));
    with_line += "Cookie: x";
    with_line += line_end;
    with_line += request.substr(f.header_end);
    RequestFields h;
    if (!ParseRequestFields(with_line, &h) || h.cookies.size() != 1) {
      vxsafe::fuzz::Fail("a Cookie line added at the header end is no Cookie line", with_line);
    }
    want = FixedParts(with_line, h);
  }
  if (got == want) return;
  vxsafe::fuzz::Fail("the rewrite changed more than the target and the cookie values",
                     std::string(request) + "\n=== became ===\n" + std::string(out));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_engine = new FuzzEngine();
  g_engine->shipped_dir.WriteRules(vxsafe::fuzz::ReadFileOrDie(VXSAFE_SHIPPED_RULES));
  // What the library entry does at load, with the anchor copy standing for the library.
  vxsafe::engine::OnProcessAttach(g_engine->shipped_dir.module());
  if (VxpeInit(&kCallbacks) != 0) vxsafe::fuzz::Fail("VxpeInit failed");
  VxpeContextParams params{42, 0};
  g_engine->context = VxpeCreateContext(&params);
  if (g_engine->context == nullptr) vxsafe::fuzz::Fail("VxpeCreateContext failed");
  g_engine->shipped_idempotent = RulesAreIdempotent(g_engine->shipped_dir.rule_file());
  g_engine->shipped_headers = HeaderRuleNames(g_engine->shipped_dir.rule_file());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool fuzzed_rules = (options & 1) != 0;
  std::string_view request = rest;
  bool idempotent = g_engine->shipped_idempotent;
  if (fuzzed_rules) {
    size_t sep = rest.find(kRequestSeparator);
    std::string_view rules;
    if (sep != std::string_view::npos) {
      rules = rest.substr(0, sep);
      request = rest.substr(sep + kRequestSeparator.size());
    }
    g_engine->fuzzed_dir.WriteRules(rules);
    vxsafe::engine::SetLibraryModule(g_engine->fuzzed_dir.module());
  } else {
    vxsafe::engine::SetLibraryModule(g_engine->shipped_dir.module());
  }
  vxsafe::fuzz::SetTracing((options & 2) != 0);

  VxpeContextHandle context = g_engine->context;
  if ((options & 4) != 0) {
    VxpeContextParams params{static_cast<int32_t>(size), (options & 8) != 0 ? 1 : 0};
    context = VxpeCreateContext(&params);
    if (context == nullptr) vxsafe::fuzz::Fail("VxpeCreateContext failed");
  }

  std::string rewritten;
  if (Scan(context, request, &rewritten)) {
    const std::vector<std::string> headers = fuzzed_rules
                                                 ? HeaderRuleNames(g_engine->fuzzed_dir.rule_file())
                                                 : g_engine->shipped_headers;
    // The line end comes from the request as the engine saw it: the header lines left out
    // here may end otherwise than the line before them.
    RequestFields whole;
    (void)ParseRequestFields(request, &whole);
    CheckOnlyTargetAndCookieChanged(WithoutHeaders(request, headers),
                                    WithoutHeaders(rewritten, headers), whole.line_end);
    if (fuzzed_rules) idempotent = RulesAreIdempotent(g_engine->fuzzed_dir.rule_file());
    if (idempotent && !RewriteCanChangeItsOwnInput(request)) {
      std::string again;
      if (!Scan(context, rewritten, &again) || again != rewritten) {
        vxsafe::fuzz::Fail("scanning a rewritten request rewrote it again",
                           std::string(request) + "\n=== became ===\n" + rewritten +
                               "\n=== and then ===\n" + again);
      }
    }
  }

  if (context != g_engine->context) VxpeFreeContext(context);
  return 0;
}
