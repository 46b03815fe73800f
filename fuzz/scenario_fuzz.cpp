// Scenario files: any text either reads as a scenario or is refused with a
// TScenarioError; nothing else escapes and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/scenario/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    tirlo::sim::TScenario scenario = tirlo::sim::ParseScenario(text, {});
    (void)scenario;
  } catch (const tirlo::sim::TScenarioError&) {
  }
  return 0;
}
