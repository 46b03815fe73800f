#pragma once
// A network target running its bootloader: who it is (product id,
// processor, code start address, serial number, device key) and the
// flashing commands the update sequence drives through the controller.
// The bootloader deciphers and checks the image itself.
#include <cstdint>
#include <span>
#include <string>

#include "devices/bootloader.h"
#include "network/custom_485_target.h"

namespace tirlo {

// The bootloader's 16-byte hardware info answer (little-endian words).
struct TTargetStubHardwareInfo {
  static constexpr size_t kSize = 16;

  uint16_t wProductId = 0;
  uint16_t wProcessorID = 0;
  uint16_t wCodeStartAddr = 0;
  TSerialNum SerialNum;  // bytes 8-15; bytes 6-7 are not used
};

// False (info unchanged) unless the answer is exactly 16 bytes.
bool ReadTargetStubHardwareInfo(std::span<const uint8_t> answer, TTargetStubHardwareInfo& info);

class TTargetStub : public TCustom485Target, public TBootloader {
 public:
  static constexpr uint8_t kCommandEraseFlash = 0x60;
  static constexpr uint8_t kCommandWriteFlash = 0x61;
  static constexpr uint8_t kCommandReconnect = 0x62;
  static constexpr uint8_t kCommandValidateFlash = 0x63;
  static constexpr uint8_t kCommandGetHWInfo = 0x64;
  static constexpr uint8_t kCommandSetSynchro = 0x65;
  static constexpr uint8_t kCommandGetSerialNum = 0x66;
  static constexpr uint8_t kCommandGetDeviceKey = 0x6A;
  static constexpr uint32_t kBlockSize = 8;
  static constexpr size_t kWriteFrameSize = 12;

  using TCustom485Target::TCustom485Target;

  void Initialize() override;
  // Identity from the info block, then the hardware info (result ignored),
  // which replaces the product id and the serial number.
  void AfterConnect(const TTargetInfoBlock& TIB) override;
  bool SetSignal(double, double) override { return false; }
  bool SetFrequencies(int, int) override { return false; }
  double Signal1() override { return 0; }
  double Signal2() override { return 0; }
  TBootloader* AsBootloader() override { return this; }

  // Blocks until the answer comes or the controller's wait of 15 s ends.
  bool EraseFlash() override;
  // One 12-byte frame: n = DataSize cut to 8, the address low byte first,
  // n data bytes, zeros up to 8.
  bool WriteFlashBlock(uint16_t Address, const void* Data, uint8_t DataSize);
  // Restarts into the application firmware; success only means the
  // controller took the command.
  bool Reconnect();
  // Up to 30 s; true when the bootloader finds the image good.
  bool ValidateFlash() override;
  bool GetStubHWInfo();
  bool SetSynchro(const TGOSTDataBlock& ASynchro) override;
  bool GetSerialNum(TSerialNum& ASerial);
  bool GetDeviceKey(TDeviceKey& AKey);
  // The product id in decimal and a text naming the hardware.
  std::string HardwareIdStr() const;

  // For the flashing engine: 8-byte blocks at 16-bit addresses.
  bool WriteFlash(uint32_t AAddress, const void* Data, uint32_t DataSize) override;
  uint32_t RecommendedDataBlockSize() const override { return kBlockSize; }
  uint32_t LastRequestError() const override;

  uint16_t ProcId() const { return fProcessorID; }
  uint16_t CodeStartAddr() const { return fCodeStartAddr; }
  const TDeviceKey& Key() const { return fDeviceKey; }

 private:
  // A command whose single answer byte must be nonzero.
  bool Acknowledged(uint16_t ATimeout, std::span<const uint8_t> Cmd);

  uint16_t fProcessorID = 0;
  uint16_t fCodeStartAddr = 0;
  TDeviceKey fDeviceKey;
};

}  // namespace tirlo
