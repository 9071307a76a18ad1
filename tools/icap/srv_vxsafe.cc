// srv_vxsafe.so: the c-icap REQMOD service "vxsafe". Squid (or any ICAP client) hands it each
// request head; the service packs c-icap's header list into the raw request, lets the engine
// scan it and answers 204 when nothing changes, or 200 with the rewritten head.
//
//   Service vxsafe srv_vxsafe.so
//   vxsafe.EngineLibrary /usr/local/lib/libVxsafeFlt.so   (default: the installed library)
//   vxsafe.TraceLevel 5                                   (default 0: no engine trace)
//
// The engine is loaded by file and used through its seven exports only, as any host does. It is
// loaded and initialised in post-init, in c-icap's main process before the children are forked,
// with one context per process that every worker thread scans on (the engine allows concurrent
// scans on one context and keeps no per-scan state in it).
//
// Everything that goes wrong on the way (an engine error or notification, a head the service
// cannot rebuild, a failed allocation) is logged at level 1 and the request passes unchanged.
// One line per rewritten request is logged at level 1 as well (c-icap's default DebugLevel), so
// the server log doubles as the record of what was rewritten.
//
// The module is C++ and links the C++ runtime: write the Service line with forceUnload=off, so
// that c-icap never unloads it (at shutdown or reconfigure). The engine's library is loaded and
// unloaded by the module itself; the OS layer beside it is used for its trace controller only.

#include <dlfcn.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "VxsafeFlt.h"
#include "host/engine_loader.h"
#include "icap/request_edit.h"
#include "icap/rule_file_watch.h"
#include "platform/trace_controller.h"
#include "scan/platform_trace.h"
#include "scan/trace_decoder.h"

extern "C" {
#include "c-icap.h"
#include "debug.h"
#include "header.h"
#include "request.h"
#include "service.h"
#include "simple_api.h"
}

#ifndef VXICAP_DEFAULT_ENGINE_LIBRARY
#define VXICAP_DEFAULT_ENGINE_LIBRARY "libVxsafeFlt.so"
#endif

namespace {

// Set by c-icap from "vxsafe.EngineLibrary" and "vxsafe.TraceLevel".
char* g_engine_library_option = nullptr;
int g_trace_level = 0;

// The trace controller of the OS layer that the engine uses, found at run time rather than
// linked: the module then depends on nothing but c-icap's library, wherever the engine is
// installed. The layer is loaded from beside the engine before the engine itself, so that the
// engine's own dependency on it resolves to this same copy.
class TraceController {
 public:
  ~TraceController() { Unload(); }
  bool Load(const std::string& engine_library, std::string* error) {
    std::string path = vxsafe::host::JoinPath(vxsafe::host::DirectoryOf(engine_library), kFile);
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = dlerror();
      *error = "cannot load " + path + ": " + (why != nullptr ? why : "unknown error");
      return false;
    }
    // The layer's C entry points for hosts that load it by file.
    enable_ = reinterpret_cast<EnableFn>(dlsym(handle_, "VxplatEnableTraceProvider"));
    disable_ = reinterpret_cast<DisableFn>(dlsym(handle_, "VxplatDisableTraceProvider"));
    if (enable_ == nullptr || disable_ == nullptr) {
      *error = path + " lacks the trace controller's functions";
      Unload();
      return false;
    }
    return true;
  }
  void Enable(uint8_t level, vxsafe::platform::TraceSink sink) {
    const vxsafe::platform::Guid guid = Guid();
    enable_(&guid, level, vxsafe::scan::kDefaultTraceFlags, sink, nullptr);
    enabled_ = true;
  }
  void Unload() {
    if (enabled_) {
      const vxsafe::platform::Guid guid = Guid();
      disable_(&guid);
    }
    enabled_ = false;
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
  }

 private:
  using EnableFn = decltype(&VxplatEnableTraceProvider);
  using DisableFn = decltype(&VxplatDisableTraceProvider);
  static constexpr const char* kFile = "libvxplatform.so";
  static vxsafe::platform::Guid Guid() {
    return vxsafe::scan::ToPlatformGuid(vxsafe::scan::kEngineControlGuid);
  }
  void* handle_ = nullptr;
  EnableFn enable_ = nullptr;
  DisableFn disable_ = nullptr;
  bool enabled_ = false;
};

struct Engine {
  TraceController trace;
  vxsafe::host::EngineModule module;
  VxpeContextHandle context = nullptr;
  bool initialised = false;
  std::unique_ptr<vxsafe::icap::RuleFileWatch> rules;
};
Engine* g_engine = nullptr;  // set in post-init, cleared in close

// Every line of this service starts so, to be found among c-icap's own.
#define VXICAP_LOG(fmt, ...) ci_debug_printf(1, "vxsafe: " fmt "\n", ##__VA_ARGS__)

