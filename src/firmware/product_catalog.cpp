/*
 * Answers questions about products from one constant table, kProducts, whose rows point to the
 * image lists above it and to the interface classes. The id lookups build on FindProduct, which
 * scans the rows for an exact id. FirmwareNameFor scans the rows itself because it also accepts
 * image aliases. Nothing is changed after start-up, so pointers and spans into the table stay
 * valid for the whole run.
 */
#include "firmware/product_catalog.h"

namespace tirlo {
namespace {

// Hardware version 0 matches whatever version is asked for, so in a longer list such an entry
// would have to come last: FirmwareNameFor takes the first match and would never reach the entries
// behind it.
constexpr TImageName kTargetControllerImages[] = {{0, "TC_FIRMWARE"}};
// Several versions may share an image, as 1 and 2 do here. A version that is not listed, such as
// 5, gives an empty name rather than the nearest image.
constexpr TImageName kTriggerImages[] = {
    {1, "TRIGGER_02_FIRMWARE"}, {2, "TRIGGER_02_FIRMWARE"}, {3, "TRIGGER_03_FIRMWARE"}, {4, "HKD5508_FIRMWARE"}};
constexpr TImageName kPulseImages[] = {{1, "PULSE_147_FIRMWARE"}, {2, "PULSE_147_FIRMWARE"}};
// Lists hardware 3 only, while kPulseImages has 1 and 2: the two products share an interface class
// but not their ids or images.
constexpr TImageName kPulsePolarImages[] = {{3, "PULSE_POLAR_235_FIRMWARE"}};
constexpr TImageName kNetworkControllerImages[] = {
    {1, "NQ485_147_FIRMWARE"}, {2, "NQ485_147_FIRMWARE"}, {3, "NQ485_235_FIRMWARE"}};
constexpr TImageName kNetworkController2Images[] = {{0, "ZM5508_FIRMWARE"}};
constexpr TImageName kSensorImages[] = {
    {1, "SENSOR_147_FIRMWARE"}, {2, "SENSOR_147_FIRMWARE"}, {3, "SENSOR_235_FIRMWARE"}};
constexpr TImageName kSensorLX02Images[] = {{5, "LX02_FIRMWARE"}};
constexpr TImageName kIgnoredFamilyImages[] = {{0, "PNXXXE_FIRMWARE"}};
constexpr TImageName kFrameMetalImages[] = {{0, "FRAME_METAL_FIRMWARE"}};
constexpr TImageName kFrameBiathlonImages[] = {{0, "FRAME_BIATHLON_FIRMWARE"}};
constexpr TImageName kTarget50mImages[] = {{0, "TARGET_50M_FIRMWARE"}};
constexpr TImageName kFramePlasticImages[] = {{0, "FRAME_PLASTIC_FIRMWARE"}};
constexpr TImageName kFrameBiathlon2Images[] = {{0, "FRAME_BIATHLON_NEW_FIRMARE"}};
// There is no entry for version 4, so asking for it gives no name. The product's default hardware
// in kProducts is 5, which selects the last entry.
constexpr TImageName kWirelessTargetImages[] = {
    {1, "TARGET485_FIRMWARE"}, {2, "TARGET485_FIRMWARE"}, {3, "T485WL_2617_FIRMWARE"}, {5, "T485WL_2617_2_FIRMWARE"}};
constexpr TImageName kBlinkerImages[] = {{0, "BLINKER_FIRMWARE"}};
constexpr TImageName kBiathlonTargetImages[] = {
    {1, "BIATHLON1_FIRMWARE"}, {2, "BIATHLON2_FIRMWARE"}, {3, "BIATHLON3_FIRMWARE"}, {4, "BIATHLON4_FIRMWARE"}};
constexpr TImageName kRapidFireImages[] = {{0, "RF_FIRMWARE"}};
constexpr TImageName kWindImages[] = {{0, "WIND_FIRMWARE"}};
constexpr TImageName kRmthImages[] = {{0, "RMTH_FIRMWARE"}};
constexpr TImageName kWirelessSensorImages[] = {
    {1, "GZ01_FIRMWARE"}, {2, "GZ02_FIRMWARE"}, {3, "GZ02V2_FIRMWARE"}, {4, "GZ02V1_FIRMWARE"}, {5, "GZ02V3_FIRMWARE"}};

using enum TProductCarrier;

// id, carrier, interface class, images, image alias, default hardware, stub
// name, model description, model type, listing text
const TProduct kProducts[] = {
    {kProductTargetController, UsbDevice, &kTargetControllerClass, kTargetControllerImages, 0, 0, "", "", "", ""},
    {kProductTrigger, UsbDevice, &kTriggerClass, kTriggerImages, 0, 0, "", "", "", ""},
    {kProductPulse, UsbDevice, &kPulseClass, kPulseImages, 0, 0, "", "", "", ""},
    {kProductPulsePolar, UsbDevice, &kPulseClass, kPulsePolarImages, 0, 0, "", "", "", ""},
    {kProductNetworkController, UsbDevice, &kNetworkControllerClass, kNetworkControllerImages, 0x010E, 0, "", "", "",
     ""},
    {kProductNetworkController2, UsbDevice, &kNetworkControllerClass, kNetworkController2Images, 0, 0, "", "", "", ""},
    {kProductSensor, UsbDevice, &kSensorClass, kSensorImages, 0x0120, 0, "", "", "", ""},
    {kProductSensorLX02, UsbDevice, &kSensorClass, kSensorLX02Images, 0, 0, "", "", "", ""},
    {kProductIgnoredFamily, UsbDevice, &kIgnoredFamilyClass, kIgnoredFamilyImages, 0, 0, "", "", "", ""},
    {kProductFrameMetal, Frame, nullptr, kFrameMetalImages, 0, 1, "", "Standard, metal frame", "METAL", ""},
    {kProductFrameBiathlon, Frame, nullptr, kFrameBiathlonImages, 0, 1, "", "Biathlon, version 1", "BIATHLON1", ""},
    {kProductTarget50m, Frame, nullptr, kTarget50mImages, 0, 1, "", "50/25m", "50M", ""},
    {kProductFramePlastic, Frame, nullptr, kFramePlasticImages, 0, 1, "", "Standard, plastic frame", "PLASTIC", ""},
    {kProductFrameBiathlon2, Frame, nullptr, kFrameBiathlon2Images, 0, 1, "", "Biathlon, version 2", "BIATHLON2",
     ""},
    {kProductWirelessTarget, NetworkTarget, nullptr, kWirelessTargetImages, 0, 5, "Wireless target", "", "",
     "wireless target"},
    {kProductBlinker, NetworkTarget, nullptr, kBlinkerImages, 0, 1, "Blinker", "Night-mode blinker", "BLINKER",
     "blinker"},
    {kProductBiathlonTarget, NetworkTarget, nullptr, kBiathlonTargetImages, 0, 3, "Biathlon WL target",
     "TIRLO USB Biathlon target 5m", "DBX 5", "biathlon target"},
    {kProductRapidFire, NetworkTarget, nullptr, kRapidFireImages, 0, 1, "Rapid fire", "Rapid-fire target",
     "RAPIDFIRE WL", "rapid-fire target"},
    {kProductDovanTarget, NetworkTarget, nullptr, {}, 0, 1, "", "TIRLO-Dovan target", "TIRLO-DOVAN",
     "partner target"},
    {kProductWind, None, &kWindClass, kWindImages, 0, 0, "", "", "", ""},
    {kProductRmth, None, &kRmthClass, kRmthImages, 0, 0, "", "", "", ""},
    {kProductWirelessSensor, None, &kWirelessSensorClass, kWirelessSensorImages, 0, 0, "", "", "", ""},
    {kProduct2017, None, &kProduct2017Class, {}, 0, 0, "", "", "", ""},
};

// Stands in for a product that is not listed: no images, no interface class, hardware 1 and the
// listing text "target". Its Id is 0, not the id that was asked for.
const TProduct kUnknownProduct{0, None, nullptr, {}, 0, 1, "", "", "", "target"};

}  // namespace

std::span<const TProduct> Products() { return kProducts; }

// Compares the row's own id only. An image alias such as 0x010E is not found here, although
// FirmwareNameFor accepts it.
const TProduct* FindProduct(uint16_t productId) {
  for (const TProduct& p : kProducts)
    if (p.Id == productId) return &p;
  return nullptr;
}

// Never fails, so callers can use the texts without a null check; those who must tell a listed
// product from an unlisted one need FindProduct.
const TProduct& ProductOrUnknown(uint16_t productId) {
  const TProduct* p = FindProduct(productId);
  return p ? *p : kUnknownProduct;
}

// An unlisted product and a listed one without a class, such as a frame, both give the zero GUID,
// so the result does not tell them apart.
TGUID DeviceGUIDForProduct(uint16_t productId) {
  const TProduct* p = FindProduct(productId);
  return p && p->Interface ? *p->Interface : TGUID{};
}

// Selected by carrier, in table order, so a new row with UsbDevice joins the result without a
// change here.
std::vector<uint16_t> UsbApplicationProducts() {
  std::vector<uint16_t> products;
  for (const TProduct& p : kProducts)
    if (p.Carrier == TProductCarrier::UsbDevice) products.push_back(p.Id);
  return products;
}

// For 0x010E and hardware 2, the alias selects the kProductNetworkController row and its second
// entry gives "NQ485_147_FIRMWARE". A row without images, or without the asked version, does not
// end the search; the name is empty once the rows run out.
std::string FirmwareNameFor(uint16_t productId, uint16_t versionHW) {
  for (const TProduct& p : kProducts) {
    // An alias of 0 means none and must not be compared: otherwise product id 0 would match the
    // first row and get "TC_FIRMWARE".
    if (p.Id != productId && (p.ImageAlias == 0 || p.ImageAlias != productId)) continue;
    for (const TImageName& image : p.Images)
      if (image.VersionHW == 0 || image.VersionHW == versionHW) return image.Name;
  }
  return {};
}

}  // namespace tirlo
