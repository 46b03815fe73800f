/*
 * Speaks to a target's bootloader in short commands whose first byte is the command code. After
 * connecting, the identity from the info block is refined by a hardware info query. Flashing
 * commands go through Acknowledged, which wants one nonzero answer byte, while the identity
 * queries read into locals and change the object only on success. The flashing engine enters
 * through WriteFlash, which checks ranges before it narrows them for the fixed-size frame.
 */
#include "network/target_stub.h"

#include <algorithm>
#include <array>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "firmware/product_catalog.h"
#include "network/target_command.h"
#include "network/tirlo_wireless.h"

namespace tirlo {
namespace {

// Bit 15 marks milliseconds: 15000 is 0x3A98, so the word sent is 0xBA98.
constexpr uint16_t kEraseTimeout = TimeoutMs(15000);
constexpr uint16_t kWriteTimeout = TimeoutMs(2000);
constexpr uint16_t kValidateTimeout = TimeoutMs(30000);

constexpr uint16_t kProcessor1611 = 1611;
constexpr uint16_t kProcessor2617 = 2617;

}  // namespace

bool ReadTargetStubHardwareInfo(std::span<const uint8_t> answer, TTargetStubHardwareInfo& info) {
  if (answer.size() != TTargetStubHardwareInfo::kSize) return false;
  TByteReader r(answer);
  TTargetStubHardwareInfo read;
  r.ReadWord(read.wProductId);
  r.ReadWord(read.wProcessorID);
  r.ReadWord(read.wCodeStartAddr);
  // Passes over bytes 6-7; without this the serial number would be read two bytes early.
  r.Skip(2);
  r.ReadBytes(read.SerialNum.b);
  if (r.Failed()) return false;
  info = read;
  return true;
}

void TTargetStub::Initialize() {
  TCustom485Target::Initialize();
  fModelDescription = "Target stub";
  fModelType = "STUB";
  fProcessorID = 0;
  fCodeStartAddr = 0;
  fDeviceKey.Clear();
}

void TTargetStub::AfterConnect(const TTargetInfoBlock& TIB) {
  // The base runs first, so that the hardware info read after it has the last word on product id
  // and serial number.
  TCustom485Target::AfterConnect(TIB);
  GetStubHWInfo();
}

bool TTargetStub::Acknowledged(uint16_t ATimeout, std::span<const uint8_t> Cmd) {
  uint8_t answer = 0;
  // False covers both a failed query and a zero byte; callers cannot tell them apart.
  return Query(ATimeout, Cmd, {&answer, 1}) && answer != 0;
}

bool TTargetStub::EraseFlash() {
  const uint8_t cmd[] = {kCommandEraseFlash};
  return Acknowledged(kEraseTimeout, cmd);
}

bool TTargetStub::WriteFlashBlock(uint16_t Address, const void* Data, uint8_t DataSize) {
  // A DataSize of 12 becomes 8 and the rest is not sent, so Data must hold at least n bytes. A
  // short block still sends the whole frame: 1 + 1 + 2 + 8 = 12 bytes.
  uint8_t n = std::min<uint8_t>(DataSize, kBlockSize);
  std::array<uint8_t, kWriteFrameSize> frame{};
  TByteWriter writer(frame);
  writer.WriteByte(kCommandWriteFlash);
  writer.WriteByte(n);
  writer.WriteWord(Address);
  writer.WriteBytes({static_cast<const uint8_t*>(Data), n});
  return Acknowledged(kWriteTimeout, frame);
}

bool TTargetStub::WriteFlash(uint32_t AAddress, const void* Data, uint32_t DataSize) {
  // Refused here because the casts below would wrap: address 0x10000 and size 256 would both
  // become 0.
  if (AAddress > 0xFFFF || DataSize > kBlockSize) return false;
  return WriteFlashBlock(static_cast<uint16_t>(AAddress), Data, static_cast<uint8_t>(DataSize));
}

bool TTargetStub::Reconnect() {
  const uint8_t cmd[] = {kCommandReconnect};
  return Command(0, cmd);
}

bool TTargetStub::ValidateFlash() {
  const uint8_t cmd[] = {kCommandValidateFlash};
  return Acknowledged(kValidateTimeout, cmd);
}

bool TTargetStub::GetStubHWInfo() {
  const uint8_t cmd[] = {kCommandGetHWInfo};
  uint8_t answer[TTargetStubHardwareInfo::kSize];
  TTargetStubHardwareInfo info;
  if (!Query(0, cmd, answer) || !ReadTargetStubHardwareInfo(answer, info)) return false;
  fProductId = info.wProductId;
  fProcessorID = info.wProcessorID;
  fCodeStartAddr = info.wCodeStartAddr;
  fSerial = info.SerialNum;
  return true;
}

bool TTargetStub::SetSynchro(const TGOSTDataBlock& ASynchro) {
  uint8_t cmd[1 + sizeof(TGOSTDataBlock)];
  TByteWriter writer(cmd);
  writer.WriteByte(kCommandSetSynchro);
  writer.WriteBytes(GOSTBlockBytes(ASynchro));
  return Acknowledged(0, cmd);
}

bool TTargetStub::GetSerialNum(TSerialNum& ASerial) {
  const uint8_t cmd[] = {kCommandGetSerialNum};
  TSerialNum serial;
  if (!Query(0, cmd, serial.b)) return false;
  fSerial = serial;
  ASerial = serial;
  return true;
}

bool TTargetStub::GetDeviceKey(TDeviceKey& AKey) {
  const uint8_t cmd[] = {kCommandGetDeviceKey};
  TDeviceKey key;
  if (!Query(0, cmd, key.b)) return false;
  fDeviceKey = key;
  AKey = key;
  return true;
}

uint32_t TTargetStub::LastRequestError() const { return TargetController().LastRequestError(); }

std::string TTargetStub::HardwareIdStr() const {
  std::string id = std::to_string(fProductId);
  // The wireless target's name also depends on its processor and hardware.
  if (fProductId == kProductWirelessTarget && fProcessorID != kProcessor1611) {
    // In this branch only processor 2617 with hardware 3 goes on to the catalog name; another
    // processor gives the bare number.
    if (fProcessorID != kProcessor2617) return id;
    if (fHWVersion == 5) return id + " (Wireless target 2)";
    if (fHWVersion != 3) return id + " (unknown 2617)";
  }
  std::string name = ProductOrUnknown(fProductId).StubName;
  return id + " (" + (name.empty() ? "unknown" : name) + ")";
}

}  // namespace tirlo
