#pragma once
// What a network target does with one command the controller carries to it:
// its application firmware or its bootloader, by the mode it runs in. Every
// target answers the info command 0x20 with its 17-byte info block.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/models/image_loader.h"
#include "sim/models/network_target.h"

namespace tirlo::sim {

// The command bytes that need naming outside the target.
inline constexpr uint8_t kTargetInfoCommand = 0x20;
inline constexpr uint8_t kTargetSwitchToStub = 0xF0;
inline constexpr uint8_t kStubWriteBlock = 0x61;

struct TTargetReply {
  // The answer bytes (maybe none); nothing when the target does not answer
  // (a command it does not know, or does not take as sent).
  std::optional<std::vector<uint8_t>> Answer;
  // The target restarts in this mode once it has answered.
  std::optional<TTargetMode> RestartIn;
  // A flash block was written (the bootloader answered it good).
  bool BlockWritten = false;
};

// The target at bus index `index` takes `command`; `loader` is its
// bootloader's RAM.
TTargetReply RunTargetCommand(TNetworkTargetState& target, TImageLoader& loader, uint8_t index,
                              std::span<const uint8_t> command);

// The target's application firmware forgets what it held in RAM (LEDs,
// started), as when it loses power or restarts.
void ForgetTargetRam(TNetworkTargetState& target);

}  // namespace tirlo::sim
