#pragma once
// A lock and a condition variable on the system's SRWLOCK and
// CONDITION_VARIABLE, with the parts of the std::mutex and
// std::condition_variable interfaces the seam uses. windows.h stays out of
// this header (its macros would clash with the seam's names): both system
// objects are one pointer, all zero when free.
#include <chrono>
#include <cstdint>
#include <mutex>

namespace tirlo::detail {

class TLock {
 public:
  TLock() = default;
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void* native_handle() { return &fLock; }

 private:
  void* fLock = nullptr;  // SRWLOCK_INIT
};

class TCondition {
 public:
  TCondition() = default;
  TCondition(const TCondition&) = delete;
  TCondition& operator=(const TCondition&) = delete;

  void notify_one();
  void notify_all();

  template <typename Pred>
  void wait(std::unique_lock<TLock>& lock, Pred pred) {
    while (!pred()) SleepFor(*lock.mutex(), kForever);
  }

  // False when `deadline` passed with `pred` still false.
  template <typename Clock, typename Duration, typename Pred>
  bool wait_until(std::unique_lock<TLock>& lock, std::chrono::time_point<Clock, Duration> deadline, Pred pred) {
    while (!pred()) {
      auto left = deadline - Clock::now();
      if (left <= decltype(left)::zero()) return pred();
      // Rounded up, so that a wait never ends before the deadline.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      SleepFor(*lock.mutex(), ms >= kForever ? kForever - 1 : static_cast<uint32_t>(ms));
    }
    return true;
  }

 private:
  static constexpr uint32_t kForever = 0xFFFFFFFF;  // INFINITE
  // Releases `lock`, sleeps until woken or `ms` passed, takes `lock` again.
  void SleepFor(TLock& lock, uint32_t ms);

  void* fCond = nullptr;  // CONDITION_VARIABLE_INIT
};

}  // namespace tirlo::detail
