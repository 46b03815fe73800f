// The simulated firmwares take a request only as their table says: a read
// sent as a write, data sent to a request without data stage, another data
// length, an unexpected wIndex or, where the table says what wValue carries,
// an unexpected wValue stall without reaching the firmware.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "platform/win_error.h"
#include "sim/machine.h"
#include "sim/models/device_state.h"
#include "sim/models/optical_sensor_model.h"
#include "sim/models/usb_bootloader_model.h"
#include "sim/support/seam_host.h"

namespace tirlo::sim {
namespace {

using test::TSeamHost;

// The device a case is sent to. StateOn() turns each value into the state the model is created
// from.
enum class TOn { Sensor, Bootloader, TargetController, NetworkController };

// One request and whether it must stall. In every row DataSize equals the length in the setup
// packet, so a stall comes from the request itself and not from a buffer that disagrees with it.
struct TCase {
  const char* What;
  TOn On;
  // In USB order: request type, request, wValue, wIndex, wLength. Type 0xC0 is a vendor read from
  // the device and 0x40 a vendor write; 0x21 is a class request and 0x41 a vendor request, both to
  // the interface.
  TSetupPacket Setup;
  size_t DataSize;  // answer space of a read, bytes of a write
  bool Stalls;
  bool WinUsbOnly = false;  // the vendor driver's header cannot say it
};

// Many refused rows have an accepted neighbour that differs in one field: a flash block of 16
// bytes passes and one of 17 stalls. Accepted rows that carry wValue or wIndex guard against a
// rule that is too strict.
const TCase kCases[] = {
    {"sensor version read", TOn::Sensor, {0xC0, 0x90, 0, 0, 4}, 4, false},
    {"version read sent as a write", TOn::Sensor, {0x40, 0x90, 0, 0, 4}, 4, true},
    {"start sent with data", TOn::Sensor, {0x40, 0x8D, 0, 0, 1}, 1, true},
    {"start sent as a read", TOn::Sensor, {0xC0, 0x8D, 0, 0, 1}, 1, true},
    {"start with a wIndex", TOn::Sensor, {0x40, 0x8D, 0, 1, 0}, 0, true},
    {"piezo parameters carry wIndex", TOn::Sensor, {0x40, 0x98, 512, 16, 0}, 0, false},
    {"gains written short", TOn::Sensor, {0x40, 0x87, 0, 0, 15}, 15, true},
    {"switch to the bootloader as a read", TOn::Sensor, {0xC0, 0xFF, 0, 0, 1}, 1, true},
    {"unknown code", TOn::Sensor, {0x40, 0x70, 0, 0, 0}, 0, true},
    {"class request", TOn::Sensor, {0x21, 0x8E, 0, 0, 0}, 0, true, true},
    {"to the interface", TOn::Sensor, {0x41, 0x8E, 0, 0, 0}, 0, true, true},
    {"flash block of 16", TOn::Bootloader, {0x40, 0x81, 0, 0, 16}, 16, false},
    {"flash block of 17", TOn::Bootloader, {0x40, 0x81, 0, 0, 17}, 17, true},
    {"synchronisation block of 7", TOn::Bootloader, {0x40, 0x85, 0, 0, 7}, 7, true},
    {"erase with a wIndex", TOn::Bootloader, {0x40, 0x80, 0, 1, 0}, 0, true},
    {"hardware info sent as a write", TOn::Bootloader, {0x40, 0x84, 0, 0, 16}, 16, true},
    {"flash block at its offset in wValue", TOn::Bootloader, {0x40, 0x81, 0, 0, 16}, 16, false},
    {"erase with a wValue", TOn::Bootloader, {0x40, 0x80, 1, 0, 0}, 0, true},
    {"hardware info with a wValue", TOn::Bootloader, {0xC0, 0x84, 0x100, 0, 16}, 16, true},
    {"validate with a wValue", TOn::Bootloader, {0x40, 0x83, 0x8000, 0, 0}, 0, true},
    {"sensor piezo level in wValue", TOn::Sensor, {0x40, 0x85, 7, 0, 0}, 0, false},
    {"frame info read", TOn::TargetController, {0xC0, 0x8A, 0, 0, 16}, 16, false},
    {"frame info with a wValue", TOn::TargetController, {0xC0, 0x8A, 1, 0, 16}, 16, true},
    {"frame start with a wValue", TOn::TargetController, {0x40, 0x83, 1, 0, 0}, 0, true},
    {"controller lock with a wValue", TOn::TargetController, {0x40, 0x9A, 2, 0, 0}, 0, true},
    {"frame to its bootloader with a wValue", TOn::TargetController, {0x40, 0x8F, 1, 0, 0}, 0, true},
    {"sine table index in wValue", TOn::TargetController, {0x40, 0x87, 1, 0, 0}, 0, false},
    {"LEDs in wValue and wIndex", TOn::TargetController, {0x40, 0x81, 3, 4, 0}, 0, false},
    {"status table read", TOn::NetworkController, {0xC0, 0x82, 0, 0, 16}, 16, false},
    {"status table with a wValue", TOn::NetworkController, {0xC0, 0x82, 1, 0, 16}, 16, true},
    {"versions with a wValue", TOn::NetworkController, {0xC0, 0x86, 0x8000, 0, 4}, 4, true},
    {"power on in wValue", TOn::NetworkController, {0x40, 0x90, 1, 0, 0}, 0, false},
    {"retry count read with a wValue", TOn::NetworkController, {0xC0, 0xA4, 3, 0, 1}, 1, true},
    {"retry count set in wValue", TOn::NetworkController, {0x40, 0xA4, 3, 0, 0}, 0, false},
};

TDeviceState StateOn(TOn on) {
  switch (on) {
    case TOn::Sensor: return SensorState(5, 11);
    // The same sensor as above without firmware, which makes it come up in its USB bootloader.
    case TOn::Bootloader: return SensorState(5, kNoFirmware);
    case TOn::TargetController: {
      TDeviceState s = TargetControllerState(2, 8);
      // The frame requests in the table need a frame on the controller, so one is added to the
      // state.
      s.Frame = FrameState(0x000B, 5);
      return s;
    }
    case TOn::NetworkController: return NetworkControllerState(0x000E, 3, 6);
  }
  return {};
}

// The parameter is the driver binding, so every rule is checked over both transports.
class RequestRulesTest : public ::testing::TestWithParam<TBinding> {
 protected:
  TMachine fMachine;
  TPlatformScope fScope{&fMachine};
};

TEST_P(RequestRulesTest, RequestsOutsideTheTableStall) {
  for (const TCase& c : kCases) {
    // The vendor driver cannot express these request types, so the rows run with WinUSB only.
    if (c.WinUsbOnly && GetParam() != TBinding::WinUsb) continue;
    SCOPED_TRACE(c.What);
    // A new device for each row: some accepted requests change the device, and a row must not
    // depend on the ones before it.
    auto dev = fMachine.Plug(CreateDeviceModel(StateOn(c.On)), {.Binding = GetParam()});
    TSeamHost host(*dev);
    ASSERT_TRUE(host.Opened());
    if (c.On == TOn::Bootloader) {
      // Erased, with the synchronisation block: the first block is next.
      uint8_t synchro[8] = {};
      // Done for every bootloader row, including those that must stall, so a refused block is
      // refused for its form and not for coming too early.
      ASSERT_TRUE(host.Plain(0x80) && host.Write(0x85, synchro));
    }
    std::vector<uint8_t> data(c.DataSize);
    uint32_t count = 0;
    // The same buffer serves as answer space for a read and as the bytes sent for a write.
    uint32_t error = host.Send(c.Setup, data, count);
    // A stall has to show as the same error code over both transports.
    EXPECT_EQ(error, c.Stalls ? kErrorGenFailure : kErrorSuccess);
  }
}

TEST_P(RequestRulesTest, AStalledRequestDoesNotReachTheFirmware) {
  auto dev = fMachine.Plug(CreateDeviceModel(SensorState(5, 11)), {.Binding = GetParam()});
  // The test looks into the model directly, since an error code alone would not prove that the
  // firmware was left alone. The cast works because version 11 starts the sensor in its firmware.
  auto* sensor = dynamic_cast<TOpticalSensorModel*>(dev->Model());
  ASSERT_NE(sensor, nullptr);
  TSeamHost host(*dev);
  uint8_t extra[1] = {0};
  EXPECT_FALSE(host.Write(0x8D, extra));
  EXPECT_FALSE(sensor->Started()) << "start with data";
  // The same request without data is taken, so it was the extra byte that caused the stall.
  EXPECT_TRUE(host.Plain(0x8D));
  EXPECT_TRUE(sensor->Started());
  // Sent while the sensor is started, so a stop that got through despite its wIndex would show in
  // Started().
  EXPECT_FALSE(host.Plain(0x8E, 0, 1));
  EXPECT_TRUE(sensor->Started()) << "stop with a wIndex";
  EXPECT_TRUE(host.Plain(0x9C, 8, 9)) << "the frequencies' wIndex is an argument";
  // 18 is twice the 9 sent in wIndex, so the argument did reach the firmware.
  EXPECT_EQ(sensor->Freq2(), 18);
}

// Runs each test of the suite once per binding, with the binding's name as the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(BothTransports, RequestRulesTest, ::testing::Values(TBinding::VendorDriver, TBinding::WinUsb),
                         [](const auto& info) { return info.param == TBinding::WinUsb ? "WinUsb" : "Driver"; });

}  // namespace
}  // namespace tirlo::sim
