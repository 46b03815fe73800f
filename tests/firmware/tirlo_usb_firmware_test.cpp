/*
 * Tests one firmware image: its validity rules, processor names, the device class and name derived
 * from its ids, and its file form. The file tests share one layout: a header of 101 bytes, a body
 * of 57397, a GUID of 16, a four-byte name length and the name, so 57518 bytes without the name.
 * Several tests take a good image from MakeImage, spoil one part of it and check the error as well
 * as the state the object is left in.
 */
#include "firmware/tirlo_usb_firmware.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "firmware/firmware_error.h"
#include "firmware/memory_stream.h"
#include "firmware/product_catalog.h"
#include "firmware/support/firmware_fixtures.h"

namespace tirlo {
namespace {

using test::Bytes;

const TGUID kSensorClass = GuidFromText("7D318304-5D35-11D2-9420-00105A075F6B");

TEST(TirloUsbFirmwareTest, CreateGivesAnEmptyImageDatedNow) {
  TTirloUsbFirmware fw;
  EXPECT_FALSE(fw.Valid());
  EXPECT_EQ(fw.ErrorStr(), "Empty");
  EXPECT_TRUE(fw.DeviceGUID().IsNull());
  EXPECT_EQ(fw.Name(), "");
  EXPECT_EQ(fw.ProductID(), 0);
  EXPECT_EQ(fw.CRC32(), 0u);
  // Dates count in days, so 1.0 / 24 / 60 allows one minute between the constructor and this line.
  EXPECT_NEAR(fw.Date(), NowAsDateTime(), 1.0 / 24 / 60);
  EXPECT_GT(fw.Date(), 46000.0);  // after 2025
}

TEST(TirloUsbFirmwareTest, UpdateCRCReportsTheFirstMissingIdentityItem) {
  struct Case {
    uint16_t pid, hw, fw;
    const char* cpu;
    const char* error;
  };
  // The first row lacks both the product id and the hardware version and expects the product
  // error, which fixes the order of those checks. The last row is complete and expects no error.
  const Case cases[] = {
      {0, 0, 1, "MSP430F147", "invalid product id"},
      {0x20, 0, 1, "MSP430F147", "invalid hardware version"},
      {0x20, 3, 0, "MSP430F147", "invalid firmware version"},
      {0x20, 3, 1, "", "invalid processor id"},
      {0x20, 3, 1, "MSP430F1234", "invalid processor id"},
      {0x20, 3, 1, "MSP430F235", ""},
  };
  for (const auto& c : cases) {
    TTirloUsbFirmware fw;
    // The setters run in the reverse order of the checks, so the error reported has to follow the
    // checks and not the order of the calls.
    fw.SetCPUStr(c.cpu);
    fw.SetVersionFW(c.fw);
    fw.SetVersionHW(c.hw);
    fw.SetProductID(c.pid);
    EXPECT_EQ(fw.ErrorStr(), c.error) << c.pid << "/" << c.hw;
    EXPECT_EQ(fw.Valid(), *c.error == 0);
    // The checksum must stay 0 as long as the identity is incomplete.
    EXPECT_EQ(fw.CRC32() != 0, fw.Valid());
    if (fw.Valid()) {
      EXPECT_EQ(fw.CRC32(), FirmwareChecksum(fw.FW()));
    }
  }
}

TEST(TirloUsbFirmwareTest, MemoryBoundsAreCheckedAfterTheProcessor) {
  // A body whose identity is complete but whose bounds are zero, read from a file.
  auto fw = test::MakeImage(0x20, 3, 1);
  TMSP430Firmware body = fw->FW();
  body.Checked.MemoryStart = 0;
  std::string bytes(reinterpret_cast<const char*>(&body), sizeof body);
  TTirloUsbFirmware loaded;
  TFirmwareFileHeader h;
  TTirloUsbFirmware::FillFileHeader(h);
  loaded.CheckFileHeader(h);
  // The 20 zero bytes serve as the trailer: a null GUID of 16 bytes and a name length of 0.
  std::istringstream in(bytes + std::string(20, '\0'));
  loaded.ReadFromStream(in);
  // Changing a field has the image checked again, and the error is read after that.
  loaded.SetDescription("x");
  EXPECT_EQ(loaded.ErrorStr(), "invalid memory start address");
}

TEST(TirloUsbFirmwareTest, ProcessorNameRules) {
  struct Case {
    const char* name;
    uint16_t cpu;
  };
  // The digits after MSP430F, in either letter case, give the number, and 0 means that no
  // processor was recognized. 1234 is well formed but not accepted, 14a and -147 are not plain
  // digits, and 99999 does not fit in 16 bits.
  const Case cases[] = {
      {"msp430f2617", 2617}, {"MSP430F147", 147}, {"Msp430F5529", 5529}, {"MSP430F1234", 0},
      {"MSP430F", 0},        {"MSP430F14a", 0},   {"XSP430F147", 0},     {"MSP430", 0},
      {"MSP430F-147", 0},    {"MSP430F99999", 0},
  };
  for (const auto& c : cases) {
    TTirloUsbFirmware fw;
    fw.SetCPUStr(c.name);
    EXPECT_EQ(fw.CPU(), c.cpu) << c.name;
    EXPECT_EQ(fw.CPUStr(), c.name);
    if (c.cpu) {
      EXPECT_EQ(fw.MemoryStart(), 0x1100u);
      EXPECT_EQ(fw.MemoryEnd(), 0xEFFFu);
    }
  }
  TTirloUsbFirmware fw;
  // The shortened name still holds 2617, but the text after the digits makes the processor
  // unknown.
  fw.SetCPUStr("MSP430F2617-and-more-text");
  EXPECT_EQ(fw.CPUStr(), "MSP430F2617-and-");  // 16 characters kept
  EXPECT_EQ(fw.CPU(), 0);

  auto valid = test::MakeImage(0x20, 3, 1);
  valid->SetCPUStr("MSP430F1234");
  EXPECT_FALSE(valid->Valid());
  EXPECT_EQ(valid->ErrorStr(), "invalid processor id");
  // Setting the processor by number makes the image valid again after the bad name.
  valid->SetCPU(5508);
  EXPECT_TRUE(valid->Valid());
}

TEST(TirloUsbFirmwareTest, DescriptionKeepsAtMost255Characters) {
  auto fw = test::MakeImage(0x20, 3, 1);
  fw->SetDescription(std::string(300, 'd'));
  EXPECT_EQ(fw->Description(), std::string(255, 'd'));
  EXPECT_TRUE(fw->Valid());
}

TEST(TirloUsbFirmwareTest, DeviceClassAndNameFollowProductAndHardware) {
  struct Case {
    uint16_t pid, hw;
    const char* guid;  // empty: all zero
    const char* name;
  };
  // In these rows the class follows the product alone, and the name follows product and hardware:
  // product 5 keeps one GUID while hardware 1, 4 and 5 give TRIGGER_02_FIRMWARE, HKD5508_FIRMWARE
  // and no name. A null class or an empty name does not make an image invalid, as 0x0099 shows
  // with both.
  const Case cases[] = {
      {0x0020, 3, "7D318304-5D35-11D2-9420-00105A075F6B", "SENSOR_235_FIRMWARE"},
      {0x0023, 4, "7D318304-5D35-11D2-9420-00105A075F6B", ""},
      {0x0023, 5, "7D318304-5D35-11D2-9420-00105A075F6B", "LX02_FIRMWARE"},
      {0x0120, 1, "", "SENSOR_147_FIRMWARE"},
      {0x0002, 7, "14EA0900-B960-11D7-AAEC-0090F5067976", "TC_FIRMWARE"},
      {0x0005, 1, "22208D80-EAC3-11D7-AAEC-0090F5067976", "TRIGGER_02_FIRMWARE"},
      {0x0005, 4, "22208D80-EAC3-11D7-AAEC-0090F5067976", "HKD5508_FIRMWARE"},
      {0x0005, 5, "22208D80-EAC3-11D7-AAEC-0090F5067976", ""},
      {0x0013, 3, "448A342C-4663-4C50-AB76-24A45DA27C03", "PULSE_POLAR_235_FIRMWARE"},
      {0x010E, 3, "", "NQ485_235_FIRMWARE"},
      {0x0022, 4, "8E42B302-E8EA-4AFC-994F-45F9C4F4C718", "ZM5508_FIRMWARE"},
      {0x000C, 4, "", ""},
      {0x0012, 4, "", "BIATHLON4_FIRMWARE"},
      {0x1F01, 4, "6DD29847-8B42-4AB4-AB06-4B9BF751334C", "GZ02V1_FIRMWARE"},
      {0x2017, 1, "BA3DAAB5-94A2-48FA-8D4A-3873BA1FAD65", ""},
      {0x0099, 1, "", ""},
  };
  for (const auto& c : cases) {
    auto fw = test::MakeImage(c.pid, c.hw, 1);
    ASSERT_TRUE(fw->Valid());
    EXPECT_EQ(fw->DeviceGUID(), *c.guid ? GuidFromText(c.guid) : TGUID{}) << c.pid << "/" << c.hw;
    EXPECT_EQ(fw->Name(), c.name) << c.pid << "/" << c.hw;
  }
}

TEST(TirloUsbFirmwareTest, SavedImageLoadsBackIdentical) {
  auto fw = test::MakeImage(0x20, 3, 0x0A, "MSP430F235");
  fw->SetDescription("sensor build");
  const std::string path = test::TempPath("sensor.tirlousbfw");
  fw->SaveToFile(path);

  const Bytes bytes = test::ReadFileBytes(path);
  // With the 19 characters of the name this comes to 57537 bytes.
  ASSERT_EQ(bytes.size(), 57518u + fw->Name().size());
  EXPECT_EQ(bytes[0], 32);
  EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 33), TTirloUsbFirmware::kTextID);
  // The version is a four-byte number in bytes 97 to 100, and this is its low byte.
  EXPECT_EQ(bytes[97], 2);
  EXPECT_EQ(std::string(bytes.end() - 19, bytes.end()), "SENSOR_235_FIRMWARE");

