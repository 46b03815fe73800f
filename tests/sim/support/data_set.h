#pragma once
// The stand-in firmware set in data/ and the factory key material it is
// enciphered with, so a simulated bootloader can be flashed for real.
#include "firmware/gost_crypt.h"
#include "firmware/tirlo_usb_firmware_collection.h"

namespace tirlo::sim::test {

const TTirloUsbFirmwareCollection& DataSet();
TGOSTKey DataKey();
TGOSTTable DataTable();

}  // namespace tirlo::sim::test
