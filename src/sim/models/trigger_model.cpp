/*
 * Simulates a trigger controller that streams level samples to the host as two-byte events.
 * Control requests arrive in DeviceRequest, which reports identity and lock and switches fStarted;
 * SendLevel pushes nothing while that flag is off. The lock is kept in the device state and makes
 * the device refuse a start until its own key is written.
 */
#include "sim/models/trigger_model.h"

namespace tirlo::sim {

namespace {

constexpr uint8_t kStart = 0x83;
constexpr uint8_t kStop = 0x84;
constexpr uint8_t kVersion = 0x85;
constexpr uint8_t kGetLocked = 0x86;
constexpr uint8_t kLockOld = 0x87;
constexpr uint8_t kUnlock = 0x88;
constexpr uint8_t kSerialNum = 0x8B;
constexpr uint8_t kLock = 0x8C;

constexpr TRequestRule kRequests[] = {
    PlainRequest(kStart),
    PlainRequest(kStop),
    ReadRequest(kVersion, 4),
    ReadRequest(kGetLocked, 1),
    PlainRequest(kLockOld),
    WriteRequest(kUnlock, 8),
    ReadRequest(kSerialNum, 8),
    WriteRequest(kLock, 8),
};

}  // namespace

std::span<const TRequestRule> TTriggerModel::DeviceRequests() const { return kRequests; }

std::optional<uint32_t> TTriggerModel::DeviceRequest(const TSetupPacket& setup, std::span<uint8_t> data) {
  if (IsRead(setup)) {
    switch (setup.Request) {
      case kVersion: return AnswerWords(data, fState.VersionFW, fState.VersionHW);
      case kSerialNum: return Answer(data, fState.SerialNum.b);
      case kGetLocked: {
        uint8_t locked = fState.Locked ? 1 : 0;
        return Answer(data, {&locked, 1});
      }
      default: return std::nullopt;
    }
  }
  switch (setup.Request) {
    case kStart:
      // Tested at the start alone; kStop is accepted whether locked or not.
      if (fState.Locked) return std::nullopt;
      fStarted = true;
      return 0;
    case kStop:
      fStarted = false;
      return 0;
    case kLockOld:
      // Firmware below 4 locks by kLockOld, which carries no data, and from 4 on by kLock, whose
      // table row asks for 8 bytes. Each version refuses the other's request.
      if (fState.VersionFW >= 4) return std::nullopt;
      fState.Locked = true;
      return 0;
    case kLock:
      if (fState.VersionFW < 4) return std::nullopt;
      fState.Locked = true;
      return 0;
    case kUnlock:
      if (!IsOwnKey(data)) return std::nullopt;
      fState.Locked = false;
      return 0;
    default:
      return std::nullopt;
  }
}

void TTriggerModel::SendLevel(uint16_t level, bool valid) {
  if (!fStarted || !Port()) return;
  // Bit 15 means not valid, so the level is cut to 15 bits to keep it from setting that bit. Level
  // 0x1234 goes out as 34 12 when valid and as 34 92 when not.
  auto word = static_cast<uint16_t>((level & 0x7FFF) | (valid ? 0 : 0x8000));
  uint8_t sample[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
  Port()->PushEvent(sample);
}

}  // namespace tirlo::sim
