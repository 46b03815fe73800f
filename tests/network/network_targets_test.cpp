// The target classes on the simulated bus: the command each operation
// sends, the preconditions that send nothing, the cached fields, what each
// kind does when it connects, and the target bootloader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "firmware/product_catalog.h"
#include "network/blinker.h"
#include "network/support/network_fixture.h"
#include "network/target_stub.h"
#include "network/wireless_target.h"

namespace tirlo::test {
namespace {

using TBytes = std::vector<std::vector<uint8_t>>;

// Tests get their target object from the controller, which makes it once the bus has power. The
// object goes with the controller, so a reference from Connect must not be used after fController
// is reset; loops over several cases drop the controller, unplug the device and connect again.
class NetworkTargetTest : public NetworkFixture {
 protected:
  // A controller with the one target at index 1, connected.
  template <class T>
  T& Connect(const sim::TNetworkTargetState& target) {
    Open(Network({{1, target}}));
    PowerOn();
    // The cast also fails when the controller chose another class. Throwing ends the test there,
    // as the caller needs a reference and has no null to check.
    T* object = dynamic_cast<T*>(fController->Targets(1));
    if (!object) throw std::runtime_error("no target object of the expected class");
    // Connecting already sends commands to the target. Marking here keeps them out of what
    // Commands(1) returns to the test.
    Mark();
    return *object;
  }
  // The model gives out its target state as const. Tests change it behind the host's back, to arm
  // faults or to alter a value after the host has connected. It needs a target at index 1.
  sim::TNetworkTargetState& SimTarget() { return const_cast<sim::TNetworkTargetState&>(*Model().Target(1)); }
};

// Each call either sends exactly the frame given, or (empty) nothing and fails.
TEST_F(NetworkTargetTest, WirelessTargetCommandFramesAndPreconditions) {
  auto& t = Connect<TWirelessTarget>(Target(12, 5, 13));
  TDeviceKey key;
  // The key goes out lowest byte first, so this number appears in the lock frame as 1, 2, 3 up to
  // 8.
  key.SetQ(0x0807060504030201ull);
  struct Case {
    const char* name;
    std::function<bool()> call;
    std::vector<uint8_t> frame;  // empty: nothing sent, false
  };
  // The cases share one target and run in this order. Frequencies travel in hundreds, so 2500
  // becomes 25 (0x19) and 10000 becomes 100 (0x64), while 2550 and 10100 are refused. A signal is
  // scaled by 255: 0.5 gives 127.5, which rounds to the even 128 (0x80). The switch to the
  // bootloader comes last because the application no longer runs after it.
  std::vector<Case> cases = {
      {"frequencies", [&] { return t.SetFrequencies(2500, 10000); }, {0x40, 0x19, 0x64}},
      {"frequency not in hundreds", [&] { return t.SetFrequencies(2550, 100); }, {}},
      {"frequency too high", [&] { return t.SetFrequencies(10100, 100); }, {}},
      {"signal halves to even", [&] { return t.SetSignal(0.5, 0.0); }, {0x50, 0x80, 0x00}},
      {"signal", [&] { return t.SetSignal(1.0, 0.0); }, {0x50, 0xFF, 0x00}},
      {"signal above 1", [&] { return t.SetSignal(1.01, 0.5); }, {}},
      {"signal not a number", [&] { return t.SetSignal(0.5, std::numeric_limits<double>::quiet_NaN()); }, {}},
      {"address 0", [&] { return t.SetAddress(0); }, {}},
      {"address 32", [&] { return t.SetAddress(32); }, {}},
      {"address on hardware 5", [&] { return t.SetAddress(5); }, {}},
      {"leds", [&] { return t.SetLeds(3, 4); }, {0x32, 3, 4}},
      {"green", [&] { return t.SetGreenLeds(7); }, {0x30, 7}},
      {"sync", [&] { return t.SetSync(true); }, {0x24, 1}},
      {"start", [&] { return t.Start(); }, {0x10}},
      {"lock", [&] { return t.Lock(key); }, {0x61, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"leds brightness", [&] { return t.SetLedsBrightness(9); }, {0x33, 9}},
      {"switch to bootloader", [&] { return t.SwitchToStub(); }, {0xF0}},
  };
  for (const Case& c : cases) {
    // A new mark for each case makes the comparison below cover one call only, so an extra frame
    // fails as surely as a missing one.
    Mark();
    bool ok = c.call();
    EXPECT_EQ(ok, !c.frame.empty()) << c.name;
    EXPECT_EQ(Commands(1), c.frame.empty() ? TBytes{} : TBytes{c.frame}) << c.name;
  }
  // The refused calls left no trace in the cached fields: after 2550 and 10100 the frequencies are
  // still 25 and 100. The green command did not touch bLeds2 either, which keeps the 4 from
  // SetLeds.
  EXPECT_EQ(t.Properties().bFreq1, 25);
  EXPECT_EQ(t.Properties().bFreq2, 100);
  EXPECT_EQ(t.Properties().bLeds2, 4);
  EXPECT_EQ(t.Properties().bStarted, 1);
  EXPECT_TRUE(t.Locked());
  EXPECT_EQ(t.LedsBrightness(), 9);
  EXPECT_EQ(t.Signal1(), 1.0);  // the last signal that was sent
  EXPECT_EQ(t.Signal2(), 0.0);
}

TEST_F(NetworkTargetTest, ConnectReadsSettingsAndNamesTheTargetByItsReceiver) {
  struct Case {
    uint8_t receiver;
    uint16_t fw;
    const char* type;
    const char* code;
  };
  // The first two rows differ only in the receiver byte and give two model types and two code
  // prefixes. The third has the byte at 0 as well, yet counts as a receiver because of its
  // firmware.
  for (const Case& c : {Case{0, 13, "PX4-12", "TL:00"}, Case{1, 13, "RMT-01", "TL:10"},
                        Case{0, 6, "RMT-01", "TL:10"}}) {  // firmware 6 cannot tell: a receiver
    sim::TNetworkTargetState target = Target(12, 5, c.fw);
    target.Capabilities[0] = c.receiver;
    // The values differ from each other where the checks below look: 77 must arrive as bRcvPower,
    // and the raw 64 as a Signal2 of 64 / 255.
    target.Properties = {25, 30, 128, 64, 1, 2, 0, 77, 1, 0};
    auto& t = Connect<TWirelessTarget>(target);
    EXPECT_EQ(t.ModelType(), c.type);
    EXPECT_EQ(t.ModelDescription(), c.receiver || c.fw < 7 ? "TIRLO electronic target" : "TIRLO USB electronic target");
    EXPECT_EQ(t.Code128(), c.code + t.SerialNum().Code128());
    EXPECT_EQ(t.Properties().bRcvPower, 77);
    EXPECT_EQ(t.Signal2(), 64 / 255.0);
    EXPECT_EQ(t.LedsBrightness(), 128);
    EXPECT_EQ(t.MinSignalLevel(), 10);
    EXPECT_EQ(t.MaxSignalLevel(), 250);
    if (c.fw < 7) {
      // The mark drops the frames of connecting, so an empty list proves that SetCapabilities was
      // refused on the host without asking the target.
      Mark();
      EXPECT_FALSE(t.SetCapabilities({}));
      EXPECT_TRUE(Commands(1).empty());
    }
    // The controller goes before its device is unplugged, and t goes with it. The next case then
    // starts with a new controller and a new device.
    fController.reset();
    fDevice->Unplug();
  }
}

TEST_F(NetworkTargetTest, BrightnessNeedsTheKindOrHardwareThree) {
  struct Case {
    uint16_t product, hw;
    bool leds, lamps;
  };
  // Product 12 gains both settings with hardware 3, product 20 has both already with hardware 1,
  // and product 18 with hardware 1 has the LEDs only. Product 22 with hardware 2 has neither.
  for (const Case& c : {Case{12, 2, false, false}, Case{12, 3, true, true}, Case{20, 1, true, true},
                        Case{18, 1, true, false}, Case{22, 2, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.product << " hw " << c.hw);
    auto& t = Connect<TWirelessTarget>(Target(c.product, c.hw, 5));
    // Set after connecting, so a value of 40 on the host can only come from the read that follows,
    // not from what was cached while connecting.
    SimTarget().LedsBrightness = 40;
    SimTarget().LampsBrightness = 40;
    EXPECT_EQ(t.GetLedsBrightness(), c.leds);
    EXPECT_EQ(t.GetLampsBrightness(), c.lamps);
    EXPECT_EQ(t.LampsBrightness(), c.lamps ? 40 : 0);
    // A refused read must not reach the bus, so the number of frames equals the number of
    // supported settings: one for product 18, none for product 22. The write below comes after
    // this count and does not disturb it.
    EXPECT_EQ(Commands(1).size(), (c.leds ? 1u : 0u) + (c.lamps ? 1u : 0u));
    EXPECT_EQ(t.SetLampsBrightness(50), c.lamps);
    fController.reset();
    fDevice->Unplug();
  }
}

TEST_F(NetworkTargetTest, GeometryOfEachKind) {
  struct Case {
    uint16_t product, hw;
    double distance, led1Y, real, emulated;
  };
  // The first LED sits at half the distance and the second mirrors it: 57 gives 28.5 and -28.5.
  // The blinker, product 15, has the signs the other way round, hence its -95. For product 20 the
  // hardware version changes the distances as well.
  for (const Case& c : {Case{12, 5, 190, 95, 10, 10}, Case{22, 1, 190, 95, 10, 10}, Case{18, 3, 50, 25, 5, 50},
                        Case{20, 1, 57, 28.5, 5, 25}, Case{20, 2, 50, 25, 2.5, 25}, Case{20, 3, 190, 95, 10, 25},
                        Case{15, 1, 190, -95, 10, 10}}) {
    SCOPED_TRACE(testing::Message() << c.product << " hw " << c.hw);
    // The base class is asked for because the blinker is among the cases and is not a wireless
    // target.
    auto& t = Connect<TCustom485Target>(Target(c.product, c.hw, 5));
    EXPECT_EQ(t.LedsDistance(), c.distance);
    EXPECT_EQ(t.LedsX, (std::array<double, 2>{0, 0}));
    EXPECT_EQ(t.LedsY, (std::array<double, 2>{c.led1Y, -c.led1Y}));
    EXPECT_EQ(t.RealDistance(), c.real);
    EXPECT_EQ(t.EmulatedDistance(), c.emulated);
    fController.reset();
    fDevice->Unplug();
  }
}

// A product listed as a network target is one the controller makes an
// object for, with the row's model texts where the row has them.
TEST_F(NetworkTargetTest, EveryCatalogueTargetHasItsClass) {
  // The loop follows the catalogue itself, so a network target added there without a class in the
  // controller fails here: Connect finds no object and throws.
  for (const TProduct& product : Products()) {
    if (product.Carrier != TProductCarrier::NetworkTarget) continue;
    SCOPED_TRACE(product.Id);
    auto& t = Connect<TCustom485Target>(Target(product.Id, product.DefaultHW, 5));
    EXPECT_EQ(t.idProduct(), product.Id);
    // An empty text in the row means there is no model type to compare. The object must still
    // exist and report the product id.
    if (*product.ModelType) {
      EXPECT_EQ(t.ModelType(), product.ModelType);
    }
    fController.reset();
    fDevice->Unplug();
  }
}

TEST_F(NetworkTargetTest, UpdateNeededOnlyForOldFirmwareOfTheSecondWirelessTarget) {
  struct Case {
    uint16_t product, hw, fw;
    bool needed;
  };
  // Only the first row needs the update. Each of the others changes one condition of it: firmware
  // 13 is new enough, hardware 4 is another version, and 22 is another product.
  for (const Case& c : {Case{12, 5, 12, true}, Case{12, 5, 13, false}, Case{12, 4, 12, false},
                        Case{22, 5, 12, false}}) {
    auto& t = Connect<TWirelessTarget>(Target(c.product, c.hw, c.fw));
    EXPECT_EQ(t.UpdateNeeded(), c.needed) << c.product << " " << c.hw << " " << c.fw;
    fController.reset();
    fDevice->Unplug();
  }
}

// Cached fields follow a command only when it went through.
TEST_F(NetworkTargetTest, TurnOffClearsTheLedsOnlyWhenTheCommandSucceeds) {
  auto& t = Connect<TWirelessTarget>(Target(12, 5, 13));
  ASSERT_TRUE(t.SetLeds(3, 4));
  ASSERT_TRUE(t.Start());
  // A command without answer fails only when the controller refuses it.
  fDevice->AddFault({.Kind = sim::TFault::TKind::Fail, .Request = 0xF0, .Skip = 0, .Times = 1, .ShortCount = 0});
  // The fault counts once, so it hits the first TurnOff and is spent before the second. The first
  // must leave LEDs and start flag as they were, although the host already knows what it wanted to
  // send; the second clears all three fields.
  EXPECT_FALSE(t.TurnOff());
  EXPECT_EQ(t.Properties().bLeds1, 3);
  EXPECT_EQ(t.Properties().bStarted, 1);
  EXPECT_TRUE(t.TurnOff());
  EXPECT_EQ(t.Properties().bLeds1, 0);
  EXPECT_EQ(t.Properties().bLeds2, 0);
  EXPECT_EQ(t.Properties().bStarted, 0);
}

TEST_F(NetworkTargetTest, BiathlonAndRapidFireReadTheirOwnProperties) {
  sim::TNetworkTargetState bia = Target(18, 3, 11);
  bia.IReds = 5;
  bia.BiathlonFlag = 1;
  bia.ReceiverMode = 2;
  auto& b = Connect<TBiathlon2Target>(bia);
  EXPECT_EQ(b.IReds(), 5);
  EXPECT_EQ(b.Flag(), 1);
  EXPECT_EQ(b.ReceiverMode(), 2);
  EXPECT_EQ(b.Capabilities().bLamps, 1);
  EXPECT_EQ(b.ModelType(), "DBX 5");
  // The values checked above were read while connecting, before the mark. The two frames compared
  // below are therefore the two writes alone.
  EXPECT_TRUE(b.SetIReds(6));
  EXPECT_TRUE(b.SetBiaFlag(false));
  EXPECT_EQ(Commands(1), (TBytes{{0x25, 6}, {0x27, 0}}));
  fController.reset();
  fDevice->Unplug();

  // With hardware 1 the receiver mode is not available: the field stays 0, and setting it is
  // refused before anything is sent.
  auto& old = Connect<TBiathlon2Target>(Target(18, 1, 11));
  EXPECT_EQ(old.ReceiverMode(), 0);
  EXPECT_FALSE(old.SetReceiverMode(1));
  EXPECT_TRUE(Commands(1).empty());
  fController.reset();
  fDevice->Unplug();

  // These values must be on the object right after connecting, since the test calls no read of its
  // own.
  sim::TNetworkTargetState rf = Target(20, 2, 5);
  rf.IReds = 3;
  rf.LampStatus = 1;
  rf.LampsBrightness = 90;
  auto& r = Connect<TRFTarget>(rf);
  EXPECT_EQ(r.IReds(), 3);
  EXPECT_EQ(r.LampStatus(), 1);
  EXPECT_EQ(r.LampsBrightness(), 90);
  EXPECT_EQ(r.ModelType(), "RAPIDFIRE WL");
}

TEST_F(NetworkTargetTest, BlinkerCommands) {
  auto& b = Connect<TBlinker>(Target(15, 1, 3));
  EXPECT_EQ(b.ModelDescription(), "Night-mode blinker");
  EXPECT_EQ(b.NumberOfBlinks(), 0);  // read only on request
  ASSERT_TRUE(b.GetProperties());
  EXPECT_EQ(b.NumberOfBlinks(), 3);
  EXPECT_EQ(b.LightTime(), 500);
  EXPECT_EQ(b.DACValue(), 0x0800);
  Mark();
  // Each field goes out as two bytes, low byte first: 0x0102 becomes 2, 1 and 300 (0x012C) becomes
  // 0x2C, 1. The signal and frequency calls below are refused without a frame, so only this frame
  // and the blink command are seen.
  EXPECT_TRUE(b.SetProperties({2, 0x0102, 300, 7}));
  EXPECT_TRUE(b.Blink());
  EXPECT_FALSE(b.SetSignal(0.5, 0.5));
  EXPECT_FALSE(b.SetFrequencies(1000, 1000));
  EXPECT_EQ(Commands(1), (TBytes{{0x22, 2, 0, 2, 1, 0x2C, 1, 7, 0}, {0x30}}));
  EXPECT_EQ(b.LightTime(), 0x0102);
}

// --- The target bootloader ---

TEST_F(NetworkTargetTest, BootloaderIdentityAndBlockFrames) {
  // A target without firmware runs its bootloader, so the controller makes a TTargetStub for it
  // whatever its product, and the firmware version reads 0xFFFF.
  sim::TNetworkTargetState target = Target(12, 5, sim::kNoFirmware);
  target.CodeStartAddr = 0x4400;
  auto& stub = Connect<TTargetStub>(target);
  EXPECT_EQ(stub.ModelType(), "STUB");
  EXPECT_EQ(stub.FWVersion(), 0xFFFF);
  EXPECT_EQ(stub.ProcId(), 2617);
  EXPECT_EQ(stub.CodeStartAddr(), 0x4400);
  EXPECT_EQ(stub.SerialNum(), target.SerialNum);
  TDeviceKey key;
  EXPECT_TRUE(stub.GetDeviceKey(key));
  EXPECT_EQ(key, target.DeviceKey);
  EXPECT_EQ(stub.Key(), target.DeviceKey);
  Mark();
  const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // A block frame has a fixed size: command, byte count, address with the low byte first, then 8
  // data bytes. Of the 12 bytes offered here only 8 are sent. The 3 bytes of the next call are
  // sent with count 3 and padded with zeros.
  stub.WriteFlashBlock(0x0100, data, 12);
  stub.WriteFlashBlock(0x0100, data, 3);
  EXPECT_EQ(Commands(1), (TBytes{{0x61, 8, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8},
                                 {0x61, 3, 0x00, 0x01, 1, 2, 3, 0, 0, 0, 0, 0}}));
  Mark();
  // The bootloader object refuses the operations of the application. TurnOff is the exception: it
  // reports success, also without sending anything, so code that turns off every target does not
  // see a failure here.
  EXPECT_FALSE(stub.Lock(key));
  EXPECT_FALSE(stub.Unlock(key));
  EXPECT_FALSE(stub.SetSignal(0.5, 0.5));
  EXPECT_FALSE(stub.SetFrequencies(1000, 1000));
  EXPECT_TRUE(stub.TurnOff());
  EXPECT_TRUE(Commands(1).empty());
}

TEST_F(NetworkTargetTest, BootloaderFailsOnZeroResultsAndBadAnswerLengths) {
  auto& stub = Connect<TTargetStub>(Target(18, 3, sim::kNoFirmware));
  // Kept from before the faults, to show that a failed read does not overwrite what the object
  // already knows.
  uint16_t product = stub.idProduct();
  TSerialNum serial = stub.SerialNum();
  SimTarget().Faults = {
      {.Kind = sim::TTargetFault::TKind::ZeroResult, .Command = 0x60, .Skip = 0, .Times = 1, .ShortCount = 0},
      {.Kind = sim::TTargetFault::TKind::Short, .Command = 0x64, .Skip = 0, .Times = 1, .ShortCount = 15},
      {.Kind = sim::TTargetFault::TKind::Short, .Command = 0x66, .Skip = 0, .Times = 1, .ShortCount = 7},
  };
  // The target answers, but with a result of zero. That is a failure of the erase and not of the
  // transfer, which is why the command failure line must be absent from the log.
  EXPECT_FALSE(stub.EraseFlash());
  EXPECT_EQ(Commands(1), TBytes{{0x60}});
  EXPECT_FALSE(Logged("TargetCmd fail: index=1, timeout=15000 ms, cmd=(60)"));  // it did answer
  EXPECT_FALSE(stub.GetStubHWInfo());
  EXPECT_EQ(stub.idProduct(), product);
  TSerialNum read;
  // A short answer is dropped as a whole: neither the cached serial number nor the caller's
  // variable takes the bytes that did arrive.
  EXPECT_FALSE(stub.GetSerialNum(read));
  EXPECT_EQ(stub.SerialNum(), serial);
  EXPECT_TRUE(read.IsEmpty());
  // The erase fault was used up by the first call, so the same object can repeat the command and
  // succeed.
  EXPECT_TRUE(stub.EraseFlash());
}

TEST_F(NetworkTargetTest, HardwareIdTexts) {
  struct Case {
    uint16_t product, hw, processor;
    const char* text;
  };
  // The name depends on product, hardware and processor together. Product 12 with processor 2617
  // is the first kind with hardware 3, the second with hardware 5, and unknown with hardware 4,
  // where the processor number is shown. With processor 147 only the product number remains.
  for (const Case& c : {Case{12, 1, 1611, "12 (Wireless target)"}, Case{12, 3, 2617, "12 (Wireless target)"},
                        Case{12, 5, 2617, "12 (Wireless target 2)"}, Case{12, 4, 2617, "12 (unknown 2617)"},
                        Case{12, 5, 147, "12"}, Case{15, 1, 2617, "15 (Blinker)"},
                        Case{18, 3, 2617, "18 (Biathlon WL target)"}, Case{20, 1, 2617, "20 (Rapid fire)"},
                        Case{22, 1, 2617, "22 (unknown)"}}) {
    sim::TNetworkTargetState target = Target(c.product, c.hw, sim::kNoFirmware);
    target.ProcessorId = c.processor;
    auto& stub = Connect<TTargetStub>(target);
    EXPECT_EQ(stub.HardwareIdStr(), c.text);
    fController.reset();
    fDevice->Unplug();
  }
}

}  // namespace
}  // namespace tirlo::test
