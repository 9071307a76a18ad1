// The request-head work of the c-icap service, kept apart from c-icap so that it can be tested
// on its own: packing c-icap's header list into the raw request the engine reads, splitting the
// engine's answer back into lines, keeping the absolute-form target Squid needs, and saying in
// a few words what a rewrite changed (for the administrator's log: names and the values rules
// force, never cookie values or anything of the user's own).
//
// Pure functions on the caller's buffers; thread-safe.

#ifndef VXSAFE_TOOLS_ICAP_REQUEST_EDIT_H_
#define VXSAFE_TOOLS_ICAP_REQUEST_EDIT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vxsafe::icap {

// The raw request for `count` NUL-terminated lines (the request line first): each line followed
// by CR LF, then the closing CR LF. Sized from the lines themselves, so heads of any size fit.
std::string PackHead(const char* const* lines, size_t count);

// The lines of a raw head up to its empty line, without their line ends (CR LF or a bare LF).
// Views into `head`. Empty when the head has no request line. Bytes after the empty line (a
// body) are not part of the head.
std::vector<std::string_view> SplitHead(std::string_view head);

// The request line to send on. `rewritten` as it is when its target is not path-only (it starts
// with a scheme, or is "*" or an authority). A path-only target ("GET /search?q=x HTTP/1.1")
// gets the scheme and authority of `original`'s target put in front ("GET
// https://host:8443/search?q=x HTTP/1.1"), because Squid refuses an adapted request in origin
// form; when `original` has no absolute target either, `rewritten` is returned unchanged.
std::string WithOriginalAuthority(std::string_view rewritten, std::string_view original);

// The host a request is for: the authority of an absolute target without user information and
// port, else the Host header's value without its port. Empty when there is neither.
std::string RequestHost(const std::vector<std::string_view>& lines);

// What turned `before` into `after`, e.g. "query safe=active" or "cookie PREF" or "header
// YouTube-Restrict", several joined by ", ". Query items that are new or changed are shown as
// name=value (the value a rule forces); cookie items and other headers by name only. "target"
// when the target changed in another way. Empty when the heads are the same.
std::string DescribeChanges(const std::vector<std::string_view>& before,
                            const std::vector<std::string_view>& after);

}  // namespace vxsafe::icap

#endif  // VXSAFE_TOOLS_ICAP_REQUEST_EDIT_H_
