#pragma once
// A target frame: no USB device of its own, it hangs on the USB target
// controller, which forwards the host's requests to it. The frame runs its
// application firmware or its bootloader; what it keeps in flash (firmware,
// identity, keys) is recorded here and outlives restarts, detaching and the
// controller's own trips through its USB bootloader.
#include <cstdint>
#include <vector>

#include "common/serial_number.h"
#include "firmware/gost_crypt.h"
#include "firmware/product_catalog.h"

namespace tirlo::sim {

// Firmware version reported when the flash holds no valid firmware.
inline constexpr uint16_t kNoFirmware = 0xFFFF;

enum class TFrameMode { Application, Bootloader };

struct TFrameState {
  // Any id may be set; the host accepts the metal, plastic and both
  // biathlon frames.
  uint16_t ProductId = kProductFramePlastic;
  uint16_t VersionHW = 1;
  // The firmware in flash, which the bootloader also reports; kNoFirmware:
  // none valid, the frame comes up as its bootloader.
  uint16_t VersionFW = 5;
  TSerialNum SerialNum;
  TDeviceKey DeviceKey;  // opens the frame (request 0x8E) until it restarts
  // The lock the frame keeps: locked, it takes no start until opened.
  bool Locked = false;
  uint8_t SinTableIndex = 0;
  uint16_t DataSize = 64;
  TFrameMode Mode = TFrameMode::Application;
  // On the controller, or lying beside it after a detach.
  bool Attached = true;
  // The frame bootloader's factory key material.
  TGOSTKey FactoryKey{};
  TGOSTTable FactoryTable{};
  // The enciphered application area as last written (0xFF when erased).
  std::vector<uint8_t> Flash;
  // Erasures of the application area, for scenario reports.
  uint32_t FlashCount = 0;
  // What the application firmware was last told (lost when it restarts).
  bool Unlocked = false;  // opened with its key
  bool Started = false;
  uint16_t SignalLevel1 = 0;
  uint16_t SignalLevel2 = 0;

  bool FlashValid() const { return VersionFW != kNoFirmware; }
  // Whether the lock holds now: kept and not opened since the frame started.
  bool LockedNow() const { return Locked && !Unlocked; }
  // What the frame runs when it starts: its application firmware when the
  // flash holds a valid one, otherwise its bootloader.
  TFrameMode StartMode() const { return FlashValid() ? TFrameMode::Application : TFrameMode::Bootloader; }
};

// A frame of the product running `versionFW` (kNoFirmware: its bootloader
// with an empty flash), hardware 1, with a serial number and key of its own.
TFrameState FrameState(uint16_t productId, uint16_t versionFW);

}  // namespace tirlo::sim
