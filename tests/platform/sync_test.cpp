/*
 * Checks events, threads and overlapped records through their public calls, mostly with real
 * threads. Where a timeout is the expected answer the wait is 0 to 20 ms; where another thread has
 * to act it is mostly 5000 ms, so a lost wake-up shows as a failed expectation. The tests share no
 * state, and helper threads are joined before the objects they capture leave scope.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/overlapped.h"
#include "platform/thread.h"
#include "platform/win_error.h"

namespace tirlo {
namespace {

TEST(EventTest, AutoResetLetsOneWaitThroughManualResetStays) {
  // The arguments are manual reset, then initial state: this event starts set, and the first
  // successful wait clears it.
  TEvent autoReset(false, true);
  EXPECT_EQ(autoReset.Wait(0), kWaitObject0);
  EXPECT_EQ(autoReset.Wait(0), kWaitTimeout);
  TEvent manual(true, false);
  manual.Set();
  EXPECT_EQ(manual.Wait(0), kWaitObject0);
  EXPECT_EQ(manual.Wait(0), kWaitObject0);
  manual.Reset();
  EXPECT_EQ(manual.Wait(10), kWaitTimeout);
}

TEST(EventTest, WaitForAnyReportsTheFirstSignalledInListOrder) {
  TEvent a(true, false), b(true, true), c(true, true);
  TWaitable* list[] = {&a, &b, &c};
  // Both b and c are set, and the lower index wins: b stands at 1, so the answer is kWaitObject0 +
  // 1.
  EXPECT_EQ(WaitForAny(list, 0), kWaitObject0 + 1);
  // An empty list is an error, not a timeout.
  EXPECT_EQ(WaitForAny({}, 0), kWaitFailed);
}

TEST(EventTest, WaitForAnyWakesWhenSetFromAnotherThread) {
  TEvent a(false, false), b(false, false);
  TWaitable* list[] = {&a, &b};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    b.Set();
  });
  EXPECT_EQ(WaitForAny(list, 5000), kWaitObject0 + 1);
  setter.join();
  EXPECT_EQ(WaitForAny(list, 0), kWaitTimeout) << "the auto-reset event was consumed";
}

TEST(ThreadTest, StartsSuspendedAndRunsAfterResume) {
  std::atomic<bool> ran{false};
  TThread t([&] {
    ran = true;
    return 5u;
  });
  EXPECT_EQ(t.Wait(20), kWaitTimeout);
  EXPECT_FALSE(ran);
  // Resume returns the suspend count from before the call: 1 means that this call started the
  // thread, 0 after the end that nothing was suspended.
  EXPECT_EQ(t.Resume(), 1u);
  EXPECT_EQ(t.Wait(5000), kWaitObject0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(t.ExitCode(), 5u);
  EXPECT_EQ(t.Resume(), 0u);
}

TEST(ThreadTest, ResumingUntilCountZeroStartsASuspendedThread) {
  TThread t([] { return 1u; });
  // The count goes from 1 to 2, so the first Resume only brings it back to 1 and the thread still
  // waits.
  EXPECT_EQ(t.Suspend(), 1u);
  EXPECT_EQ(t.Resume(), 2u);
  EXPECT_EQ(t.Wait(20), kWaitTimeout);
  EXPECT_EQ(t.Resume(), 1u);
  EXPECT_EQ(t.Wait(5000), kWaitObject0);
}

TEST(ThreadTest, NeverResumedThreadEndsWithoutRunningItsBody) {
  std::atomic<bool> ran{false};
  {
    TThread t([&] {
      ran = true;
      return 0u;
    });
  }
  // Reaching this line also shows that the destructor does not wait forever for a thread still
  // suspended.
  EXPECT_FALSE(ran);
}

TEST(ThreadTest, ExceptionEndsTheThreadWithCodeZero) {
  TThread t([]() -> uint32_t { throw std::runtime_error("boom"); });
  t.Resume();
  EXPECT_EQ(t.Wait(5000), kWaitObject0);
  // A body returning 0 gives the same code, so the exit code alone does not tell an exception from
  // a normal end.
  EXPECT_EQ(t.ExitCode(), 0u);
}

TEST(OverlappedTest, ResultIsIncompleteUntilCompleted) {
  TEvent done(true, false);
  TOverlapped ov;
  ov.Event = &done;
  uint32_t n = 0;
  EXPECT_EQ(GetOverlappedResult(ov, n, false), kErrorIoIncomplete);
  std::thread completer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CompleteOverlapped(ov, kErrorSuccess, 12);
  });
  EXPECT_EQ(GetOverlappedResult(ov, n, true), kErrorSuccess);
  EXPECT_EQ(n, 12u);
  completer.join();
  TOverlapped noEvent;
  // Without an event there is nothing to wait on, so a waiting call on a pending record is
  // refused.
  EXPECT_EQ(GetOverlappedResult(noEvent, n, true), kErrorInvalidParameter);
}

}  // namespace
}  // namespace tirlo
