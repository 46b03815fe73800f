#pragma once
// Firmware images for the flashing tests, enciphered with a test key
// material that the simulated bootloaders are given as their factory one.
#include <cstdint>
#include <memory>

#include "firmware/gost_crypt.h"
#include "firmware/tirlo_usb_firmware.h"
#include "sim/models/device_state.h"

namespace tirlo::test {

TGOSTKey TestKey();
TGOSTTable TestTable();

// An image whose code carries the identity record of the given product,
// hardware and firmware versions, enciphered with the test key material.
std::unique_ptr<TTirloUsbFirmware> MakeImage(uint16_t productId, uint16_t versionHW,
                                             uint16_t versionFW);

// The state with the test key material as its factory one.
sim::TDeviceState WithTestKeys(sim::TDeviceState state);

}  // namespace tirlo::test
