#pragma once
// A device model wrapped with a scenario's device-side faults: it answers
// exactly as the model inside it does, except that it can leave the bus
// after a number of flash blocks (its own, its frame's or its network
// targets'), take its frame or a target off after a number of their blocks,
// and refuse calibration blocks. It stays
// wrapped across re-enumerations (application <-> bootloader), so the rules
// follow the device.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "sim/device_model.h"

namespace tirlo::sim {

// The rules of one device, shared by its models across re-enumerations.
struct TDeviceRules {
  std::optional<uint32_t> UnplugAfterBlocks;
  bool RefuseCalibrationRestore = false;
  uint32_t BlocksWritten = 0;
  bool Unplugged = false;
  // Blocks written to a target controller's frame bootloader; each rule
  // fires once.
  std::optional<uint32_t> UnplugAfterFrameBlocks;
  std::optional<uint32_t> DetachFrameAfterBlocks;
  uint32_t FrameBlocksWritten = 0;
  // Blocks network target bootloaders have acknowledged, in all and per
  // bus index; each rule fires once.
  std::optional<uint32_t> UnplugAfterTargetBlocks;
  std::map<uint8_t, uint32_t> DetachTargetAfterBlocks;
  uint32_t TargetBlocksWritten = 0;
  std::map<uint8_t, uint32_t> TargetBlocksByIndex;
};

class TWatchedModel : public TDeviceModel, private TDevicePort {
 public:
  TWatchedModel(std::unique_ptr<TDeviceModel> inner, std::shared_ptr<TDeviceRules> rules);

  // The model inside (the device's firmware).
  TDeviceModel& Inner() const { return *fInner; }

  TGUID InterfaceClass() const override { return fInner->InterfaceClass(); }
  TDeviceDescriptorBytes DeviceDescriptor() const override { return fInner->DeviceDescriptor(); }
  std::string PathSerial() const override { return fInner->PathSerial(); }
  std::optional<uint32_t> ControlRequest(const TSetupPacket& setup, std::span<uint8_t> data) override;
  bool AcceptsRequest(const TSetupPacket& setup) const override { return fInner->AcceptsRequest(setup); }
  std::optional<uint32_t> DriverRequest(uint32_t code, std::span<const uint8_t> in,
                                        std::span<uint8_t> out) override;
  std::vector<TWinUsbPipeInformation> Pipes() const override { return fInner->Pipes(); }
  uint32_t TakeRequestDelayMs() override { return fInner->TakeRequestDelayMs(); }
  void Attached(TDevicePort& port) override;
  void Detached() override;

 private:
  // TDevicePort for the model inside: passed through, except that the
  // model it re-enumerates as is wrapped too.
  TBinding Binding() const override;
  void PushStream(std::span<const uint8_t> bytes) override;
  void PushData(std::span<const uint8_t> payload) override;
  void PushEvent(std::span<const uint8_t> payload) override;
  void PushPipe(uint8_t pipeId, std::span<const uint8_t> bytes) override;
  void Reenumerate(std::unique_ptr<TDeviceModel> next, std::optional<TBinding> binding) override;
  void After(uint32_t delayMs, std::function<void()> task) override;

  bool IsBootloader() const;
  bool IsSensor() const;
  void CountBlock(const TSetupPacket& setup);
  void CountFrameBlock(const TSetupPacket& setup);
  void CountTargetBlock(const TSetupPacket& setup, uint32_t blocksBefore);

  std::unique_ptr<TDeviceModel> fInner;
  std::shared_ptr<TDeviceRules> fRules;
};

// The device's firmware model behind `model` (itself when not wrapped).
TDeviceModel* InnerModel(TDeviceModel* model);

}  // namespace tirlo::sim
