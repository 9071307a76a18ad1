// Cookie rewriting for the two services that take their safe-search setting from a cookie
// item: the video site (cookie "PREF") and the Japanese web search (cookie "sB").

#ifndef VXSAFE_CONVERT_COOKIE_REWRITE_H_
#define VXSAFE_CONVERT_COOKIE_REWRITE_H_

#include <string>

// Host name that marks the Japanese web search.
inline constexpr const char kYahooJapanSearchHost[] = "search.yahoo.co.jp";

// Writes the item name=value into the service cookie of subject ("http://" + host + "/" +
// cookie value), edited in place. Sets *changed when it edited. Never fails.
void ApplyCookieEdits(std::string& subject, const std::string& name, const std::string& value,
                      bool* changed);

#endif  // VXSAFE_CONVERT_COOKIE_REWRITE_H_
