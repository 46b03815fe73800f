/*
 * Drives one loop through its windows with posts, sends and timers, and checks which handler calls
 * happen, when and in what order. A post waits for a pump, a send on the owner thread runs at
 * once, and a send from another thread blocks until the owner services it. The fixture's handler
 * notes message numbers in fSeen and answers twice the first parameter, so a reply proves that the
 * handler ran. Where a worker sends, the owner must service the send or destroy the window before
 * it joins the worker, or both would block.
 */
#pragma once
// What every message loop of the seam does (message_loop.h), as one set of
// cases that each implementation's test program instantiates with its own
// factory: the portable loop in tests/platform, the Qt loop in tests/ui/qt.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "platform/platform.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/win_error.h"

namespace tirlo::test {

// Makes the loop under test on the calling (test) thread.
struct TMessageLoopFactory {
  // Becomes part of the test name, so it may hold letters, digits and underscores only.
  const char* Name;
  std::function<std::unique_ptr<TMessageLoop>()> Make;
};

// Names the instantiated cases after the loop.
inline std::string MessageLoopName(const ::testing::TestParamInfo<TMessageLoopFactory>& info) {
  return info.param.Name;
}

class MessageLoopContract : public ::testing::TestWithParam<TMessageLoopFactory> {
 protected:
  std::unique_ptr<TMessageLoop> fLoop = GetParam().Make();
  // Borrows the loop, so it is declared after fLoop: members are destroyed in reverse order, and
  // the scope ends while the loop still exists.
  TPlatformScope fScope{nullptr, nullptr, fLoop.get()};  // also what Messages() gives
  std::vector<uint32_t> fSeen;
  std::unique_ptr<TMessageWindow> MakeWindow() {
    // Captures the fixture and writes fSeen without a lock. That holds only because handlers run
    // on the thread that made the window.
    return fLoop->CreateWindow([this](uint32_t msg, uintptr_t w, intptr_t) {
      fSeen.push_back(msg);
      return static_cast<intptr_t>(w * 2);
    });
  }
};

TEST_P(MessageLoopContract, RegisteredMessagesAreSharedByName) {
  uint32_t a = fLoop->RegisterMessage("MyThreadMessage");
  // Windows gives registered messages numbers from 0xC000 to 0xFFFF; each loop must keep to that
  // lower bound.
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(fLoop->RegisterMessage("MyThreadMessage"), a);
  EXPECT_NE(fLoop->RegisterMessage("Other"), a);
  // Zero stands for failure, so it can never be a usable message number.
  EXPECT_EQ(fLoop->RegisterMessage(""), 0u);
}

TEST_P(MessageLoopContract, PostedMessagesRunInOrderOnlyWhenPumped) {
  auto window = MakeWindow();
  EXPECT_TRUE(window->Post(kWmUser + 1, 0, 0));
  EXPECT_TRUE(window->Post(kWmUser + 2, 0, 0));
  // Posting only queues, even from the thread that owns the window.
  EXPECT_TRUE(fSeen.empty());
  fLoop->ProcessMessages();
  EXPECT_EQ(fSeen, (std::vector<uint32_t>{kWmUser + 1, kWmUser + 2}));
}

TEST_P(MessageLoopContract, SendOnOwnerThreadRunsAtOnce) {
  auto window = MakeWindow();
  // No pump in between: the handler is called directly and its 21 * 2 comes back.
  EXPECT_EQ(window->Send(kWmUser, 21, 0), 42);
  EXPECT_EQ(fSeen.size(), 1u);
}

TEST_P(MessageLoopContract, SendFromWorkerWaitsUntilOwnerPumps) {
  auto window = MakeWindow();
  // -1 means no reply yet; the handler's answer to 5 is 10, so the two can't be confused.
  std::atomic<intptr_t> result{-1};
  std::thread worker([&] { result = window->Send(kWmUser, 5, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A worker that has not even started also leaves -1, so a slow machine can't fail this check.
  EXPECT_EQ(result, -1) << "the sender must wait for the owner";
  while (result == -1) fLoop->WaitMessage(10);
  worker.join();
  EXPECT_EQ(result, 10);
}

// A long step only answers the window system: what was sent from another
// thread, posted or timed waits for the next pump, and then nothing is lost.
TEST_P(MessageLoopContract, AnsweringTheWindowSystemLeavesTheMessagesWaiting) {
  auto window = MakeWindow();
  window->Post(kWmUser + 1, 0, 0);
  ASSERT_TRUE(window->SetTimer(7, 1));
  std::atomic<intptr_t> result{-1};
  TEvent sending(true, false);
  std::thread worker([&] {
    // Set just before the send, since nothing can be signalled from inside it: the wait below
    // proves only that the worker has come this far.
    sending.Set();
    result = window->Send(kWmUser + 2, 5, 0);
  });
  sending.Wait(kInfinite);
  // Long enough for the send to be waiting and the timer due; a slower
  // machine makes the case weaker, never false.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (std::chrono::steady_clock::now() < end) {
    fLoop->AnswerWindowSystem();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(fSeen.empty());
  EXPECT_EQ(result, -1);
  while (result == -1) fLoop->WaitMessage(10);
  worker.join();
  // The send is answered by now, but the timer may not have come due; this allows it up to a
  // second.
  fLoop->WaitMessage(1000);
  fLoop->ProcessMessages();
  window->KillTimer(7);
  EXPECT_EQ(result, 10);
  // Only presence is checked. The order is left open, and the timer may have fired more than once.
  for (uint32_t msg : {kWmUser + 2, kWmUser + 1, kWmTimer})
    EXPECT_NE(std::find(fSeen.begin(), fSeen.end(), msg), fSeen.end()) << msg;
}

TEST_P(MessageLoopContract, ProcessMessagesIsReentrant) {
  std::vector<int> order;
  // Declared before it is assigned so that the handler can capture it and post to its own window.
  std::unique_ptr<TMessageWindow> window;
  window = fLoop->CreateWindow([&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    order.push_back(static_cast<int>(msg - kWmUser));
    if (msg == kWmUser + 1) {
      window->Post(kWmUser + 3, 0, 0);
      // Message 3 was queued behind 2, so this inner pump runs 2 and then 3, and the outer pump
      // finds nothing left. Message 1 is already off the queue and is not run again.
      fLoop->ProcessMessages();  // a handler pumping, as the flashing loops do
    }
    return 0;
  });
  window->Post(kWmUser + 1, 0, 0);
  window->Post(kWmUser + 2, 0, 0);
  fLoop->ProcessMessages();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_P(MessageLoopContract, DestroyingTheWindowReleasesBlockedSendersAndPayloads) {
  auto window = MakeWindow();
  auto payload = std::make_shared<int>(7);
  std::weak_ptr<int> watch = payload;
  // The pointer is moved in, so the queue holds the only strong reference and watch expires as
  // soon as the queue lets go.
  window->Post(kWmUser, 0, std::shared_ptr<const void>(std::move(payload)));
  std::atomic<intptr_t> result{-1};
  // A plain pointer for the worker, because reset() below changes the unique_ptr itself on this
  // thread.
  TMessageWindow* target = window.get();
  std::thread worker([&] { result = target->Send(kWmUser, 5, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the sender is now queued and waiting
  window.reset();
  worker.join();
  // 0 is the reply of a send whose window went away; a handled one would have given 10.
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(watch.expired());
  // The posted message is discarded with the window, not delivered on the way out.
  EXPECT_TRUE(fSeen.empty());
}

TEST_P(MessageLoopContract, PayloadIsTheSecondParameterDuringTheCall) {
  int seen = 0;
  auto window = fLoop->CreateWindow([&](uint32_t, uintptr_t, intptr_t l) {
    // The address is that of the queued payload. The test keeps no reference of its own, so the
    // queue must keep the value alive during the call.
    seen = *reinterpret_cast<const int*>(l);
    return intptr_t{0};
  });
  window->Post(kWmUser, 0, std::make_shared<const int>(99));
  fLoop->ProcessMessages();
  EXPECT_EQ(seen, 99);
}

TEST_P(MessageLoopContract, DropPostedRemovesOnlyThatMessageAndServicesSent) {
  auto window = MakeWindow();
  window->Post(kWmUser + 1, 11, 0);
  window->Post(kWmUser + 2, 22, 0);
  window->Post(kWmUser + 1, 33, 0);
  std::atomic<bool> sent{false};
  std::thread worker([&] {
    window->Send(kWmUser + 9, 0, 0);
    sent = true;
  });
  std::vector<uintptr_t> dropped;
  while (!sent) {
    // The first call takes 11 and 33 and later ones find nothing to drop. Repeating it is what
    // lets the worker's send through, as nothing else here services the window.
    window->DropPosted(kWmUser + 1, [&](uintptr_t w, intptr_t) { dropped.push_back(w); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  EXPECT_EQ(dropped, (std::vector<uintptr_t>{11, 33}));
  fLoop->ProcessMessages();
  // The sent message comes first, although it was made later: it was handled during the dropping,
  // while kWmUser + 2 stayed queued until the pump.
  EXPECT_EQ(fSeen, (std::vector<uint32_t>{kWmUser + 9, kWmUser + 2}));
}

TEST_P(MessageLoopContract, TimerRepeatsUntilKilled) {
  int ticks = 0;
  std::unique_ptr<TMessageWindow> window;
  window = fLoop->CreateWindow([&](uint32_t msg, uintptr_t id, intptr_t) -> intptr_t {
    // The count rises only for timer 7, and the third tick kills the timer from inside its own
    // handler.
    if (msg == kWmTimer && id == 7 && ++ticks == 3) window->KillTimer(7);
    return 0;
  });
  ASSERT_TRUE(window->SetTimer(7, 5));
  // A timer that never fires then fails the count below instead of hanging the program.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (ticks < 3 && std::chrono::steady_clock::now() < deadline) {
    fLoop->WaitMessage(100);
    fLoop->ProcessMessages();
  }
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(fLoop->WaitMessage(30)) << "a killed timer stays quiet";
}

TEST_P(MessageLoopContract, MsgWaitServicesSentMessagesWhileWaitingForAThread) {
  auto window = MakeWindow();
  TThread worker([&] {
    window->Send(kWmUser, 1, 0);  // blocks until the owner services it
    return 0u;
  });
  worker.Resume();
  TWaitable* objects[] = {&worker.Ended()};
  uint32_t r = kWaitTimeout;
  // A wait may end before the thread does, so it is repeated, for about 100 * 50 ms = 5 s at most.
  // The send is handled inside MsgWait; no pump follows.
  for (int i = 0; i < 100 && r != kWaitObject0; ++i) r = fLoop->MsgWait(objects, 50);
  EXPECT_EQ(r, kWaitObject0);
  EXPECT_EQ(fSeen, std::vector<uint32_t>{kWmUser});
}

TEST_P(MessageLoopContract, MsgWaitReportsANewPostedMessage) {
  auto window = MakeWindow();
  TEvent never(true, false);
  TWaitable* objects[] = {&never};
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    window->Post(kWmUser, 0, 0);
  });
  // With one object, kWaitObject0 would mean that object; the index after the last object means a
  // message.
  EXPECT_EQ(fLoop->MsgWait(objects, 5000), kWaitObject0 + 1);
  poster.join();
  // The posted message is still in the queue, as nothing has pumped it, yet it doesn't end this
  // second wait.
  EXPECT_EQ(fLoop->MsgWait(objects, 10), kWaitTimeout) << "only messages that arrive during the wait count";
}

// Run and Quit belong to the thread, as its queue does: a thread running
// its own loop beside the main one ends only its own Run.
TEST_P(MessageLoopContract, EachThreadsQuitEndsItsOwnRun) {
  // The first parameter carries the exit code, so the poster chooses what the main Run returns.
  auto mainWindow = fLoop->CreateWindow([&](uint32_t msg, uintptr_t wParam, intptr_t) -> intptr_t {
    if (msg == kWmUser) fLoop->Quit(static_cast<int>(wParam));
    return 0;
  });
  int workerCode = -1;
  std::thread worker([&] {
    // Made on the worker, so its messages go to the worker's queue and its handler quits the
    // worker's Run.
    auto own = fLoop->CreateWindow([&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
      if (msg == kWmUser + 1) fLoop->Quit(5);
      return 0;
    });
    own->Post(kWmUser + 1, 0, 0);
    workerCode = fLoop->Run();
    // Posted only after the worker's Run has ended. Had the worker's Quit reached the main loop,
    // the main Run would have given 5 instead of 3.
    mainWindow->Post(kWmUser, 3, 0);
  });
  EXPECT_EQ(fLoop->Run(), 3);
  worker.join();
  EXPECT_EQ(workerCode, 5);
}

TEST_P(MessageLoopContract, RunHandlesMessagesUntilQuit) {
  auto window = fLoop->CreateWindow([&](uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
    fSeen.push_back(msg);
    if (msg == kWmUser + 1) fLoop->Quit(3);
    return 0;
  });
  std::thread worker([&] {
    // Blocks until Run services it, so the message that quits is not posted before this one is
    // handled.
    window->Send(kWmUser, 0, 0);
    window->Post(kWmUser + 1, 0, 0);
  });
  EXPECT_EQ(fLoop->Run(), 3);
  worker.join();
  EXPECT_EQ(fSeen, (std::vector<uint32_t>{kWmUser, kWmUser + 1}));
}

TEST_P(MessageLoopContract, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  auto mainWindow = MakeWindow();
  std::atomic<intptr_t> result{-1};
  std::thread worker([&] {
    auto workerWindow = fLoop->CreateWindow([&](uint32_t, uintptr_t, intptr_t) {
      // The main thread answers 4 * 2 = 8 and this adds 1, giving the 9 checked at the end. It
      // works only while the main thread keeps servicing sends in its own wait.
      return mainWindow->Send(kWmUser, 4, 0) + 1;  // calls back into the main thread
    });
    std::atomic<intptr_t> inner{-1};
    // A third thread has to send, since a send from the worker to its own window would run
    // directly and no wait would be tested.
    std::thread third([&] { inner = workerWindow->Send(kWmUser, 0, 0); });
    while (inner == -1) fLoop->WaitMessage(10);
    third.join();
    result = inner.load();
  });
  while (result == -1) fLoop->WaitMessage(10);
  worker.join();
  EXPECT_EQ(result, 9);
}

}  // namespace tirlo::test
