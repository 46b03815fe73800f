#pragma once
// The host's side of the simulated network controller at its barest: its
// request codes, target commands as raw 0xF0 / 0xF1 requests, the packets
// of its data stream, and a target bootloader's flashing steps.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "firmware/tirlo_usb_firmware.h"
#include "sim/support/seam_host.h"

namespace tirlo::sim::test {

constexpr uint8_t kNcSerialNum = 0x81;
constexpr uint8_t kNcStatusTable = 0x82;
constexpr uint8_t kNcVersion = 0x86;
constexpr uint8_t kNcLock = 0x89;
constexpr uint8_t kNcUnlock = 0x8A;
constexpr uint8_t kNcGetLocked = 0x8B;
constexpr uint8_t kNcPower = 0x90;
constexpr uint8_t kNcSetPriority = 0xA0;
constexpr uint8_t kNcGetPriority = 0xA1;
constexpr uint8_t kNcResetOvercharge = 0xA2;
constexpr uint8_t kNcGetOvercharge = 0xA3;
constexpr uint8_t kNcRetries = 0xA4;
constexpr uint8_t kNcCommand = 0xF0;
constexpr uint8_t kNcAnswer = 0xF1;

// Target commands.
constexpr uint8_t kTcInfo = 0x20;
constexpr uint8_t kTcSwitchToStub = 0xF0;
constexpr uint8_t kTsErase = 0x60;
constexpr uint8_t kTsWrite = 0x61;
constexpr uint8_t kTsReconnect = 0x62;
constexpr uint8_t kTsValidate = 0x63;
constexpr uint8_t kTsHardwareInfo = 0x64;
constexpr uint8_t kTsSynchro = 0x65;
constexpr uint8_t kTsSerialNum = 0x66;
constexpr uint8_t kTsDeviceKey = 0x6A;
constexpr size_t kTargetBlock = 8;

using TBytes = std::vector<uint8_t>;

// One command to the target at `index`; with `answerSize` above 0 also its
// answer (at most that many bytes). Nothing when a request stalls.
std::optional<TBytes> TargetCommand(TSeamHost& host, uint8_t index, TBytes command, uint16_t answerSize = 0,
                                    uint16_t timeout = 0);
bool PowerOn(TSeamHost& host, bool on = true);

// The packets of the data stream ([length][id][payload] each); a packet
// whose length does not fit ends the list.
std::vector<TBytes> Packets(std::span<const uint8_t> bytes);
// A status packet: the bus indexes given with their status bytes, 0 else.
TBytes StatusPacket(std::initializer_list<std::pair<uint8_t, uint8_t>> occupied);

// Erase and the image's synchronisation block; true when both answered 1.
bool BeginTargetFlash(TSeamHost& host, uint8_t index, const TTirloUsbFirmware& image);
// The 12-byte frames of the 8-byte blocks of [from, to); false at the first
// block not answered 1.
bool WriteTargetBlocks(TSeamHost& host, uint8_t index, std::span<const uint8_t> area, size_t from, size_t to);
// Validation: the answer byte, or nothing.
std::optional<uint8_t> ValidateTarget(TSeamHost& host, uint8_t index);

}  // namespace tirlo::sim::test
