/*
 * Checks how a worker thread hands calls back to the thread that owns it, and how stopping and
 * waiting treat calls still on their way. Each test gives a body that runs on the worker, while
 * the test's own thread is the owner. Workers begin suspended, so what a test sets up before
 * Resume is in place when the body starts. The owner then either pumps messages until a condition
 * holds or goes through Stop and Wait, since handed-back calls run only when the owner services
 * them.
 */
#include "usb/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sync.h"
#include "platform/win_error.h"
#include "usb/support/pump.h"

namespace tirlo {
namespace {

// A worker whose body a test gives; exposes the hand-back calls.
class TTestThread : public TWorkerThread {
 public:
  explicit TTestThread(std::function<uint32_t(TTestThread&)> body) : fBody(std::move(body)) {}
  // The worker must have ended before fBody is destroyed; the base destructor runs after that,
  // when Execute could no longer reach the body.
  ~TTestThread() override {
    Stop();
    Wait();
  }
  using TWorkerThread::AsyncCall;
  using TWorkerThread::SyncCall;

 protected:
  uint32_t Execute() override { return fBody(*this); }

 private:
  std::function<uint32_t(TTestThread&)> fBody;
};

TEST(WorkerThread, SyncCallRunsOnTheOwnerThreadAndWaits) {
  const auto owner = std::this_thread::get_id();
  std::atomic<bool> ran{false};
  std::atomic<bool> returned{false};
  std::thread::id ranOn;
  TTestThread t([&](TTestThread& self) {
    self.SyncCall(7, 9, [&](TThreadCall& call) {
      ranOn = std::this_thread::get_id();
      EXPECT_EQ(call.A, 7u);
      EXPECT_EQ(call.B, 9u);
      ran = true;
    });
    // Set only after SyncCall has come back, so a call that did not wait could be seen here with
    // ran still false.
    returned = true;
    return 0u;
  });
  t.Resume();
  // Pumping is what runs the handler; a plain wait on returned would leave both threads blocked on
  // each other.
  ASSERT_TRUE(test::PumpUntil([&] { return returned.load(); }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(ranOn, owner);
}

TEST(WorkerThread, StopAndWaitServiceAWorkerBlockedInSyncCall) {
  std::atomic<bool> sending{false};
  bool ran = false;
  TTestThread t([&](TTestThread& self) {
    sending = true;
    self.SyncCall(0, 0, [&](TThreadCall&) { ran = true; });
    return 0u;
  });
  t.Resume();
  while (!sending) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block in the send
  t.Stop();
  t.Wait();  // would hang if the sent call were not serviced
  EXPECT_TRUE(ran);
}

TEST(WorkerThread, StoppedWorkerHandsNothingBack) {
  TEvent stopped(true, false);
  // Both results start at -1, so the zeros expected below can only come from the calls themselves.
  std::atomic<intptr_t> syncResult{-1};
  std::atomic<int> asyncResult{-1};
  bool ran = false;
  TTestThread t([&](TTestThread& self) {
    // Holds the body until Stop has been called, so both calls surely start on a stopped worker.
    stopped.Wait(kInfinite);
    syncResult = self.SyncCall(0, 0, [&](TThreadCall&) { ran = true; });
    asyncResult = self.AsyncCall(0, 0, [&](TThreadCall&) { ran = true; }, std::vector<uint8_t>(64));
    return 0u;
  });
  t.Resume();
  t.Stop();
  stopped.Set();
  t.Wait();
  // Gives a call that was queued after all the chance to run before ran is checked.
  test::PumpFor(20);
  EXPECT_EQ(syncResult, 0);
  EXPECT_EQ(asyncResult, 0);
  EXPECT_FALSE(ran);
}

TEST(WorkerThread, QueuedCallsRunInOrderWithTheirBlocks) {
  std::vector<int> seen;
  TTestThread t([&](TTestThread& self) {
    for (int i = 0; i < 5; ++i) {
      // Call i carries i both in A and in its block, so i = 3 gives 3 * 10 + 3 = 33; a swapped
      // block or a changed order would show in the sequence.
      self.AsyncCall(static_cast<uintptr_t>(i), 0,
                     [&](TThreadCall& call) { seen.push_back(static_cast<int>(call.A) * 10 + call.Block[0]); },
                     std::vector<uint8_t>{static_cast<uint8_t>(i)});
    }
    return 0u;
  });
  t.Resume();
  ASSERT_TRUE(test::PumpUntil([&] { return seen.size() == 5; }));
  EXPECT_EQ(seen, (std::vector<int>{0, 11, 22, 33, 44}));
}

TEST(WorkerThread, WaitDropsQueuedCallsAndReleasesThem) {
  // The body and each handler hold a copy of token, so a count of 1 at the end means that every
  // call record is gone.
  auto token = std::make_shared<int>(0);
  bool ran = false;
  {
    TTestThread t([&, token](TTestThread& self) {
      for (int i = 0; i < 3; ++i) {
        self.AsyncCall(0, 0, [&ran, token](TThreadCall&) { ran = true; }, std::vector<uint8_t>(1024));
      }
      return 0u;
    });
    t.Resume();
    t.Stop();
    t.Wait();
    EXPECT_FALSE(ran);
  }
  test::PumpFor(10);
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1) << "a dropped call record was not released";
}

TEST(WorkerThread, OnTerminateRunsOnTheWorkerUnlessExecuteThrows) {
  const auto owner = std::this_thread::get_id();
  std::atomic<int> calls{0};
  std::thread::id calledOn;
  {
    TTestThread t([](TTestThread&) { return 3u; });
    t.SetOnTerminate([&](TWorkerThread&) {
      calledOn = std::this_thread::get_id();
      ++calls;
    });
    t.Resume();
    t.Stop();
    t.Wait();
  }
  EXPECT_EQ(calls, 1);
  EXPECT_NE(calledOn, owner);
  {
    // This body throws, so the count must stay at the 1 left by the first worker.
    TTestThread t([](TTestThread&) -> uint32_t { throw std::runtime_error("body failed"); });
    t.SetOnTerminate([&](TWorkerThread&) { ++calls; });
    t.Resume();
    t.Stop();
    t.Wait();
  }
  EXPECT_EQ(calls, 1);
}

TEST(WorkerThread, ExceptionInAHandedBackCallIsSwallowed) {
  std::atomic<bool> returned{false};
  TTestThread t([&](TTestThread& self) {
    self.SyncCall(0, 0, [](TThreadCall&) { throw std::runtime_error("handler failed"); });
    returned = true;
    return 0u;
  });
  t.Resume();
  EXPECT_TRUE(test::PumpUntil([&] { return returned.load(); }));
}

TEST(WorkerThread, StopLetsANeverResumedWorkerRunToItsEnd) {
  std::atomic<bool> ran{false};
  TTestThread t([&](TTestThread&) {
    ran = true;
    return 0u;
  });
  // A single resume would now leave the worker asleep and Wait hanging, so the test passes only if
  // Stop lifts both suspensions.
  t.Suspend();  // suspend count 2
  t.Stop();
  t.Wait();
  EXPECT_TRUE(ran);
}

TEST(WorkerThread, ThreadsShareOneRegisteredMessage) {
  TTestThread a([](TTestThread&) { return 0u; });
  TTestThread b([](TTestThread&) { return 0u; });
  EXPECT_EQ(TWorkerThread::MessageNumber(), Messages().RegisterMessage("MyThreadMessage"));
  // Windows gives registered messages numbers from 0xC000 up.
  EXPECT_GE(TWorkerThread::MessageNumber(), 0xC000u);
}

TEST(WorkerThread, WaitOnAnotherThreadBlocksUntilTheEnd) {
  TEvent release(true, false);
  TTestThread t([&](TTestThread&) {
    release.Wait(kInfinite);
    return 0u;
  });
  t.Resume();
  std::atomic<bool> waited{false};
  std::thread other([&] {
    t.Wait();
    waited = true;
  });
  // Gives the other thread time to enter Wait; one that returned early would have set waited by
  // now.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(waited);
  release.Set();
  other.join();
  EXPECT_TRUE(waited);
}

}  // namespace
}  // namespace tirlo
