// Arbitrary bytes as a firmware set resource: read, look up, write back.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "firmware/firmware_error.h"
#include "firmware/tirlo_usb_firmware_collection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tirlo::TTirloUsbFirmwareCollection set;
  try {
    set.LoadFromResource({data, size});
  } catch (const tirlo::TFirmwareError&) {
  }
  // Whatever was kept must be whole images.
  for (int32_t i = 0; i < set.Count(); ++i) {
    const auto& fw = set.get_Firmware(i);
    if (set.FindById(fw.ProductID(), fw.VersionHW()) == nullptr) __builtin_trap();
    set.FindByName(fw.Name());
  }
  std::ostringstream out;
  set.WriteToStream(out);
  return 0;
}
