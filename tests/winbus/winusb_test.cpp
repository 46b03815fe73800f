// WinUSB's documented behaviour through the stand-in winusb.dll, as the
// seam's Windows WinUSB code binds it from the system folder: the pipe's
// time-out policy on a control transfer (121), and a pending pipe read
// ended by aborting its pipe (995).
#include <gtest/gtest.h>

#include "platform/device_file.h"
#include "platform/platform.h"
#include "platform/winusb.h"
#include "sim/models/device_state.h"
#include "usb/device_interface.h"
// The simulator's headers before windows.h, whose macros rename its calls.
#include "winbus/support/sim_bridge.h"
#include "winbus/support/interface_watch.h"

namespace tirlo::test {
namespace {

// A WinUSB-bound sensor on the bus, opened through the system's WinUSB.
class WinUsbTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fBus.Valid()) << "the test bus is not installed, error " << fBus.Error();
    sim::TPlugOptions options;
    options.Binding = sim::TBinding::WinUsb;
    TInterfaceWatch watch(WindowsGuid(sim::kSensorInterfaceClass));
    fDevice = fMachine.Plug(sim::CreateDeviceModel(sim::SensorState(5, 11)), options);
    ASSERT_EQ(watch.WaitFor(1).size(), 1u) << "no arrival";
    TUsbDeviceEnumerator enumerator(sim::kSensorInterfaceClass);
    enumerator.EnumDevices();
    ASSERT_EQ(enumerator.Count(), 1u);
    uint32_t error = 0;
    fFile = Devices().OpenDeviceFile(enumerator.DeviceInfo(0).Path(), true, error);
    ASSERT_NE(fFile, nullptr) << error;
    TWinUsb* winUsb = Devices().LoadWinUsb();
    ASSERT_NE(winUsb, nullptr) << "the stand-in winusb.dll is not in the system folder";
    fUsb = winUsb->Initialize(*fFile, error);
    ASSERT_NE(fUsb, nullptr) << error;
  }

  void TearDown() override {
    fUsb.reset();
    fFile.reset();
  }

  TWinBusHarness fBus;
  sim::TMachine fMachine;
  TSimBridge fBridge{fBus, fMachine};
  std::shared_ptr<sim::TSimDevice> fDevice;
  std::unique_ptr<TDeviceFile> fFile;
  std::unique_ptr<TWinUsbInterface> fUsb;
};

TEST_F(WinUsbTest, ControlTransferHeldPastThePipesTimeOutFailsWith121) {
  const uint8_t timeoutMs[4] = {50, 0, 0, 0};
  ASSERT_EQ(fUsb->SetPipePolicy(0, kPipeTransferTimeout, timeoutMs), kErrorSuccess);
  fDevice->SetLatency(5000);  // the device answers long after the time-out
  uint8_t answer[4] = {};
  uint32_t n = 0;
  TSetupPacket setup{0xC0, 0x01, 0, 0, sizeof answer};
  EXPECT_EQ(fUsb->ControlTransfer(setup, answer, n), kErrorSemTimeout);
  fDevice->SetLatency(0);
}

TEST_F(WinUsbTest, AbortingThePipeEndsItsPendingReadWith995) {
  TUsbInterfaceDescriptor setting;
  ASSERT_EQ(fUsb->QueryInterfaceSettings(0, setting), kErrorSuccess);
  TWinUsbPipeInformation pipe;
  ASSERT_EQ(fUsb->QueryPipe(0, 0, pipe), kErrorSuccess);
  ASSERT_TRUE(pipe.PipeId & 0x80);
  uint8_t buffer[64];
  TEvent done(true, false);
  TOverlapped ov;
  ov.Event = &done;
  uint32_t n = 0;
  ASSERT_EQ(fUsb->ReadPipe(pipe.PipeId, buffer, n, &ov), kErrorIoPending);
  ASSERT_EQ(fUsb->AbortPipe(pipe.PipeId), kErrorSuccess);
  EXPECT_EQ(GetOverlappedResult(ov, n, true), kErrorOperationAborted);
}

}  // namespace
}  // namespace tirlo::test
