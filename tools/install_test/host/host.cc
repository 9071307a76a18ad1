// A tiny host: the exports in the order a host calls them, against the installed library.
// Prints what the engine made of one request and exits non-zero on any unexpected result.

#include <cstdio>
#include <cstring>
#include <string>

#include "VxsafeFlt.h"

namespace {
int g_notifications = 0;
void Notify(int32_t, int32_t, int32_t) { ++g_notifications; }
const VxpeHostCallbacks kCallbacks{&Notify};
}  // namespace

int main(int argc, char** argv) {
  const char* request =
      argc > 1 ? argv[1] : "GET /search?q=frogs HTTP/1.1\r\nHost: example.com\r\n\r\n";
#ifdef TINY_HOST_RULE_FILE
  std::printf("rule file: %s\n", TINY_HOST_RULE_FILE);
#endif
  if (VxpeInit(&kCallbacks) != VXPE_OK) return 1;
  VxpeContextParams params{7, 0};
  VxpeContextHandle context = VxpeCreateContext(&params);
  if (context == nullptr) return 2;
  VxpeScanInput in{};
  in.Length = static_cast<uint32_t>(std::strlen(request));
  in.Data = request;
  VxpeScanOutput out{};
  if (VxpeScan(context, &in, &out) != VXPE_OK || out.Size != VXPE_SCAN_OUTPUT_SIZE) return 3;
  // The result object belongs to the engine: read it, then hand it back.
  std::string rewritten = out.Result->Request;
  bool changed = out.Result->Changed != 0;
  if (VxpeFreeOutput(context, &out) != VXPE_OK) return 4;
  VxpeFreeContext(context);
  if (VxpeExit() != VXPE_OK || g_notifications != 0) return 5;
  if (!changed) {
    std::printf("tiny host: scan ok, unchanged\n");
  } else {
    std::printf("tiny host: scan ok, rewritten: %s\n",
                rewritten.substr(0, rewritten.find("\r\n")).c_str());
  }
  return 0;
}