// Log text must not carry control bytes from a request into the server log.
std::string Printable(std::string_view s, size_t limit = 256) {
  std::string out;
  out.reserve(s.size() < limit ? s.size() : limit);
  for (char c : s) {
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    unsigned char u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7F ? '?' : c);
  }
  return out;
}

void OnEngineNotification(int32_t context_id, int32_t event_code, int32_t result_code) {
  VXICAP_LOG("engine notification: context %d, event %d, result %d; the request passes unchanged",
             context_id, event_code, result_code);
}
const VxpeHostCallbacks kCallbacks = {&OnEngineNotification};

// The trace controller's sink: each message of the engine, decoded, as one line of the log.
void OnTraceMessage(void*, const vxsafe::platform::Guid& guid, uint16_t number, uint32_t,
                    const vxsafe::platform::TraceArg* args, size_t arg_count) {
  try {
    std::string line = vxsafe::scan::TraceLine(guid, number, args, arg_count);
    line.pop_back();  // its line end: the log's own follows
    ci_debug_printf(1, "vxsafe %s\n", Printable(line, 4096).c_str());
  } catch (...) {
    // A message lost to a failed allocation must not end the scan that sent it.
  }
}

void PollRuleFile() {
  std::string change = g_engine->rules->Poll();
  if (!change.empty()) VXICAP_LOG("%s", Printable(change, 1024).c_str());
}

void ShutDownEngine() {
  if (g_engine == nullptr) return;
  if (g_engine->context != nullptr) g_engine->module.FreeContext(g_engine->context);
  if (g_engine->initialised) g_engine->module.Exit();
  g_engine->module.Unload();
  g_engine->trace.Unload();
  delete g_engine;
  g_engine = nullptr;
}

int InitService(ci_service_xdata_t* srv_xdata, struct ci_server_conf*) {
  // Every request head, and no body: Squid sends body-less GETs with "Preview: 0".
  ci_service_set_preview(srv_xdata, 0);
  ci_service_enable_204(srv_xdata);
  ci_service_set_transfer_preview(srv_xdata, "*");
  ci_service_set_xopts(srv_xdata, CI_XCLIENTIP);
  return CI_OK;
}

// After the whole configuration is read, before c-icap forks its children: the children
// inherit the loaded engine, its initialisation and the context.
int PostInitService(ci_service_xdata_t*, struct ci_server_conf*) {
  try {
    ShutDownEngine();  // a reconfigure runs this again
    std::string library = g_engine_library_option != nullptr ? g_engine_library_option
                                                             : VXICAP_DEFAULT_ENGINE_LIBRARY;
    g_engine = new Engine;
    std::string error;
    // The controller is loaded before the engine, also when no trace is asked for: the engine
    // then links to this same copy of the OS layer, and a later reconfigure that turns the
    // trace on reaches it even though the engine stays loaded. Enabled before the engine is
    // loaded, so that its attach message is logged too.
    bool have_controller = g_engine->trace.Load(library, &error);
    if (g_trace_level > 0 && have_controller) {
      g_engine->trace.Enable(static_cast<uint8_t>(g_trace_level > 255 ? 255 : g_trace_level),
                             &OnTraceMessage);
    } else if (g_trace_level > 0) {
      VXICAP_LOG("vxsafe.TraceLevel %d: %s; the engine runs without its trace", g_trace_level,
                 error.c_str());
    }
    if (!g_engine->module.Load(library, &error)) {
      VXICAP_LOG("%s; the service is disabled", error.c_str());
      ShutDownEngine();
      return CI_ERROR;
    }
    int32_t rc = g_engine->module.Init(&kCallbacks);
    g_engine->initialised = rc == VXPE_OK;
    VxpeContextParams params{1, 0};
    if (g_engine->initialised) g_engine->context = g_engine->module.CreateContext(&params);
    if (g_engine->context == nullptr) {
      VXICAP_LOG("the engine %s could not be initialised (VxpeInit %d); the service is disabled",
                 library.c_str(), rc);
      ShutDownEngine();
      return CI_ERROR;
    }
    g_engine->rules = std::make_unique<vxsafe::icap::RuleFileWatch>(
        vxsafe::host::JoinPath(vxsafe::host::DirectoryOf(library), "SsRule.ini"));
    VXICAP_LOG("engine %s loaded, rule file %s, trace level %d", library.c_str(),
               g_engine->rules->path().c_str(), g_trace_level);
    PollRuleFile();
    return CI_OK;
  } catch (const std::exception& e) {
    VXICAP_LOG("the service could not start: %s", e.what());
    ShutDownEngine();
    return CI_ERROR;
  }
}

// In the main process and in every child, at shutdown and at reconfigure.
void CloseService() { ShutDownEngine(); }

void* InitRequestData(ci_request_t*) { return nullptr; }
void ReleaseRequestData(void*) {}

