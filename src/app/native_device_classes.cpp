#include "app/native_device_classes.h"

#include "app/device_interfaces.h"
#include "firmware/firmware_products.h"

namespace tirlo {
namespace {

// Product ids of the application firmware of each USB device kind.
constexpr uint16_t kApplicationProducts[] = {0x0002, 0x0005, 0x000A, 0x000E, 0x0013,
                                             0x0020, 0x0022, 0x0023, 0x0030};

}  // namespace

std::vector<TUsbClassMapping> NativeDeviceClasses(const TAppSettings& settings) {
  std::vector<TUsbClassMapping> table;
  for (uint16_t product : kApplicationProducts)
    table.push_back({settings.UsbVendorId, product, DeviceGUIDForProduct(product)});
  table.push_back({settings.UsbVendorId, settings.UsbStubProductId, kStubInterface});
  return table;
}

}  // namespace tirlo
