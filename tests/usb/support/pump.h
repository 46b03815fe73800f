#pragma once
// Pumping the test thread's messages until something has happened.
#include <cstdint>
#include <functional>

namespace tirlo::test {

// Handles messages of the calling thread until `done` holds or `timeoutMs`
// has passed; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs = 5000);

// Handles messages for `ms` milliseconds.
void PumpFor(uint32_t ms);

}  // namespace tirlo::test
