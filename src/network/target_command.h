#pragma once
// The timeout word that travels with every target command: the
// controller's wait for the target's answer. Bit 15 set: bits 0-14 count
// milliseconds; bit 15 clear: the word counts microseconds.
#include <cstdint>
#include <span>
#include <string>

namespace tirlo {

inline constexpr uint16_t kTimeoutMsFlag = 0x8000;

constexpr uint16_t TimeoutMs(uint16_t ms) { return static_cast<uint16_t>(kTimeoutMsFlag | (ms & 0x7FFF)); }
constexpr bool TimeoutInMs(uint16_t timeout) { return (timeout & kTimeoutMsFlag) != 0; }

// The controller's log line for a failed command, e.g.
// "TargetCmd fail: index=3, timeout=15000 ms, cmd=(60)".
std::string TargetCmdFailureLine(uint8_t AIndex, uint16_t ATimeout, std::span<const uint8_t> Cmd);

}  // namespace tirlo
