/*
 * Tests the control side of the optical sensor class on simulated devices: model texts, protocol
 * version, calibration, locking, frequencies and hardware parameters. Each test prepares a device
 * state, plugs it in, opens the sensor and calls its methods. The result is checked in the
 * sensor's own values and often also in the requests the device received, which shows what was
 * sent or that nothing was. What is allowed depends on hardware and firmware version, so many
 * tests compare an older device with a newer one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "devices/support/device_sim_fixture.h"
#include "devices/support/test_images.h"
#include "devices/tirlo_sensor_usb_device.h"
#include "sim/models/optical_sensor_model.h"

namespace tirlo {
namespace {

using sim::TBinding;
using sim::TFault;

// OpenSensor replaces fDevice, so Model, Sent and Last refer to the device plugged in last. A test
// with two sensors has to finish its checks on the first device before it opens the second.
class SensorTest : public test::TSimFixture {
 protected:
  std::unique_ptr<TTirloSensorUsbDevice> OpenSensor(const sim::TDeviceState& state,
                                                    TBinding binding = TBinding::VendorDriver) {
    fDevice = Plug(state, binding);
    auto sensor = std::make_unique<TTirloSensorUsbDevice>(fDevice->Path());
    EXPECT_TRUE(sensor->Open());
    return sensor;
  }
  sim::TOpticalSensorModel& Model() { return *dynamic_cast<sim::TOpticalSensorModel*>(fDevice->Model()); }
  // Comparing this count before and after a call shows whether the call was refused on the host or
  // reached the device. Last needs at least one received request, since back on an empty container
  // is undefined.
  size_t Sent() const { return fDevice->Received().size(); }
  sim::TSimDevice::TRecord Last() const { return fDevice->Received().back(); }

  std::shared_ptr<sim::TSimDevice> fDevice;
};

TEST_F(SensorTest, ModelTextsByHardwareAndProduct) {
  struct Case {
    uint16_t hw, product, fw;
    const char *type, *developer;
    TTirloUsbTransceiver transceiver;
    bool recover;
  } cases[] = {
      {2, 32, 10, "LX-01(147)", "LX-01-147", TTirloUsbTransceiver::TIRLO_USB_D12, true},
      {3, 32, 10, "LX-01", "LX-01-235", TTirloUsbTransceiver::TIRLO_USB_D12, true},
      {4, 35, 10, "unknown", "LX-??", TTirloUsbTransceiver::TIRLO_USB_D12, true},
      {5, 35, 10, "LX-02", "LX-02", TTirloUsbTransceiver::TIRLO_USB_MSP430X5XX, true},
      {5, 35, 11, "LX-02", "LX-02", TTirloUsbTransceiver::TIRLO_USB_MSP430X5XX, false},
      {6, 32, 12, "LX-01", "LX-??", TTirloUsbTransceiver::TIRLO_USB_MSP430X5XX, true},
  };
  for (const Case& c : cases) {
    sim::TDeviceState state = sim::SensorState(c.hw, c.fw);
    // The product id is part of the state and has to be set before the device is plugged in.
    state.ProductId = c.product;
    auto sensor = OpenSensor(state);
    EXPECT_EQ(sensor->ModelDescription(), "TIRLO USB optical sensor");
    // The type follows from product and hardware together, while the developer name goes by
    // hardware: the last case has a known type and an unknown name. Only hardware 5 with firmware
    // 11 is listed as keeping its options through an update.
    EXPECT_EQ(sensor->ModelType(), c.type) << c.hw << "/" << c.product;
    EXPECT_EQ(sensor->DeveloperName(), c.developer) << c.hw;
    EXPECT_EQ(sensor->UsbTransceiver(), c.transceiver) << c.hw;
    EXPECT_EQ(sensor->NeedToRecoverOptionsAfterUpdate(), c.recover) << c.hw << "/" << c.fw;
  }
}

TEST_F(SensorTest, WithoutDescriptorTheOlderTextsApply) {
  sim::TDeviceState state = sim::SensorState(5, 11);
  fDevice = Plug(state);
  // This has to come between plugging in and opening, because the sensor finds out while opening
  // whether it can get the descriptor.
  fDevice->SetDriverVersion(std::nullopt);  // too old for the descriptor
  TTirloSensorUsbDevice sensor(fDevice->Path());
  ASSERT_TRUE(sensor.Open());
  // With the descriptor and product 35, the same hardware and firmware give LX-02 and no need to
  // recover options, as the table above shows.
  EXPECT_EQ(sensor.ModelType(), "LX-01");
  EXPECT_TRUE(sensor.NeedToRecoverOptionsAfterUpdate());
}

TEST_F(SensorTest, ProtocolVersionIsAskedOnlyFromNewFirmware) {
  auto older = OpenSensor(sim::SensorState(5, 10));
  EXPECT_EQ(older->ProtocolVersionMajor(), 1);
  EXPECT_EQ(older->ProtocolVersionMinor(), 1);
  // Version 1.1 is assumed for the older firmware, and request 0x45 must not be sent to it. The
  // loop has to run before the second OpenSensor, which replaces fDevice.
  for (const auto& r : fDevice->Received()) EXPECT_NE(r.Setup.Request, 0x45);
  auto newer = OpenSensor(sim::SensorState(5, 11));
  EXPECT_EQ(newer->ProtocolVersionMinor(), 2);
}

TEST_F(SensorTest, CalibrationBlockConversion) {
  sim::TDeviceState state = sim::SensorState(3, 10);
  // Values are stored as fixed point with 16 fraction bits: 0x00010000 is 1.0 and 0x00018000 is
  // 98304 / 65536 = 1.5. The first four words are the channel gains and the fifth is the distance
  // factor.
  uint32_t words[5] = {0x00010000, 0x00010000, 0x00010000, 0x00010000, 0x00018000};
  std::memcpy(state.Calibration.data(), words, 20);
  auto sensor = OpenSensor(state);
  ASSERT_TRUE(sensor->GetCalibrationInfo());
  EXPECT_TRUE(sensor->Calibrated());
  EXPECT_EQ(sensor->CalibrationInfo().K[2], 1.0f);
  EXPECT_EQ(sensor->CalibrationInfo().DistanceK, 1.5f);
  EXPECT_TRUE(sensor->IsDistanceKValid());

  // 0xFFFFFFFF marks a word that was never written. It is used as 1.0, so the gain does no harm,
  // but one such word is enough to make the sensor count as not calibrated. The raw data keeps the
  // word as it was read.
  words[1] = 0xFFFFFFFF;
  std::memcpy(state.Calibration.data(), words, 20);
  sensor = OpenSensor(state);
  ASSERT_TRUE(sensor->GetCalibrationInfo());
  EXPECT_FALSE(sensor->Calibrated());
  EXPECT_EQ(sensor->CalibrationInfo().K[1], 1.0f);
  EXPECT_EQ(sensor->CalibrationRawData().k[1], 0xFFFFFFFFu);
  // Written back as read, 0xFFFFFFFF included.
  ASSERT_TRUE(sensor->SetCalibrationInfo(sensor->CalibrationRawData()));
  // The block goes out in two requests, first the gains with 0x87 and then the distance factor, so
  // the gains are the last but one. Bytes 4 to 7 are the second gain.
  auto gains = fDevice->Received()[fDevice->Received().size() - 2];
  EXPECT_EQ(gains.Setup.Request, 0x87);
  EXPECT_EQ(std::vector<uint8_t>(gains.Data.begin() + 4, gains.Data.begin() + 8),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(sensor->Calibrated());

  // A failed read clears Calibrated.
  fDevice->AddFault({TFault::TKind::Fail, 0x86});
  EXPECT_FALSE(sensor->GetCalibrationInfo());
}

TEST_F(SensorTest, SetCalibrationRoundsToFixedPoint) {
  auto sensor = OpenSensor(sim::SensorState(3, 10));
  TSensorCalibrationInfo info;
  info.K = {1.00001f, 0.5f, 2.0f, 1.0f};
  info.DistanceK = 1.25f;
  sensor->SetCalibrationInfoValue(info);
  ASSERT_TRUE(sensor->SetCalibrationInfo());
  auto received = fDevice->Received();
  uint32_t k[4], d;
  std::memcpy(k, received[received.size() - 2].Data.data(), 16);
  std::memcpy(&d, received.back().Data.data(), 4);
  // 1.00001 * 65536 is 65536.66 and must round up to 65537; cutting off the fraction would give
  // 65536.
  EXPECT_EQ(k[0], 65537u);
  EXPECT_EQ(k[1], 32768u);
  // 1.25 * 65536.
  EXPECT_EQ(d, 81920u);
  EXPECT_EQ(sensor->CalibrationRawData().k[0], 65537u);
  ASSERT_TRUE(sensor->ApplyCalibrationInfo());
  EXPECT_TRUE(sensor->Calibrated());
  ASSERT_TRUE(sensor->GetCalibrationInfo());
  EXPECT_EQ(sensor->CalibrationRawData().d, 81920u);

  ASSERT_TRUE(sensor->ResetCalibrationInfo());
  EXPECT_EQ(sensor->CalibrationInfo().K[1], 1.0f);
  // Reset writes unset words and not the fixed-point value of 1.0, though the gains then read as
  // 1.0 all the same.
  EXPECT_EQ(sensor->CalibrationRawData().d, 0xFFFFFFFFu);
  // The last request is still the write of the distance factor.
  EXPECT_EQ(Last().Setup.Request, 0x88);  // no apply
}

// Engineering values to block words: rounded, clamped to the unsigned word,
// and a NaN (no value at all) written as the unset word, which reads back as
// 1.0 and marks the sensor not calibrated.
TEST(SensorCalibrationTest, ValueToWordIsDefinedForEveryFloat) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    uint32_t word;
  } cases[] = {{1.00001f, 65537},         {0.5f, 32768},       {-1.0f, 0},
               {-inf, 0},                 {1e10f, 0xFFFFFFFF}, {inf, 0xFFFFFFFF},
               {std::numeric_limits<float>::quiet_NaN(), kCalibrationWordUnset},
               {-std::numeric_limits<float>::quiet_NaN(), kCalibrationWordUnset}};
  // The limits have to be applied before the conversion, because in C++ turning a negative, too
  // large or NaN float into an unsigned integer is undefined. -1 therefore becomes 0, and 1e10 *
  // 65536 the largest word.
  for (const Case& c : cases) EXPECT_EQ(CalibrationValueToWord(c.value), c.word) << c.value;
  TSensorCalibrationInfo info;
  info.K[3] = std::numeric_limits<float>::quiet_NaN();
  TCalibrationInfoBlock block = CalibrationToBlock(info);
  // A single gain without a value makes the whole block incomplete, even though it reads back as a
  // usable 1.0.
  EXPECT_FALSE(IsBlockComplete(block));
  EXPECT_EQ(CalibrationFromBlock(block).K[3], 1.0f);
}

// The update erases the calibration; the saved block written back restores
// it bit for bit.
TEST_F(SensorTest, CalibrationSurvivesAnUpdateOnlyThroughTheHostsRestore) {
  sim::TDeviceState state = test::WithTestKeys(sim::SensorState(3, 10));
  uint32_t words[5] = {0x00010203, 0xFFFFFFFF, 0x00020000, 0x0000F000, 0x00018000};
  std::memcpy(state.Calibration.data(), words, 20);
  auto sensor = OpenSensor(state);
  ASSERT_TRUE(sensor->GetCalibrationInfo());
  // The raw words are saved and not the converted values, because an unset word converts to 1.0
  // and would come back as 0x00010000.
  TCalibrationInfoBlock saved = sensor->CalibrationRawData();
  // The first sensor object is destroyed here, so it no longer uses the device when the update
  // runs.
  sensor.reset();

  ASSERT_TRUE(Update<TTirloSensorUsbDevice>(*fDevice, *test::MakeImage(32, 3, 11)));
  TTirloSensorUsbDevice after(fDevice->Path());
  ASSERT_TRUE(after.Open());
  ASSERT_TRUE(after.GetCalibrationInfo());
  // A default block consists of unset words, the same as the erased memory of the device.
  EXPECT_EQ(after.CalibrationRawData(), TCalibrationInfoBlock{});  // erased
  ASSERT_TRUE(after.SetCalibrationInfo(saved));
  ASSERT_TRUE(after.ApplyCalibrationInfo());
  EXPECT_FALSE(after.Calibrated());  // one word was never written
  // The comparison covers the five words, 20 bytes, in the model's own state, so it does not rely
  // on what the sensor object remembers.
  EXPECT_EQ(std::memcmp(Model().State().Calibration.data(), words, 20), 0);
}

TEST_F(SensorTest, LockOpensOnlyWithTheDevicesKey) {
  sim::TDeviceState state = sim::SensorState(5, 11);
  state.Locked = true;
  auto sensor = OpenSensor(state);
  EXPECT_TRUE(sensor->Locked());
  TDeviceKey wrong;
  wrong.SetQ(42);
  EXPECT_FALSE(sensor->Unlock(wrong));
  EXPECT_TRUE(sensor->Locked());
  // While the device is locked Start fails, and a wrong key must not change that.
  EXPECT_FALSE(sensor->Start());
  EXPECT_TRUE(sensor->Unlock(state.DeviceKey));
  EXPECT_FALSE(sensor->Locked());
  EXPECT_TRUE(sensor->Start());
  // Locking accepts a key other than the device's own; only unlocking depends on the right one.
  // The 8 data bytes are the key.
  EXPECT_TRUE(sensor->Lock(wrong));  // hardware 5 sends the key
  EXPECT_EQ(Last().Data.size(), 8u);
  EXPECT_TRUE(sensor->Locked());
}

TEST_F(SensorTest, OlderFirmwareIsTakenAsUnlockedUntilStartFails) {
  sim::TDeviceState state = sim::SensorState(2, 3);
  state.Locked = true;
  auto sensor = OpenSensor(state);
  TDeviceKey wrong;
  wrong.SetQ(7);
  // The read-back still says locked: false, yet Locked is cleared.
  EXPECT_FALSE(sensor->Enable(wrong));
  EXPECT_FALSE(sensor->Locked());
  // Firmware this old is not relied on to report its lock, so the failed Start is what sets Locked
  // again.
  EXPECT_FALSE(sensor->Start());
  EXPECT_TRUE(sensor->Locked());
  // Older hardware locks without sending the key.
  EXPECT_TRUE(sensor->Lock(wrong));
  EXPECT_EQ(Last().Setup.Request, 0x92);
  EXPECT_TRUE(Last().Data.empty());
}

TEST_F(SensorTest, FrequenciesByGeneration) {
  auto old = OpenSensor(sim::SensorState(3, 10));
  EXPECT_TRUE(old->SetFrequencies(16, 18));
  EXPECT_EQ(Last().Setup.Request, 0x84);
  // The older request carries a number for the pair, not the frequencies themselves; 16 and 18 are
  // sent as 1.
  EXPECT_EQ(Last().Setup.Value, 1);
  EXPECT_EQ(old->Freq1(), 16);
  EXPECT_EQ(old->Freq2(), 18);
  size_t before = Sent();
  EXPECT_FALSE(old->SetFrequencies(20, 22));
  // A pair the older sensor does not know is refused on the host and nothing is sent.
  EXPECT_EQ(Sent(), before);

  auto newer = OpenSensor(sim::SensorState(5, 11));
  before = Sent();
  EXPECT_FALSE(newer->SetFrequencies(13, 14));
  EXPECT_EQ(Sent(), before);
  EXPECT_TRUE(newer->SetFrequencies(20, 24));
  // The newer sensor gets both frequencies halved, 20 as 10 and 24 as 12, in the value and index
  // fields.
  EXPECT_EQ(Last().Setup.Value, 10);
  EXPECT_EQ(Last().Setup.Index, 12);
  ASSERT_TRUE(newer->GetFrequencies());
  EXPECT_EQ(newer->Freq2(), 24);
}

TEST_F(SensorTest, OlderHardwareHasFixedParametersAndSendsNoExtendedRequest) {
  auto sensor = OpenSensor(sim::SensorState(3, 10));
  EXPECT_EQ(sensor->ClockFrequency(), 16000000u);
  EXPECT_EQ(sensor->MinPiezoLevel(), 64);
  EXPECT_EQ(sensor->ADCParams(), 0x2230);
  EXPECT_EQ(sensor->OscDataLength(), 400u);
  // Older hardware has none of these settings, so the setters must fail without sending anything.
  // ResetPacketCounter still succeeds, as there is nothing it would have to ask of the device.
  size_t before = Sent();
  EXPECT_FALSE(sensor->SetOffScaleADCValue(100));
  EXPECT_FALSE(sensor->SetPiezoParams(1, 2));
  EXPECT_FALSE(sensor->SetPiezoEdgeDetectionSamples(3));
  EXPECT_FALSE(sensor->ReconfigureADC(1, 2, 3, true));
  EXPECT_TRUE(sensor->ResetPacketCounter());
  EXPECT_EQ(Sent(), before);
  // Hardware 2 has fixed values of its own, so the older generations cannot share one set.
  auto hw2 = OpenSensor(sim::SensorState(2, 10));
  EXPECT_EQ(hw2->ClockFrequency(), 8000000u);
  EXPECT_EQ(hw2->MinPiezoLevel(), 2048);
  EXPECT_EQ(hw2->ADCParams(), 0x1110);
}

TEST_F(SensorTest, NewerHardwareReadsAndSetsItsParameters) {
  auto sensor = OpenSensor(sim::SensorState(5, 11));
  EXPECT_EQ(sensor->ClockFrequency(), 25000000u);
  EXPECT_EQ(sensor->OffScaleADCValue(), 4080);
  EXPECT_TRUE(sensor->ReconfigureADC(0x1F, 0x5, 0x2, true));
  EXPECT_EQ(Last().Setup.Value, 0xFFB1);
  EXPECT_TRUE(sensor->SetPiezoParams(300, 20));
  EXPECT_TRUE(sensor->SetPiezoEdgeDetectionSamples(9));
  // Reads the values back from the device, so the checks below cover what the two setters really
  // stored there.
  ASSERT_TRUE(sensor->GetPiezoParams());
  EXPECT_EQ(sensor->MinPiezoLevel(), 300);
  EXPECT_EQ(sensor->PiezoEdgeDetectionSamples(), 9);
  // A failed read keeps the values.
  fDevice->AddFault({TFault::TKind::Short, 0x99, 0, 1, 4});
  EXPECT_FALSE(sensor->GetPiezoParams());
  // The short answer must not be taken over in part; 300 and 20 from the earlier read stay in
  // place.
  EXPECT_EQ(sensor->MinPiezoDelta0(), 20);
  // The piezo level is stored even when its request fails.
  fDevice->AddFault({TFault::TKind::Fail, 0x85});
  EXPECT_FALSE(sensor->SetPiesoLevel(77));
  EXPECT_EQ(sensor->MinPiezoLevel(), 77);
}

}  // namespace
}  // namespace tirlo
