#pragma once
// The USB bootloader every device of the family switches into. It takes the
// enciphered image after its synchronisation block, deciphers it with its
// factory key material, checks it on validation (imito, product id, hardware
// version) and on reconnect comes back as the application device running the
// image's firmware version, or as itself when the flash holds none.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "firmware/firmware_records.h"
#include "sim/device_model.h"
#include "sim/models/device_state.h"

namespace tirlo::sim {

class TUsbBootloaderModel : public TDeviceModel {
 public:
  static constexpr uint32_t kFlashAreaSize = sizeof(TMSP430MainMemory);
  static constexpr uint16_t kCodeStartAddr = 0x1100;

  explicit TUsbBootloaderModel(TDeviceState state);

  TGUID InterfaceClass() const override { return kStubInterfaceClass; }
  TDeviceDescriptorBytes DeviceDescriptor() const override;
  std::string PathSerial() const override;
  std::optional<uint32_t> ControlRequest(const TSetupPacket& setup, std::span<uint8_t> data) override;

  const TDeviceState& State() const { return fState; }
  // The last validation's verdict, for tests and reports.
  bool Validated() const { return fValidated; }

 private:
  std::optional<uint32_t> Read(uint8_t request, std::span<uint8_t> data);
  bool Erase();
  bool WriteBlock(uint16_t address, std::span<const uint8_t> data);
  bool Validate();
  void Reconnect();

  TDeviceState fState;
  std::vector<uint8_t> fFlash;       // the enciphered application area as written
  std::vector<bool> fWritten;        // bytes written since the last erase
  std::optional<TGOSTDataBlock> fSynchro;
  bool fErased = false;
  bool fValidated = false;
};

}  // namespace tirlo::sim
