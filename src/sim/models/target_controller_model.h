#pragma once
// The USB target controller's firmware with its one frame slot. It forwards
// the frame's requests to the frame (application firmware) or to the frame's
// bootloader, answers the frame info, and tells the host about every change
// of the slot: a byte 1 (target gone) or 2 (target present) as an event
// packet, or in WinUSB mode from firmware 8 on as a transfer on the bulk IN
// pipe (older firmware in WinUSB mode tells nothing).
//
// The frame lives in the device state (TDeviceState::Frame), so it stays
// with the controller through the controller's own USB bootloader. The
// frame bootloader's RAM is the controller model's and is lost whenever the
// frame restarts, is detached, or the controller leaves the bus.
#include <cstdint>
#include <optional>
#include <span>

#include "sim/models/application_model.h"
#include "sim/models/image_loader.h"

namespace tirlo::sim {

// Notification bytes.
inline constexpr uint8_t kTargetGone = 1;
inline constexpr uint8_t kTargetPresent = 2;

class TTargetControllerModel : public TApplicationModel {
 public:
  explicit TTargetControllerModel(TDeviceState state);

  TGUID InterfaceClass() const override { return kTargetControllerInterfaceClass; }
  void Detached() override;

  // The attached frame; null when the slot is empty.
  const TFrameState* Frame() const;
  // Hangs `frame` in the slot (a frame there is taken off first) and tells
  // the host. A frame without valid firmware comes up as its bootloader.
  void AttachFrame(TFrameState frame);
  // Hangs the frame last taken off back in; false when there is none or a
  // frame is attached.
  bool AttachFrame();
  // Takes the frame off (it is kept beside the controller) and tells the
  // host; false when none is attached.
  bool DetachFrame();
  // Whether the frame bootloader has erased since it last started.
  bool LoaderErased() const { return fLoader.Erased(); }

 protected:
  std::optional<uint32_t> DeviceRequest(const TSetupPacket& setup, std::span<uint8_t> data) override;
  std::span<const TRequestRule> DeviceRequests() const override;

 private:
  TFrameState* AttachedFrame();
  std::optional<uint32_t> ControllerRequest(const TSetupPacket& setup, std::span<uint8_t> data);
  std::optional<uint32_t> FrameRequest(TFrameState& frame, const TSetupPacket& setup, std::span<uint8_t> data);
  std::optional<uint32_t> LoaderRequest(TFrameState& frame, const TSetupPacket& setup, std::span<uint8_t> data);
  uint32_t AnswerFrameInfo(std::span<uint8_t> data);
  // The frame restarts: gone, then present in `mode`.
  void Restart(TFrameState& frame, TFrameMode mode);
  // Forgets what the running frame firmware and its bootloader hold in RAM.
  void ResetFrameRam(TFrameState& frame);
  void Notify(uint8_t what);

  TImageLoader fLoader;
};

}  // namespace tirlo::sim