  TTirloUsbFirmware loaded;
  loaded.LoadFromFile(path);
  EXPECT_TRUE(loaded.Valid());
  EXPECT_EQ(loaded.ErrorStr(), "");
  EXPECT_EQ(loaded.FileVersion(), 2);
  EXPECT_EQ(std::memcmp(&loaded.FW(), &fw->FW(), sizeof(TMSP430Firmware)), 0);
  EXPECT_EQ(loaded.DeviceGUID(), kSensorClass);
  EXPECT_EQ(loaded.Name(), "SENSOR_235_FIRMWARE");
  EXPECT_EQ(loaded.Description(), "sensor build");
}

TEST(TirloUsbFirmwareTest, WrongChecksumKeepsTrailerButIsNotValid) {
  auto fw = test::MakeImage(0x20, 3, 1);
  Bytes bytes = test::ImageFileBytes(*fw);
  // One flipped bit at offset 5000 of the body is enough to break the checksum. The GUID and the
  // name behind the body are untouched and must still be read.
  bytes[101 + 5000] ^= 0x01;
  TTirloUsbFirmware loaded;
  loaded.LoadFromBytes(bytes);
  EXPECT_FALSE(loaded.Valid());
  EXPECT_EQ(loaded.ErrorStr(), "invalid CRC");
  EXPECT_EQ(loaded.DeviceGUID(), kSensorClass);
  EXPECT_EQ(loaded.Name(), "SENSOR_235_FIRMWARE");
}

