#pragma once
// Finding the present device interfaces of one interface class.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/guid.h"
#include "platform/device_system.h"

namespace tirlo {

// The set of present interfaces of one class.
class TDeviceInterfaceClass {
 public:
  // Status: 0, or the system's error (87 when the query itself faulted).
  TDeviceInterfaceClass(const TGUID& AGuid, uint32_t& Status);

  const TGUID& GUID() const { return fGuid; }
  // The set, or null when it was not obtained.
  const TDeviceInterfaceList* InfoSet() const { return fInfo.get(); }

 private:
  std::unique_ptr<TDeviceInterfaceList> fInfo;
  TGUID fGuid;
};

// Interface number `Index` of a set.
class TDeviceInterface {
 public:
  // Error: 0, or the system's error (259 when Index is past the end, 87 when
  // the set was not obtained).
  TDeviceInterface(const TDeviceInterfaceClass& ClassObject, uint32_t Index, uint32_t& Error);

  // The device path; empty when the interface was not found.
  const std::string& DevicePath() const { return fDetail; }

 private:
  const TDeviceInterfaceClass& fClass;
  std::string fDetail;
};

// One found device.
class TUsbDeviceInfo {
 public:
  TUsbDeviceInfo(const TGUID& AGuid, std::string APath, uint16_t AIndex)
      : fGuid(AGuid), fPath(std::move(APath)), fIndex(AIndex) {}

  const TGUID& GUID() const { return fGuid; }
  void SetGUID(const TGUID& value) { fGuid = value; }
  const std::string& Path() const { return fPath; }
  void SetPath(std::string value) { fPath = std::move(value); }
  uint16_t Index() const { return fIndex; }

 private:
  TGUID fGuid;
  std::string fPath;
  uint16_t fIndex;
};

// The devices present now under one interface class, in enumeration order.
class TUsbDeviceEnumerator {
 public:
  explicit TUsbDeviceEnumerator(const TGUID& AGUID);

  // Lists the present devices again.
  void EnumDevices();
  std::size_t Count() const { return fDevices.size(); }
  // Entry Index, 0 .. Count() - 1.
  const TUsbDeviceInfo& DeviceInfo(std::size_t Index) const { return fDevices.at(Index); }

 private:
  TGUID fGuid;
  std::vector<TUsbDeviceInfo> fDevices;
};

}  // namespace tirlo
