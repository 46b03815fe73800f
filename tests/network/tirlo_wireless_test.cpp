// The network controller on the simulator: its target table, the class
// each target gets, the connect history, its own requests per controller
// and the data it pushes.
#include <gtest/gtest.h>

#include <algorithm>
#include <typeinfo>

#include "devices/support/send_watch.h"
#include "network/blinker.h"
#include "network/support/network_fixture.h"
#include "network/target_stub.h"
#include "network/wireless_target.h"

namespace tirlo::test {
namespace {

using sim::TBinding;

class WirelessControllerTest : public NetworkFixture {};

TEST_F(WirelessControllerTest, TargetsAppearWithPowerAndAreReportedIndexOneFirst) {
  // A blinker at index 9 and a wireless target at index 2, so that the events can show the order
  // by index and the lookup can show two classes.
  TTirloWireless& c = Open(Network({{9, Target(15, 1, 3, 1)}, {2, Target(12, 5, 13, 2)}}));
  EXPECT_EQ(c.ModelType(), "RVK-01(235)");
  EXPECT_FALSE(c.TargetsPower());
  EXPECT_EQ(c.Targets(2), nullptr);  // no power, no targets
  PowerOn();
  EXPECT_TRUE(c.TargetsPower());
  EXPECT_EQ(fEvents, (std::vector<std::string>{"+2", "+9"}));
  fEvents.clear();
  // Announces the targets that are already there once more. A handler therefore has to cope with a
  // second connect event for an index it knows.
  c.NotifyConnected();
  EXPECT_EQ(fEvents, (std::vector<std::string>{"+2", "+9"}));
  EXPECT_NE(dynamic_cast<TBlinker*>(c.Targets(9)), nullptr);
  EXPECT_EQ(c.Targets(9)->Index(), 9);
  // Valid indexes run from 1 to 16. Those on either side give null instead of reading beyond the
  // table.
  EXPECT_EQ(c.Targets(0), nullptr);
  EXPECT_EQ(c.Targets(17), nullptr);
}

// A target leaves and comes back, and the bus is powered in both transports.
TEST_F(WirelessControllerTest, StatusPacketsConnectAndDisconnectInBothTransports) {
  for (TBinding binding : {TBinding::VendorDriver, TBinding::WinUsb}) {
    fEvents.clear();
    TTirloWireless& c = Open(Network({{5, Target(12, 5, 13)}}), binding);
    PowerOn();
    ASSERT_NE(c.Targets(5), nullptr);
    // Nothing is asked of the controller here: the change reaches the host as a pushed status
    // packet, which is handled inside PumpUntil.
    ASSERT_TRUE(Model().DetachTarget(5));
    ASSERT_TRUE(PumpUntil([&] { return c.Targets(5) == nullptr; }));
    ASSERT_TRUE(Model().AttachTarget(5));
    ASSERT_TRUE(PumpUntil([&] { return c.Targets(5) != nullptr; }));
    EXPECT_EQ(fEvents, (std::vector<std::string>{"+5", "-5", "+5"}));
    // The handlers are still bound and write to fEvents while the controller is being destroyed,
    // which works because the fixture declares the list before the controller.
    fController.reset();
    EXPECT_EQ(fEvents.back(), "-5");  // the controller's end announces its targets gone
    fDevice->Unplug();
  }
}

TEST_F(WirelessControllerTest, ClassesByInfoBlock) {
  struct Case {
    uint16_t product;
    std::optional<uint8_t> type;  // what the info command reports instead of the truth
    uint16_t fw;
    const char* className;  // empty: no object
    const char* line;
  };
  // Product 13 has no class of its own, so with firmware it gets no object, but in its bootloader
  // it gets the stub like any other product. The last two rows use the known product 12 with a
  // false type in the info answer, and the type alone is enough to reject it.
  std::vector<Case> cases = {
      {12, std::nullopt, 13, typeid(TWirelessTarget).name(), nullptr},
      {15, std::nullopt, 3, typeid(TBlinker).name(), nullptr},
      {18, std::nullopt, 11, typeid(TBiathlon2Target).name(), nullptr},
      {20, std::nullopt, 5, typeid(TRFTarget).name(), nullptr},
      {22, std::nullopt, 5, typeid(TTirloDovanTarget).name(), nullptr},
      {13, std::nullopt, 5, "", "ON CONNECT: unknown target model"},
      {13, std::nullopt, sim::kNoFirmware, typeid(TTargetStub).name(), "ON CONNECT: stub"},
      {12, uint8_t{255}, 13, "", "ON CONNECT: Target invalid"},
      {12, uint8_t{7}, 13, "", "ON CONNECT: Target unknown"},
  };
  for (const Case& c : cases) {
    fLog.clear();
    fEvents.clear();
    sim::TNetworkTargetState target = Target(c.product, 3, c.fw);
    target.InfoTargetType = c.type;
    TTirloWireless& controller = Open(Network({{4, target}}));
    // The fixture's PowerOn is not used, because it waits for a connect event from each target and
    // some of these never send one.
    controller.SetOnTargetConnect([this](TTirloWireless&, TCustom485Target&) { fEvents.push_back("+"); });
    controller.TurnPowerOn();
    Pump();
    // For a rejected target this wait is expected to run out, so its result is not checked. The
    // object pointer is judged below instead.
    PumpUntil([&] { return controller.Targets(4) != nullptr; }, 100);
    TCustom485Target* object = controller.Targets(4);
    // typeid on the object gives its exact class, so a target made as a base class of the expected
    // one fails, which a dynamic_cast would let through.
    EXPECT_EQ(object ? typeid(*object).name() : "", std::string(c.className)) << c.product;
    EXPECT_EQ(fEvents.size(), object ? 1u : 0u);
    if (c.line) {
      EXPECT_TRUE(Logged(c.line)) << c.line;
    }
    fController.reset();
    fDevice->Unplug();
  }
}

TEST_F(WirelessControllerTest, WrongIndexInTheInfoBlockIsLoggedAndTheTargetKept) {
  sim::TNetworkTargetState target = Target(12, 5, 13);
  // The target answers at index 3 but calls itself 7. The index it was reached at decides where
  // the object goes.
  target.InfoIndex = 7;
  TTirloWireless& c = Open(Network({{3, target}}));
  PowerOn();
  EXPECT_NE(c.Targets(3), nullptr);
  EXPECT_TRUE(Logged("ON CONNECT: Invalid target index"));
}

TEST_F(WirelessControllerTest, ShortInfoAnswerConnectsNothingUntilTheInfoIsReadAgain) {
  sim::TNetworkTargetState target = Target(12, 5, 13);
  // Cuts the first info answer short, once. The next read gets the whole block.
  target.Faults.push_back({.Kind = sim::TTargetFault::TKind::Short, .Command = 0x20, .Skip = 0, .Times = 1,
                           .ShortCount = 16});
  TTirloWireless& c = Open(Network({{2, target}}));
  c.TurnPowerOn();
  ASSERT_TRUE(PumpUntil([&] { return Logged("TTirloWireless.GetTargetInfoBlock failed!"); }));
  EXPECT_EQ(c.Targets(2), nullptr);
  // Reads the table again at once. As the fault is spent, the object exists as soon as the call
  // returns, with no messages handled in between.
  EXPECT_TRUE(c.UpdateTargetsStatusTable(true));
  EXPECT_NE(c.Targets(2), nullptr);
}

// An occupied index whose info read failed is read again on a timer: a
// target that lost its first answer connects without any status change;
// one that never answers whole is tried a bounded number of times and left
// until its index's status changes again.
TEST_F(WirelessControllerTest, FailedInfoReadsAreRetriedABoundedNumberOfTimes) {
  const sim::TTargetFault shortInfo{.Kind = sim::TTargetFault::TKind::Short, .Command = TTirloWireless::kCommandInfo,
                                    .Skip = 0, .Times = 1, .ShortCount = 16};
  sim::TNetworkTargetState once = Target(12, 5, 13, 1);
  once.Faults.push_back(shortInfo);
  sim::TNetworkTargetState never = Target(15, 1, 3, 2);
  never.Faults.push_back(shortInfo);
  // Zero makes the fault permanent, in contrast to the single failure of the other target.
  never.Faults.back().Times = 0;
  TTirloWireless& c = Open(Network({{2, once}, {5, never}}));
  // Set before the power comes on, so that the first retry already uses the short interval and the
  // test does not wait for the normal one.
  c.SetInfoRetryIntervalMs(5);
  c.SetOnTargetConnect(
      [this](TTirloWireless&, TCustom485Target& t) { fEvents.push_back("+" + std::to_string(t.Index())); });
  // Counts only the info commands among those sent to the index, since a target that connects is
  // also sent others. No mark is set in this test, so the count runs from the moment the device
  // was plugged.
  auto infoReads = [&](uint8_t index) {
    auto commands = Commands(index);
    return static_cast<size_t>(std::count_if(commands.begin(), commands.end(), [](const auto& cmd) {
      return !cmd.empty() && cmd[0] == TTirloWireless::kCommandInfo;
    }));
  };
  // The first read plus its retries: what one status change may cost for a target that never
  // answers properly.
  const size_t rounds = 1 + TTirloWireless::kInfoReadRetries;
  ASSERT_TRUE(c.TurnPowerOn());
  // All three conditions are needed. Reaching the count alone would not show that the controller
  // has given up; only InfoReadsPending being false does.
  ASSERT_TRUE(PumpUntil([&] { return c.Targets(2) && infoReads(5) == rounds && !c.InfoReadsPending(); }, 20000));
  EXPECT_EQ(fEvents, std::vector<std::string>{"+2"});
  EXPECT_EQ(infoReads(2), 2u);
  EXPECT_EQ(c.Targets(5), nullptr);
  // Leaving and coming back changes the status of index 5 and grants it a fresh round, so its
  // total doubles. Index 2 stays at two reads, one failed and one good, because a connected target
  // is not read again for it.
  ASSERT_TRUE(Model().DetachTarget(5));
  ASSERT_TRUE(Model().AttachTarget(5));
  ASSERT_TRUE(PumpUntil([&] { return infoReads(5) == 2 * rounds && !c.InfoReadsPending(); }, 20000));
  EXPECT_EQ(infoReads(2), 2u);
  EXPECT_EQ(fEvents, std::vector<std::string>{"+2"});
}

// The table read again: a target that changed is replaced, one whose info
// cannot be read is kept.
TEST_F(WirelessControllerTest, StatusTableReplacesChangedTargetsAndKeepsUnreadableOnes) {
  TTirloWireless& c = Open(Network({{1, Target(12, 5, 12, 1)}, {2, Target(12, 5, 13, 2)}}));
  PowerOn();
  // Kept to compare identity later. The first pointer is only good until the table is read again,
  // as its object is then replaced.
  TCustom485Target* first = c.Targets(1);
  TCustom485Target* second = c.Targets(2);
  // Target 1 switches to its bootloader without the host hearing of it yet;
  // target 2 misses every try of its info command.
  ASSERT_TRUE(first->SwitchToStub());
  // No messages are handled after the switch, so the host still holds the old object for target 1
  // when the table is read.
  sim::TNetworkTargetState& t2 = const_cast<sim::TNetworkTargetState&>(*Model().Target(2));
  t2.Faults.push_back({.Kind = sim::TTargetFault::TKind::NoAnswer, .Command = 0x20, .Skip = 0, .Times = 1,
                       .ShortCount = 0});
  fEvents.clear();
  // Target 1 now reports itself as a bootloader, so its object is taken down and a new one is
  // made, hence -1 before +1. Target 2 gives no answer, which does not count as having left, so it
  // causes no event.
  EXPECT_TRUE(c.UpdateTargetsStatusTable(true));
  EXPECT_EQ(fEvents, (std::vector<std::string>{"-1", "+1"}));
  EXPECT_NE(dynamic_cast<TTargetStub*>(c.Targets(1)), nullptr);
  // The same pointer, not merely the same class: references held by callers stay valid when a read
  // fails.
  EXPECT_EQ(c.Targets(2), second);
}

TEST_F(WirelessControllerTest, HistoryCountsEveryObjectPerSerialNumber) {
  TTirloWireless& c = Open(Network({{6, Target(12, 5, 12, 1)}, {7, Target(15, 1, 3, 2)}}));
  PowerOn();
  ASSERT_TRUE(c.Targets(6)->SwitchToStub());
  // Waits for the class and not just for an object, since the old target object may still be at
  // index 6 when the wait begins.
  ASSERT_TRUE(PumpUntil([&] { return dynamic_cast<TTargetStub*>(c.Targets(6)) != nullptr; }));
  TCustom485Target& stub = *c.Targets(6);
  // The counts belong to the serial number and not to the object: this new stub already shows the
  // connection made earlier as a target.
  EXPECT_EQ(stub.WasConnectedAsTarget(), 1);
  EXPECT_EQ(stub.WasConnectedAsStub(), 1);
  EXPECT_EQ(stub.TotalConnects(), 2);
  // One entry per serial number, in the order of first connection. The switch at index 6 raised
  // the counts of its entry and added no third one.
  ASSERT_EQ(c.TargetsHistory().size(), 2u);
  EXPECT_EQ(c.TargetsHistory()[0].Serial, Model().Target(6)->SerialNum);
  EXPECT_EQ(c.TargetsHistory()[1].TotalConnects, 1);
  // Power off and on: both come back and are counted again.
  c.TurnPowerOff();
  // Both must be gone before the power returns. Otherwise the next wait could be satisfied by the
  // old objects. The earlier stub reference is invalid from here on.
  ASSERT_TRUE(PumpUntil([&] { return !c.Targets(6) && !c.Targets(7); }));
  c.TurnPowerOn();
  ASSERT_TRUE(PumpUntil([&] { return c.Targets(6) && c.Targets(7); }));
  EXPECT_EQ(c.Targets(7)->WasConnectedAsTarget(), 2);
  EXPECT_EQ(c.Targets(6)->TotalConnects(), 3);
}

TEST_F(WirelessControllerTest, PriorityOverchargeAndRetriesPerController) {
  struct Case {
    uint16_t product, hw, fw;
    bool priority;  // keeps a priority target
    bool retries;   // has the retry setting
    const char* developer;
    const char* model;
  };
  // Only product 0x22 keeps a priority target. The retry setting depends on the firmware, with a
  // different limit per product: product 0x0E lacks it with firmware 4 and has it with 5, product
  // 0x22 lacks it with 9 and has it with 12.
  for (const Case& c : {Case{0x0E, 2, 4, false, false, "NQ485-147", "RVK-01(147)"},
                        Case{0x0E, 2, 5, false, true, "NQ485-147", "RVK-01(147)"},
                        Case{0x0E, 3, 6, false, true, "NQ485-235", "RVK-01(235)"},
                        Case{0x0F, 2, 5, false, true, "NQ485-??", "RVK-01(147)"},
                        Case{0x0F, 3, 6, false, true, "NQ485-??", "RVK-01(235)"},
                        Case{0x22, 4, 9, true, false, "ZM5508", "RVK-01"},
                        Case{0x22, 4, 12, true, true, "ZM5508", "RVK-01"}}) {
    SCOPED_TRACE(testing::Message() << c.product << " " << c.hw << " " << c.fw);
    sim::TDeviceState state = sim::NetworkControllerState(c.product, c.hw, c.fw);
    state.MaxCommandRetries = 3;
    TTirloWireless& w = Open(state);
    EXPECT_EQ(w.DeveloperName(), c.developer);
    EXPECT_EQ(w.ModelType(), c.model);
    EXPECT_EQ(w.ModelDescription(), "TIRLO electronic target controller");
    EXPECT_EQ(w.UsbTransceiver(), c.product == 0x22 ? TTirloUsbTransceiver::TIRLO_USB_MSP430X5XX
                                                   : TTirloUsbTransceiver::TIRLO_USB_D12);
    // The 3 set in the device was read while opening. A controller without the setting reports 1
    // and is not asked.
    EXPECT_EQ(w.MaxCommandRetries(), c.retries ? 3 : 1);
    // Opening sends requests of its own, which the counts below must not include.
    Mark();
    EXPECT_TRUE(w.SetPriorityTarget(0));
    EXPECT_EQ(w.SetPriorityTarget(3), c.priority);
    EXPECT_EQ(w.PriorityTarget(), c.priority ? 3 : 0);
    // A value the controller does not send: where overcharge is not supported, the call still
    // returns true and leaves the 9 untouched.
    uint8_t oc = 9;
    EXPECT_TRUE(w.GetOvercharge(&oc));
    EXPECT_EQ(oc, c.priority ? 0 : 9);
    EXPECT_TRUE(w.ResetOvercharge());
    // The four requests are the two calls that set the priority, the overcharge read and the
    // reset. A controller without these features answers all of them on the host and sends none.
    EXPECT_EQ(Requests(0xA0) + Requests(0xA2) + Requests(0xA3), c.priority ? 4u : 0u);
    EXPECT_EQ(w.SetMaxCommandRetries(2), c.retries);
    // A value of 1 is accepted by every controller, as it is what one without the setting does
    // anyway. Only a different value, such as the 2 above, is refused there.
    EXPECT_EQ(w.SetMaxCommandRetries(1), true);
    uint8_t retries = 0;
    EXPECT_TRUE(w.GetMaxCommandRetries(&retries));
    EXPECT_EQ(retries, 1);
    // Two writes and one read where the setting exists. Otherwise the 1 comes from the host
    // without a request.
    EXPECT_EQ(Requests(0xA4), c.retries ? 3u : 0u);
    fController.reset();
    fDevice->Unplug();
  }
}

// The controller tries a silent target as often as its retry setting says.
TEST_F(WirelessControllerTest, RetriesReachATargetThatMissesAnswers) {
  sim::TDeviceState state = Network({{1, Target(15, 1, 3)}});
  // Two retries make three tries in all. Two missed answers are still made good by the last try,
  // while three use up every try and the command fails.
  state.MaxCommandRetries = 2;
  TTirloWireless& c = Open(state);
  PowerOn();
  auto& blinker = dynamic_cast<TBlinker&>(*c.Targets(1));
  const_cast<sim::TNetworkTargetState*>(Model().Target(1))->MissAnswers = 2;
  EXPECT_TRUE(blinker.GetProperties());
  const_cast<sim::TNetworkTargetState*>(Model().Target(1))->MissAnswers = 3;
  EXPECT_FALSE(blinker.GetProperties());
  EXPECT_TRUE(Logged("TargetCmd fail: index=1, timeout=0 mks, cmd=(21)"));
}

TEST_F(WirelessControllerTest, ControllerRequestsKeepTheirFieldsInStep) {
  sim::TDeviceState state = sim::NetworkControllerState(0x22, 4, 12);
  TTirloWireless& c = Open(state);
  EXPECT_FALSE(c.NeedToRecoverOptionsAfterUpdate());
  EXPECT_EQ(c.SerialNum(), state.SerialNum);
  EXPECT_FALSE(c.Locked());
  EXPECT_TRUE(c.Lock(state.DeviceKey));
  // Starts as false, so the true checked below must come from the call.
  bool locked = false;
  EXPECT_TRUE(c.GetLocked(locked));
  EXPECT_TRUE(locked && c.Locked());
  // A wrong key must fail and also leave the cached lock state alone, since the device is still
  // locked.
  TDeviceKey wrong;
  wrong.SetQ(1);
  EXPECT_FALSE(c.Unlock(wrong));
  EXPECT_TRUE(c.Locked());
  EXPECT_TRUE(c.Unlock(state.DeviceKey));
  EXPECT_FALSE(c.Locked());
  // Overcharge comes as a pushed packet and stays until reset.
  int raised = 0;
  // The handler runs while messages are handled, so the count changes inside PumpUntil and not
  // when the model raises the overcharge.
  c.SetOnOvercharge([&](TCustomUsbDevice*) { ++raised; });
  ASSERT_TRUE(Model().Overcharge());
  ASSERT_TRUE(PumpUntil([&] { return raised == 1; }));
  EXPECT_TRUE(c.Overcharge());
  EXPECT_TRUE(c.ResetOvercharge());
  EXPECT_FALSE(c.Overcharge());
}

TEST_F(WirelessControllerTest, CommandWithoutAnswerSucceedsOnTheWriteAlone) {
  TTirloWireless& c = Open(Network({{2, Target(12, 5, 13)}}));
  PowerOn();
  const uint8_t start[] = {0x10};
  // Starts at a value no transfer returns, so the 0 below shows that the call sets it even when no
  // answer is wanted.
  int answered = -1;
  Mark();
  EXPECT_TRUE(c.TargetCmd(2, 0, start, {}, answered));
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(Requests(0xF1), 0u);
  // Larger than the answer on purpose: the call succeeds with fewer bytes than there is room for,
  // and the count of 17 tells how many are valid.
  uint8_t big[40];
  const uint8_t info[] = {0x20};
  EXPECT_TRUE(c.TargetCmd(2, 250, info, big, answered));
  EXPECT_EQ(answered, 17);
  EXPECT_FALSE(c.TargetCmd(9, 250, info, big, answered));  // nobody at index 9
  EXPECT_TRUE(Logged("TargetCmd fail: index=9, timeout=250 mks, cmd=(20)"));
}

// The sensor packets the targets relay, and what is dropped on the way.
class SensorIntakeController : public TTirloWireless {
 public:
  using TTirloWireless::TTirloWireless;
  // Filled by the override below, which takes the place of the real sensor handling. A packet in
  // this list has passed all checks on index, target and length.
  std::vector<std::vector<uint8_t>> Packets;

