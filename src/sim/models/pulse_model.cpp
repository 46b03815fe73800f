/*
 * Simulates a pulse sensor that answers control requests and pushes samples or beats to the host
 * as events. DeviceRequest serves identity, start, stop and unlock, while DriverRequest takes the
 * LED word and the lock commands that come through the vendor driver. Both work on the same
 * fState.Locked, so a lock set on one path refuses a start on the other. SendSample and SendBeat
 * push nothing until a start has been accepted.
 */
#include "sim/models/pulse_model.h"

namespace tirlo::sim {

namespace {

constexpr uint8_t kStart = 0x83;
constexpr uint8_t kStop = 0x84;
constexpr uint8_t kVersion = 0x85;
constexpr uint8_t kSerialNum = 0x8B;
constexpr uint8_t kGetLocked = 0x91;
constexpr uint8_t kUnlock = 0x93;
constexpr uint8_t kDeviceKey = 0x95;

// The read sizes match what DeviceRequest answers: two 16-bit words for the version, one byte for
// the lock, so change both together.
constexpr TRequestRule kRequests[] = {
    PlainRequest(kStart),
    PlainRequest(kStop),
    ReadRequest(kVersion, 4),
    ReadRequest(kSerialNum, 8),
    ReadRequest(kGetLocked, 1),
    WriteRequest(kUnlock, 8),
    ReadRequest(kDeviceKey, 8),
};

constexpr uint32_t kSetSignalLevel = 0x222054;
constexpr uint32_t kLockOld = 0x222060;
constexpr uint32_t kLock = 0x222070;

}  // namespace

std::span<const TRequestRule> TPulseModel::DeviceRequests() const { return kRequests; }

std::optional<uint32_t> TPulseModel::DeviceRequest(const TSetupPacket& setup, std::span<uint8_t> data) {
  if (IsRead(setup)) {
    switch (setup.Request) {
      case kVersion: return AnswerWords(data, fState.VersionFW, fState.VersionHW);
      case kSerialNum: return Answer(data, fState.SerialNum.b);
      case kDeviceKey: return Answer(data, fState.DeviceKey.b);
      case kGetLocked: {
        uint8_t locked = fState.Locked ? 1 : 0;
        return Answer(data, {&locked, 1});
      }
      default: return std::nullopt;
    }
  }
  switch (setup.Request) {
    case kStart:
      // The lock is tested at the start and nowhere else in this switch; kStop works locked or
      // not.
      if (fState.Locked) return std::nullopt;
      fStarted = true;
      return 0;
    case kStop:
      fStarted = false;
      return 0;
    case kUnlock:
      if (!IsOwnKey(data)) return std::nullopt;
      fState.Locked = false;
      return 0;
    default:
      return std::nullopt;
  }
}

std::optional<uint32_t> TPulseModel::DriverRequest(uint32_t code, std::span<const uint8_t> in,
                                                   std::span<uint8_t>) {
  switch (code) {
    case kSetSignalLevel:
      if (in.size() != 2) return std::nullopt;
      // Low byte first: the bytes 0x34, 0x02 give 0x0234 (564).
      fSignalWord = static_cast<uint16_t>(in[0] | in[1] << 8);
      return 0;
    case kLockOld:
      // Each firmware knows one lock command: below 5 it is kLockOld, from 5 on kLock, which must
      // bring 8 bytes.
      if (fState.VersionFW >= 5) return std::nullopt;
      fState.Locked = true;
      return 0;
    case kLock:
      if (fState.VersionFW < 5 || in.size() != 8) return std::nullopt;
      fState.Locked = true;
      return 0;
    default:
      return std::nullopt;
  }
}

void TPulseModel::SendSample(uint16_t ledWord, uint16_t pulseWord) {
  if (!fStarted || !Port()) return;
  // Two little-endian words, LED first: 0x0123 and 0x0456 go out as 23 01 56 04.
  uint8_t sample[4] = {static_cast<uint8_t>(ledWord), static_cast<uint8_t>(ledWord >> 8),
                       static_cast<uint8_t>(pulseWord), static_cast<uint8_t>(pulseWord >> 8)};
  Port()->PushEvent(sample);
}

void TPulseModel::SendBeat() {
  if (!fStarted || !Port()) return;
  uint8_t beat = 1;
  Port()->PushEvent({&beat, 1});
}

}  // namespace tirlo::sim
