/*
 * Forwards requests to the device model inside and counts the flash blocks that get through, so
 * that a scenario's faults strike at a chosen block. ControlRequest is where the faults are
 * decided. The wrapper is also the port of the inner model: requests go down through fInner, while
 * pushed data, timers and re-enumerations come back up through Port(). The counters and limits
 * live in the shared TDeviceRules, so counting goes on when a new wrapper takes over after a
 * re-enumeration.
 */
#include "sim/scenario/watched_model.h"

#include "sim/models/network_controller_model.h"
#include "sim/models/optical_sensor_model.h"
#include "sim/models/target_controller_model.h"
#include "sim/models/usb_bootloader_model.h"

namespace tirlo::sim {
namespace {

constexpr uint8_t kBootloaderWriteFlash = 0x81;
constexpr uint8_t kFrameWriteFlash = 0x91;
constexpr uint8_t kSensorSetGains = 0x87;
constexpr uint8_t kSensorSetDistance = 0x88;

}  // namespace

TWatchedModel::TWatchedModel(std::unique_ptr<TDeviceModel> inner, std::shared_ptr<TDeviceRules> rules)
    : fInner(std::move(inner)), fRules(std::move(rules)) {}

bool TWatchedModel::IsBootloader() const { return dynamic_cast<TUsbBootloaderModel*>(fInner.get()) != nullptr; }

bool TWatchedModel::IsSensor() const { return dynamic_cast<TOpticalSensorModel*>(fInner.get()) != nullptr; }

std::optional<uint32_t> TWatchedModel::ControlRequest(const TSetupPacket& setup, std::span<uint8_t> data) {
  bool out = (setup.RequestType & 0x80) == 0;
  // Refused before the inner model sees the request, so the calibration it holds stays as it was.
  // Only host-to-device requests are refused; reads still go through.
  if (out && fRules->RefuseCalibrationRestore && IsSensor() &&
      (setup.Request == kSensorSetGains || setup.Request == kSensorSetDistance))
    return std::nullopt;
  auto* network = dynamic_cast<TNetworkControllerModel*>(fInner.get());
  // Taken before the request is passed on, because an acknowledged target block shows only as a
  // change of this number afterwards.
  uint32_t targetBlocks = network ? network->TargetBlocks() : 0;
  auto answered = fInner->ControlRequest(setup, data);
  if (answered && out) {
    CountBlock(setup);
    CountFrameBlock(setup);
  }
  if (answered && network) CountTargetBlock(setup, targetBlocks);
  return answered;
}

// A target block counts once its bootloader has acknowledged it.
void TWatchedModel::CountTargetBlock(const TSetupPacket& setup, uint32_t blocksBefore) {
  auto* network = dynamic_cast<TNetworkControllerModel*>(fInner.get());
  if (network->TargetBlocks() == blocksBefore) return;
  auto index = static_cast<uint8_t>(setup.Index);
  uint32_t blocks = ++fRules->TargetBlocksWritten;
  uint32_t own = ++fRules->TargetBlocksByIndex[index];
  auto detach = fRules->DetachTargetAfterBlocks.find(index);
  // The entry is erased before the target is detached, so it fires once. With {5: 3}, the third
  // block for index 5 takes target 5 off, while blocks for other indexes only add to the total.
  if (detach != fRules->DetachTargetAfterBlocks.end() && own >= detach->second) {
    fRules->DetachTargetAfterBlocks.erase(detach);
    network->DetachTarget(index);
  }
  if (fRules->UnplugAfterTargetBlocks && blocks >= *fRules->UnplugAfterTargetBlocks) {
    fRules->UnplugAfterTargetBlocks.reset();
    if (Port()) Port()->Reenumerate(nullptr);
  }
}

void TWatchedModel::CountBlock(const TSetupPacket& setup) {
  if (setup.Request != kBootloaderWriteFlash || !IsBootloader()) return;
  ++fRules->BlocksWritten;
  // UnplugAfterBlocks stays set, unlike the frame and target limits, which are reset. Unplugged is
  // what keeps this rule from firing again for the blocks written after a replug.
  if (fRules->UnplugAfterBlocks && !fRules->Unplugged && fRules->BlocksWritten >= *fRules->UnplugAfterBlocks) {
    // Leaves once this block has been answered; a replug brings the same
    // bootloader back.
    fRules->Unplugged = true;
    if (Port()) Port()->Reenumerate(nullptr);
  }
}

void TWatchedModel::CountFrameBlock(const TSetupPacket& setup) {
  auto* controller = dynamic_cast<TTargetControllerModel*>(fInner.get());
  if (setup.Request != kFrameWriteFlash || !controller) return;
  uint32_t blocks = ++fRules->FrameBlocksWritten;
  if (fRules->DetachFrameAfterBlocks && blocks >= *fRules->DetachFrameAfterBlocks) {
    fRules->DetachFrameAfterBlocks.reset();
    controller->DetachFrame();
  }
  if (fRules->UnplugAfterFrameBlocks && blocks >= *fRules->UnplugAfterFrameBlocks) {
    fRules->UnplugAfterFrameBlocks.reset();
    if (Port()) Port()->Reenumerate(nullptr);
  }
}

std::optional<uint32_t> TWatchedModel::DriverRequest(uint32_t code, std::span<const uint8_t> in,
                                                     std::span<uint8_t> out) {
  return fInner->DriverRequest(code, in, out);
}

void TWatchedModel::Attached(TDevicePort& port) {
  // The base class goes first so that Port() is there if the inner model uses its port while being
  // attached. Detached runs in the opposite order for the same reason.
  TDeviceModel::Attached(port);
  fInner->Attached(*this);
}

void TWatchedModel::Detached() {
  fInner->Detached();
  TDeviceModel::Detached();
}

TBinding TWatchedModel::Binding() const { return Port() ? Port()->Binding() : TBinding::VendorDriver; }

void TWatchedModel::PushStream(std::span<const uint8_t> bytes) {
  if (Port()) Port()->PushStream(bytes);
}

void TWatchedModel::PushData(std::span<const uint8_t> payload) {
  if (Port()) Port()->PushData(payload);
}

void TWatchedModel::PushEvent(std::span<const uint8_t> payload) {
  if (Port()) Port()->PushEvent(payload);
}

void TWatchedModel::PushPipe(uint8_t pipeId, std::span<const uint8_t> bytes) {
  if (Port()) Port()->PushPipe(pipeId, bytes);
}

void TWatchedModel::Reenumerate(std::unique_ptr<TDeviceModel> next, std::optional<TBinding> binding) {
  // A null model means that the device leaves the bus, so it is passed on as null and not wrapped.
  if (next) next = std::make_unique<TWatchedModel>(std::move(next), fRules);
  if (Port()) Port()->Reenumerate(std::move(next), binding);
}

void TWatchedModel::After(uint32_t delayMs, std::function<void()> task) {
  if (Port()) Port()->After(delayMs, std::move(task));
}

TDeviceModel* InnerModel(TDeviceModel* model) {
  while (auto* watched = dynamic_cast<TWatchedModel*>(model)) model = &watched->Inner();
  return model;
}

}  // namespace tirlo::sim
