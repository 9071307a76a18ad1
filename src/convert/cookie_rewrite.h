// Cookie rewriting for the two services that take their safe-search setting from a cookie
// item: the video site (cookie "PREF") and the Japanese web search (cookie "sB").

#ifndef VXSAFE_CONVERT_COOKIE_REWRITE_H_
#define VXSAFE_CONVERT_COOKIE_REWRITE_H_

#include <string>

// Host name that marks the Japanese web search.
inline constexpr const char kYahooJapanSearchHost[] = "search.yahoo.co.jp";

// Writes the item name=value into the service cookie of subject ("http://" + host + "/" +
// cookie value), edited in place. The service is told by its mark ("youtube", or
// kYahooJapanSearchHost) in the host part, without regard to ASCII case; a host with both
// marks gets both edits. The service cookie is the cookie of exactly that name ("PREF", "sB"),
// the item is looked up only inside its value at an item boundary, and an item ends at the
// next '&', ';' or the end: only the item's bytes are replaced, every other item and cookie
// stays. A missing cookie is appended as "; PREF=" / "; sB=" + item; a missing item goes
// first in PREF's value (item + "&"), and after the first item of sB's value ("&" + item; an
// empty value becomes the item). Sets *changed (may be null) when it edited, and it always
// edits a subject with a mark. Fails only by throwing std::bad_alloc.
void ApplyCookieEdits(std::string& subject, const std::string& name, const std::string& value,
                      bool* changed);

#endif  // VXSAFE_CONVERT_COOKIE_REWRITE_H_