 protected:
  // The span only views the incoming packet, so the bytes are copied to be compared after the
  // call.
  void HandleSensorPacket(TWirelessTarget&, std::span<const uint8_t> p) override {
    Packets.emplace_back(p.begin(), p.end());
  }
};

TEST_F(WirelessControllerTest, TargetDataReachesTheSensorIntakeOnlyWhenItFits) {
  fDevice = fMachine.Plug(sim::CreateDeviceModel(Network({{1, Target(12, 5, 13)}, {2, Target(15, 1, 3)}})));
  // A local object, as the test needs the derived class. The fixture's fController stays empty, so
  // PowerOn cannot be used and the power is switched directly.
  SensorIntakeController c(fDevice->Path());
  c.SetLogStrings(&fLog);
  c.SetLogging(true);
  ASSERT_TRUE(c.Open());
  c.TurnPowerOn();
  ASSERT_TRUE(PumpUntil([&] { return c.Targets(1) && c.Targets(2); }));
  struct Case {
    std::vector<uint8_t> packet;
    const char* line;  // nullptr: handed over
  };
  // The low 5 bits of the third byte are the index: 0xE1 gives 1 and 0x20 gives 0. The room is the
  // packet length less 3, and the low 5 bits of the next byte are the sensor packet's size. Length
  // 6 with size 4 therefore fails with room for 3, and 0x40 has only a flag set, so its size is 0.
  std::vector<Case> cases = {
      {{8, 0x44, 0xE1, 5, 2, 0x34, 0x12, 9}, nullptr},  // upper index bits ignored; the packet cut to its 5 bytes
      {{2, 0x44}, "TARGET DATA: too small packet, size = 2"},
      {{4, 0x44, 0x20, 1}, "TARGET INDEX = 0"},
      {{4, 0x44, 3, 1}, "TARGET == NULL"},
      {{4, 0x44, 17, 1}, "TARGET == NULL"},
      {{4, 0x44, 2, 1}, "TARGET is not wireless"},
      {{3, 0x44, 1}, "TARGET DATA: bad sensor packet, size = 0, room = 0"},
      {{6, 0x44, 1, 4, 0, 0}, "TARGET DATA: bad sensor packet, size = 4, room = 3"},
      {{5, 0x44, 1, 0x40, 1}, "TARGET DATA: bad sensor packet, size = 0, room = 2"},
  };
  for (const Case& k : cases) {
    fLog.clear();
    c.Packets.clear();
    // Called directly instead of through the device, so the result is there on return and no
    // messages need handling.
    c.DataReceived(k.packet);
    if (k.line) {
      // The whole log is compared: a dropped packet leaves exactly one line.
      EXPECT_EQ(fLog, std::vector<std::string>{k.line});
      EXPECT_TRUE(c.Packets.empty());
    } else {
      EXPECT_EQ(c.Packets, (std::vector<std::vector<uint8_t>>{{5, 2, 0x34, 0x12, 9}}));
    }
  }
  // The packet that was handed over before is now dropped, which shows that the switch decides and
  // not the packet.
  c.DisableWirelessSensors();
  c.Packets.clear();
  c.DataReceived(cases[0].packet);
  EXPECT_TRUE(c.Packets.empty());
}

TEST_F(WirelessControllerTest, ShortStatusPacketChangesNothing) {
  TTirloWireless& c = Open(Network({{1, Target(12, 5, 13)}}));
  PowerOn();
  std::vector<uint8_t> status(17, 0);
  status[0] = 17;
  status[1] = 0x88;  // 15 status bytes, all "nothing there"
  c.DataReceived(status);
  EXPECT_NE(c.Targets(1), nullptr);
  // The sixteenth status byte completes the packet at 2 + 16 = 18 bytes. It is now believed, and
  // as it reports index 1 as empty, the target goes.
  status.push_back(0);
  status[0] = 18;
  c.DataReceived(status);
  EXPECT_EQ(c.Targets(1), nullptr);
}

// A status packet the reader holds when Close begins is dropped, even when
// a disconnect handler pumps it through: no target connects while closing.
TEST_F(WirelessControllerTest, CloseDropsAStatusPacketInFlight) {
  // Counts the messages sent to the loop and those handled, which lets the test hold a packet
  // between the two. It has to be in place before the controller opens.
  TSendWatchLoop loop;
  TPlatformScope scope(nullptr, nullptr, &loop);
  TTirloWireless& c = Open(Network({{1, Target(12, 5, 13, 1)}, {3, Target(12, 5, 13, 3)}}));
  PowerOn();
  // Index 1 is emptied so that it can come back later. Target 3 stays, because Close needs a
  // connected target to call the disconnect handler for.
  ASSERT_TRUE(Model().DetachTarget(1));
  ASSERT_TRUE(PumpUntil([&] { return c.Targets(1) == nullptr; }));
  const uint64_t sends = loop.Sends();
  fEvents.clear();
  // Handling messages in here, in the middle of Close, delivers the held status packet at the
  // worst moment. The wait ends once the loop has handled more messages than had been sent before
  // target 1 returned.
  c.SetOnTargetDisconnect([&](TTirloWireless&, TCustom485Target& t) {
    fEvents.push_back("-" + std::to_string(t.Index()));
    EXPECT_TRUE(PumpUntil([&] { return loop.Handled() > sends; }));
  });
  ASSERT_TRUE(Model().AttachTarget(1));
  // Waits for the packet to be sent without handling it, so it is certain to be pending when Close
  // begins.
  ASSERT_TRUE(loop.WaitForSend(sends + 1));
  c.Close();
  // The connect handler from PowerOn is still bound, so a target 1 that connected during Close
  // would show up here as +1.
  EXPECT_EQ(fEvents, std::vector<std::string>{"-3"});
  EXPECT_EQ(c.Targets(1), nullptr);
  EXPECT_EQ(c.Targets(3), nullptr);
  fController.reset();  // before the loop's scope ends
}

TEST_F(WirelessControllerTest, CloseTurnsThePowerOffAfterTheTargetsAreGone) {
  TTirloWireless& c = Open(Network({{1, Target(12, 5, 13)}}));
  PowerOn();
  // Closes without destroying the controller, so its own power flag can still be compared with
  // that of the simulated device.
  c.Close();
  EXPECT_EQ(fEvents.back(), "-1");
  EXPECT_FALSE(Model().TargetsPowered());
  EXPECT_FALSE(c.TargetsPower());
}

}  // namespace
}  // namespace tirlo::test
