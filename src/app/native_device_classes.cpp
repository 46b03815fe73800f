/*
 * Builds the USB id table with one row per application product, all under the vendor id from the
 * settings, and the bootloader's row last.
 */
#include "app/native_device_classes.h"

#include "firmware/product_catalog.h"

namespace tirlo {

std::vector<TUsbClassMapping> NativeDeviceClasses(const TAppSettings& settings) {
  std::vector<TUsbClassMapping> table;
  for (uint16_t product : UsbApplicationProducts())
    table.push_back({settings.UsbVendorId, product, DeviceGUIDForProduct(product)});
  table.push_back({settings.UsbVendorId, settings.UsbStubProductId, kStubClass});
  return table;
}

}  // namespace tirlo
