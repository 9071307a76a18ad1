// Test support: makes allocations of the calling thread fail, to drive the out-of-memory paths.
// A test executable that links the vxsafe_alloc_faults object library gets global operator new
// and delete (the aligned forms excepted) replaced by malloc-based ones that consult this.

#ifndef VXSAFE_TESTS_SUPPORT_ALLOC_FAULTS_H_
#define VXSAFE_TESTS_SUPPORT_ALLOC_FAULTS_H_

#include <climits>

namespace vxsafe::test {

enum class AllocFault {
  kNothrow,   // new (std::nothrow) yields null; throwing new still works
  kThrowing,  // throwing new throws std::bad_alloc; new (std::nothrow) still works
  kAll,       // both fail
};

// While it lives, on this thread: the first `allowed` allocations of its kind succeed, the next
// `refused` ones fail, and any later ones succeed again.
class AllocFaultScope {
 public:
  explicit AllocFaultScope(AllocFault kind = AllocFault::kAll, long allowed = 0,
                           long refused = LONG_MAX);
  ~AllocFaultScope();
  AllocFaultScope(const AllocFaultScope&) = delete;
  AllocFaultScope& operator=(const AllocFaultScope&) = delete;
  // Whether an allocation was refused since construction.
  bool refused() const;
};

}  // namespace vxsafe::test

#endif  // VXSAFE_TESTS_SUPPORT_ALLOC_FAULTS_H_
