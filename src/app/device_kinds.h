#pragma once
// The device interface classes the window watches, in registration order,
// and what it does with each: which object it creates, how it routes the
// arrival, and what must survive an update of the kind.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "common/guid.h"

namespace tirlo {

class TCommonTirloUsbDevice;
class TParameterKeeper;

enum class TDeviceKind { Trigger, Stub, Sensor, Pulse, NetworkController, TargetController, IgnoredFamily };

// How the window handles an arrival of the kind.
enum class TDeviceRoute {
  Application,  // opened, inspected and offered an update
  Bootloader,   // flashed at once
  Ignored,      // nothing is done
};

struct TDeviceKindRow {
  TDeviceKind Kind;
  TGUID Interface;
  TDeviceRoute Route;
  const char* Name;  // for listings
  // Creates the kind's device object for a device path.
  std::unique_ptr<TCommonTirloUsbDevice> (*Create)(std::string path);
  // What is saved before the switch to the bootloader besides
  // "DoNotStoreParameters"; null when nothing is.
  const TParameterKeeper* Parameters;
};

std::span<const TDeviceKindRow> DeviceKinds();
// The controller kinds, whose targets the window handles too.
inline bool CarriesTargets(const TDeviceKindRow& kind) {
  return kind.Kind == TDeviceKind::NetworkController || kind.Kind == TDeviceKind::TargetController;
}
const TDeviceKindRow& DeviceKindRow(TDeviceKind kind);
inline constexpr size_t kDeviceKindCount = 7;

}  // namespace tirlo
