#pragma once
// The three carriers of an update flow: a USB device through its USB
// bootloader, the frame of a USB target controller through the frame
// bootloader, and a network target through its bootloader on the bus.
#include <memory>

#include "app/update_flow.h"

namespace tirlo {

class TCustom485Target;
class TTargetStub;
class TTirloStdTargetObject;
class TTirloStubTargetObject;
class TTirloStubUSBDevice;
class TTirloTargetObject;
class TTirloTargetUsbDevice;

class TUsbCarrier : public TCarrier {
 public:
  const TCarrierRecord& Record() const override;
  TBootloader* Bootloader() const override;
  void SetStub(TTirloStubUSBDevice* stub) { fStub = stub; }
  TTirloStubUSBDevice* Stub() const { return fStub; }
  TSerialNum Serial() const override;
  uint16_t ProductId() const override;
  uint16_t VersionHW() const override;
  uint16_t VersionFW() const override { return 0xFFFF; }
  bool Identify(TFlowHost& host) override;
  bool Reidentify(TFlowHost& host) override;
  TFlashHooks StepHooks(TFlowHost& host) override;
  bool Restart(TFlowHost& host) override;
  bool Reconnect() override;
  void Forget() override { fStub = nullptr; }

 private:
  TTirloStubUSBDevice* fStub = nullptr;
};

// The frame and the network target share the offer's switch and the
// bootloader identity a target object carries.
class TTargetCarrier : public TCarrier {
 public:
  // The offered object, switched to its bootloader by the click.
  virtual bool SwitchToBootloader(TFlowHost& host) = 0;
  virtual void SetTarget(TTirloTargetObject* target) = 0;
  virtual void SetStub(TTirloTargetObject* stub) = 0;
  virtual TTirloTargetObject* Target() const = 0;
  TSerialNum Serial() const override;
  uint16_t ProductId() const override;
  uint16_t VersionHW() const override;
  uint16_t VersionFW() const override;
};

class TFrameCarrier : public TTargetCarrier {
 public:
  explicit TFrameCarrier(TTirloTargetUsbDevice& controller) : fController(&controller) {}
  const TCarrierRecord& Record() const override;
  TBootloader* Bootloader() const override;
  bool SwitchToBootloader(TFlowHost& host) override;
  void SetTarget(TTirloTargetObject* target) override { fTarget = target; }
  void SetStub(TTirloTargetObject* stub) override;
  TTirloTargetObject* Target() const override { return fTarget; }
  const TTirloTargetObject* Object() const override;
  bool Identify(TFlowHost& host) override;
  bool Restart(TFlowHost& host) override;
  bool Reconnect() override;
  void Forget() override;

 private:
  // Cleared by Forget: the controller may be gone.
  TTirloTargetUsbDevice* fController;
  TTirloTargetObject* fTarget = nullptr;
  TTirloStubTargetObject* fStub = nullptr;
};

class TNetworkCarrier : public TTargetCarrier {
 public:
  const TCarrierRecord& Record() const override;
  TBootloader* Bootloader() const override;
  bool SwitchToBootloader(TFlowHost& host) override;
  void SetTarget(TTirloTargetObject* target) override;
  void SetStub(TTirloTargetObject* stub) override;
  TTirloTargetObject* Target() const override;
  const TTirloTargetObject* Object() const override;
  bool Identify(TFlowHost& host) override;
  bool Restart(TFlowHost& host) override;
  bool Reconnect() override;
  void Forget() override { fTarget = nullptr, fStub = nullptr; }

 private:
  TCustom485Target* fTarget = nullptr;
  TTargetStub* fStub = nullptr;
};

}  // namespace tirlo
