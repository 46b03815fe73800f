#pragma once
// A target on the RS-485 bus of the network controller: no USB device of its
// own, it answers the commands the controller carries to its bus index. It
// runs its application firmware or its bootloader; what it keeps in flash
// (firmware, identity, keys, settings) is recorded here and outlives power
// cycles, detaching and the controller's own trips through its USB
// bootloader. What it holds in RAM (LEDs, started, the bootloader's erase
// and synchronisation block) is lost whenever it loses power.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/serial_number.h"
#include "firmware/gost_crypt.h"
#include "firmware/product_catalog.h"
#include "sim/models/target_frame.h"

namespace tirlo::sim {

enum class TTargetMode { Application, Bootloader };

// A fault on the commands one target receives.
struct TTargetFault {
  enum class TKind {
    NoAnswer,    // the target does not answer; the command is lost
    Short,       // the answer is cut to ShortCount bytes
    ZeroResult,  // the target answers one byte 0 and does nothing
  };
  TKind Kind = TKind::NoAnswer;
  std::optional<uint8_t> Command;  // the first command byte to match; nothing: any
  uint32_t Skip = 0;               // matching commands let through first
  uint32_t Times = 1;              // matching commands hit; 0: all of them
  uint32_t ShortCount = 0;
};

struct TNetworkTargetState {
  uint16_t ProductId = kProductWirelessTarget;
  uint16_t VersionHW = 5;
  // The firmware in flash, which the bootloader also reports; kNoFirmware:
  // none valid, the target comes up as its bootloader.
  uint16_t VersionFW = 13;
  // What the bootloader's hardware info tells: 1611 or 2617.
  uint16_t ProcessorId = 2617;
  uint16_t CodeStartAddr = 0x3100;
  TSerialNum SerialNum;
  TDeviceKey DeviceKey;  // opens the target's lock; the bootloader tells it
  bool Locked = false;
  TTargetMode Mode = TTargetMode::Application;
  // On the bus, or lying beside it after a detach.
  bool Attached = true;
  // What the info command reports instead of the truth, for hosts that must
  // cope with a confused target: another bTarget (255: invalid) or bIndex.
  std::optional<uint8_t> InfoTargetType;
  std::optional<uint8_t> InfoIndex;

  // Settings kept in flash.
  std::array<uint8_t, 8> Capabilities{1, 0, 0, 0, 0, 0, 0, 0};  // bReceiver, bLamps, reserved
  std::array<uint8_t, 10> Properties{25, 30, 128, 128, 0, 0, 0, 0, 0, 0};
  std::array<uint8_t, 8> BlinkerProperties{3, 0, 0xF4, 0x01, 0xF4, 0x01, 0x00, 0x08};
  uint8_t LedsBrightness = 128;
  uint8_t LampsBrightness = 128;
  uint8_t IReds = 0;
  uint8_t BiathlonFlag = 0;
  uint8_t ReceiverMode = 0;
  uint8_t LampStatus = 0;
  uint8_t Address = 0;

  // The bootloader's factory key material.
  TGOSTKey FactoryKey{};
  TGOSTTable FactoryTable{};
  // The enciphered application area as last written (0xFF when erased).
  std::vector<uint8_t> Flash;
  // Erasures of the application area, for scenario reports.
  uint32_t FlashCount = 0;

  // Faults on its commands, and how many tries of the controller it misses
  // from now on (each missed try costs the controller its wait).
  std::vector<TTargetFault> Faults;
  uint32_t MissAnswers = 0;
  // Commands that reached the target, for tests and reports.
  uint32_t CommandCount = 0;
  // The timeout word each command came with the last time, by the mode the
  // target ran in and the command's first byte (codes mean other things in
  // the application and in the bootloader).
  std::map<std::pair<TTargetMode, uint8_t>, uint16_t> CommandTimeouts;

  bool FlashValid() const { return VersionFW != kNoFirmware; }
  // What the target runs when it powers up: its application firmware when
  // the flash holds a valid one, otherwise its bootloader.
  TTargetMode StartMode() const { return FlashValid() ? TTargetMode::Application : TTargetMode::Bootloader; }
};

// The frequencies the target's LEDs run at, in Hz, as last set (0x40 or
// the properties block).
std::pair<uint32_t, uint32_t> TargetFrequencies(const TNetworkTargetState& target);
// The distance between the target's two LEDs, in its own length unit (LED 1
// straight above LED 2 on every LED target).
double TargetLedsDistance(const TNetworkTargetState& target);

// A target of the product running `versionFW` (kNoFirmware: its bootloader
// with an empty flash), with a serial number and key of its own and the
// processor its hardware carries (1611 for product 12 hardware 1, else
// 2617). Set FactoryKey and FactoryTable to flash it with a real image.
TNetworkTargetState NetworkTargetState(uint16_t productId, uint16_t versionHW, uint16_t versionFW);

}  // namespace tirlo::sim
