/*
 * Simulates a USB controller that carries one frame and passes requests on to it. DeviceRequest
 * splits the traffic: ControllerRequest answers for the controller itself, and the rest goes to
 * FrameRequest or LoaderRequest, as the frame's Mode says. The frame's record sits in fState.Frame
 * and stays there after a detach with Attached false, while the bootloader's working state is in
 * fLoader and is cleared together with the frame's RAM. For a firmware update the frame is
 * switched to its bootloader, erased, written and validated, then restarted into the new firmware.
 */
#include "sim/models/target_controller_model.h"

#include <algorithm>
#include <array>

namespace tirlo::sim {

namespace {

// Requests for the frame's application firmware (both modes for the LEDs).
constexpr uint8_t kSetLedsBasic = 0x81;
constexpr uint8_t kStart = 0x83;
constexpr uint8_t kStop = 0x84;
constexpr uint8_t kSetLedsGroup = 0x85;
constexpr uint8_t kSetLedState = 0x86;
constexpr uint8_t kSetSinTableIndex = 0x87;
constexpr uint8_t kSetSignalLevels = 0x88;
constexpr uint8_t kGetSinTableIndex = 0x89;
constexpr uint8_t kFrameEnable = 0x8E;
// The controller's own.
constexpr uint8_t kGetFrameInfo = 0x8A;
constexpr uint8_t kSerialNum = 0x8B;
constexpr uint8_t kEnable = 0x8D;
constexpr uint8_t kSwitchTargetToStub = 0x8F;
constexpr uint8_t kReconnectTarget = 0x93;
constexpr uint8_t kVersion = 0x98;
constexpr uint8_t kGetLocked = 0x99;
constexpr uint8_t kLock = 0x9A;
// The frame bootloader's.
constexpr uint8_t kEraseFlash = 0x90;
constexpr uint8_t kWriteFlash = 0x91;
constexpr uint8_t kValidateFlash = 0x92;
constexpr uint8_t kSetSynchro = 0x94;

// Serves both as the size of a flash block and as that of the synchro data.
constexpr uint16_t kBlockSize = 8;
constexpr uint16_t kFrameInfoSize = 16;

// wValue carries the LEDs, the sine table index, the first signal level and
// the block's offset; every other request takes 0 there.
constexpr auto kRequests = ValueZeroUnlessArgument({
    PlainRequest(kSetLedsBasic, true).ValueArgument(),
    PlainRequest(kStart),
    PlainRequest(kStop),
    PlainRequest(kSetLedsGroup, true).ValueArgument(),
    PlainRequest(kSetLedState, true).ValueArgument(),
    PlainRequest(kSetSinTableIndex).ValueArgument(),
    PlainRequest(kSetSignalLevels, true).ValueArgument(),
    ReadRequest(kGetSinTableIndex, 1),
    ReadRequest(kGetFrameInfo, kFrameInfoSize),
    ReadRequest(kSerialNum, 8),
    WriteRequest(kEnable, 8),
    WriteRequest(kFrameEnable, 8),
    PlainRequest(kSwitchTargetToStub),
    PlainRequest(kEraseFlash),
    WriteRequest(kWriteFlash, kBlockSize).ValueArgument(),
    PlainRequest(kValidateFlash),
    PlainRequest(kReconnectTarget),
    WriteRequest(kSetSynchro, kBlockSize),
    ReadRequest(kVersion, 4),
    ReadRequest(kGetLocked, 1),
    PlainRequest(kLock),
});

// Firmware 0 and 1 have no lock.
constexpr uint16_t kFirstVersionWithLock = 2;
// The first firmware that sends its notifications over WinUSB.
constexpr uint16_t kFirstVersionWithWinUsbNotify = 8;

// The codes of the controller and the frame interleave (0x93 is the controller's, 0x92 and 0x94
// the frame bootloader's), so a range test would not do. A controller request left out here would
// be sent to the frame.
bool IsControllerRequest(uint8_t request) {
  switch (request) {
    case kGetFrameInfo:
    case kSerialNum:
    case kEnable:
    case kSwitchTargetToStub:
    case kReconnectTarget:
    case kVersion:
    case kGetLocked:
    case kLock: return true;
    default: return false;
  }
}

bool IsKey(std::span<const uint8_t> data, const TDeviceKey& key) {
  // The size is compared first because std::equal takes its length from `data` alone and would
  // read past the key if `data` were longer.
  return data.size() == key.b.size() && std::equal(data.begin(), data.end(), key.b.begin());
}

}  // namespace

// Works on fState, since `state` has been moved from by then. An attached frame with valid
// firmware keeps the Mode it came with; a frame lying beside the controller is left alone, as its
// mode is chosen when it is hung back in.
TTargetControllerModel::TTargetControllerModel(TDeviceState state) : TApplicationModel(std::move(state)) {
  if (TFrameState* frame = AttachedFrame(); frame && !frame->FlashValid()) frame->Mode = TFrameMode::Bootloader;
}

std::span<const TRequestRule> TTargetControllerModel::DeviceRequests() const { return kRequests; }

// The pointer leads into fState.Frame, so do not keep it across an AttachFrame that puts another
// frame there.
const TFrameState* TTargetControllerModel::Frame() const {
  return fState.Frame && fState.Frame->Attached ? &*fState.Frame : nullptr;
}

TFrameState* TTargetControllerModel::AttachedFrame() {
  return fState.Frame && fState.Frame->Attached ? &*fState.Frame : nullptr;
}

// Leaving the bus takes the frame's power: what it held in RAM is lost, and
// at the next power-up it starts its application when the flash holds one.
void TTargetControllerModel::Detached() {
  // The frame stays Attached and no notification is sent from here; just its RAM and its mode go
  // back to the power-up state.
  if (TFrameState* frame = AttachedFrame()) {
    ResetFrameRam(*frame);
    frame->Mode = frame->FlashValid() ? TFrameMode::Application : TFrameMode::Bootloader;
  }
  TApplicationModel::Detached();
}

void TTargetControllerModel::AttachFrame(TFrameState frame) {
  // Goes first, so that the host hears of the old frame leaving before the new one is announced.
  DetachFrame();
  // With valid firmware the caller's Mode stands, so a frame can be hung in while already in its
  // bootloader. The overload without arguments picks the mode by StartMode instead.
  if (!frame.FlashValid()) frame.Mode = TFrameMode::Bootloader;
  frame.Attached = true;
  fState.Frame = std::move(frame);
  ResetFrameRam(*fState.Frame);
  Notify(kTargetPresent);
}

// A frame hung back in starts afresh.
bool TTargetControllerModel::AttachFrame() {
  if (!fState.Frame || fState.Frame->Attached) return false;
  TFrameState& frame = *fState.Frame;
  frame.Attached = true;
  frame.Mode = frame.StartMode();
  ResetFrameRam(frame);
  Notify(kTargetPresent);
  return true;
}

bool TTargetControllerModel::DetachFrame() {
  TFrameState* frame = AttachedFrame();
  if (!frame) return false;
  // The record itself stays in fState.Frame, which is what AttachFrame() needs to hang the same
  // frame back in.
  frame->Attached = false;
  ResetFrameRam(*frame);
  Notify(kTargetGone);
  return true;
}

std::optional<uint32_t> TTargetControllerModel::DeviceRequest(const TSetupPacket& setup, std::span<uint8_t> data) {
  if (IsControllerRequest(setup.Request)) return ControllerRequest(setup, data);
  // The rest goes to the frame, which answers as its firmware or its
  // bootloader; nothing attached, nothing answers.
  TFrameState* frame = AttachedFrame();
  if (!frame) return std::nullopt;
  // Answered before the mode is looked at, because the application and the bootloader both take
  // the LED requests. Nothing is recorded.
  if (setup.Request == kSetLedsBasic || setup.Request == kSetLedsGroup || setup.Request == kSetLedState) return 0;
  if (frame->Mode == TFrameMode::Application) return FrameRequest(*frame, setup, data);
  return LoaderRequest(*frame, setup, data);
}

std::optional<uint32_t> TTargetControllerModel::ControllerRequest(const TSetupPacket& setup, std::span<uint8_t> data) {
  TFrameState* frame = AttachedFrame();
  switch (setup.Request) {
    case kGetFrameInfo: return AnswerFrameInfo(data);
    case kSerialNum: return Answer(data, fState.SerialNum.b);
    case kVersion: return AnswerWords(data, fState.VersionFW, fState.VersionHW);
    case kGetLocked: {
      // Firmware 0 and 1 refuse both the lock query and the lock, as they would an unknown
      // request.
      if (fState.VersionFW < kFirstVersionWithLock) return std::nullopt;
      uint8_t locked = fState.Locked ? 1 : 0;
      return Answer(data, {&locked, 1});
    }
    case kLock:
      if (fState.VersionFW < kFirstVersionWithLock) return std::nullopt;
      fState.Locked = true;
      return 0;
    case kEnable:
      if (!IsOwnKey(data)) return std::nullopt;
      // Clears the controller's own lock in the device state, so it stays open until the next
      // kLock. The frame's counterpart, kFrameEnable, opens the frame just until its RAM is reset.
      fState.Locked = false;
      return 0;
    case kSwitchTargetToStub:
      if (!frame) return std::nullopt;
      Restart(*frame, TFrameMode::Bootloader);
      return 0;
    case kReconnectTarget:
      if (!frame) return std::nullopt;
      // StartMode goes by VersionFW: after a successful validation the application comes up, after
      // an erase without one the bootloader does again.
      Restart(*frame, frame->StartMode());
      return 0;
    default: return std::nullopt;
  }
}

std::optional<uint32_t> TTargetControllerModel::FrameRequest(TFrameState& frame, const TSetupPacket& setup,
                                                             std::span<uint8_t> data) {
  switch (setup.Request) {
    case kStart:
      // This is the frame's lock; the controller's own Locked flag plays no part here.
      if (frame.LockedNow()) return std::nullopt;
      frame.Started = true;
      return 0;
    case kStop:
      frame.Started = false;
      return 0;
    case kSetSinTableIndex:
      // The index is kept in one byte, so 0x100 is refused rather than cut down to 0.
      // ResetFrameRam leaves the index alone, so it outlives a restart.
      if (setup.Value > 0xFF) return std::nullopt;
      frame.SinTableIndex = static_cast<uint8_t>(setup.Value);
      return 0;
    case kSetSignalLevels:
      // Both levels travel in the setup packet, the first in wValue and the second in wIndex.
      frame.SignalLevel1 = setup.Value;
      frame.SignalLevel2 = setup.Index;
      return 0;
    case kGetSinTableIndex: return Answer(data, {&frame.SinTableIndex, 1});
    case kFrameEnable:
      if (!IsKey(data, frame.DeviceKey)) return std::nullopt;
      // Locked itself stays set; LockedNow looks at both flags, so the lock holds again once
      // ResetFrameRam clears Unlocked.
      frame.Unlocked = true;
      return 0;
    default: return std::nullopt;
  }
}

std::optional<uint32_t> TTargetControllerModel::LoaderRequest(TFrameState& frame, const TSetupPacket& setup,
                                                              std::span<uint8_t> data) {
  switch (setup.Request) {
    case kEraseFlash:
      // A frame record may come with an empty Flash, so it is brought to the full area size before
      // the erase.
      frame.Flash.resize(kFlashAreaSize);
      fLoader.Erase(frame.Flash);
      // Set at once, so a frame restarted halfway through an update comes up as its bootloader.
      frame.VersionFW = kNoFirmware;
      ++frame.FlashCount;
      return 0;
    case kWriteFlash:
      if (!fLoader.Write(frame.Flash, setup.Value, data)) return std::nullopt;
      return 0;
    case kSetSynchro:
      if (!fLoader.SetSynchro(data)) return std::nullopt;
      return 0;
    case kValidateFlash: {
      auto versionFW =
          fLoader.Validate(frame.Flash, {frame.FactoryKey, frame.FactoryTable, frame.ProductId, frame.VersionHW});
      if (!versionFW) return std::nullopt;
      // Valid firmware is recorded here, but the frame stays in its bootloader until it is
      // restarted. When validation fails, VersionFW keeps its earlier value.
      frame.VersionFW = *versionFW;
      return 0;
    }
    default: return std::nullopt;
  }
}

// bTarget, bSinTableIndex, idProduct, wDataSize, wFirmwareVersion, then the
// serial number; all zero when nothing is attached.
uint32_t TTargetControllerModel::AnswerFrameInfo(std::span<uint8_t> data) {
  std::array<uint8_t, kFrameInfoSize> info{};
  if (const TFrameState* frame = Frame()) {
    // Stores a word low byte first: a DataSize of 64 becomes 40 00 at offset 4.
    auto word = [&info](size_t at, uint16_t w) {
      info[at] = static_cast<uint8_t>(w);
      info[at + 1] = static_cast<uint8_t>(w >> 8);
    };
    // 1 stands for the application and 2 for the bootloader, so 0 is left to mean an empty slot.
    info[0] = frame->Mode == TFrameMode::Application ? 1 : 2;
    info[1] = frame->SinTableIndex;
    word(2, frame->ProductId);
    word(4, frame->DataSize);
    word(6, frame->VersionFW);
    std::copy(frame->SerialNum.b.begin(), frame->SerialNum.b.end(), info.begin() + 8);
  }
  return Answer(data, info);
}

void TTargetControllerModel::Restart(TFrameState& frame, TFrameMode mode) {
  // The order matters to the host: gone, then the reset and the new mode, then present, so that
  // frame info read after the second byte already shows the new mode.
  Notify(kTargetGone);
  ResetFrameRam(frame);
  frame.Mode = mode;
  Notify(kTargetPresent);
}

void TTargetControllerModel::ResetFrameRam(TFrameState& frame) {
  // The loader belongs to the controller model, not to the frame, so it has to be reset here or
  // one frame's update state would pass to the next.
  fLoader.Reset();
  frame.Unlocked = false;
  frame.Started = false;
  frame.SignalLevel1 = 0;
  frame.SignalLevel2 = 0;
}

void TTargetControllerModel::Notify(uint8_t what) {
  // Without a port the notification is dropped, not kept for later.
  if (!Port()) return;
  if (Port()->Binding() == TBinding::VendorDriver) Port()->PushEvent({&what, 1});
  else if (fState.VersionFW >= kFirstVersionWithWinUsbNotify) Port()->PushData({&what, 1});
}

}  // namespace tirlo::sim
