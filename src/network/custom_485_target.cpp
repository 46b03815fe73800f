/*
 * Keeps a network target's identity and connect counts, and sends its commands through the parent
 * controller at the object's bus index. The identity enters through AssignInfoBlock, from the
 * block given to AfterConnect or from one that UpdateTargetInfo fetches. Commands pass through
 * Command or Query, and a lockable target changes its lock state only after its key command
 * succeeded.
 */
#include "network/custom_485_target.h"

#include <algorithm>
#include <array>

#include "network/target_command.h"
#include "network/tirlo_wireless.h"

namespace tirlo {

TCustom485Target::TCustom485Target(TTirloWireless& AController, int AIndex)
    : TTirloTargetObject(&AController, AIndex) {}

void TCustom485Target::Initialize() {
  TTirloTargetObject::Initialize();
  fModelDescription = "Custom target device";
  fModelType = "CUSTOM";
  fWasConnectedAsStub = 0;
  fWasConnectedAsTarget = 0;
  fTotalConnects = 0;
}

void TCustom485Target::AfterConnect(const TTargetInfoBlock& TIB) { AssignInfoBlock(TIB); }

TTirloWireless& TCustom485Target::TargetController() const { return dynamic_cast<TTirloWireless&>(*fParent); }

bool TCustom485Target::GetTargetInfoBlock(TTargetInfoBlock& TIB) {
  return TargetController().GetTargetInfoBlock(fIndex, TIB);
}

bool TCustom485Target::UpdateTargetInfo() {
  TTargetInfoBlock TIB;
  // The block is read into a local, so a failed read keeps the old identity.
  if (!GetTargetInfoBlock(TIB)) return false;
  AssignInfoBlock(TIB);
  return true;
}

void TCustom485Target::AssignInfoBlock(const TTargetInfoBlock& TIB) {
  fSerial = TIB.SerialNum;
  fProductId = TIB.wProductId;
  fTargetType = TIB.bTarget;
  fFWVersion = TIB.wFWVersion;
  fHWVersion = TIB.wHWVersion;
  // Any nonzero byte means locked, and it replaces what Lock or Unlock recorded earlier.
  fLocked = TIB.bLocked != 0;
}

void TCustom485Target::AssignHistory(const TTargetsHistoryItem& Item) {
  fWasConnectedAsStub = Item.ConnectedAsStub;
  fWasConnectedAsTarget = Item.ConnectedAsTarget;
  fTotalConnects = Item.TotalConnects;
}

bool TCustom485Target::SwitchToStub() {
  const uint8_t cmd[] = {kCommandSwitchToStub};
  return Command(0, cmd);
}

bool TCustom485Target::Command(uint16_t ATimeout, std::span<const uint8_t> Cmd) {
  int answered = 0;
  // The empty span asks for no answer bytes, and the count is not looked at.
  return TargetController().TargetCmd(static_cast<uint8_t>(fIndex), ATimeout, Cmd, {}, answered);
}

bool TCustom485Target::Query(uint16_t ATimeout, std::span<const uint8_t> Cmd, std::span<uint8_t> Answer) {
  int answered = 0;
  // The count is compared only after the command succeeded. A shorter answer fails too, so callers
  // use the buffer only on true.
  return TargetController().TargetCmd(static_cast<uint8_t>(fIndex), ATimeout, Cmd, Answer, answered) &&
         answered == static_cast<int>(Answer.size());
}

// --- TLockableTarget ---

bool TLockableTarget::SendKey(uint8_t command, const TDeviceKey& AKey) {
  // The command code takes the first byte, which leaves room for eight key bytes.
  std::array<uint8_t, 9> cmd{command};
  std::copy(AKey.b.begin(), AKey.b.end(), cmd.begin() + 1);
  return Command(TimeoutMs(500), cmd);
}

bool TLockableTarget::Lock(const TDeviceKey& AKey) {
  // A failed command leaves the recorded state alone, since the target may not have locked.
  if (!SendKey(kCommandLock, AKey)) return false;
  fLocked = true;
  return true;
}

bool TLockableTarget::Unlock(const TDeviceKey& AKey) {
  if (!SendKey(kCommandUnlock, AKey)) return false;
  fLocked = false;
  return true;
}

}  // namespace tirlo
