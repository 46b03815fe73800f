/*
 * Handles messages in short slices up to a steady-clock deadline, so a test can wait without
 * holding up the handlers it waits for.
 */
#include "usb/support/pump.h"

#include <chrono>

#include "platform/platform.h"

namespace tirlo::test {

bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Messages().ProcessMessages();
    if (done()) break;
    // Waiting in small steps also notices a condition that another thread fulfils without posting
    // a message.
    Messages().WaitMessage(10);
  }
  return true;
}

void PumpFor(uint32_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    Messages().ProcessMessages();
    Messages().WaitMessage(5);
  }
}

}  // namespace tirlo::test
