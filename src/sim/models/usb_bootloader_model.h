#pragma once
// The USB bootloader every device of the family switches into. It takes the
// enciphered image after its synchronisation block, deciphers it with its
// factory key material, checks it on validation (imito, product id, hardware
// version) and on reconnect comes back as the application device running the
// image's firmware version, or as itself when the flash holds none.
//
// What it keeps in RAM (the erased flag, the synchronisation block, which
// blocks arrived) is lost when it leaves the bus; what it wrote to flash
// stays. After a replug the host has to start again with the erase.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/device_model.h"
#include "sim/models/device_state.h"
#include "sim/models/image_loader.h"
#include "sim/request_table.h"

namespace tirlo::sim {

class TUsbBootloaderModel : public TDeviceModel {
 public:
  // The application area (kFlashAreaSize bytes) lies at device addresses
  // 0x1100-0xEFFF and is written from offset 0.
  static constexpr uint16_t kCodeStartAddr = 0x1100;

  explicit TUsbBootloaderModel(TDeviceState state);

  TGUID InterfaceClass() const override { return kStubInterfaceClass; }
  TDeviceDescriptorBytes DeviceDescriptor() const override;
  std::string PathSerial() const override;
  std::optional<uint32_t> ControlRequest(const TSetupPacket& setup, std::span<uint8_t> data) override;
  bool AcceptsRequest(const TSetupPacket& setup) const override;
  void Detached() override;

  const TDeviceState& State() const { return fState; }
  TDeviceState& State() { return fState; }
  // The last validation's verdict since the bootloader came on the bus.
  bool Validated() const { return fValidated; }
  // The flash contents of the application area (enciphered, as written).
  std::span<const uint8_t> Flash() const { return fFlash; }

 private:
  std::optional<uint32_t> Read(uint8_t request, std::span<uint8_t> data);
  bool Erase();
  bool WriteBlock(uint16_t address, std::span<const uint8_t> data);
  bool Validate();
  void Reconnect();

  TDeviceState fState;
  // Flash.
  std::vector<uint8_t> fFlash;  // the enciphered application area as written
  // RAM.
  TImageLoader fLoader;
  bool fValidated = false;
};

}  // namespace tirlo::sim
