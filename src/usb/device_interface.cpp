/*
 * Asks the platform for the set of present interfaces of a class, then turns indexes 0, 1, 2 and
 * so on into device paths until a lookup fails. Errors come back through reference parameters. The
 * enumerator keeps none of them, so a refused query looks like an empty list.
 */
#include "usb/device_interface.h"

#include "platform/platform.h"
#include "platform/win_error.h"

namespace tirlo {

TDeviceInterfaceClass::TDeviceInterfaceClass(const TGUID& AGuid, uint32_t& Status) : fGuid(AGuid) {
  Status = kErrorSuccess;
  fInfo = Devices().GetClassDevices(AGuid, Status);
  // A null set without an error must still fail, since EnumDevices tests only the status.
  if (!fInfo && Status == kErrorSuccess) Status = kErrorInvalidParameter;
}

TDeviceInterface::TDeviceInterface(const TDeviceInterfaceClass& ClassObject, uint32_t Index, uint32_t& Error)
    : fClass(ClassObject) {
  Error = kErrorInvalidParameter;
  const TDeviceInterfaceList* set = fClass.InfoSet();
  if (!set) return;
  std::string path;
  Error = set->InterfacePath(Index, path);
  if (Error == kErrorSuccess) fDetail = std::move(path);
}

TUsbDeviceEnumerator::TUsbDeviceEnumerator(const TGUID& AGUID) : fGuid(AGUID) { EnumDevices(); }

void TUsbDeviceEnumerator::EnumDevices() {
  fDevices.clear();
  uint32_t status = 0;
  TDeviceInterfaceClass set(fGuid, status);
  if (status != kErrorSuccess) return;
  // Index is a 16-bit field of each entry; a longer list is not expected.
  for (uint32_t index = 0; index <= 0xFFFF; ++index) {
    uint32_t error = 0;
    TDeviceInterface item(set, index, error);
    if (error != kErrorSuccess) break;
    fDevices.emplace_back(fGuid, item.DevicePath(), static_cast<uint16_t>(index));
  }
}

}  // namespace tirlo
