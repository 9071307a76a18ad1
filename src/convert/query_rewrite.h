// Query rewriting: forces one parameter of a URL's query to a value.

#ifndef VXSAFE_CONVERT_QUERY_REWRITE_H_
#define VXSAFE_CONVERT_QUERY_REWRITE_H_

#include <string>

// Sets every occurrence of name in the query of url (the extra info up to its first '#') to
// value, or adds name=value as the query's first parameter; the URL is then composed anew.
// False when url or name is empty or url can't be parsed (url then unchanged), or when
// composing failed (url then empty). *changed (may be null) is true after every success.
bool SetQueryParameter(std::string& url, const std::string& name, const std::string& value,
                       bool* changed);

#endif  // VXSAFE_CONVERT_QUERY_REWRITE_H_
