// Fuzz target: Url::Parse, Url::ToString and SetQueryParameter on arbitrary URL text, and
// RemoveDotSegments on the path that comes out.
//
// Input: a parameter name and a value (FuzzedDataProvider's random-length strings), then the
// URL text.
//
// Checked beyond crashes:
//   - a failed crack leaves a cleared record; the limited components keep their limits;
//   - CrackUrl agrees with Url::Parse: the same success and the same components, as views
//     into the text, and the query edit of its pieces gives what SetQueryParameter gives;
//   - a cracked URL composes; with a scheme, the composed text that cracks again composes to
//     itself, and unless the scheme is mailto it must crack again;
//   - RemoveDotSegments leaves no "." or ".." segment and is idempotent;
//   - SetQueryParameter fails only for an empty name or a URL that doesn't crack (URL then
//     unchanged); on success it keeps scheme, user, password, host, port, path and fragment,
//     keeps every other query item in order (items cut at '&' alone after the '?'), gives
//     every item whose name decodes to the name the value (for a plain name and value), and a
//     second call changes nothing.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/query_rewrite.h"
#include "fuzz_support.h"
#include "url/url.h"

using vxsafe::convert::ComposeWithQueryParameter;

namespace {

using SrvFrwk::Provider::Url;
using SrvFrwk::Provider::UrlRecord;

bool Cleared(const UrlRecord& r) {
  return r.kind == SrvFrwk::Provider::kUrlSchemeUnknown && r.port == 0 && r.scheme.empty() &&
         r.host.empty() && r.user.empty() && r.password.empty() && r.path.empty() &&
         r.extra.empty();
}

std::string_view QueryOf(std::string_view extra) { return extra.substr(0, extra.find('#')); }
std::string_view FragmentOf(std::string_view extra) {
  size_t hash = extra.find('#');
  return hash == std::string_view::npos ? std::string_view() : extra.substr(hash);
}

// A query item's name (up to its first '='), percent-decoded.
std::string DecodedName(std::string_view item) {
  std::string_view name = item.substr(0, item.find('='));
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    auto hex = [](char c) {
      return c >= '0' && c <= '9'   ? c - '0'
             : c >= 'a' && c <= 'f' ? c - 'a' + 10
             : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                    : -1;
    };
    if (name[i] == '%' && i + 2 < name.size() && hex(name[i + 1]) >= 0 && hex(name[i + 2]) >= 0) {
      out += static_cast<char>(hex(name[i + 1]) * 16 + hex(name[i + 2]));
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

// The items of a query ("?a=1&b=2" gives a=1, b=2): after its '?', cut at '&' alone; a bare
// "?" has none.
std::vector<std::string_view> ItemsOf(std::string_view query) {
  std::vector<std::string_view> items;
  if (!query.starts_with('?') || query.size() == 1) return items;
  size_t pos = 1;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    items.push_back(query.substr(pos, end - pos));
    pos = end + 1;
  }
  return items;
}

// The items whose name is not name once decoded, in order; empty ones are left out (a new
// first item before a fragment brings an '&' of its own: "?#f" becomes "?name=value&#f").
std::vector<std::string_view> OtherItems(std::string_view query, const std::string& name) {
  std::vector<std::string_view> items;
  for (std::string_view item : ItemsOf(query)) {
    if (!item.empty() && DecodedName(item) != DecodedName(name)) items.push_back(item);
  }
  return items;
}

// Every item named name once decoded carries exactly value, and there is at least one.
bool AllItemsSet(std::string_view query, const std::string& name, std::string_view value) {
  bool any = false;
  for (std::string_view item : ItemsOf(query)) {
    if (DecodedName(item) != DecodedName(name)) continue;
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos || item.substr(eq + 1) != value) return false;
    any = true;
  }
  return any;
}

// No '&', '?', '#' or '=' that would split or join query items.
bool IsPlain(std::string_view text, bool allow_equals) {
  for (char c : text) {
    if (c == '&' || c == '?' || c == '#' || (c == '=' && !allow_equals)) return false;
  }
  return true;
}

void CheckDotSegments(const std::string& path) {
  std::string once = SrvFrwk::Provider::RemoveDotSegments(path);
  size_t pos = 0;
  while (pos <= once.size()) {
    size_t end = once.find('/', pos);
    if (end == std::string::npos) end = once.size();
    std::string_view seg = std::string_view(once).substr(pos, end - pos);
    if (seg == "." || seg == "..") vxsafe::fuzz::Fail("a dot segment is left", path);
    pos = end + 1;
  }
  if (SrvFrwk::Provider::RemoveDotSegments(once) != once) {
    vxsafe::fuzz::Fail("RemoveDotSegments is not idempotent", path);
  }
}

void CheckSetQueryParameter(const std::string& text, const Url& parsed, bool parse_ok,
                            const std::string& name, const std::string& value) {
  std::string url = text;
  bool changed = true;
  bool ok = SetQueryParameter(url, name, value, &changed);
  if (!ok) {
    if (parse_ok && !name.empty() && !text.empty()) {
      vxsafe::fuzz::Fail("SetQueryParameter failed on a URL that cracks", text);
    }
    if (changed) vxsafe::fuzz::Fail("a failed SetQueryParameter reported a change", text);
    if (url != text) vxsafe::fuzz::Fail("a failed SetQueryParameter changed the URL", text);
    return;
  }
  if (!parse_ok || name.empty())
    vxsafe::fuzz::Fail("SetQueryParameter succeeded on bad input", text);
  if (!changed) vxsafe::fuzz::Fail("a successful SetQueryParameter reported no change", text);

  const UrlRecord& a = parsed.Record();
  // A file URL's '?' and '#' belong to its path when it is cracked: what was added as a query
  // reads back as part of the path, so there is nothing to compare.
  if (a.kind == SrvFrwk::Provider::kUrlSchemeFile) return;
  // Nor without a scheme: the composed text then cracks, if at all, as another URL.
  if (a.scheme.empty()) return;
  // Nor when a port is written and no path follows it: the cracker looks for an '@' after the
  // port's ':' up to the next '/', so an '@' in the new query reads as the end of a user name.
  if (!a.host.empty() && a.path.empty() && a.port != SrvFrwk::Provider::DefaultPortOf(a.kind)) {
    return;
  }
  Url after;
  if (!after.Parse(url)) {
    // As above: only a mailto URL can compose into a text that doesn't crack.
    if (a.kind != SrvFrwk::Provider::kUrlSchemeMailto) {
      vxsafe::fuzz::Fail("the rewritten URL doesn't crack", text + " -> " + url);
    }
    return;
  }
  const UrlRecord& b = after.Record();
  // Composing can lose what it can't write (no host: no port), so compare what stays.
  if (a.scheme != b.scheme || a.user != b.user || a.password != b.password || a.host != b.host ||
      a.path != b.path || (!a.host.empty() && a.port != b.port)) {
    vxsafe::fuzz::Fail("SetQueryParameter changed more than the query", text + " -> " + url);
  }
  if (FragmentOf(a.extra) != FragmentOf(b.extra) && IsPlain(value, true) && IsPlain(name, false)) {
    vxsafe::fuzz::Fail("SetQueryParameter changed the fragment", text + " -> " + url);
  }
  if (!IsPlain(name, false) || !IsPlain(value, true)) return;

  if (OtherItems(QueryOf(a.extra), name) != OtherItems(QueryOf(b.extra), name)) {
    vxsafe::fuzz::Fail("SetQueryParameter lost or changed another query item", text + " -> " + url);
  }
  if (!AllItemsSet(QueryOf(b.extra), name, value)) {
    vxsafe::fuzz::Fail("SetQueryParameter left the parameter without its value",
                       text + " -> " + url);
  }
  std::string again = url;
  if (!SetQueryParameter(again, name, value, nullptr) || again != url) {
    vxsafe::fuzz::Fail("SetQueryParameter is not idempotent", url + " -> " + again);
  }
}

void CheckCrackUrl(const std::string& text, const Url& parsed, bool parse_ok,
                   const std::string& name, const std::string& value) {
  SrvFrwk::Provider::UrlPieces pieces;
  if (SrvFrwk::Provider::CrackUrl(text, &pieces) != parse_ok) {
    vxsafe::fuzz::Fail("CrackUrl and Url::Parse disagree", text);
  }
  if (!parse_ok) return;
  const UrlRecord& r = parsed.Record();
  const std::string_view whole = text;
  for (std::string_view piece :
       {pieces.scheme, pieces.host, pieces.user, pieces.password, pieces.path, pieces.extra}) {
    if (!piece.empty() && (piece.data() < whole.data() ||
                           piece.data() + piece.size() > whole.data() + whole.size())) {
      vxsafe::fuzz::Fail("a piece of CrackUrl is not a view of the text", text);
    }
  }
  if (pieces.scheme != r.scheme || pieces.kind != r.kind || pieces.host != r.host ||
      pieces.port != r.port || pieces.user != r.user || pieces.password != r.password ||
      pieces.path != r.path || pieces.extra != r.extra) {
    vxsafe::fuzz::Fail("CrackUrl gives other components than Url::Parse", text);
  }
  if (name.empty() || text.empty()) return;
  std::string edited;
  std::string url = text;
  if (!ComposeWithQueryParameter(pieces, name, value, &edited) ||
      !SetQueryParameter(url, name, value, nullptr) || edited != url) {
    vxsafe::fuzz::Fail("the query edit of the pieces differs from SetQueryParameter", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string name = in.ConsumeRandomLengthString(24);
  std::string value = in.ConsumeRandomLengthString(48);
  std::string text = in.ConsumeRemainingBytesAsString();

  Url url;
  bool parse_ok = url.Parse(text);
  const UrlRecord& r = url.Record();
  if (!parse_ok) {
    if (!Cleared(r)) vxsafe::fuzz::Fail("a failed crack left a record", text);
  } else {
    if (r.scheme.size() > SrvFrwk::Provider::kUrlMaxSchemeName ||
        r.host.size() > SrvFrwk::Provider::kUrlMaxHostName ||
        r.user.size() > SrvFrwk::Provider::kUrlMaxUserName ||
        r.password.size() > SrvFrwk::Provider::kUrlMaxPassword) {
      vxsafe::fuzz::Fail("a component passed its limit", text);
    }
    std::string composed;
    if (!url.ToString(composed)) vxsafe::fuzz::Fail("a cracked URL doesn't compose", text);
    // Without a scheme the composed text starts with the authority and cracks, if at all, as
    // something else; so only URLs with a scheme are held to the round trip.
    Url again;
    if (!r.scheme.empty() && again.Parse(composed)) {
      std::string recomposed;
      if (!again.ToString(recomposed) || recomposed != composed) {
        vxsafe::fuzz::Fail("composing is not stable",
                           text + " -> " + composed + " -> " + recomposed);
      }
    } else if (!r.scheme.empty() && r.kind != SrvFrwk::Provider::kUrlSchemeMailto) {
      vxsafe::fuzz::Fail("a composed URL doesn't crack again", text + " -> " + composed);
    }
    CheckDotSegments(r.path);
  }
  CheckCrackUrl(text, url, parse_ok, name, value);
  CheckSetQueryParameter(text, url, parse_ok, name, value);
  return 0;
}
