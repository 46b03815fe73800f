/*
 * Builds repeatable firmware images and the key material they are enciphered with. MakeImage and
 * WithTestKeys both take it from TestKey and TestTable, so an image and a simulated device always
 * match.
 */
#include "devices/support/test_images.h"

#include <fmt/format.h>

#include <cstring>

namespace tirlo::test {

TGOSTKey TestKey() {
  return {0x01234567, 0x89ABCDEF, 0x02468ACE, 0x13579BDF, 0xFEDCBA98, 0x76543210, 0x0F1E2D3C, 0x4B5A6978};
}

TGOSTTable TestTable() {
  TGOSTTable table{};
  // Box i maps v to (v * 7 + 3 * i) mod 16: a permutation for every box.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      // Two entries share a byte, the even one in the low half. Box 1 starts with 3 and 10, stored
      // as 0xA3.
      int lo = (2 * j * 7 + 3 * i) % 16, hi = ((2 * j + 1) * 7 + 3 * i) % 16;
      table[8 * i + j] = static_cast<uint8_t>(lo | hi << 4);
    }
  return table;
}

std::unique_ptr<TTirloUsbFirmware> MakeImage(uint16_t productId, uint16_t versionHW,
                                             uint16_t versionFW) {
  auto dump = std::make_unique<TMSP430Memory>();
  std::memset(static_cast<void*>(dump.get()), 0xFF, sizeof(TMSP430Memory));
  for (size_t i = 0; i < dump->Main.Code.size(); ++i) dump->Main.Code[i] = static_cast<uint8_t>(i * 31);
  std::string id = fmt::format("@FWID@P{:04X}&H{:04X}&F{:04X}&CMSP430F235", productId, versionHW, versionFW);
  // Must follow the pattern fill, which would overwrite the record; the extra byte is the
  // terminating zero.
  std::memcpy(dump->Main.Code.data() + 0x100, id.c_str(), id.size() + 1);
  dump->Main.wFirmwareVersion = versionFW;
  dump->Main.wFirmwareHwId = productId;
  auto image = std::make_unique<TTirloUsbFirmware>();
  image->SetMemory(*dump, TestKey(), TestTable(), TGOSTDataBlock{0x11223344, 0x55667788});
  return image;
}

sim::TDeviceState WithTestKeys(sim::TDeviceState state) {
  state.FactoryKey = TestKey();
  state.FactoryTable = TestTable();
  return state;
}

}  // namespace tirlo::test
