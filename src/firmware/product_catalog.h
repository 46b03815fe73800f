#pragma once
// The products of the family: one named id and one row each, with what the
// product id implies (how the device is reached, its device interface
// class, its image names, model and listing texts). A new product is one
// row here plus its class in the factory of its carrier (devices/ for
// frames, network/ for network targets, app/device_kinds for USB devices).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/guid.h"

namespace tirlo {

// USB devices (a bootloader reports its device's id).
inline constexpr uint16_t kProductTargetController = 0x0002;
inline constexpr uint16_t kProductTrigger = 0x0005;
inline constexpr uint16_t kProductPulse = 0x000A;
inline constexpr uint16_t kProductNetworkController = 0x000E;
inline constexpr uint16_t kProductPulsePolar = 0x0013;
inline constexpr uint16_t kProductSensor = 0x0020;
inline constexpr uint16_t kProductNetworkController2 = 0x0022;
inline constexpr uint16_t kProductSensorLX02 = 0x0023;
inline constexpr uint16_t kProductIgnoredFamily = 0x0030;
// Frames on a USB target controller.
inline constexpr uint16_t kProductFrameMetal = 0x0006;
inline constexpr uint16_t kProductFrameBiathlon = 0x0007;
inline constexpr uint16_t kProductTarget50m = 0x0008;
inline constexpr uint16_t kProductFramePlastic = 0x000B;
inline constexpr uint16_t kProductFrameBiathlon2 = 0x000D;
// Targets on a network controller.
inline constexpr uint16_t kProductWirelessTarget = 0x000C;
inline constexpr uint16_t kProductBlinker = 0x000F;
inline constexpr uint16_t kProductBiathlonTarget = 0x0012;
inline constexpr uint16_t kProductRapidFire = 0x0014;
inline constexpr uint16_t kProductDovanTarget = 0x0016;
// Products with an image but no update path here.
inline constexpr uint16_t kProductWind = 0x0010;
inline constexpr uint16_t kProductRmth = 0x0017;
inline constexpr uint16_t kProductWirelessSensor = 0x1F01;
inline constexpr uint16_t kProduct2017 = 0x2017;

// The device interface classes. An image records the class of its
// product; the updater watches these classes.
inline const TGUID kTriggerClass = GuidFromText("{22208D80-EAC3-11D7-AAEC-0090F5067976}");
inline const TGUID kStubClass = GuidFromText("{F4D2667F-49BB-478D-8B9D-9D83C4AA7A0F}");
inline const TGUID kSensorClass = GuidFromText("{7D318304-5D35-11D2-9420-00105A075F6B}");
inline const TGUID kPulseClass = GuidFromText("{448A342C-4663-4C50-AB76-24A45DA27C03}");
inline const TGUID kNetworkControllerClass = GuidFromText("{8E42B302-E8EA-4AFC-994F-45F9C4F4C718}");
inline const TGUID kTargetControllerClass = GuidFromText("{14EA0900-B960-11D7-AAEC-0090F5067976}");
inline const TGUID kIgnoredFamilyClass = GuidFromText("{F5A12869-DDF8-41F2-9021-9B56BFB4A79C}");
inline const TGUID kWindClass = GuidFromText("{16E585C9-95BE-42CB-9753-AF6574759CA5}");
inline const TGUID kRmthClass = GuidFromText("{2F60BE07-4F40-4A1A-A03E-2DDD80D0A40A}");
inline const TGUID kWirelessSensorClass = GuidFromText("{6DD29847-8B42-4AB4-AB06-4B9BF751334C}");
inline const TGUID kProduct2017Class = GuidFromText("{BA3DAAB5-94A2-48FA-8D4A-3873BA1FAD65}");

// How a device of the product reaches the updater.
enum class TProductCarrier {
  UsbDevice,      // a USB device of its own
  Frame,          // the frame of a USB target controller
  NetworkTarget,  // a target on the bus of a network controller
  None,           // no update path here; only its images are named
};

// The image name for a hardware version; 0 stands for any.
struct TImageName {
  uint16_t VersionHW;
  const char* Name;
};

struct TProduct {
  uint16_t Id;
  TProductCarrier Carrier;
  const TGUID* Interface;  // device interface class; null when it has none
  std::span<const TImageName> Images;
  uint16_t ImageAlias;  // another id naming the same images; 0 when none
  // The hardware version a device of the product is taken to have when it
  // reports none (frames) or none is given (simulated targets).
  uint16_t DefaultHW;
  const char* StubName;  // how a target bootloader names it; empty when unknown
  // The model texts of a frame or network target; empty where the class
  // decides them from what the device reports.
  const char* ModelDescription;
  const char* ModelType;
  const char* ListingText;  // a network target's class in listings
};

std::span<const TProduct> Products();
// The row of the product; null when not listed.
const TProduct* FindProduct(uint16_t productId);
// The row's texts, or empty texts for a product not listed.
const TProduct& ProductOrUnknown(uint16_t productId);

// The device interface class of the product; all zero when it has none.
TGUID DeviceGUIDForProduct(uint16_t productId);

// The product ids of the USB devices of the family in application mode.
std::vector<uint16_t> UsbApplicationProducts();

// The image name for the product (or its image alias) and hardware
// version; empty when not listed.
std::string FirmwareNameFor(uint16_t productId, uint16_t versionHW);

}  // namespace tirlo
