/*
 * Runs waits, threads and loop timers under TSimulatedTime, whose clock jumps to the next deadline
 * once the threads of the run are all waiting. Each test creates the time object first, so that
 * what follows uses its clock, and measures with SeamNow(). Exact equality is possible because
 * real time spent working doesn't count.
 */
#include "platform/simulated_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/message_loop.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/win_error.h"

namespace tirlo {
namespace {

using namespace std::chrono_literals;

TEST(SimulatedTimeTest, WaitEndsAtItsDeadlineWithoutWaitingThatLong) {
  auto realStart = std::chrono::steady_clock::now();
  TSimulatedTime time;
  TSeamTime start = SeamNow();
  TEvent never{false, false};
  // Nothing sets the event, so the full 600,000 ms pass on the simulated clock, while the real
  // clock must show less.
  EXPECT_EQ(never.Wait(600'000), kWaitTimeout);
  EXPECT_EQ(SeamNow() - start, 600s);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 600s);
}

TEST(SimulatedTimeTest, ClockStandsStillWhileAThreadOfTheRunWorks) {
  TSimulatedTime time;
  TSeamTime start = SeamNow();
  TSeamTime workStart{}, workEnd{};
  TThread worker([&] {
    workStart = SeamNow();
    // Work that takes real time: the main thread's short wait may not end
    // meanwhile.
    std::this_thread::sleep_for(20ms);
    workEnd = SeamNow();
    return 0u;
  });
  TEvent never{false, false};
  worker.Resume();
  // The 1 ms deadline must hold until the worker's 20 ms of real work is done, so both worker
  // readings equal the start.
  EXPECT_EQ(never.Wait(1), kWaitTimeout);
  EXPECT_EQ(worker.Wait(kInfinite), kWaitObject0);
  EXPECT_EQ(workStart, start);
  EXPECT_EQ(workEnd, start);
  EXPECT_EQ(SeamNow() - start, 1ms);
}

TEST(SimulatedTimeTest, WakeFromAnotherThreadEndsAWaitBeforeItsDeadline) {
  TSimulatedTime time;
  TSeamTime start = SeamNow();
  TEvent done{false, false};
  TThread worker([&] {
    TEvent never{false, false};
    never.Wait(100);  // the nearer deadline
    done.Set();
    return 0u;
  });
  worker.Resume();
  EXPECT_EQ(done.Wait(1000), kWaitObject0);
  // Of the deadlines at 100 and 1000 ms the clock goes to the nearer; the worker then sets the
  // event, and the later deadline is never reached.
  EXPECT_EQ(SeamNow() - start, 100ms);
  worker.Wait(kInfinite);
}

TEST(SimulatedTimeTest, TimersOfTheMessageLoopFireOnTheSimulatedClock) {
  TSimulatedTime time;
  std::unique_ptr<TMessageLoop> loop = CreatePortableMessageLoop();
  TSeamTime start = SeamNow();
  std::vector<TSeamTime> fired;
  auto window = loop->CreateWindow([&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    if (msg == kWmTimer) fired.push_back(SeamNow());
    if (fired.size() == 3) loop->Quit(0);
    return 0;
  });
  window->SetTimer(1, 250);
  EXPECT_EQ(loop->Run(), 0);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0] - start, 250ms);
  // Periods add up without drift: the third tick comes at 3 * 250 ms.
  EXPECT_EQ(fired[2] - start, 750ms);
}

}  // namespace
}  // namespace tirlo
