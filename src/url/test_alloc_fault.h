// Test support for the url_test binary: replaces the global operator new so that a test can make
// allocations fail, and so show that a failed allocation never escapes a call.

#ifndef VXSAFE_URL_TEST_ALLOC_FAULT_H_
#define VXSAFE_URL_TEST_ALLOC_FAULT_H_

namespace vxtest {

// While alive, the first `allowed` allocations succeed, the `refused` ones after them throw
// std::bad_alloc, and any later ones succeed again.
class AllocFault {
 public:
  explicit AllocFault(int allowed, int refused = 1 << 30);
  ~AllocFault();
  AllocFault(const AllocFault&) = delete;
  AllocFault& operator=(const AllocFault&) = delete;
  // Whether an allocation was refused since construction.
  bool refused() const;
};

}  // namespace vxtest

#endif  // VXSAFE_URL_TEST_ALLOC_FAULT_H_
