#pragma once
// The base of every target on the RS-485 network: the identity from its
// info block, the connect counts the controller copies in, and the
// commands every target knows. Each operation is one command through the
// controller's TargetCmd to the object's bus index. Objects are created
// and destroyed only by the controller (tirlo_wireless.h).
#include <cstdint>
#include <span>

#include "devices/tirlo_target_object.h"
#include "network/target_info_block.h"

namespace tirlo {

class TTirloWireless;

class TCustom485Target : public TTirloTargetObject {
 public:
  static constexpr uint8_t kCommandSwitchToStub = 0xF0;

  TCustom485Target(TTirloWireless& AController, int AIndex);

  void Initialize() override;
  // Run once by the controller right after creation: takes the identity
  // from the info block; kinds read more.
  virtual void AfterConnect(const TTargetInfoBlock& TIB);
  virtual bool TurnOff() { return true; }

  // The parent, converted checked (std::bad_cast for another class).
  TTirloWireless& TargetController() const;
  bool GetTargetInfoBlock(TTargetInfoBlock& TIB);
  // Refreshes the identity from a fresh info block (nothing else).
  bool UpdateTargetInfo();
  void AssignInfoBlock(const TTargetInfoBlock& TIB);
  void AssignHistory(const TTargetsHistoryItem& Item);
  // The target restarts in its bootloader, which the controller then
  // reports as a new target.
  bool SwitchToStub();

  int32_t WasConnectedAsStub() const { return fWasConnectedAsStub; }
  int32_t WasConnectedAsTarget() const { return fWasConnectedAsTarget; }
  int32_t TotalConnects() const { return fTotalConnects; }

 protected:
  // A command without answer.
  bool Command(uint16_t ATimeout, std::span<const uint8_t> Cmd);
  // A command whose answer must fill `Answer` exactly.
  bool Query(uint16_t ATimeout, std::span<const uint8_t> Cmd, std::span<uint8_t> Answer);

  int32_t fWasConnectedAsStub = 0;
  int32_t fWasConnectedAsTarget = 0;
  int32_t fTotalConnects = 0;
};

// A target with a user access lock.
class TLockableTarget : public TCustom485Target {
 public:
  static constexpr uint8_t kCommandLock = 0x61;
  static constexpr uint8_t kCommandUnlock = 0x62;

  using TCustom485Target::TCustom485Target;

  bool Lock(const TDeviceKey& AKey) override;
  bool Unlock(const TDeviceKey& AKey) override;

 private:
  bool SendKey(uint8_t command, const TDeviceKey& AKey);
};

}  // namespace tirlo
