#pragma once
// The host's side of the simulated target controller at its barest: its
// request codes and the frame bootloader's flashing steps as raw requests.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "firmware/tirlo_usb_firmware.h"
#include "sim/support/seam_host.h"

namespace tirlo::sim::test {

constexpr uint8_t kFrameStart = 0x83;
constexpr uint8_t kFrameGetSinTableIndex = 0x89;
constexpr uint8_t kGetFrameInfo = 0x8A;
constexpr uint8_t kControllerEnable = 0x8D;
constexpr uint8_t kFrameEnable = 0x8E;
constexpr uint8_t kSwitchTargetToStub = 0x8F;
constexpr uint8_t kFrameErase = 0x90;
constexpr uint8_t kFrameWrite = 0x91;
constexpr uint8_t kFrameValidate = 0x92;
constexpr uint8_t kReconnectTarget = 0x93;
constexpr uint8_t kFrameSynchro = 0x94;
constexpr uint8_t kControllerVersion = 0x98;
constexpr uint8_t kControllerGetLocked = 0x99;
constexpr uint8_t kControllerLock = 0x9A;
constexpr size_t kFrameBlock = 8;

// The image's enciphered application area; `corruptAt` flips one byte.
std::vector<uint8_t> ImageArea(const TTirloUsbFirmware& image, std::optional<size_t> corruptAt = std::nullopt);
// Erase and the image's synchronisation block.
bool BeginFrameFlash(TSeamHost& host, const TTirloUsbFirmware& image);
// The 8-byte blocks of [from, to) at their offsets; false at the first stall.
bool WriteFrameBlocks(TSeamHost& host, std::span<const uint8_t> area, size_t from, size_t to);

}  // namespace tirlo::sim::test
