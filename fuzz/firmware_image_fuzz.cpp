// Arbitrary bytes as a single-image file: read, describe, write back.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "firmware/firmware_error.h"
#include "firmware/tirlo_usb_firmware.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tirlo::TTirloUsbFirmware fw;
  try {
    fw.LoadFromBytes({data, size});
  } catch (const tirlo::TFirmwareError&) {
    return 0;
  }
  std::ostringstream out;
  fw.WriteToStream(out);
  if (fw.Valid() && out.str().size() != sizeof(tirlo::TMSP430Firmware) + 20 + fw.Name().size())
    __builtin_trap();
  fw.SetCPUStr(fw.CPUStr());  // re-runs the identity checks on whatever was read
  return 0;
}
