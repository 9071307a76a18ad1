// A mutex for the places where threads that meet at once mostly wait a short time: the scans
// that see a new rule file at the same moment wait for one read and one build (tens of
// microseconds), and then pass the short sections that hand the result out one after another.
// A std::mutex puts each of them to sleep at once and wakes them one by one, and on a virtual
// machine every such wakeup costs tens of microseconds: eight threads in a row pay for seven.
// This one spins (reading, not writing, the lock's cache line) for up to kSpinBudget before it
// sleeps, so a wait that ends within the budget ends without a system call on either side. On a
// machine with one processor a spinning waiter would only keep the holder from running: there
// it sleeps at once.
//
// Meets the Lockable requirements (std::lock_guard, std::unique_lock). Not recursive.

#ifndef VXSAFE_COMMON_SPIN_MUTEX_H_
#define VXSAFE_COMMON_SPIN_MUTEX_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace vxsafe::common {

class SpinMutex {
 public:
  // Longer than the read and build of an ordinary rule file; a longer wait sleeps.
  static constexpr std::chrono::microseconds kSpinBudget{300};

  SpinMutex() = default;
  SpinMutex(const SpinMutex&) = delete;
  SpinMutex& operator=(const SpinMutex&) = delete;

  [[nodiscard]] bool try_lock() noexcept {
    uint32_t free = kFree;
    return state_.compare_exchange_strong(free, kLocked, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }

  void lock() noexcept {
    if (try_lock()) return;
    static const bool spin = std::thread::hardware_concurrency() != 1;
    const auto until = std::chrono::steady_clock::now() + kSpinBudget;
    for (unsigned i = 1; spin; ++i) {
      if (state_.load(std::memory_order_relaxed) == kFree && try_lock()) return;
      Pause();
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    // Sleeping: the state says so, so that the unlock wakes a sleeper.
    while (state_.exchange(kLockedWithSleepers, std::memory_order_acquire) != kFree) {
      state_.wait(kLockedWithSleepers, std::memory_order_relaxed);
    }
  }

  void unlock() noexcept {
    if (state_.exchange(kFree, std::memory_order_release) == kLockedWithSleepers) {
      state_.notify_one();
    }
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kLocked = 1;
  static constexpr uint32_t kLockedWithSleepers = 2;

  static void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  std::atomic<uint32_t> state_{kFree};
};

}  // namespace vxsafe::common

#endif  // VXSAFE_COMMON_SPIN_MUTEX_H_
