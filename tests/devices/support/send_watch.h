#pragma once
// A message loop that sees the calls other threads send to the test
// thread's windows: a test can wait until a reader is blocked handing a
// block over, without pumping, and then act while the block is in flight.
//
//   TSendWatchLoop loop;
//   TPlatformScope scope(nullptr, nullptr, &loop);  // before the readers start
//   ... make a device push something ...
//   ASSERT_TRUE(loop.WaitForSend(sends + 1));      // now in flight
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/portable_message_loop.h"

namespace tirlo::test {

class TSendWatchLoop : public TPortableMessageLoop {
 public:
  // Sends from other threads begun so far, and those the owner has handled.
  uint64_t Sends() const { return fCounts->Get(&TCounts::Begun); }
  uint64_t Handled() const { return fCounts->Get(&TCounts::Done); }

  // Blocks (without pumping) until `count` sends have begun; false after
  // `timeoutMs`.
  bool WaitForSend(uint64_t count, uint32_t timeoutMs = 10000) {
    std::unique_lock lock(fCounts->Mutex);
    return fCounts->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return fCounts->Begun >= count; });
  }

  std::unique_ptr<TMessageWindow> CreateWindow(TWindowProc proc) override {
    return std::make_unique<TWatchedWindow>(TPortableMessageLoop::CreateWindow(std::move(proc)), fCounts);
  }

 private:
  struct TCounts {
    std::mutex Mutex;
    std::condition_variable Changed;
    uint64_t Begun = 0;
    uint64_t Done = 0;

    uint64_t Get(uint64_t TCounts::*field) {
      std::lock_guard lock(Mutex);
      return this->*field;
    }
    void Count(uint64_t TCounts::*field) {
      {
        std::lock_guard lock(Mutex);
        ++(this->*field);
      }
      Changed.notify_all();
    }
  };

  class TWatchedWindow : public TMessageWindow {
   public:
    TWatchedWindow(std::unique_ptr<TMessageWindow> inner, std::shared_ptr<TCounts> counts)
        : fInner(std::move(inner)), fCounts(std::move(counts)), fOwner(std::this_thread::get_id()) {}

    intptr_t Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
      if (std::this_thread::get_id() == fOwner) return fInner->Send(msg, wParam, lParam);
      fCounts->Count(&TCounts::Begun);
      intptr_t result = fInner->Send(msg, wParam, lParam);
      fCounts->Count(&TCounts::Done);
      return result;
    }
    bool Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) override { return fInner->Post(msg, wParam, lParam); }
    bool Post(uint32_t msg, uintptr_t wParam, std::shared_ptr<const void> data) override {
      return fInner->Post(msg, wParam, std::move(data));
    }
    void DropPosted(uint32_t msg, const std::function<void(uintptr_t, intptr_t)>& drop) override {
      fInner->DropPosted(msg, drop);
    }
    bool SetTimer(uintptr_t id, uint32_t intervalMs) override { return fInner->SetTimer(id, intervalMs); }
    bool KillTimer(uintptr_t id) override { return fInner->KillTimer(id); }

   private:
    std::unique_ptr<TMessageWindow> fInner;
    std::shared_ptr<TCounts> fCounts;
    std::thread::id fOwner;
  };

  std::shared_ptr<TCounts> fCounts = std::make_shared<TCounts>();
};

}  // namespace tirlo::test
