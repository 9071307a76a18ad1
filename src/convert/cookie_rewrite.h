// Cookie rewriting for the two services that take their safe-search setting from a cookie
// item: the video site (cookie "PREF") and the Japanese web search (cookie "sB").

#ifndef VXSAFE_CONVERT_COOKIE_REWRITE_H_
#define VXSAFE_CONVERT_COOKIE_REWRITE_H_

#include <string>
#include <string_view>

namespace vxsafe::convert {

// Host name that marks the Japanese web search.
inline constexpr const char kYahooJapanSearchHost[] = "search.yahoo.co.jp";

// Writes the item name=value into the service cookie of subject ("http://" + host + "/" +
// cookie value), edited in place. The cookie value may hold the values of several Cookie lines,
// separated by a line break ('\n'), which ends a cookie as a ';' does. The service is told by
// its mark ("youtube", or kYahooJapanSearchHost) in the host part, without regard to ASCII
// case; a host with both marks gets both edits. A service cookie is a cookie of exactly that
// name ("PREF", "sB"), and every one of them is edited: an item is looked up only inside its
// value at an item boundary, and ends at the next '&' or the end of the value; every item of
// that name is replaced, and only its bytes: every other item and cookie stays. With no
// service cookie at all, "; PREF=" / "; sB=" + item is appended; a missing item goes first in
// PREF's value (item + "&"), and after the first item of sB's value ("&" + item; an empty value
// becomes the item). Sets *changed (may be null) when it edited, and it always edits a subject
// with a mark. One pass over the subject. Fails only by throwing std::bad_alloc.
void ApplyCookieEdits(std::string& subject, const std::string& name, const std::string& value,
                      bool* changed);

// The same for the subject head + cookie (head: "http://" + host + "/"), not made first: out
// (which holds neither) becomes the edited subject, or the subject itself when there was
// nothing to edit. The cookie is read where it lies, and copied once, into out.
void ApplyCookieEdits(std::string_view head, std::string_view cookie, const std::string& name,
                      const std::string& value, std::string& out, bool* changed);

}  // namespace vxsafe::convert

#endif  // VXSAFE_CONVERT_COOKIE_REWRITE_H_
