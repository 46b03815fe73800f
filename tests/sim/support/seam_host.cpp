/*
 * Opens a simulated device and carries vendor requests to it in one of two ways, chosen by whether
 * the constructor got a WinUSB interface. Plain, Read and Write fill in a setup packet and end in
 * Send, which makes a control transfer of it or packs it into a header for the driver's IoControl.
 * TakeBlocks and TakeBytes empty what the device has queued and stop at the first read that does
 * not complete at once. Opened() has to be true before a request, since Send relies on it.
 */
#include "sim/support/seam_host.h"

#include "platform/overlapped.h"
#include "platform/platform.h"
#include "platform/sync.h"

namespace tirlo::sim::test {

namespace {

constexpr uint32_t kCodeVendorRequest = 0x222000;

}  // namespace

TSeamHost::TSeamHost(const TSimDevice& dev) : fWinUsbBound(dev.Binding() == TBinding::WinUsb) {
  uint32_t error = 0;
  fFile = Devices().OpenDeviceFile(dev.Path(), true, error);
  // Without WinUSB support or with a failed Initialize, fUsb stays empty and Opened() is false for
  // such a device.
  if (fFile && fWinUsbBound) {
    if (TWinUsb* winUsb = Devices().LoadWinUsb()) fUsb = winUsb->Initialize(*fFile, error);
  }
}

uint32_t TSeamHost::Send(const TSetupPacket& setup, std::span<uint8_t> data, uint32_t& count) {
  count = 0;
  if (fUsb) return fUsb->ControlTransfer(setup, data, count);
  bool in = setup.RequestType & 0x80;
  auto length = static_cast<uint16_t>(in ? 0 : data.size());
  // The header is eight bytes, words low byte first: request 0x91 at value 0x1238 with 8 bytes of
  // data is 91 00 38 12 00 00 08 00. A read puts 0 in the length, as the output buffer tells its
  // size.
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

std::optional<std::vector<uint8_t>> TSeamHost::Read(uint8_t request, uint16_t length, uint16_t value,
                                                    uint16_t index) {
  std::vector<uint8_t> answer(length);
  uint32_t count = 0;
  if (Send({0xC0, request, value, index, length}, answer, count) != 0) return std::nullopt;
  answer.resize(count);
  return answer;
}

bool TSeamHost::Write(uint8_t request, std::span<const uint8_t> data, uint16_t value, uint16_t index) {
  // Send takes a mutable span, since reads fill it, so constant data has to be copied.
  std::vector<uint8_t> copy(data.begin(), data.end());
  uint32_t count = 0;
  return Send({0x40, request, value, index, static_cast<uint16_t>(copy.size())}, copy, count) == 0;
}

std::vector<TSeamHost::TBlock> TSeamHost::TakeBlocks() {
  if (!fUsb) return TakeStream();
  std::vector<TBlock> blocks;
  TakePipe(0x81, kStreamData, blocks);
  TakePipe(0x82, kStreamEvent, blocks);
  return blocks;
}

std::vector<uint8_t> TSeamHost::TakeBytes() {
  if (!fUsb) return TakeStreamBytes();
  std::vector<TBlock> transfers;
  TakePipe(0x81, kStreamData, transfers);
  std::vector<uint8_t> bytes;
  for (const TBlock& t : transfers) bytes.insert(bytes.end(), t.Payload.begin(), t.Payload.end());
  return bytes;
}

// Reads what is queued; a read that would have to wait is cancelled.
std::vector<uint8_t> TSeamHost::TakeStreamBytes() {
  std::vector<uint8_t> stream;
  TEvent done(true, false);
  TOverlapped ov;
  ov.Event = &done;
  std::vector<uint8_t> buffer(4096);
  uint32_t n = 0;
  while (fFile->Read(buffer, n, &ov) == 0) stream.insert(stream.end(), buffer.begin(), buffer.begin() + n);
  // The read left waiting refers to the locals here, so it is cancelled before they go.
  fFile->CancelIo();
  return stream;
}

std::vector<TSeamHost::TBlock> TSeamHost::TakeStream() {
  std::vector<uint8_t> stream = TakeStreamBytes();
  std::vector<TBlock> blocks;
  for (size_t at = 0; at + 5 <= stream.size();) {
    // A packet is a type byte, a length of four bytes, low byte first, and the payload: 02 01 00
    // 00 00 FF is type 2 with one byte.
    size_t length = stream[at + 1] | stream[at + 2] << 8 | stream[at + 3] << 16 | size_t{stream[at + 4]} << 24;
    auto payload = stream.begin() + static_cast<std::ptrdiff_t>(at + 5);
    blocks.push_back({stream[at], {payload, payload + static_cast<std::ptrdiff_t>(length)}});
    at += 5 + length;
  }
  return blocks;
}

void TSeamHost::TakePipe(uint8_t pipeId, uint8_t type, std::vector<TBlock>& blocks) {
  TEvent done(true, false);
  TOverlapped ov;
  ov.Event = &done;
  std::vector<uint8_t> buffer(64);
  uint32_t n = 0;
  while (fUsb->ReadPipe(pipeId, buffer, n, &ov) == 0) blocks.push_back({type, {buffer.begin(), buffer.begin() + n}});
  fUsb->AbortPipe(pipeId);
}

}  // namespace tirlo::sim::test
