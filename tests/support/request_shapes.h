// Requests of a chosen size in the shapes that hostile clients send (runs of line ends, of
// query separators, of escapes, of header and Cookie lines, of dot segments), and an ordinary
// search request of the same size to compare them with. Shared by the linearity test and the
// benchmark.

#ifndef VXSAFE_TESTS_SUPPORT_REQUEST_SHAPES_H_
#define VXSAFE_TESTS_SUPPORT_REQUEST_SHAPES_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vxsafe::test {

struct RequestShape {
  std::string_view name;
  // A GET request of about size bytes (never less) to a site the shipped rules rewrite.
  std::string (*make)(size_t size);
};

// The ordinary request: a search whose query words fill the size.
std::string OrdinaryRequestOfSize(size_t size);

// Every hostile shape, in a fixed order.
std::span<const RequestShape> HostileShapes();

}  // namespace vxsafe::test

#endif  // VXSAFE_TESTS_SUPPORT_REQUEST_SHAPES_H_