std::string ClientAddress(ci_request_t* req) {
  const char* ip = req->request_header != nullptr
                       ? ci_headers_value(req->request_header, "X-Client-IP")
                       : nullptr;
  return ip != nullptr ? Printable(ip, 64) : "-";
}

std::string UtcNow() {
  char buf[32];
  std::time_t t = std::time(nullptr);
  struct tm tm {};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Replaces the request head by the engine's answer. The old head's lines die at the reset, so
// everything is copied first.
int ReplaceHead(ci_request_t* req, const std::vector<std::string_view>& before,
                const std::string& answer) {
  std::vector<std::string_view> after = vxsafe::icap::SplitHead(answer);
  if (after.empty()) {
    VXICAP_LOG("the engine's answer has no request line; the request passes unchanged");
    return CI_MOD_ALLOW204;
  }
  std::vector<std::string> lines(after.begin(), after.end());
  lines[0] = vxsafe::icap::WithOriginalAuthority(after[0], before[0]);
  after[0] = lines[0];
  std::string changed = vxsafe::icap::DescribeChanges(before, after);
  std::string host = vxsafe::icap::RequestHost(before);
  std::string client = ClientAddress(req);

  if (!ci_http_request_reset_headers(req)) {
    VXICAP_LOG("c-icap could not reset the request head; the request passes unchanged");
    return CI_MOD_ALLOW204;
  }
  for (const std::string& line : lines) {
    if (ci_http_request_add_header(req, line.c_str()) == nullptr) {
      // The old head is gone: an ICAP error lets Squid apply its bypass policy.
      VXICAP_LOG("c-icap could not store the rewritten head for %s", Printable(host).c_str());
      return CI_ERROR;
    }
  }
  VXICAP_LOG("%s %s %s rewritten: %s", UtcNow().c_str(), client.c_str(), Printable(host).c_str(),
             Printable(changed, 512).c_str());
  return CI_MOD_CONTINUE;
}

int ScanRequest(ci_request_t* req) {
  if (g_engine == nullptr || g_engine->context == nullptr) return CI_MOD_ALLOW204;
  PollRuleFile();
  if (ci_req_hasbody(req)) return CI_MOD_ALLOW204;
  ci_headers_list_t* h = ci_http_request_headers(req);
  if (h == nullptr || h->used < 1 || std::strncmp(h->headers[0], "GET ", 4) != 0) {
    return CI_MOD_ALLOW204;
  }
  std::string raw = vxsafe::icap::PackHead(h->headers, static_cast<size_t>(h->used));
  if (raw.size() > UINT32_MAX) {
    VXICAP_LOG("a request head of %zu bytes is too large to scan; it passes unchanged", raw.size());
    return CI_MOD_ALLOW204;
  }
  VxpeScanInput input{0, static_cast<uint32_t>(raw.size()), 0, raw.data()};
  VxpeScanOutput output{};
  int32_t rc = g_engine->module.Scan(g_engine->context, &input, &output);
  if (rc != VXPE_OK) {
    VXICAP_LOG("scan failed (%d); the request passes unchanged", rc);
    return CI_MOD_ALLOW204;
  }
  int answer = CI_MOD_ALLOW204;
  try {
    if (output.Result != nullptr && output.Result->Changed == 1) {
      answer = ReplaceHead(req, vxsafe::icap::SplitHead(raw), output.Result->Request);
    }
  } catch (...) {
    g_engine->module.FreeOutput(g_engine->context, &output);
    throw;
  }
  g_engine->module.FreeOutput(g_engine->context, &output);
  return answer;
}

int CheckPreview(char*, int, ci_request_t* req) {
  try {
    return ScanRequest(req);
  } catch (const std::exception& e) {
    VXICAP_LOG("request not scanned: %s; it passes unchanged", e.what());
  } catch (...) {
    VXICAP_LOG("request not scanned; it passes unchanged");
  }
  return CI_MOD_ALLOW204;
}

int EndOfData(ci_request_t*) { return CI_MOD_DONE; }

// Never asked for a body: nothing to relay.
int ServiceIo(char*, int* wlen, char*, int*, int, ci_request_t*) {
  if (wlen != nullptr) *wlen = CI_EOF;
  return CI_OK;
}

ci_conf_entry g_conf_table[] = {
    {"EngineLibrary", &g_engine_library_option, ci_cfg_set_str,
     "The engine library to load (default " VXICAP_DEFAULT_ENGINE_LIBRARY ")"},
    {"TraceLevel", &g_trace_level, ci_cfg_set_int,
     "Logs the engine's trace messages up to this level (0: none)"},
    {nullptr, nullptr, nullptr, nullptr}};

}  // namespace

extern "C" {
CI_DECLARE_MOD_DATA ci_service_module_t service = {
    "vxsafe",        "safe-search filter", ICAP_REQMOD,  InitService, PostInitService, CloseService,
    InitRequestData, ReleaseRequestData,   CheckPreview, EndOfData,   ServiceIo,       g_conf_table,
    nullptr,
};
}
