/*
 * Runs a target controller object against a simulated controller that may carry a frame, and
 * checks whether it holds a frame object, a bootloader object or neither after each change.
 * OpenController plugs in and opens the device, TEventLog turns the callbacks into short strings,
 * and Model() lets a test change the frame on the device side. Changes made there arrive as
 * messages, so tests pump until the log or the state shows them, while direct calls to DoData and
 * DoEvent take effect at once.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "devices/support/device_sim_fixture.h"
#include "devices/support/send_watch.h"
#include "devices/tirlo_target_usb_device.h"
#include "firmware/gost_key_material.h"
#include "firmware/tirlo_usb_firmware_collection.h"
#include "sim/models/target_controller_model.h"

namespace tirlo {
namespace {

using sim::TBinding;

// A file that cannot be opened yields an empty vector, not an error.
std::vector<uint8_t> ReadData(const char* name) {
  std::ifstream in(std::string(TIRLO_DATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the controller's events reported, in order: "+frame", "-frame",
// "+stub", "-stub", "!<text>".
struct TEventLog {
  std::vector<std::string> Events;

  // The callbacks capture this log, and a controller announces its frame gone when destroyed, so
  // the log must outlive the controller. In the fixture it does, as tests hold their controllers
  // in locals.
  void Bind(TTirloTargetUsbDevice& controller) {
    controller.SetOnConnect([this](TTirloTargetUsbDevice&, TTirloTargetObject&) { Events.push_back("+frame"); });
    controller.SetOnDisconnect([this](TTirloTargetUsbDevice&, TTirloTargetObject&) { Events.push_back("-frame"); });
    controller.SetOnStubConnect([this](TTirloTargetUsbDevice&, TTirloTargetObject&) { Events.push_back("+stub"); });
    controller.SetOnStubDisconnect([this](TTirloTargetUsbDevice&, TTirloTargetObject&) { Events.push_back("-stub"); });
    controller.SetOnReject([this](TTirloTargetUsbDevice&, const std::string& text) { Events.push_back("!" + text); });
  }
};

class TargetControllerTest : public test::TSimFixture {
 protected:
  // A controller (firmware `fw`) carrying `frame`, opened.
  std::unique_ptr<TTirloTargetUsbDevice> OpenController(std::optional<sim::TFrameState> frame,
                                                        TBinding binding = TBinding::VendorDriver,
                                                        uint16_t fw = 8) {
    sim::TDeviceState state = sim::TargetControllerState(2, fw);
    // The frame gets the factory key and table from the data directory, so that the image the
    // flashing test loads from there can be validated.
    if (frame) {
      frame->FactoryKey = GOSTKeyFromBytes(ReadData("factory_key.bin"));
      frame->FactoryTable = GOSTTableFromBytes(ReadData("factory_table.bin"));
    }
    state.Frame = frame;
    fDevice = Plug(state, binding);
    auto controller = std::make_unique<TTirloTargetUsbDevice>(fDevice->Path());
    EXPECT_TRUE(controller->Open());
    return controller;
  }
  // Valid only while the plugged device runs as a target controller, since the cast result is used
  // without a check.
  sim::TTargetControllerModel& Model() { return *dynamic_cast<sim::TTargetControllerModel*>(fDevice->Model()); }

  std::shared_ptr<sim::TSimDevice> fDevice;
  TEventLog fLog;
};

TEST_F(TargetControllerTest, OpeningCreatesTheFrameSilentlyAndNotifyReportsItOnce) {
  auto controller = OpenController(sim::FrameState(11, 5));
  EXPECT_EQ(controller->ModelType(), "BVK-01");
  ASSERT_TRUE(controller->FrameConnected());
  TTirloStdTargetObject& frame = *controller->Frame();
  EXPECT_EQ(frame.ModelType(), "PLASTIC");
  EXPECT_EQ(frame.ModelDescription(), "Standard, plastic frame");
  EXPECT_EQ(frame.LedsDistance(), 190);
  EXPECT_EQ(frame.LedsY[0], 95);
  EXPECT_EQ(frame.LedsY[1], -95);
  EXPECT_EQ(frame.HWVersion(), 1);
  EXPECT_EQ(frame.FWVersion(), 5);
  EXPECT_EQ(frame.Index(), 1);
  EXPECT_EQ(frame.Code128(), "TC:" + frame.SerialNum().Code128());
  fLog.Bind(*controller);
  // Runs the loop for 20 ms with the callbacks bound, so a report still queued from opening would
  // show up in the log.
  Pump();
  EXPECT_TRUE(fLog.Events.empty());
  controller->NotifyIfConnected();
  EXPECT_EQ(fLog.Events, std::vector<std::string>{"+frame"});
}

TEST_F(TargetControllerTest, FrameProductsAndLocks) {
  struct Case {
    uint16_t product, fw;
    double distance;
    bool locked;
  };
  for (Case c : {Case{7, 3, 80, false}, Case{6, 2, 182, true}, Case{13, 9, 182, false}}) {
    auto controller = OpenController(sim::FrameState(c.product, c.fw));
    ASSERT_TRUE(controller->FrameConnected()) << c.product;
    EXPECT_EQ(controller->Frame()->LedsDistance(), c.distance);
    EXPECT_EQ(controller->Frame()->LedsY[0], c.distance / 2);
    EXPECT_EQ(controller->Frame()->Locked(), c.locked) << c.product;
    // The controller goes before its device, and the device is unplugged before the next pass
    // overwrites fDevice.
    controller.reset();
    fDevice->Unplug();
  }
}

// A refusal during opening has no listener yet, so its text is kept in RejectedTarget and
// NotifyIfConnected reports it later. A refusal after that, here for a bootloader of product 12,
// reaches the callback by itself.
TEST_F(TargetControllerTest, UnacceptedProductsGetNoObjectAndAreReported) {
  auto controller = OpenController(sim::FrameState(8, 5));
  EXPECT_FALSE(controller->FrameConnected());
  EXPECT_EQ(controller->RejectedTarget(), "Unknown target product id! (MyLib/tirlousbtarget, line 556)");
  fLog.Bind(*controller);
  controller->NotifyIfConnected();
  sim::TFrameState stub = sim::FrameState(12, sim::kNoFirmware);
  Model().AttachFrame(stub);
  ASSERT_TRUE(PumpUntil([&] { return fLog.Events.size() >= 2; }));
  EXPECT_EQ(fLog.Events, (std::vector<std::string>{"!Unknown target product id! (MyLib/tirlousbtarget, line 556)",
                                                   "!Unknown stub product id! (MyLib/tirlousbtarget, line 720)"}));
  EXPECT_FALSE(controller->StubConnected());
}

// The switch to the bootloader and back is told through event packets, or
// in WinUSB mode from firmware 8 through the data pipe.
TEST_F(TargetControllerTest, SwitchAndReconnectAreReportedInBothTransports) {
  struct Case {
    TBinding binding;
    uint16_t fw;
    std::vector<std::string> events;
  };
  std::vector<Case> cases = {
      {TBinding::VendorDriver, 5, {"-frame", "+stub", "-stub", "+frame"}},
      {TBinding::WinUsb, 8, {"-frame", "+stub", "-stub", "+frame"}},
      {TBinding::WinUsb, 7, {}},
  };
  for (const Case& c : cases) {
    // Destroying the previous pass's controller logged one more "-frame".
    fLog.Events.clear();
    auto controller = OpenController(sim::FrameState(11, 5), c.binding, c.fw);
    fLog.Bind(*controller);
    ASSERT_TRUE(controller->SwitchTargetToStub());
    // Where no events are due the wait runs to its end, so it is cut to 200 ms; the verdict is
    // left to the comparison of the log.
    PumpUntil([&] { return fLog.Events.size() >= 2; }, c.events.empty() ? 200 : 3000);
    // With WinUSB and firmware 7 the switch succeeds but the controller is not told, so it knows
    // of no bootloader.
    EXPECT_EQ(controller->StubConnected(), !c.events.empty());
    ASSERT_TRUE(controller->ReconnectTarget());
    PumpUntil([&] { return fLog.Events.size() >= 4; }, c.events.empty() ? 200 : 3000);
    EXPECT_EQ(fLog.Events, c.events) << c.fw;
    controller.reset();
    fDevice->Unplug();
  }
}

TEST_F(TargetControllerTest, DataBlocksCountOnlyOnWinUsbFromFirmware8) {
  auto driver = OpenController(sim::FrameState(11, 5), TBinding::VendorDriver, 8);
  fLog.Bind(*driver);
  const uint8_t block[] = {1, 2};
  driver->DoData(block, 2);
  EXPECT_TRUE(fLog.Events.empty());
  driver.reset();  // announces its frame gone
  fDevice->Unplug();
  fLog.Events.clear();
  auto winusb = OpenController(sim::FrameState(11, 5), TBinding::WinUsb, 8);
  fLog.Bind(*winusb);
  // The notification makes the controller look again, so a frame that never left is reported gone
  // and then back.
  winusb->DoData(block, 2);
  EXPECT_EQ(fLog.Events, (std::vector<std::string>{"-frame", "+frame"}));
  EXPECT_TRUE(winusb->FrameConnected());
}

TEST_F(TargetControllerTest, DetachedFrameLeavesNoObject) {
  auto controller = OpenController(sim::FrameState(11, 5));
  fLog.Bind(*controller);
  ASSERT_TRUE(Model().DetachFrame());
  ASSERT_TRUE(PumpUntil([&] { return !fLog.Events.empty(); }));
  const uint8_t present = 2;  // a target present, but the info says none
  // The packet claims a target, yet the frame is already detached; the controller goes by the
  // frame info and creates nothing.
  controller->DoEvent(&present, 1);
  EXPECT_FALSE(controller->FrameConnected());
  EXPECT_FALSE(controller->StubConnected());
  TTirloTargetFrameInfo info;
  EXPECT_TRUE(controller->GetFrameInfo(info));
  EXPECT_EQ(info.bTarget, 0);
}

// A notification the reader already holds when Close begins is handed over
// while Close stops the reader: it makes no frame and raises no event, and
// the frame that was there is announced gone once.
TEST_F(TargetControllerTest, CloseIgnoresANotificationInFlight) {
  for (TBinding binding : {TBinding::VendorDriver, TBinding::WinUsb}) {
    test::TSendWatchLoop loop;
    // Must be in place before OpenController, because only windows created through this loop are
    // counted.
    TPlatformScope scope(nullptr, nullptr, &loop);
    fLog.Events.clear();
    auto controller = OpenController(sim::FrameState(11, 5), binding, 8);
    fLog.Bind(*controller);
    const uint64_t sends = loop.Sends();
    const uint8_t present = TTirloTargetUsbDevice::kTargetPresent;
    if (binding == TBinding::VendorDriver) fDevice->Port().PushEvent({&present, 1});
    else fDevice->Port().PushData({&present, 1});
    // Waits without pumping, so the reader stays blocked in its send; pumping would deliver the
    // notification before Close begins.
    ASSERT_TRUE(loop.WaitForSend(sends + 1));
    controller->Close();
    // Only the earlier sends could have been handled before this one: with 3 begun earlier, a
    // count of 4 proves that the new one was handled too.
    EXPECT_GT(loop.Handled(), sends);  // it was delivered, during Close
    EXPECT_EQ(fLog.Events, std::vector<std::string>{"-frame"});
    EXPECT_FALSE(controller->FrameConnected());
    controller.reset();
    fDevice->Unplug();
  }
}

TEST_F(TargetControllerTest, FrameSignalsAndFrequencies) {
  auto controller = OpenController(sim::FrameState(11, 5));
  TTirloStdTargetObject& frame = *controller->Frame();
  // Levels scale to 16 bits with rounding: 1.0 gives 65535, and 0.5 gives 32767.5, which is sent
  // as 32768.
  ASSERT_TRUE(frame.SetSignal(1.0, 0.5));
  EXPECT_EQ(Model().Frame()->SignalLevel1, 65535);
  EXPECT_EQ(Model().Frame()->SignalLevel2, 32768);
  EXPECT_DOUBLE_EQ(frame.Signal1(), 1.0);
  // One bad value refuses the pair, so the valid 0.5 must not be applied either.
  EXPECT_FALSE(frame.SetSignal(0.5, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(Model().Frame()->SignalLevel1, 65535);
  EXPECT_DOUBLE_EQ(frame.Signal1(), 1.0);
  ASSERT_TRUE(frame.SetFrequencies(1600, 1800));
  uint8_t index = 0;
  ASSERT_TRUE(frame.GetSinTableIndex(index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(frame.SetFrequencies(1600, 1400));
  ASSERT_TRUE(frame.SetFrequencies(1200, 1400));
  // index still holds 1 here, so the 0 expected below must come from this call.
  ASSERT_TRUE(frame.GetSinTableIndex(index));
  EXPECT_EQ(index, 0);
}

TEST_F(TargetControllerTest, FrameBootloaderTakesTheImageAndTheFrameRunsIt) {
  TTirloUsbFirmwareCollection set;
  set.LoadFromFile(std::string(TIRLO_DATA_DIR) + "/fwcollection.tirlousbfwset");
  const TTirloUsbFirmware* image = set.FindById(11, 1);
  ASSERT_NE(image, nullptr);
  // A frame without firmware comes up as its bootloader, so there is nothing to switch.
  auto controller = OpenController(sim::FrameState(11, sim::kNoFirmware));
  ASSERT_TRUE(controller->StubConnected());
  TTirloStubTargetObject& stub = *controller->Stub();
  EXPECT_EQ(stub.FWVersion(), 0xFFFF);
  const uint8_t* memory = reinterpret_cast<const uint8_t*>(&image->Bin()->Main);
  EXPECT_FALSE(stub.WriteFlash(0, memory, 16));  // only 8-byte blocks
  ASSERT_TRUE(stub.EraseFlash());
  ASSERT_TRUE(stub.SetSynchro(image->SynchroPacket()));
  for (uint32_t offset = 0; offset < kMainMemorySize; offset += 8)
    ASSERT_TRUE(stub.WriteFlash(offset, memory + offset, 8)) << offset;
  ASSERT_TRUE(stub.ValidateFlash());
  fLog.Bind(*controller);
  // From here on a frame object takes the place of the bootloader object, so the stub reference
  // must not be used any more.
  ASSERT_TRUE(controller->ReconnectTarget());
  ASSERT_TRUE(PumpUntil([&] { return controller->FrameConnected(); }));
  EXPECT_EQ(controller->Frame()->FWVersion(), image->VersionFW());
  EXPECT_EQ(fLog.Events, (std::vector<std::string>{"-stub", "+frame"}));
}

TEST_F(TargetControllerTest, ControllerIdentityAndLock) {
  auto controller = OpenController(std::nullopt, TBinding::VendorDriver, 8);
  EXPECT_EQ(controller->VersionHW(), 2);
  EXPECT_EQ(controller->VersionFW(), 8);
  EXPECT_TRUE(controller->SerialNumRead());
  ASSERT_TRUE(controller->Lock());
  bool locked = false;
  ASSERT_TRUE(controller->GetLocked(locked));
  EXPECT_TRUE(locked);
  controller.reset();
  fDevice->Unplug();
  // The device is plugged in anew from a fresh state, so the lock set above does not carry over;
  // with firmware 1 the controller counts as locked without a call to Lock.
  auto old = OpenController(std::nullopt, TBinding::VendorDriver, 1);
  EXPECT_TRUE(old->Locked());  // no lock request before firmware 2
}

}  // namespace
}  // namespace tirlo
