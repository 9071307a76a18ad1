// The scan pipeline: what one VxpeScan does after its argument checks. Parse the request,
// assemble its URL, let a converter convert URL and cookie, patch the request text with the
// result and hand it to the host in the output record.

#ifndef VXSAFE_REQUEST_SCAN_PIPELINE_H_
#define VXSAFE_REQUEST_SCAN_PIPELINE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "VxsafeFlt.h"
#include "convert/url_convert_record.h"
#include "request/request_parser.h"

// The URL of a request: "http://" + host + target for a target that starts with '/', "http://"
// + host for the target "*" (*from_host true in both); otherwise the target itself (*from_host
// false).
std::string AssembleUrl(std::string_view host, std::string_view target, bool* from_host);

// Patches request with a conversion result, at the positions the parser found: the target (kind
// 1 and 3) and the cookie value (kind 2 and 3); a missing cookie header is added as the last
// header line. Every other byte stays. Returns whether anything was replaced; *output then holds
// the whole patched request.
bool PatchRequest(std::string_view request, const RequestFields& fields, bool from_host,
                  std::string_view host, const UrlConvertRecord& result, std::string* output);

// Parses, converts, patches and builds the output. 0, or -7 when the result object can't be
// allocated. Throws nothing.
int32_t ProcessRequest(int32_t context_id, const VxpeScanInput* input, VxpeScanOutput* output);

#endif  // VXSAFE_REQUEST_SCAN_PIPELINE_H_
