/*
 * Answers the control requests common to the application models. A request goes to the derived
 * model first and to the common codes only if that gives nothing; an empty result means refusal,
 * while 0 means success without data.
 */
#include "sim/models/application_model.h"

#include <algorithm>

#include "sim/models/usb_bootloader_model.h"

namespace tirlo::sim {

namespace {

constexpr uint8_t kProtocolVersion = 0x45;
constexpr uint8_t kCheckStubInfo = 0xFD;
constexpr uint8_t kStubVersion = 0xFE;
constexpr uint8_t kSwitchToStub = 0xFF;

constexpr TRequestRule kCommonRequests[] = {
    ReadRequest(kProtocolVersion, 4),
    ReadRequest(kStubVersion, 4),
    PlainRequest(kCheckStubInfo),
    PlainRequest(kSwitchToStub),
};

}  // namespace

bool TApplicationModel::AcceptsRequest(const TSetupPacket& setup) const {
  auto rule = FindRequestRule(setup.Request, DeviceRequests(), kCommonRequests);
  return rule && FitsRule(setup, *rule);
}

TDeviceDescriptorBytes TApplicationModel::DeviceDescriptor() const {
  return MakeDeviceDescriptor(kSimVendorId, fState.ProductId, fState.VersionFW);
}

std::string TApplicationModel::PathSerial() const { return fState.SerialNum.ToStr(); }

std::optional<uint32_t> TApplicationModel::ControlRequest(const TSetupPacket& setup,
                                                          std::span<uint8_t> data) {
  // Tests whether there is a result, not its value, so a device answer of 0 bytes also ends the
  // search.
  if (auto answered = DeviceRequest(setup, data)) return answered;
  switch (setup.Request) {
    case kProtocolVersion:
      if (!HasProtocolVersion()) return std::nullopt;
      return AnswerWords(data, fState.ProtocolMajor, fState.ProtocolMinor);
    case kStubVersion:
      return AnswerWords(data, fState.StubVersion, fState.StubCodeVersion);
    case kCheckStubInfo:
      return 0;
    case kSwitchToStub:
      // The bootloader model is built from the current state, which is how it carries over.
      // Without a port the request still succeeds, but nothing re-enumerates.
      if (Port()) Port()->Reenumerate(std::make_unique<TUsbBootloaderModel>(fState));
      return 0;
    default:
      return std::nullopt;
  }
}

uint32_t TApplicationModel::Answer(std::span<uint8_t> data, std::span<const uint8_t> bytes) {
  size_t n = std::min(data.size(), bytes.size());
  std::copy_n(bytes.begin(), n, data.begin());  // an empty answer may have no buffer
  return static_cast<uint32_t>(n);
}

uint32_t TApplicationModel::AnswerWord(std::span<uint8_t> data, uint16_t value) {
  uint8_t v[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return Answer(data, v);
}

uint32_t TApplicationModel::AnswerWords(std::span<uint8_t> data, uint16_t first, uint16_t second) {
  // Words 0x0102 and 0x0304 go out as 02 01 04 03; a host asking for 2 bytes gets just the first
  // word.
  uint8_t v[4] = {static_cast<uint8_t>(first), static_cast<uint8_t>(first >> 8),
                  static_cast<uint8_t>(second), static_cast<uint8_t>(second >> 8)};
  return Answer(data, v);
}

bool TApplicationModel::IsOwnKey(std::span<const uint8_t> data) const {
  // The size test must come first: std::equal takes its length from data alone, so longer data
  // would run past the key and a shorter prefix would match.
  return data.size() == 8 && std::equal(data.begin(), data.end(), fState.DeviceKey.b.begin());
}

}  // namespace tirlo::sim
