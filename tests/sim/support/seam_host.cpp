#include "sim/support/seam_host.h"

#include "platform/platform.h"

namespace tirlo::sim::test {

namespace {

constexpr uint32_t kCodeVendorRequest = 0x222000;

}  // namespace

TSeamHost::TSeamHost(const TSimDevice& dev) : fWinUsbBound(dev.Binding() == TBinding::WinUsb) {
  uint32_t error = 0;
  fFile = Devices().OpenDeviceFile(dev.Path(), true, error);
  if (fFile && fWinUsbBound) {
    if (TWinUsb* winUsb = Devices().LoadWinUsb()) fUsb = winUsb->Initialize(*fFile, error);
  }
}

uint32_t TSeamHost::Send(const TSetupPacket& setup, std::span<uint8_t> data, uint32_t& count) {
  count = 0;
  if (fUsb) return fUsb->ControlTransfer(setup, data, count);
  bool in = setup.RequestType & 0x80;
  auto length = static_cast<uint16_t>(in ? 0 : data.size());
  std::vector<uint8_t> block = {setup.Request,
                                0,
                                static_cast<uint8_t>(setup.Value),
                                static_cast<uint8_t>(setup.Value >> 8),
                                static_cast<uint8_t>(setup.Index),
                                static_cast<uint8_t>(setup.Index >> 8),
                                static_cast<uint8_t>(length),
                                static_cast<uint8_t>(length >> 8)};
  if (!in) block.insert(block.end(), data.begin(), data.end());
  return fFile->IoControl(kCodeVendorRequest, block, in ? data : std::span<uint8_t>(), count, nullptr);
}

bool TSeamHost::Plain(uint8_t request, uint16_t value, uint16_t index) {
  uint32_t count = 0;
  return Send({0x40, request, value, index, 0}, {}, count) == 0;
}

std::optional<std::vector<uint8_t>> TSeamHost::Read(uint8_t request, uint16_t length) {
  std::vector<uint8_t> answer(length);
  uint32_t count = 0;
  if (Send({0xC0, request, 0, 0, length}, answer, count) != 0) return std::nullopt;
  answer.resize(count);
  return answer;
}

bool TSeamHost::Write(uint8_t request, std::span<const uint8_t> data, uint16_t value) {
  std::vector<uint8_t> copy(data.begin(), data.end());
  uint32_t count = 0;
  return Send({0x40, request, value, 0, static_cast<uint16_t>(copy.size())}, copy, count) == 0;
}

}  // namespace tirlo::sim::test
