// A child process that a test makes with fork(): killed and reaped when the test leaves before
// it waited for the child (an assertion that failed on the way), so that no process the tests
// start outlives them. POSIX only.

#ifndef VXSAFE_TESTS_SUPPORT_FORKED_CHILD_H_
#define VXSAFE_TESTS_SUPPORT_FORKED_CHILD_H_

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vxsafe::test {

class ForkedChild {
 public:
  ForkedChild() : pid_(fork()) {}
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;
  ~ForkedChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      (void)waitpid(pid_, nullptr, 0);
    }
  }

  // As fork() answers: the child's pid in the parent, 0 in the child, -1 when it failed.
  pid_t pid() const { return pid_; }

  // waitpid() for the child (its status into *status); the child is the caller's no more.
  pid_t Wait(int* status) {
    const pid_t waited = waitpid(pid_, status, 0);
    if (waited == pid_) pid_ = -1;
    return waited;
  }

 private:
  pid_t pid_;
};

}  // namespace vxsafe::test

#endif  // VXSAFE_TESTS_SUPPORT_FORKED_CHILD_H_
