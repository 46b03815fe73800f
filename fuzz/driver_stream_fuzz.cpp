// Feeds arbitrary read blocks to the driver read-stream parser and checks that
// every payload it hands out lies inside the block, in increasing order.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "usb/vendor_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> block(data, size);
  const uint8_t* next = data;
  auto check = [&](std::span<const uint8_t> payload) {
    if (payload.data() < next || payload.data() + payload.size() > data + size) std::abort();
    next = payload.data() + payload.size();
  };
  tirlo::SplitDriverStream(block, check, check);
  return 0;
}
