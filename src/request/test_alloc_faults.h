// Test support: makes allocations of the calling thread fail, to drive the out-of-memory paths
// of the engine. The test executable that links test_alloc_faults.cc replaces the global
// operator new and delete (the aligned forms excepted) with malloc-based ones that consult it.

#ifndef VXSAFE_REQUEST_TEST_ALLOC_FAULTS_H_
#define VXSAFE_REQUEST_TEST_ALLOC_FAULTS_H_

namespace vxtest {

enum class AllocFault {
  kNothrow,   // new (std::nothrow) yields null; throwing new still works
  kThrowing,  // throwing new throws std::bad_alloc; new (std::nothrow) still works
  kAll,       // both fail
};

// While it lives, allocations of its kind on this thread fail.
class AllocFaultScope {
 public:
  explicit AllocFaultScope(AllocFault fault);
  ~AllocFaultScope();
  AllocFaultScope(const AllocFaultScope&) = delete;
  AllocFaultScope& operator=(const AllocFaultScope&) = delete;
};

}  // namespace vxtest

#endif  // VXSAFE_REQUEST_TEST_ALLOC_FAULTS_H_
