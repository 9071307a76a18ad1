// The scan pipeline: what one VxpeScan does after its argument checks. Parse the request,
// assemble its URL, let a converter of its own convert URL and cookie, patch the request text
// with the result and hand it to the host in the output record.
//
// Thread-safe: a scan keeps no state; each has its own converter and working values.

#ifndef VXSAFE_REQUEST_SCAN_PIPELINE_H_
#define VXSAFE_REQUEST_SCAN_PIPELINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "VxsafeFlt.h"
#include "convert/url_convert_record.h"
#include "request/request_parser.h"
#include "rules/rule_loader.h"

namespace vxsafe::convert {
struct SiteEntries;
}  // namespace vxsafe::convert

namespace vxsafe::request {

// The URL of a request: "http://" + host + target for a target that starts with '/', "http://"
// + host for the target "*" (*from_host true in both); otherwise the target itself (*from_host
// false).
std::string AssembleUrl(std::string_view host, std::string_view target, bool* from_host);

// Patches request with a conversion result, at the positions the parser found (fields must come
// from ParseRequestFields on this request; a failed parse replaces nothing):
// - kind 1 and 3: the target gets result.url, or its rest after "http://" + host when from_host
//   is true and result.url starts with exactly that;
// - kind 2 and 3: the Cookie values get result.cookie, which holds one piece for each Cookie
//   line, separated by '\n' as the converter was given them (pieces out of step with the
//   lines edit nothing); an empty value, or a request without a Cookie line, gets its piece
//   without a leading "; ", the latter as a new last header line "Cookie: ..." ending as the
//   head's lines do (nothing when the request has no empty line ending its headers).
// Every other byte stays, a body and the bytes after a NUL included. Returns whether anything
// was replaced; *output then holds the whole patched request, else it is left as it was.
// header_end, when not null, then gets the offset of the empty line that ends the patched
// request's header section (npos when the request has none): no edit adds or removes a line
// end, so it lies where the edits before it moved the request's own.
[[nodiscard]] bool PatchRequest(std::string_view request,
                                const vxsafe::request::RequestFields& fields, bool from_host,
                                std::string_view host, const UrlConvertRecord& result,
                                std::string* output, size_t* header_end = nullptr);

}  // namespace vxsafe::request

// Parses input's request, converts, patches and builds the output record. The converter takes
// its rules from the file that rule_file names (asked only when a request parsed). It gets
// the host of an absolute-form target's authority ("http://" or "https://"), else the Host
// value, and the values of every Cookie line joined by '\n'. input and output
// must be non-null, input->Data may be null only with Length 0. Any failure before the result
// object (an unparsable request, nothing converted, memory running out, an exception) gives an
// unchanged result and 0: the steps of a scan let std::bad_alloc through, and it ends here.
// -7 (output untouched) when the result object can't be allocated. Throws nothing.
[[nodiscard]] int32_t ProcessRequest(const VxpeScanInput* input, VxpeScanOutput* output,
                                     vxsafe::rules::RuleFilePathSource rule_file);

namespace vxsafe::request {

// ProcessRequest with site entries that are already built (null: none) in place of those of
// the rule file: no rule file is looked at. For the benchmarks' floor of a scan.
[[nodiscard]] int32_t ProcessRequestWithEntries(
    const VxpeScanInput* input, VxpeScanOutput* output,
    const std::shared_ptr<const vxsafe::convert::SiteEntries>& entries);

}  // namespace vxsafe::request

#endif  // VXSAFE_REQUEST_SCAN_PIPELINE_H_
