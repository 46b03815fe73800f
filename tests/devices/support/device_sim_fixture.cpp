/*
 * Plugs simulated models into the test's machine, runs the message loop against a deadline and
 * flashes images through an open bootloader. WriteImage stops at the first refused step, so
 * validation runs only after a full write.
 */
#include "devices/support/device_sim_fixture.h"

#include <cstring>

namespace tirlo::test {

std::shared_ptr<sim::TSimDevice> TSimFixture::Plug(const sim::TDeviceState& state,
                                                   sim::TBinding binding) {
  sim::TPlugOptions options;
  options.Binding = binding;
  return fMachine.Plug(sim::CreateDeviceModel(state), options);
}

bool TSimFixture::PumpUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Messages().ProcessMessages();
    Messages().WaitMessage(2);
  }
  return true;
}

bool TSimFixture::WriteImage(TTirloStubUSBDevice& stub, const TTirloUsbFirmware& image,
                             int corruptBlock) {
  EXPECT_TRUE(stub.GetHardwareInfo());
  if (!stub.EraseFlash() || !stub.SetSynchro(image.SynchroPacket())) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&image.Bin()->Main);
  const uint32_t size = sizeof(TMSP430MainMemory);
  const uint32_t step = stub.RecommendedDataBlockSize();
  uint32_t blocks = 0;
  for (uint32_t address = 0; address < size; address += step, ++blocks) {
    uint8_t block[16];
    // The buffer holds 16 bytes, so the recommended block size must not exceed that.
    std::memcpy(block, bytes + address, step);
    // The default of -1 matches no block, so the image then goes out unchanged.
    if (static_cast<int>(blocks) == corruptBlock) block[5] ^= 0x40;
    if (!stub.WriteFlash(address, block, step)) return false;
  }
  // 3568 blocks of 16 bytes make 57088 bytes, or 0xDF00.
  EXPECT_EQ(blocks, 3568u);
  return stub.ValidateFlash();
}

}  // namespace tirlo::test
