// The stand-in set embedded in the programs, and the factory key material
// beside it in data/.
#include <gtest/gtest.h>

#include "firmware/firmware_verification.h"
#include "firmware/gost_key_material.h"
#include "firmware/tirlo_usb_firmware_collection.h"
#include "firmware/support/firmware_fixtures.h"
#include "platform/embedded_resource.h"

namespace tirlo {
namespace {

// One row holds what an image says about itself in its readable fields: name, product, hardware
// version, firmware version and processor.
struct TExpected {
  const char* name;
  uint16_t pid, hw, fw;
  const char* cpu;
};

// The order counts, since each row is compared with the image at the same position in the set. An
// image added, removed or moved in the embedded set needs the same change here, along with the
// counts of 27 in the tests.
constexpr TExpected kImages[] = {
    {"TC_FIRMWARE", 0x0002, 2, 0x0008, "MSP430F147"},
    {"TRIGGER_02_FIRMWARE", 0x0005, 2, 0x0008, "MSP430F147"},
    {"TRIGGER_03_FIRMWARE", 0x0005, 3, 0x000B, "MSP430F235"},
    {"HKD5508_FIRMWARE", 0x0005, 4, 0x0009, "MSP430F5508"},
    {"FRAME_METAL_FIRMWARE", 0x0006, 1, 0x0008, "MSP430F167"},
    {"PULSE_147_FIRMWARE", 0x000A, 2, 0x0006, "MSP430F167"},
    {"FRAME_PLASTIC_FIRMWARE", 0x000B, 1, 0x0005, "MSP430F167"},
    {"TARGET485_FIRMWARE", 0x000C, 1, 0x0005, "MSP430F1611"},
    {"T485WL_2617_FIRMWARE", 0x000C, 3, 0x000D, "MSP430F2617"},
    {"T485WL_2617_2_FIRMWARE", 0x000C, 5, 0x000D, "MSP430F2617"},
    {"FRAME_BIATHLON_NEW_FIRMARE", 0x000D, 5, 0x000C, "MSP430F2617"},
    {"NQ485_147_FIRMWARE", 0x000E, 2, 0x0006, "MSP430F147"},
    {"NQ485_235_FIRMWARE", 0x000E, 3, 0x0006, "MSP430F235"},
    {"BIATHLON3_FIRMWARE", 0x0012, 3, 0x000B, "MSP430F2617"},
    {"BIATHLON4_FIRMWARE", 0x0012, 4, 0x000B, "MSP430F2617"},
    {"PULSE_POLAR_235_FIRMWARE", 0x0013, 3, 0x000A, "MSP430F235"},
    {"RMTH_FIRMWARE", 0x0017, 2, 0x0003, "MSP430F235"},
    {"SENSOR_147_FIRMWARE", 0x0020, 2, 0x000A, "MSP430F147"},
    {"SENSOR_235_FIRMWARE", 0x0020, 3, 0x000A, "MSP430F235"},
    {"ZM5508_FIRMWARE", 0x0022, 4, 0x000C, "MSP430F5508"},
    {"LX02_FIRMWARE", 0x0023, 5, 0x000B, "MSP430F5522"},
    {"PNXXXE_FIRMWARE", 0x0030, 2, 0x0004, "MSP430F5528"},
    {"GZ01_FIRMWARE", 0x1F01, 1, 0x0025, "MSP430F5528"},
    {"GZ02_FIRMWARE", 0x1F01, 2, 0x0025, "MSP430F5528"},
    {"GZ02V2_FIRMWARE", 0x1F01, 3, 0x0025, "MSP430F5528"},
    {"GZ02V1_FIRMWARE", 0x1F01, 4, 0x0025, "MSP430F5528"},
    {"GZ02V3_FIRMWARE", 0x1F01, 5, 0x0025, "MSP430F5528"},
};

TEST(EmbeddedSetTest, HoldsThe27ImagesInOrderAllValid) {
  auto bytes = FindEmbeddedResource("FWCOLLECTION");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 1553563u);
  TTirloUsbFirmwareCollection set;
  set.LoadFromResource(*bytes);
  // Has to stop the test on failure: the loop uses the same index for kImages, and a longer set
  // would read past the end of the table.
  ASSERT_EQ(set.Count(), 27);
  for (int32_t i = 0; i < set.Count(); ++i) {
    const auto& fw = set.get_Firmware(i);
    const auto& e = kImages[i];
    EXPECT_EQ(fw.Name(), e.name);
    EXPECT_EQ(fw.ProductID(), e.pid) << e.name;
    EXPECT_EQ(fw.VersionHW(), e.hw) << e.name;
    EXPECT_EQ(fw.VersionFW(), e.fw) << e.name;
    EXPECT_EQ(fw.CPUStr(), e.cpu) << e.name;
    // Both bounds are inclusive, so every image covers 0xEFFF - 0x1100 + 1 = 57088 bytes.
    EXPECT_EQ(fw.MemoryStart(), 0x1100u);
    EXPECT_EQ(fw.MemoryEnd(), 0xEFFFu);
    EXPECT_EQ(fw.Description(), "");
    EXPECT_EQ(fw.FileVersion(), 2);
    EXPECT_TRUE(fw.Valid()) << e.name << ": " << fw.ErrorStr();
    // Compares addresses, not contents. If two images had the same product and hardware version,
    // the search could return just one of them and the check would fail for the other.
    EXPECT_EQ(set.FindById(e.pid, e.hw), &fw);  // no two images share the ids
  }
}

// What the simulator's bootloaders do with the factory key material.
TEST(EmbeddedSetTest, ImagesDecipherWithTheFactoryKeyMaterial) {
  // TIRLO_DATA_DIR must be a string literal, because it is joined to the file name at compile
  // time.
  const TGOSTKey key = GOSTKeyFromBytes(test::ReadFileBytes(TIRLO_DATA_DIR "/factory_key.bin"));
  const TGOSTTable table = GOSTTableFromBytes(test::ReadFileBytes(TIRLO_DATA_DIR "/factory_table.bin"));
  EXPECT_TRUE(IsPermutationTable(table));
  TTirloUsbFirmwareCollection set;
  set.LoadFromResource(*FindEmbeddedResource("FWCOLLECTION"));
  for (int32_t i = 0; i < set.Count(); ++i) {
    const auto& fw = set.get_Firmware(i);
    // Kept on the heap because the main memory takes more than 55 KiB.
    const auto plain = std::make_unique<TMSP430MainMemory>(DecipherMainMemory(*fw.Bin(), key, table));
    // The imito is computed over the deciphered bytes, so a match shows that key, table and
    // synchro packet all belong to this image.
    EXPECT_TRUE(ImitoMatches(*plain, key, table)) << fw.Name();
    // The same ids are stored inside the enciphered memory and in the readable fields. They must
    // agree, or a device would be offered one firmware and receive another.
    EXPECT_EQ(plain->wFirmwareHwId, fw.ProductID());
    EXPECT_EQ(plain->wFirmwareVersion, fw.VersionFW());
  }
}

}  // namespace
}  // namespace tirlo
