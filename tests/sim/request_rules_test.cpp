// The simulated firmwares take a request only as their table says: a read
// sent as a write, data sent to a request without data stage, another data
// length or an unexpected wIndex stall without reaching the firmware.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "platform/win_error.h"
#include "sim/machine.h"
#include "sim/models/optical_sensor_model.h"
#include "sim/models/usb_bootloader_model.h"
#include "sim/support/seam_host.h"

namespace tirlo::sim {
namespace {

using test::TSeamHost;

enum class TOn { Sensor, Bootloader };

struct TCase {
  const char* What;
  TOn On;
  TSetupPacket Setup;
  size_t DataSize;  // answer space of a read, bytes of a write
  bool Stalls;
  bool WinUsbOnly = false;  // the vendor driver's header cannot say it
};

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
};

class RequestRulesTest : public ::testing::TestWithParam<TBinding> {
 protected:
  TMachine fMachine;
  TPlatformScope fScope{&fMachine};
};

TEST_P(RequestRulesTest, RequestsOutsideTheTableStall) {
  for (const TCase& c : kCases) {
    if (c.WinUsbOnly && GetParam() != TBinding::WinUsb) continue;
    SCOPED_TRACE(c.What);
    TDeviceState state = SensorState(5, 11);
    if (c.On == TOn::Bootloader) state.VersionFW = kNoFirmware;
    auto dev = fMachine.Plug(CreateDeviceModel(state), {.Binding = GetParam()});
    TSeamHost host(*dev);
    ASSERT_TRUE(host.Opened());
    if (c.On == TOn::Bootloader) {
      // Erased, with the synchronisation block: the first block is next.
      uint8_t synchro[8] = {};
      ASSERT_TRUE(host.Plain(0x80) && host.Write(0x85, synchro));
    }
    std::vector<uint8_t> data(c.DataSize);
    uint32_t count = 0;
    uint32_t error = host.Send(c.Setup, data, count);
    EXPECT_EQ(error, c.Stalls ? kErrorGenFailure : kErrorSuccess);
  }
}

TEST_P(RequestRulesTest, AStalledRequestDoesNotReachTheFirmware) {
  auto dev = fMachine.Plug(CreateDeviceModel(SensorState(5, 11)), {.Binding = GetParam()});
  auto* sensor = dynamic_cast<TOpticalSensorModel*>(dev->Model());
  ASSERT_NE(sensor, nullptr);
  TSeamHost host(*dev);
  uint8_t extra[1] = {0};
  EXPECT_FALSE(host.Write(0x8D, extra));
  EXPECT_FALSE(sensor->Started()) << "start with data";
  EXPECT_TRUE(host.Plain(0x8D));
  EXPECT_TRUE(sensor->Started());
  EXPECT_FALSE(host.Plain(0x8E, 0, 1));
  EXPECT_TRUE(sensor->Started()) << "stop with a wIndex";
  EXPECT_TRUE(host.Plain(0x9C, 8, 9)) << "the frequencies' wIndex is an argument";
  EXPECT_EQ(sensor->Freq2(), 18);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, RequestRulesTest, ::testing::Values(TBinding::VendorDriver, TBinding::WinUsb),
                         [](const auto& info) { return info.param == TBinding::WinUsb ? "WinUsb" : "Driver"; });

}  // namespace
}  // namespace tirlo::sim
