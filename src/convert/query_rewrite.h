// Query rewriting: forces one parameter of a URL's query to a value.

#ifndef VXSAFE_CONVERT_QUERY_REWRITE_H_
#define VXSAFE_CONVERT_QUERY_REWRITE_H_

#include <string>
#include <string_view>

#include "url/url.h"

// Gives every parameter of the query of url (the extra info after its first '?', up to its
// first '#'; parameters separated by '&' alone) whose name reads as name once percent-decoded
// the value: "name=old", "name=" and a bare "name" become the name as written, '=' and value,
// so that the site reads no other value. Without such a parameter name=value becomes the
// query's first one. Empty parameters stay. The URL is then composed anew. False when url or
// name is empty or url can't be parsed (url then unchanged), or when composing failed (url
// then empty). *changed (may be null) is true after every success. Linear in the URL's size.
[[nodiscard]] bool SetQueryParameter(std::string& url, const std::string& name,
                                     const std::string& value, bool* changed);

namespace vxsafe::convert {

// The same edit of a URL cracked beforehand (CrackUrl, or a Url's Pieces): the URL composed
// with the forced parameter goes to *out, which must not hold the text the pieces view. name
// must not be empty. False, with *out empty, only when memory runs out.
[[nodiscard]] bool ComposeWithQueryParameter(const SrvFrwk::Provider::UrlPieces& cracked,
                                             std::string_view name, std::string_view value,
                                             std::string* out);

}  // namespace vxsafe::convert

#endif  // VXSAFE_CONVERT_QUERY_REWRITE_H_