TEST(TirloUsbFirmwareTest, OldFileVersionsEndAfterTheBody) {
  auto fw = test::MakeImage(0x20, 3, 1);
  for (int32_t version : {1, 0, -5}) {
    Bytes bytes = test::ImageFileBytes(*fw, version);
    bytes.resize(101 + sizeof(TMSP430Firmware));
    bytes.push_back(0xAB);  // whatever follows belongs to the next reader
    TMemoryInStream in(bytes);
    TTirloUsbFirmware loaded;
    loaded.LoadFromStream(in);
    // Such an image is not valid although its error text is empty, so Valid() and not ErrorStr()
    // tells whether it can be used.
    EXPECT_FALSE(loaded.Valid()) << version;
    EXPECT_EQ(loaded.ErrorStr(), "");
    EXPECT_EQ(loaded.FileVersion(), version);
    EXPECT_TRUE(loaded.DeviceGUID().IsNull());
    EXPECT_EQ(loaded.Name(), "");
    // Getting 0xAB next proves that the load stopped right after the body, at byte 57498.
    EXPECT_EQ(in.get(), 0xAB);
  }
}

TEST(TirloUsbFirmwareTest, WrongHeadersAreRefusedBeforeTheBody) {
  auto fw = test::MakeImage(0x20, 3, 1);
  struct Case {
    int32_t version;
    TGUID guid;
    const char* error;
  };
  // The last row has both a wrong GUID and a wrong version and expects the GUID error, so the GUID
  // is checked first.
  const Case cases[] = {
      {3, TTirloUsbFirmware::kFileGUID, "Invalid file version"},
      {0x7FFFFFFF, TTirloUsbFirmware::kFileGUID, "Invalid file version"},
      {2, TTirloUsbFirmwareCollection::kFileGUID, "Invalid firmware file"},
      {9, TTirloUsbFirmwareCollection::kFileGUID, "Invalid firmware file"},
  };
  for (const auto& c : cases) {
    TTirloUsbFirmware loaded;
    try {
      loaded.LoadFromBytes(test::ImageFileBytes(*fw, c.version, c.guid));
      // ADD_FAILURE records the failure and goes on, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const TFirmwareError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_EQ(loaded.ErrorStr(), "Empty");  // the body was never read
  }
}

TEST(TirloUsbFirmwareTest, TruncatedOrLyingStreamsRaiseTheReadError) {
  auto fw = test::MakeImage(0x20, 3, 1);
  const Bytes whole = test::ImageFileBytes(*fw);
  std::vector<Bytes> inputs;
  // The cuts leave nothing, half a header, the header alone, part of the body, the whole body
  // without a trailer, part of the GUID, part of the name length, and a name one character short.
  for (size_t size : {size_t{0}, size_t{50}, size_t{101}, size_t{30000}, size_t{57498},
                      size_t{57510}, size_t{57516}, whole.size() - 1})
    inputs.emplace_back(whole.begin(), whole.begin() + static_cast<long>(size));
  for (int32_t length : {-1, 0x7FFFFFFF}) {  // name lengths the stream does not hold
    Bytes lying = whole;
    // The name length lies at 101 + 57397 + 16 = 57514.
    std::memcpy(&lying[57514], &length, 4);
    inputs.push_back(lying);
  }
  for (const auto& bytes : inputs) {
    TTirloUsbFirmware loaded;
    try {
      loaded.LoadFromBytes(bytes);
      ADD_FAILURE() << "no error for " << bytes.size() << " bytes";
    } catch (const TFirmwareError& e) {
      EXPECT_STREQ(e.what(), "error reading from stream");
    }
    EXPECT_FALSE(loaded.Valid());
    // When the input holds no byte of the body, the object's own error text is not checked, just
    // the thrown message and Valid().
    if (bytes.size() > 101) {
      EXPECT_EQ(loaded.ErrorStr(), "error reading from stream");
    }
  }
}

TEST(TirloUsbFirmwareTest, BinIsSynchroThenEncipheredMainMemory) {
  auto fw = test::MakeImage(0x20, 3, 1);
  const auto* bin = fw->Bin();
  // Equal addresses show that Bin gives a view into the image and not a copy, so the pointer must
  // not outlive fw.
  EXPECT_EQ(reinterpret_cast<const void*>(bin), reinterpret_cast<const void*>(&fw->FW()));
  EXPECT_EQ(bin->SynchroPacket, fw->SynchroPacket());
  EXPECT_EQ(std::memcmp(&bin->Main, &fw->FW().Checked.Main, sizeof bin->Main), 0);
}

}  // namespace
}  // namespace tirlo
