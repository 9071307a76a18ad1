/*
 * Builds GET requests whose length grows with the size asked for. Run repeats a short unit, and
 * Search or Video wraps the result in a request for one of two sites. The table pairs each builder
 * with a name, and callers reach it through HostileShapes.
 */
#include "request_shapes.h"

namespace vxsafe::test {

namespace {

// unit repeated until the text holds at least size bytes.
std::string Run(std::string_view unit, size_t size) {
  // The text may overshoot by less than one unit: "safe=&" with size 10 gives 12 bytes. An empty
  // unit would loop forever.
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out.append(unit);
  return out;
}

// more_head goes in unchanged before the closing CR LF, so whole header lines must bring their own
// line ends.
std::string Search(std::string_view target, std::string_view more_head = {}) {
  std::string out = "GET ";
  out.append(target);
  out += " HTTP/1.1\r\nHost: www.google.com\r\nAccept: */*\r\n";
  out.append(more_head);
  out += "\r\n";
  return out;
}

std::string Video(std::string_view cookie_lines) {
  std::string out = "GET /watch?v=1 HTTP/1.1\r\nHost: www.youtube.com\r\n";
  out.append(cookie_lines);
  out += "\r\n";
  return out;
}

std::string CarriageReturns(size_t size) { return Search("/search?q=1", "X: " + Run("\r", size)); }
// Written out by hand because Search would add a CR LF, and this head has to end in bare line
// feeds.
std::string LineFeeds(size_t size) {
  return "GET /search?q=1 HTTP/1.1\r\nHost: www.google.com\r\nX: 1" + Run("\n", size);
}
std::string EmptySafeParameters(size_t size) { return Search("/search?" + Run("safe=&", size)); }
std::string Ampersands(size_t size) { return Search("/search?q=1" + Run("&", size)); }
std::string PercentSigns(size_t size) { return Search("/search?" + Run("%", size)); }
std::string HeaderLines(size_t size) { return Search("/search?q=1", Run("X-Header: v\r\n", size)); }
std::string CookieLines(size_t size) { return Video(Run("Cookie: PREF=f1=5\r\n", size)); }
// Many PREF cookies on one Cookie line, whereas PrefItems makes a single PREF cookie with many
// items.
std::string PrefCookies(size_t size) {
  return Video("Cookie: " + Run("PREF=f2=0;", size) + "\r\n");
}
std::string PrefItems(size_t size) { return Video("Cookie: PREF=" + Run("f2=0&", size) + "\r\n"); }
std::string DotSegments(size_t size) { return Search(Run("/a/..", size) + "/search?q=1"); }
std::string DotRuns(size_t size) { return Search(Run("/.", size) + "/search?q=1"); }
// These climb above the root from the first segment, unlike DotSegments, where each ".." cancels
// the "/a" before it.
std::string DotDotRuns(size_t size) { return Search(Run("/..", size) + "/search?q=1"); }
std::string DotPairs(size_t size) { return Search(Run("/./a", size) + "/search?q=1"); }

constexpr RequestShape kShapes[] = {
    {"cr_run", &CarriageReturns},
    {"lf_run", &LineFeeds},
    {"safe_empty_run", &EmptySafeParameters},
    {"ampersand_run", &Ampersands},
    {"percent_run", &PercentSigns},
    {"header_lines", &HeaderLines},
    {"cookie_lines", &CookieLines},
    {"pref_cookies", &PrefCookies},
    {"pref_items", &PrefItems},
    {"dot_segments", &DotSegments},
    {"dot_runs", &DotRuns},
    {"dotdot_runs", &DotDotRuns},
    {"dot_pairs", &DotPairs},
};

}  // namespace

std::string OrdinaryRequestOfSize(size_t size) {
  // size counts the query words alone, so the whole request is longer.
  return Search("/search?q=" + Run("garden+spiders+", size) + "&hl=en");
}

std::span<const RequestShape> HostileShapes() { return kShapes; }

}  // namespace vxsafe::test
