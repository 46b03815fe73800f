/*
 * Exercises the bootloader side of the USB devices on a simulated machine: how a missing hardware
 * version is filled in, what opening reads, which flash blocks are refused before sending, and a
 * complete firmware update. StubDeviceTest plugs in a device without firmware, so it comes up as
 * its bootloader at once. FlashingTest starts from a running sensor, switches it over, writes an
 * image enciphered with the test keys and checks the outcome. The device's list of received
 * requests shows what was really sent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/support/device_sim_fixture.h"
#include "devices/support/test_images.h"
#include "devices/tirlo_sensor_usb_device.h"
#include "devices/tirlo_stub_usb_device.h"
#include "sim/models/optical_sensor_model.h"
#include "sim/models/usb_bootloader_model.h"

namespace tirlo {
namespace {

using sim::TBinding;

// Only 0 and 0xFFFF count as unset here. Product 32 with processor 235 and 0xFFFF becomes 3, while
// a stored 7 stays 7 for the same pair. If nothing matches, the stored value remains: product 32
// with processor 300 keeps 0xFFFF.
TEST(NormalizeHardwareInfo, DerivesUnsetVersionFromProductAndProcessor) {
  struct Case {
    uint16_t product, processor, stored, expected;
  } cases[] = {
      {32, 235, 0xFFFF, 3}, {32, 147, 0, 2},     {32, 300, 0xFFFF, 0xFFFF}, {5, 235, 0, 3},
      {14, 147, 0xFFFF, 2}, {2, 999, 0, 2},      {10, 1, 0xFFFF, 2},        {16, 1, 0, 2},
      {19, 147, 0, 3},      {23, 1, 0xFFFF, 2},  {34, 1, 0, 4},             {35, 5529, 0xFFFF, 5},
      {48, 1, 0xFFFF, 0xFFFF}, {32, 235, 7, 7},  {99, 147, 7, 7},
  };
  for (const Case& c : cases) {
    TStubHardwareInfo info;
    info.idProduct = c.product;
    info.wProcessorID = c.processor;
    info.VersionHW = c.stored;
    NormalizeHardwareInfo(info);
    EXPECT_EQ(info.VersionHW, c.expected) << "product " << c.product << " cpu " << c.processor;
  }
}

class StubDeviceTest : public test::TSimFixture {
 protected:
  // A bootloader with the given identity, opened and its hardware info read.
  std::unique_ptr<TTirloStubUSBDevice> OpenStub(uint16_t product, uint16_t processor,
                                                uint16_t storedHW, uint16_t firmware = 10) {
    // Without firmware the simulated device comes up as its bootloader, so no switch from an
    // application is needed.
    sim::TDeviceState state = sim::SensorState(3, sim::kNoFirmware);
    state.ProductId = product;
    state.ProcessorId = processor;
    state.StubVersionHW = storedHW;
    state.StubVersion = 3;
    fDevice = Plug(state);
    state.VersionFW = firmware;
    auto stub = std::make_unique<TTirloStubUSBDevice>(fDevice->Path());
    EXPECT_TRUE(stub->Open());
    EXPECT_TRUE(stub->GetHardwareInfo());
    return stub;
  }
  std::shared_ptr<sim::TSimDevice> fDevice;
};

TEST_F(StubDeviceTest, OpenReadsSerialAndVersionsAndNoCommonIdentity) {
  auto stub = OpenStub(32, 235, 0xFFFF);
  EXPECT_EQ(stub->HWinfo().VersionHW, 3);
  EXPECT_EQ(stub->HWinfo().idProduct, 32);
  EXPECT_EQ(stub->idProduct(), 32);
  EXPECT_TRUE(stub->SerialNumValid());
  EXPECT_EQ(stub->HWinfo().SerialNum, stub->SerialNum());
  EXPECT_EQ(stub->StubVersion(), 3);
  EXPECT_EQ(stub->FirmwareVersion(), 0xFFFF);
  EXPECT_EQ(stub->GetFirmwareVersionStr(), "Firmware version: none");
  EXPECT_EQ(stub->GetVersionInfo(), "Hardware version: 3");
  EXPECT_EQ(stub->GetDeviceInfo(), "Sensor stub, V3, CPU:235");
  // Only the bootloader's own requests were sent: serial, stub and firmware
  // versions, hardware info.
  std::vector<uint8_t> sent;
  for (const auto& r : fDevice->Received()) sent.push_back(r.Setup.Request);
  // The getters above have already run, so an exact match of the list also shows that they answer
  // from stored values.
  EXPECT_EQ(sent, (std::vector<uint8_t>{0x86, 0x8B, 0x8C, 0x84}));
  // Starts as true so that the false below must come from the call.
  bool locked = true;
  EXPECT_TRUE(stub->GetLocked(locked));
  EXPECT_FALSE(locked);
}

// The V3 is the bootloader's version, which OpenStub sets to 3, and not the stored hardware
// version of 6 or 2. Processors 5499 and 5700 lie just outside the range that selects the MSP430
// transceiver, 5500 and 5699 just inside.
TEST_F(StubDeviceTest, DescriptionsAndTransceiverFollowTheHardwareInfo) {
  struct Case {
    uint16_t product, processor, storedHW;
    const char* info;
    TTirloUsbTransceiver transceiver;
  } cases[] = {
      {0x1F01, 5499, 6, "V3, CPU:5499", TTirloUsbTransceiver::TIRLO_USB_D12},
      {0x1F01, 5500, 3, "GZ-02V2 stub, V3, CPU:5500", TTirloUsbTransceiver::TIRLO_USB_MSP430X5XX},
      {35, 5699, 0xFFFF, "LX-02 stub, V3, CPU:5699", TTirloUsbTransceiver::TIRLO_USB_MSP430X5XX},
      {5, 5700, 0, "Trigger stub, V3, CPU:5700", TTirloUsbTransceiver::TIRLO_USB_D12},
      {77, 147, 2, "V3, CPU:147", TTirloUsbTransceiver::TIRLO_USB_D12},
  };
  for (const Case& c : cases) {
    auto stub = OpenStub(c.product, c.processor, c.storedHW);
    EXPECT_EQ(stub->GetDeviceInfo(), c.info);
    EXPECT_EQ(stub->UsbTransceiver(), c.transceiver) << c.info;
  }
}

// The last 16-byte block that fits starts at 0xDEF0, as 0xDEF0 + 16 = 0xDF00 is the end of the
// memory; 0xDEF1 would run one byte past it. The request count taken after the erase shows that
// refused blocks do not reach the device.
TEST_F(StubDeviceTest, WriteFlashChecksSizeThenAddressBeforeSending) {
  auto stub = OpenStub(32, 235, 3);
  ASSERT_TRUE(stub->EraseFlash());
  uint8_t block[17] = {};
  size_t before = fDevice->Received().size();
  try {
    stub->WriteFlash(0, block, 17);
    FAIL() << "no error";
  } catch (const TFlashBlockError& e) {
    EXPECT_STREQ(e.what(), "Invalid flash data block size");
  }
  try {
    stub->WriteFlash(0xDEF1, block, 16);
    FAIL() << "no error";
  } catch (const TFlashBlockError& e) {
    EXPECT_STREQ(e.what(), "Invalid flash data block address");
  }
  // In 32 bits 0xFFFFFFF8 + 16 is 8, which would pass a check of the end address alone.
  EXPECT_THROW(stub->WriteFlash(0xFFFFFFF8, block, 16), TFlashBlockError);  // no wrap-around
  EXPECT_EQ(fDevice->Received().size(), before);

  // Both go out as they are; the bootloader itself refuses blocks that do
  // not follow the erase and the synchronisation block in order.
  stub->WriteFlash(0xDEF0, block, 16);
  stub->WriteFlash(0x10, block, 0);
  auto received = fDevice->Received();
  ASSERT_EQ(received.size(), before + 2);
  EXPECT_EQ(received[before].Setup.Value, 0xDEF0);
  EXPECT_EQ(received[before].Data.size(), 16u);
  EXPECT_EQ(received[before + 1].Setup.Request, 0x81);
  EXPECT_TRUE(received[before + 1].Data.empty());
}

TEST_F(StubDeviceTest, FailedVersionRequestsStoreTheirFallbacks) {
  sim::TDeviceState state = sim::SensorState(3, sim::kNoFirmware);
  auto dev = Plug(state);
  // Faults go in before Open, since Open is what sends the version requests.
  dev->AddFault({sim::TFault::TKind::Fail, 0x8B});
  dev->AddFault({sim::TFault::TKind::Short, 0x8C, 0, 1, 1});
  TTirloStubUSBDevice stub(dev->Path());
  ASSERT_TRUE(stub.Open());
  EXPECT_EQ(stub.StubVersion(), 1);
  // 0 marks a version that could not be read, as opposed to 0xFFFF for no firmware, and the two
  // give different texts.
  EXPECT_EQ(stub.FirmwareVersion(), 0);
  EXPECT_EQ(stub.GetFirmwareVersionStr(), "Firmware version: not available");
  EXPECT_EQ(stub.HWinfo().VersionHW, 0xFFFF);
  EXPECT_EQ(stub.GetVersionInfo(), "Hardware version is not available!");
  // A failed hardware-info read keeps the record.
  dev->AddFault({sim::TFault::TKind::Fail, 0x84});
  EXPECT_FALSE(stub.GetHardwareInfo());
  EXPECT_EQ(stub.HWinfo().idProduct, 0);
}

// The whole update of an optical sensor through its bootloader.
class FlashingTest : public test::TSimFixture, public ::testing::WithParamInterface<TBinding> {};

TEST_P(FlashingTest, SensorReturnsRunningTheNewFirmware) {
  auto dev = Plug(test::WithTestKeys(sim::SensorState(3, 10)), GetParam());
  auto image = test::MakeImage(32, 3, 11);
  ASSERT_TRUE(image->Valid()) << image->ErrorStr();
  auto stub = EnterBootloader<TTirloSensorUsbDevice>(*dev);
  EXPECT_EQ(stub->FirmwareVersion(), 10);
  ASSERT_TRUE(WriteImage(*stub, *image));
  // WriteImage has read the hardware info, which EnterBootloader does not do; without that the
  // record would still be unset.
  EXPECT_EQ(stub->HWinfo().idProduct, image->ProductID());
  EXPECT_EQ(stub->HWinfo().VersionHW, image->VersionHW());
  ASSERT_TRUE(stub->ReconnectUsb());
  stub->Close();

  auto* model = WaitFor<sim::TOpticalSensorModel>(*dev);
  ASSERT_NE(model, nullptr);
  TTirloSensorUsbDevice sensor(dev->Path());
  ASSERT_TRUE(sensor.Open());
  EXPECT_EQ(sensor.VersionFW(), 11);
  EXPECT_EQ(sensor.VersionHW(), 3);
}

TEST_P(FlashingTest, CorruptedBlockFailsValidationAndDeviceStaysInBootloader) {
  auto dev = Plug(test::WithTestKeys(sim::SensorState(3, 10)), GetParam());
  auto image = test::MakeImage(32, 3, 11);
  auto stub = EnterBootloader<TTirloSensorUsbDevice>(*dev);
  // Block 1234 starts at 1234 * 16 = 19744, well inside the image, and the flipped bit is left for
  // the validation to notice.
  EXPECT_FALSE(WriteImage(*stub, *image, 1234));
  ASSERT_TRUE(stub->ReconnectUsb());
  stub->Close();
  // Without valid firmware the device comes up as its bootloader again.
  ASSERT_NE(WaitFor<sim::TUsbBootloaderModel>(*dev), nullptr);
  TTirloStubUSBDevice again(dev->Path());
  ASSERT_TRUE(again.Open());
  EXPECT_EQ(again.FirmwareVersion(), 0xFFFF);
}

TEST_P(FlashingTest, ImageOfAnotherHardwareIsRefused) {
  auto dev = Plug(test::WithTestKeys(sim::SensorState(3, 10)), GetParam());
  auto stub = EnterBootloader<TTirloSensorUsbDevice>(*dev);
  auto image = test::MakeImage(32, 2, 11);
  ASSERT_TRUE(stub->GetHardwareInfo());
  EXPECT_EQ(stub->HWinfo().VersionHW, 3);
  ASSERT_TRUE(stub->EraseFlash());
  ASSERT_TRUE(stub->SetSynchro(image->SynchroPacket()));
  const auto* bytes = reinterpret_cast<const uint8_t*>(&image->Bin()->Main);
  // Each write is asserted here, whereas WriteImage returns false for any failed step, so the
  // refusal can only come from the validation.
  for (uint32_t a = 0; a < sizeof(TMSP430MainMemory); a += 16) ASSERT_TRUE(stub->WriteFlash(a, bytes + a, 16));
  EXPECT_FALSE(stub->ValidateFlash());
}

INSTANTIATE_TEST_SUITE_P(BothTransports, FlashingTest,
                         ::testing::Values(TBinding::VendorDriver, TBinding::WinUsb),
                         [](const auto& info) {
                           // gtest allows only letters, digits and underscores in these names, and
                           // they must differ.
                           return info.param == TBinding::WinUsb ? "WinUsb" : "Driver";
                         });

}  // namespace
}  // namespace tirlo
