// The simulated network controller driven through the seam with raw vendor
// requests: its own requests per product and version, the power of the bus
// and the status packets, the targets' answers, the command channel with its
// retries, faults and waits, and target bootloaders flashed with the
// stand-in set.
#include "sim/models/network_controller_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "firmware/product_catalog.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/usb_bootloader_model.h"
#include "sim/support/data_set.h"
#include "sim/support/frame_host.h"
#include "sim/support/network_host.h"
#include "sim/support/seam_host.h"

namespace tirlo::sim {
namespace {

using namespace test;  // the seam host and the controller's request codes

// Plugs controllers with chosen targets into a simulated machine and checks what comes back to a
// host that sends raw requests. Each test builds a state, plugs it, opens a seam host on the
// device and, before it talks to targets, switches on the bus power. Commands to a target pass
// through the controller, which adds retries and waits, while changes on the bus arrive separately
// as packets that TakeBytes drains. The model itself is inspected for what the host cannot see,
// such as time waited, flash contents and the timeout words received. Flash tests follow a fixed
// order of erase, write, validate and reconnect.
constexpr uint16_t kWriteTimeout = 0x87D0;  // 2000 ms

// A target with the key material of the set.
TNetworkTargetState Target(uint16_t productId, uint16_t versionHW, uint16_t versionFW) {
  TNetworkTargetState t = NetworkTargetState(productId, versionHW, versionFW);
  t.FactoryKey = DataKey();
  t.FactoryTable = DataTable();
  return t;
}

// Without a command the fault hits whichever command comes; with one, other commands pass
// untouched. The count matters only for a short answer.
TTargetFault Fault(TTargetFault::TKind kind, std::optional<uint8_t> command = std::nullopt, uint32_t shortCount = 0) {
  TTargetFault fault;
  fault.Kind = kind;
  fault.Command = command;
  fault.ShortCount = shortCount;
  return fault;
}

// Only the mode changes, so a target that has firmware keeps it in flash and can return to it at a
// later power-up.
TNetworkTargetState InBootloader(TNetworkTargetState t) {
  t.Mode = TTargetMode::Bootloader;
  return t;
}

// The map key is the target's index on the bus, from 1 to 16. The defaults describe a controller
// that knows the retries request but not the priority and overcharge ones.
TDeviceState Controller(std::map<uint8_t, TNetworkTargetState> targets = {}, uint16_t productId = 0x000E,
                        uint16_t versionHW = 3, uint16_t versionFW = 6) {
  TDeviceState s = NetworkControllerState(productId, versionHW, versionFW);
  s.FactoryKey = DataKey();
  s.FactoryTable = DataTable();
  s.Targets = std::move(targets);
  return s;
}

const TTirloUsbFirmware& Image(uint16_t productId, uint16_t versionHW) {
  const TTirloUsbFirmware* image = DataSet().FindById(productId, versionHW);
  // Throwing stops the test at the missing image, where a null result would only fail later.
  if (!image) throw std::runtime_error("no image in the set");
  return *image;
}

// bTarget and the firmware version of a target's info block.
std::pair<int, int> Info(TSeamHost& host, uint8_t index) {
  // The block has 17 bytes: index, target type, three words for product, firmware and hardware,
  // eight bytes of serial number and the lock. The type is 1 for an application and 2 for a
  // bootloader.
  auto info = TargetCommand(host, index, {kTcInfo}, 17);
  // No real block yields negative numbers, so a missing or short answer can never equal an
  // expected pair.
  if (!info || info->size() != 17) return {-1, -1};
  return {(*info)[1], (*info)[4] | (*info)[5] << 8};
}

class NetworkControllerModelTest : public ::testing::Test {
 protected:
  // The device keeps its position while its model may be replaced, so tests hold on to the device
  // and ask it for the model.
  std::shared_ptr<TSimDevice> Plug(const TDeviceState& state, TBinding binding = TBinding::VendorDriver) {
    return fMachine.Plug(CreateDeviceModel(state), {.Binding = binding});
  }

  static TNetworkControllerModel& Model(const TSimDevice& dev) {
    // The cast to a reference throws if the device currently runs another model, such as its USB
    // bootloader. Fetch the model again after a switch.
    return dynamic_cast<TNetworkControllerModel&>(*dev.Model());
  }

  TMachine fMachine;
  TPlatformScope fScope{&fMachine};
};

TEST_F(NetworkControllerModelTest, OwnRequestsPerProductAndVersion) {
  struct TCase {
    const char* What;
    uint16_t ProductId, VersionHW, VersionFW;
    // The two flags are independent: one row has only the retries and another only the new
    // requests. The firmware limit for retries also differs, 5 for product 0x0E and 10 for 0x22.
    bool NewRequests;  // priority target and overcharge
    bool Retries;
  } cases[] = {
      {"0x0E hardware 2, firmware 4", 0x000E, 2, 4, false, false},
      {"0x0E hardware 2, firmware 5", 0x000E, 2, 5, false, true},
      {"0x0E hardware 3, firmware 5", 0x000E, 3, 5, false, true},
      {"0x22 hardware 4, firmware 9", 0x0022, 4, 9, true, false},
      {"0x22 hardware 4, firmware 10", 0x0022, 4, 10, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto dev = Plug(Controller({}, c.ProductId, c.VersionHW, c.VersionFW));
    TSeamHost host(*dev);
    EXPECT_EQ(dev->Model()->InterfaceClass(), kNetworkControllerClass);
    // Hardware 4 with firmware 10 reads as 0A 00 04 00.
    EXPECT_EQ(host.Read(kNcVersion, 4), (TBytes{static_cast<uint8_t>(c.VersionFW), 0, static_cast<uint8_t>(c.VersionHW), 0}))
        << "firmware low word, hardware high";
    EXPECT_EQ(host.Read(kNcSerialNum, 8), TBytes(Model(*dev).State().SerialNum.b.begin(), Model(*dev).State().SerialNum.b.end()));

    EXPECT_EQ(host.Plain(kNcSetPriority, 3), c.NewRequests);
    // A refused read gives nullopt, which differs from an answer without bytes.
    EXPECT_EQ(host.Read(kNcGetPriority, 1), c.NewRequests ? std::optional(TBytes{3}) : std::nullopt);
    EXPECT_EQ(host.Read(kNcGetOvercharge, 1), c.NewRequests ? std::optional(TBytes{0}) : std::nullopt);
    EXPECT_EQ(host.Plain(kNcResetOvercharge), c.NewRequests);
    // Whatever the name of the request suggests, in this model it takes the flag from 0 to 1.
    EXPECT_EQ(Model(*dev).Overcharge(), c.NewRequests);
    if (c.NewRequests) {
      // The first byte of a packet counts the whole packet, itself included: 3 for the length, the
      // tag 0xCC and one byte of payload.
      EXPECT_EQ(Packets(host.TakeBytes()), std::vector<TBytes>{(TBytes{3, 0xCC, 1})});
      EXPECT_EQ(host.Read(kNcGetOvercharge, 1), TBytes{1});
      // Index 17 lies just beyond the 16 places on the bus.
      EXPECT_FALSE(host.Plain(kNcSetPriority, 17));
    }

    // One retry is the setting a controller starts with; later tests rely on it.
    EXPECT_EQ(host.Read(kNcRetries, 1), c.Retries ? std::optional(TBytes{1}) : std::nullopt);
    EXPECT_EQ(host.Plain(kNcRetries, 4), c.Retries);
    if (c.Retries) {
      EXPECT_EQ(host.Read(kNcRetries, 1), TBytes{4});
    }
  }
}

TEST_F(NetworkControllerModelTest, TheLockOpensAndClosesWithTheControllersKeyOnly) {
  auto dev = Plug(Controller({{1, Target(12, 5, 13)}}));
  TSeamHost host(*dev);
  const TDeviceKey& key = Model(*dev).State().DeviceKey;
  TDeviceKey other;
  // A key that differs from the controller's. It is tried once while the controller is open and
  // once while it is locked, each time before the right key.
  other.SetQ(0x0102030405060708ull);
  EXPECT_EQ(host.Read(kNcGetLocked, 1), TBytes{0});
  EXPECT_FALSE(host.Write(kNcLock, other.b));
  ASSERT_TRUE(host.Write(kNcLock, key.b));
  EXPECT_EQ(host.Read(kNcGetLocked, 1), TBytes{1});
  EXPECT_FALSE(host.Write(kNcUnlock, other.b));
  ASSERT_TRUE(host.Write(kNcUnlock, key.b));
  EXPECT_EQ(host.Read(kNcGetLocked, 1), TBytes{0});
}

TEST_F(NetworkControllerModelTest, TargetsAnswerOnlyWithPowerAndEveryChangeIsAStatusPacket) {
  for (TBinding binding : {TBinding::VendorDriver, TBinding::WinUsb}) {
    SCOPED_TRACE(binding == TBinding::WinUsb ? "WinUSB" : "driver");
    // One target has firmware and one has none, so the two statuses, 1 for application and 2 for
    // bootloader, both appear.
    auto dev = Plug(Controller({{2, Target(12, 5, 13)}, {9, Target(15, 1, kNoFirmware)}}), binding);
    TSeamHost host(*dev);
    ASSERT_TRUE(host.Opened());
    EXPECT_EQ(host.Read(kNcStatusTable, 16), TBytes(16, 0)) << "no power yet";
    EXPECT_FALSE(TargetCommand(host, 2, {kTcInfo}, 17)) << "an unpowered target answers nothing";
    EXPECT_TRUE(host.TakeBytes().empty());

    ASSERT_TRUE(PowerOn(host));
    EXPECT_TRUE(Model(*dev).TargetsPowered());
    // Switching the power on reports both targets in a single packet, not one packet each.
    EXPECT_EQ(Packets(host.TakeBytes()), std::vector<TBytes>{StatusPacket({{2, 1}, {9, 2}})});
    TBytes table(16, 0);
    // The table counts from 0 and the bus from 1, so the target at index 2 is in entry 1 and the
    // one at 9 in entry 8.
    table[1] = 1;
    table[8] = 2;
    EXPECT_EQ(host.Read(kNcStatusTable, 16), table);
    ASSERT_TRUE(PowerOn(host));
    EXPECT_TRUE(host.TakeBytes().empty()) << "no change, no packet";

    ASSERT_TRUE(Model(*dev).DetachTarget(2));
    EXPECT_FALSE(TargetCommand(host, 2, {kTcInfo}, 17)) << "nothing at index 2";
    ASSERT_TRUE(Model(*dev).AttachTarget(4, Target(20, 2, 5)));
    ASSERT_TRUE(Model(*dev).PowerCycleTarget(4));
    // Three actions give four packets, because a power cycle reports the target as gone and then
    // as back. Each packet holds the full table, so target 9 appears in all of them.
    EXPECT_EQ(Packets(host.TakeBytes()), (std::vector<TBytes>{StatusPacket({{9, 2}}), StatusPacket({{4, 1}, {9, 2}}),
                                                      StatusPacket({{9, 2}}), StatusPacket({{4, 1}, {9, 2}})}));

    ASSERT_TRUE(PowerOn(host, false));
    // Loss of power clears the table with one empty status packet.
    EXPECT_EQ(Packets(host.TakeBytes()), std::vector<TBytes>{StatusPacket({})});
    EXPECT_FALSE(TargetCommand(host, 9, {kTcInfo}, 17));
    // The power request takes on or off, and another value is refused.
    EXPECT_FALSE(host.Plain(kNcPower, 2));
  }
}

TEST_F(NetworkControllerModelTest, EveryTargetAnswersTheInfoCommand) {
  TNetworkTargetState locked = Target(20, 2, 5);
  locked.Locked = true;
  TNetworkTargetState confused = Target(12, 5, 13);
  // These two fields override what the target reports about itself. It sits at index 2 but claims
  // index 9 and type 255.
  confused.InfoTargetType = 255;
  confused.InfoIndex = 9;
  TNetworkTargetState lockedStub = InBootloader(Target(18, 3, 0x0B));
  // Locked in its state, yet its bootloader must report 0 in the lock byte.
  lockedStub.Locked = true;
  struct TCase {
    const char* What;
    TNetworkTargetState State;
    uint8_t Index, Target;
    uint16_t VersionFW;
    uint8_t Locked;
  } cases[] = {
      {"an application", Target(22, 2, 4), 1, 1, 4, 0},
      {"a locked application", locked, 16, 1, 5, 1},
      {"a bootloader without firmware", Target(12, 1, kNoFirmware), 3, 2, kNoFirmware, 0},
      {"a bootloader reports the firmware in flash, no lock", lockedStub, 7, 2, 0x0B, 0},
      {"a target told to say it is invalid elsewhere", confused, 2, 255, 13, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto dev = Plug(Controller({{c.Index, c.State}}));
    TSeamHost host(*dev);
    ASSERT_TRUE(PowerOn(host));
    // The first byte is the claimed index if one is set, otherwise the real one.
    TBytes expected = {c.State.InfoIndex.value_or(c.Index), c.Target,
                       static_cast<uint8_t>(c.State.ProductId), 0,
                       static_cast<uint8_t>(c.VersionFW), static_cast<uint8_t>(c.VersionFW >> 8),
                       static_cast<uint8_t>(c.State.VersionHW), 0};
    expected.insert(expected.end(), c.State.SerialNum.b.begin(), c.State.SerialNum.b.end());
    expected.push_back(c.Locked);
    // Asking for 64 bytes still gives 17, since the answer is not padded.
    EXPECT_EQ(TargetCommand(host, c.Index, {kTcInfo}, 64), expected);
    // One byte less than the full block, so the lock byte is what falls away.
    EXPECT_EQ(TargetCommand(host, c.Index, {kTcInfo}, 16), TBytes(expected.begin(), expected.begin() + 16))
        << "cut to what the host asks";
  }
}

// nullopt: the target does not answer (0xF1 stalls); {}: it answers no bytes.
TEST_F(NetworkControllerModelTest, ApplicationTargetsAnswerTheirCommands) {
  // Hardware 5 with firmware 13, the plain wireless target that most rows use or vary.
  TNetworkTargetState wl = Target(12, 5, 13);
  std::optional<TBytes> none;
  TBytes empty;
  TBytes props(wl.Properties.begin(), wl.Properties.end());
  TBytes blinker(wl.BlinkerProperties.begin(), wl.BlinkerProperties.end());
  // Several rows stand in pairs around a limit: capabilities are answered at firmware 7 and not at
  // 6, the address at hardware 6 and not at 5. A change of a limit should show up in one row of
  // its pair.
  struct TCase {
    const char* What;
    TNetworkTargetState State;
    TBytes Command;
    std::optional<TBytes> Answer;
  } cases[] = {
      {"properties", wl, {0x21}, props},
      {"start", wl, {0x10}, empty},
      {"LEDs", wl, {0x32, 3, 4}, empty},
      {"LEDs without their bytes", wl, {0x32, 3}, none},
      {"frequencies", wl, {0x40, 25, 100}, empty},
      {"brightness from hardware 3", wl, {0x71}, TBytes{wl.LedsBrightness}},
      {"no brightness on hardware 2", Target(12, 2, 13), {0x71}, none},
      {"rapid-fire brightness on hardware 1", Target(20, 1, 5), {0x71}, TBytes{128}},
      {"capabilities from firmware 7", Target(12, 5, 7), {0x72}, TBytes{1, 0, 0, 0, 0, 0, 0, 0}},
      {"no capabilities before firmware 7", Target(12, 5, 6), {0x72}, none},
      {"rapid-fire capabilities", Target(20, 2, 7), {0x72}, TBytes{1, 1, 0, 0, 0, 0, 0, 0}},
      {"address from hardware 6", Target(12, 6, 13), {0x17, 5}, empty},
      {"no address on hardware 5", wl, {0x17, 5}, none},
      {"address 32", Target(12, 6, 13), {0x17, 32}, none},
      {"biathlon properties", Target(18, 3, 0x0B), {0x26}, TBytes{0, 0, 128}},
      {"rapid-fire properties", Target(20, 2, 5), {0x26}, TBytes{0, 0, 128, 128}},
      {"no own properties on a wireless target", wl, {0x26}, none},
      {"biathlon receiver mode from hardware 2", Target(18, 3, 0x0B), {0x29}, TBytes{0}},
      {"no receiver mode on hardware 1", Target(18, 1, 0x0B), {0x29}, none},
      {"blinker properties", Target(15, 1, 3), {0x21}, blinker},
      {"blinker blinks", Target(15, 1, 3), {0x30}, empty},
      {"blinker has no start", Target(15, 1, 3), {0x10}, none},
      {"a locked target does not start", [] {
         TNetworkTargetState t = Target(12, 5, 13);
         // The lock alone makes the difference: the same target unlocked accepts 0x10 in the
         // second row.
         t.Locked = true;
         return t;
       }(), {0x10}, none},
      {"an unknown command", wl, {0x99}, none},
      {"bootloader commands are the bootloader's", wl, {0x64}, none},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto dev = Plug(Controller({{1, c.State}}));
    TSeamHost host(*dev);
    ASSERT_TRUE(PowerOn(host));
    // Room for 64 bytes is more than these answers need, so a wrong extra byte would show and not
    // be cut off.
    EXPECT_EQ(TargetCommand(host, 1, c.Command, 64), c.Answer);
  }
}

TEST_F(NetworkControllerModelTest, SettingsStickUntilThePowerGoes) {
  TNetworkTargetState rf = Target(20, 2, 5);
  auto dev = Plug(Controller({{5, rf}}));
  TSeamHost host(*dev);
  ASSERT_TRUE(PowerOn(host));
  // The code 0x22 is followed by ten property bytes, in the order in which 0x21 returns them.
  TBytes set = {0x22, 30, 40, 10, 20, 9, 9, 1, 77, 1, 1};
  // The order matters: the LED values 6 and 7 are set first and then overwritten by the 9 and 9 of
  // the property command.
  for (const TBytes& command : {TBytes{0x10}, TBytes{0x32, 6, 7}, set, TBytes{0x25, 3}, TBytes{0x34, 9}})
    ASSERT_TRUE(TargetCommand(host, 5, command, 1)) << int(command[0]);
  // Entry 7 keeps the target's own value, so the 77 that was sent there is ignored.
  TBytes props = {30, 40, 10, 20, 9, 9, 1, rf.Properties[7], 1, 1};
  EXPECT_EQ(TargetCommand(host, 5, {0x21}, 10), props) << "the receiver power is the target's own";
  // The first byte comes from 0x25 and the last from 0x34. The two between them were never set and
  // keep 0 and 128.
  EXPECT_EQ(TargetCommand(host, 5, {0x26}, 4), (TBytes{3, 0, 128, 9}));

  const TDeviceKey& key = Model(*dev).Target(5)->DeviceKey;
  // The lock command is its code followed by the eight bytes of the target's own key.
  TBytes lock = {0x61};
  lock.insert(lock.end(), key.b.begin(), key.b.end());
  ASSERT_TRUE(TargetCommand(host, 5, lock, 1));
  EXPECT_TRUE(Model(*dev).Target(5)->Locked);

  ASSERT_TRUE(PowerOn(host, false));
  ASSERT_TRUE(PowerOn(host));
  // Entries 4 and 5 are the LEDs and entry 6 the start flag. The other properties survive the
  // power cycle.
  props[4] = props[5] = props[6] = 0;
  EXPECT_EQ(TargetCommand(host, 5, {0x21}, 10), props) << "LEDs and start were in RAM";
  EXPECT_EQ(Info(host, 5).first, 1);
  EXPECT_TRUE(Model(*dev).Target(5)->Locked) << "the lock is in flash";
}

TEST_F(NetworkControllerModelTest, TargetsRestartInTheirBootloaderAndBack) {
  for (TBinding binding : {TBinding::VendorDriver, TBinding::WinUsb}) {
    SCOPED_TRACE(binding == TBinding::WinUsb ? "WinUSB" : "driver");
    auto dev = Plug(Controller({{3, Target(12, 5, 12)}}), binding);
    TSeamHost host(*dev);
    ASSERT_TRUE(PowerOn(host));
    // Drains the packet from switching the power on, so the next check sees only those of the
    // restart.
    host.TakeBytes();
    // An empty answer, not nullopt: the target took the command before it restarted.
    ASSERT_EQ(TargetCommand(host, 3, {kTcSwitchToStub}), TBytes{});
    // A restart looks like a target that leaves and comes back, first an empty table and then the
    // new status.
    EXPECT_EQ(Packets(host.TakeBytes()), (std::vector<TBytes>{StatusPacket({}), StatusPacket({{3, 2}})}));
    EXPECT_EQ(Info(host, 3), std::pair(2, 12));
    EXPECT_EQ(ValidateTarget(host, 3), 1) << "the flash holds the firmware an earlier validation accepted";
    // All words have the low byte first: 39 0A is 0x0A39, or 2617, and 00 31 is 0x3100. The
    // hardware version 5 comes last, before the serial number.
    TBytes hwInfo = {12, 0, 0x39, 0x0A, 0x00, 0x31, 5, 0};
    const TSerialNum& serial = Model(*dev).Target(3)->SerialNum;
    hwInfo.insert(hwInfo.end(), serial.b.begin(), serial.b.end());
    EXPECT_EQ(TargetCommand(host, 3, {kTsHardwareInfo}, 16), hwInfo) << "product, processor 2617, code start";
    EXPECT_EQ(TargetCommand(host, 3, {kTsSerialNum}, 8), TBytes(serial.b.begin(), serial.b.end()));
    const TDeviceKey& key = Model(*dev).Target(3)->DeviceKey;
    EXPECT_EQ(TargetCommand(host, 3, {kTsDeviceKey}, 8), TBytes(key.b.begin(), key.b.end()));

    ASSERT_EQ(TargetCommand(host, 3, {kTsReconnect}, 1), TBytes{});
    EXPECT_EQ(Packets(host.TakeBytes()), (std::vector<TBytes>{StatusPacket({}), StatusPacket({{3, 1}})}));
    EXPECT_EQ(Info(host, 3), std::pair(1, 12)) << "the flash holds valid firmware";
  }
}

TEST_F(NetworkControllerModelTest, ATargetBootloaderFlashedWithTheSetsImageRunsIt) {
  struct TCase {
    const char* What;
    TNetworkTargetState State;
    TBinding Binding;
  } cases[] = {
      {"wireless target 2 over the driver", Target(12, 5, 12), TBinding::VendorDriver},
      {"wireless target with a 1611 over WinUSB", Target(12, 1, kNoFirmware), TBinding::WinUsb},
      {"biathlon target", Target(18, 4, 3), TBinding::VendorDriver},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TTirloUsbFirmware& image = Image(c.State.ProductId, c.State.VersionHW);
    auto dev = Plug(Controller({{6, InBootloader(c.State)}}), c.Binding);
    TSeamHost host(*dev);
    ASSERT_TRUE(PowerOn(host));
    // Must come before the blocks, since a bootloader refuses writes without an erase.
    ASSERT_TRUE(BeginTargetFlash(host, 6, image));
    // Two of the targets had firmware before, so the missing version shows that the erase forgot
    // it.
    EXPECT_EQ(Info(host, 6), std::pair(2, int{kNoFirmware})) << "erased";
    ASSERT_TRUE(WriteTargetBlocks(host, 6, ImageArea(image), 0, kFlashAreaSize));
    ASSERT_EQ(ValidateTarget(host, 6), 1);
    EXPECT_EQ(Info(host, 6), std::pair(2, int{image.VersionFW()})) << "still the bootloader until 0x62";
    // The count equals the area divided by the block size, which means that no block had to be
    // sent twice.
    EXPECT_EQ(Model(*dev).TargetBlocks(), kFlashAreaSize / kTargetBlock);
    ASSERT_TRUE(TargetCommand(host, 6, {kTsReconnect}, 1));
    EXPECT_EQ(Info(host, 6), std::pair(1, int{image.VersionFW()}));
    const TNetworkTargetState& t = *Model(*dev).Target(6);
    EXPECT_EQ(t.FlashCount, 1u);
    // Compares the entire flash area with the image, beyond the version and the validation result.
    EXPECT_EQ(std::memcmp(t.Flash.data(), &image.Bin()->Main, kFlashAreaSize), 0);
  }
}

TEST_F(NetworkControllerModelTest, AnImageThatDoesNotValidateLeavesTheTargetInItsBootloader) {
  const TTirloUsbFirmware& image = Image(12, 5);
  // Half of the image goes in before the interruption and the other half after it.
  constexpr size_t kHalf = kFlashAreaSize / 2;
  enum TBreak { Corrupt, PowerCycle, BusPower, OtherHardware };
  struct TCase {
    const char* What;
    TBreak Break;
  } cases[] = {
      {"a corrupted block", Corrupt},
      {"the target lost power halfway", PowerCycle},
      {"the bus lost power halfway", BusPower},
      {"an image for other hardware", OtherHardware},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The image is made for hardware 5, so hardware 3 is the only thing wrong in that case.
    auto dev = Plug(Controller({{1, Target(12, c.Break == OtherHardware ? 3 : 5, kNoFirmware)}}));
    TSeamHost host(*dev);
    ASSERT_TRUE(PowerOn(host));
    // Offset 4000 is altered in the corrupted case only; the others send the area unchanged.
    std::vector<uint8_t> area = ImageArea(image, c.Break == Corrupt ? std::optional<size_t>(4000) : std::nullopt);
    ASSERT_TRUE(BeginTargetFlash(host, 1, image) && WriteTargetBlocks(host, 1, area, 0, kHalf));
    if (c.Break == PowerCycle) {
      ASSERT_TRUE(Model(*dev).PowerCycleTarget(1));
    }
    if (c.Break == BusPower) {
      ASSERT_TRUE(PowerOn(host, false) && PowerOn(host));
    }
    bool restarted = c.Break == PowerCycle || c.Break == BusPower;
    // Only a restart makes the remaining writes fail. A corrupt block or an image for other
    // hardware is accepted block by block and found out by the validation.
    EXPECT_EQ(WriteTargetBlocks(host, 1, area, kHalf, kFlashAreaSize), !restarted) << "the erase is forgotten";
    EXPECT_EQ(ValidateTarget(host, 1), 0);
    ASSERT_TRUE(TargetCommand(host, 1, {kTsReconnect}, 1));
    // Reconnect is accepted, but without valid firmware the target comes back in its bootloader.
    EXPECT_EQ(Info(host, 1), std::pair(2, int{kNoFirmware}));
  }
}

TEST_F(NetworkControllerModelTest, RetriesFaultsAndTheControllersWait) {
  constexpr uint64_t kWaitUs = 2000 * 1000;  // the timeout word 0x87D0
  const TBytes leds = {0x32, 6, 7};
  using TKind = TTargetFault::TKind;
  // A command is sent once plus the number of retries, and each attempt without an answer costs
  // one full wait. Two misses with one retry use up both attempts, 2 x 2 s; with three retries the
  // third attempt succeeds after the same 2 x 2 s.
  struct TCase {
    const char* What;
    uint8_t Retries;
    uint32_t Misses;
    std::optional<TTargetFault> Fault;
    TBytes Command;
    std::optional<TBytes> Answer;
    uint64_t Waited;
    bool LedsSet;  // the command was carried out
  } cases[] = {
      {"answered at once", 1, 0, {}, leds, TBytes{}, 0, true},
      {"one miss, one retry", 1, 1, {}, leds, TBytes{}, kWaitUs, true},
      {"two misses, one retry", 1, 2, {}, leds, std::nullopt, 2 * kWaitUs, false},
      {"two misses, three retries", 3, 2, {}, leds, TBytes{}, 2 * kWaitUs, true},
      {"no answer, whatever the retries", 2, 0, Fault(TKind::NoAnswer), leds, std::nullopt,
       3 * kWaitUs, false},
      {"a zero result", 1, 0, Fault(TKind::ZeroResult, 0x32), leds, TBytes{0}, 0, false},
      {"a fault for another command", 1, 0, Fault(TKind::NoAnswer, 0x21), leds, TBytes{},
       0, true},
      {"a short answer", 1, 0, Fault(TKind::Short, std::nullopt, 4), {0x21}, TBytes{25, 30, 128, 128},
       0, false},
      {"a command the target does not take", 1, 0, {}, {0x32, 6}, std::nullopt, 2 * kWaitUs, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TNetworkTargetState target = Target(12, 5, 13);
    target.MissAnswers = c.Misses;
    if (c.Fault) target.Faults.push_back(*c.Fault);
    // The retries are written into the state before plugging, so no request is needed to set them.
    TDeviceState state = Controller({{4, target}}, 0x0022, 4, 12);
    state.MaxCommandRetries = c.Retries;
    auto dev = Plug(state);
    TSeamHost host(*dev);
    ASSERT_TRUE(PowerOn(host));
    EXPECT_EQ(TargetCommand(host, 4, c.Command, 10, kWriteTimeout), c.Answer);
    // The model adds up the waits, so the exact total can be compared without measuring a clock.
    EXPECT_EQ(Model(*dev).TargetWaitUs(), c.Waited);
    // Entry 4 is the first LED, and 6 is the value the command sends. This tells a command that
    // was carried out from one that was merely answered, as with the zero result.
    EXPECT_EQ(Model(*dev).Target(4)->Properties[4] == 6, c.LedsSet);
  }
}

TEST_F(NetworkControllerModelTest, TheTimeoutWordCountsMillisecondsOrMicroseconds) {
  struct TCase {
    uint16_t Timeout;
    // With the top bit set the other 15 bits are milliseconds: 0xBA98 leaves 0x3A98, or 15000 ms.
    // Without it the word is in microseconds, so 250 stays 250, and 0 selects the default.
    uint64_t WaitUs;
  } cases[] = {{0xBA98, 15000000}, {0x87D0, 2000000}, {250, 250}, {0, kDefaultTargetWaitUs}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Timeout);
    TNetworkTargetState t = Target(12, 5, 13);
    t.Faults.push_back(Fault(TTargetFault::TKind::NoAnswer));
    TDeviceState state = Controller({{1, t}});
    // Without retries there is a single attempt, so the total is exactly one wait.
    state.MaxCommandRetries = 0;
    auto dev = Plug(state);
    TSeamHost host(*dev);
    ASSERT_TRUE(PowerOn(host));
    EXPECT_FALSE(TargetCommand(host, 1, {kTcInfo}, 17, c.Timeout));
    EXPECT_EQ(Model(*dev).TargetWaitUs(), c.WaitUs);
  }
}

// What each command came with, kept by the target's mode and the code (a
// code means other things in the application and the bootloader).
TEST_F(NetworkControllerModelTest, TheTargetKeepsTheTimeoutWordOfEachCommand) {
  TNetworkTargetState t = Target(12, 5, 13);
  // The fault is limited to the erase, so the info commands before it are answered as usual.
  t.Faults.push_back(Fault(TTargetFault::TKind::NoAnswer, kTsErase));
  auto dev = Plug(Controller({{1, t}}));
  TSeamHost host(*dev);
  ASSERT_TRUE(PowerOn(host));
  ASSERT_TRUE(TargetCommand(host, 1, {kTcInfo}, 17, 0x8001));
  // Same code and same mode as the line before, so 250 replaces 0x8001 in the record.
  ASSERT_TRUE(TargetCommand(host, 1, {kTcInfo}, 17, 250));
  ASSERT_TRUE(TargetCommand(host, 1, {kTcSwitchToStub}, 0, 7));
  // The target is in its bootloader now, so this word gets an entry of its own beside the one from
  // the application.
  ASSERT_TRUE(TargetCommand(host, 1, {kTcInfo}, 17, 0x8002));
  EXPECT_FALSE(TargetCommand(host, 1, {kTsErase}, 1, 0xBA98)) << "lost, but it reached the target";
  ASSERT_FALSE(TargetCommand(host, 2, {kTcInfo}, 17, 99)) << "no target there";
  using TTimeouts = std::map<std::pair<TTargetMode, uint8_t>, uint16_t>;
  // Four entries remain from five delivered commands, and the one sent to the empty index 2 leaves
  // no trace.
  EXPECT_EQ(Model(*dev).Target(1)->CommandTimeouts, (TTimeouts{{{TTargetMode::Application, kTcInfo}, 250},
                                                                {{TTargetMode::Application, kTcSwitchToStub}, 7},
                                                                {{TTargetMode::Bootloader, kTcInfo}, 0x8002},
                                                                {{TTargetMode::Bootloader, kTsErase}, 0xBA98}}));
}

TEST_F(NetworkControllerModelTest, TheWaitTakesRealTimeWhenScaled) {
  TNetworkTargetState t = Target(12, 5, 13);
  // The first attempt is lost and the default single retry gets the answer, after one wait.
  t.MissAnswers = 1;
  TDeviceState state = Controller({{1, t}});
  // At scale 1 the wait takes its full length in real time.
  state.TimeoutScale = 1;
  auto dev = Plug(state);
  TSeamHost host(*dev);
  ASSERT_TRUE(PowerOn(host));
  auto start = std::chrono::steady_clock::now();
  // 0x8028 has the top bit set, and the rest, 0x28, is 40.
  EXPECT_TRUE(TargetCommand(host, 1, {kTcInfo}, 17, 0x8028));  // 40 ms
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST_F(NetworkControllerModelTest, TheChannelRefusesWhatItCannotCarry) {
  auto dev = Plug(Controller({{1, Target(12, 5, 13)}}));
  TSeamHost host(*dev);
  ASSERT_TRUE(PowerOn(host));
  EXPECT_FALSE(TargetCommand(host, 0, {kTcInfo}, 17)) << "index 0";
  EXPECT_FALSE(TargetCommand(host, 17, {kTcInfo}, 17)) << "index 17";
  EXPECT_FALSE(host.Read(kNcAnswer, 17, 0, 1)) << "an answer without a command";
  // Without a length the command is sent but its answer is not fetched, so it is left for the read
  // below.
  ASSERT_TRUE(TargetCommand(host, 1, {kTcInfo}));
  EXPECT_FALSE(host.Read(kNcAnswer, 17, 0, 2)) << "the answer of another index";
  // Sent again so that an answer is waiting, and the timeout word is the only thing that does not
  // match.
  ASSERT_TRUE(TargetCommand(host, 1, {kTcInfo}));
  EXPECT_FALSE(host.Read(kNcAnswer, 17, 5, 1)) << "another timeout word";
  // Here the helper fetches the answer itself, so the read that follows is the second one.
  ASSERT_TRUE(TargetCommand(host, 1, {kTcInfo}, 17));
  EXPECT_FALSE(host.Read(kNcAnswer, 17, 0, 1)) << "an answer is read once";
}

// Off the bus the controller takes the targets' power: a bootloader whose
// flash is valid comes back in its application, and the erase is lost.
TEST_F(NetworkControllerModelTest, LeavingTheBusPowerCyclesTheTargets) {
  // One target has valid firmware but starts in its bootloader, the other has none. After the
  // power cycle only the first may change its mode.
  auto dev = Plug(Controller({{1, InBootloader(Target(12, 5, 13))}, {2, Target(15, 1, kNoFirmware)}}));
  {
    // The inner block closes this host before the device leaves, because an open handle does not
    // carry over to the next arrival.
    TSeamHost host(*dev);
    ASSERT_TRUE(PowerOn(host));
    EXPECT_EQ(Info(host, 1), std::pair(2, 13)) << "the first power-up runs what the state says";
    // The erase is started and left unfinished, so there is something for the loss of power to
    // undo.
    ASSERT_EQ(TargetCommand(host, 2, {kTsErase}, 1), TBytes{1});
  }
  dev->Unplug();
  dev->Replug();
  EXPECT_FALSE(Model(*dev).TargetsPowered());
  EXPECT_FALSE(Model(*dev).LoaderErased(2));
  TSeamHost host(*dev);
  EXPECT_EQ(host.Read(kNcStatusTable, 16), TBytes(16, 0));
  ASSERT_TRUE(PowerOn(host));
  EXPECT_EQ(Info(host, 1), std::pair(1, 13));
  EXPECT_EQ(Info(host, 2), std::pair(2, int{kNoFirmware}));
  // The eight bytes after the four given ones are zero, as the language fills the rest of the
  // array. The block is refused because the erase was lost, whatever its data.
  uint8_t block[12] = {kTsWrite, 8, 0, 0};
  EXPECT_EQ(TargetCommand(host, 2, TBytes(std::begin(block), std::end(block)), 1), TBytes{0});
  EXPECT_EQ(ValidateTarget(host, 2), 0) << "no firmware to check";
}

// The controller switches to its USB bootloader, takes the set's image and
// returns running it, its targets on the bus without power until asked.
TEST_F(NetworkControllerModelTest, TheControllersOwnUpdateKeepsItsTargets) {
  constexpr uint8_t kSwitchToStub = 0xFF, kStubErase = 0x80, kStubWrite = 0x81, kStubReconnect = 0x82,
                    kStubValidate = 0x83, kStubSynchro = 0x85;
  const TTirloUsbFirmware& nc = Image(kProductNetworkController, 3);
  // Target 8 has valid firmware but starts in its bootloader, so the power cycle during the switch
  // shows in its mode.
  auto dev = Plug(Controller({{8, InBootloader(Target(12, 5, 12))}}, kProductNetworkController, 3, 5));
  {
    TSeamHost host(*dev);
    ASSERT_TRUE(PowerOn(host));
    ASSERT_TRUE(host.Plain(kSwitchToStub));
  }
  // The same device now carries another model. The pointer form of the cast gives null if the
  // switch did not happen, and the next line stops the test.
  auto* stub = dynamic_cast<TUsbBootloaderModel*>(dev->Model());
  ASSERT_NE(stub, nullptr);
  // The bootloader model carries the targets along in its state, which is how they are still there
  // afterwards.
  EXPECT_EQ(stub->State().Targets.at(8).Mode, TTargetMode::Application) << "power-cycled on leaving";
  {
    TSeamHost host(*dev);
    uint8_t synchro[8];
    std::memcpy(synchro, &nc.Bin()->SynchroPacket, sizeof synchro);
    // The erase and the synchro packet come before the first write, and the && stops at the first
    // refusal.
    ASSERT_TRUE(host.Plain(kStubErase) && host.Write(kStubSynchro, synchro));
    std::vector<uint8_t> area = ImageArea(nc);
    // Blocks of 16 bytes, each with its offset in the value field: 0, 16, 32 and so on. The offset
    // has to fit in 16 bits.
    for (size_t at = 0; at < area.size(); at += 16)
      ASSERT_TRUE(host.Write(kStubWrite, std::span(area).subspan(at, 16), static_cast<uint16_t>(at)));
    ASSERT_TRUE(host.Plain(kStubValidate));
    // Comes after the validation: this is the step that replaces the bootloader model by a
    // controller running the new image.
    ASSERT_TRUE(host.Plain(kStubReconnect));
  }
  auto* controller = dynamic_cast<TNetworkControllerModel*>(dev->Model());
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->State().VersionFW, nc.VersionFW());
  EXPECT_FALSE(controller->TargetsPowered());
  // A new host is needed because the earlier one was tied to the bootloader's arrival.
  TSeamHost host(*dev);
  ASSERT_TRUE(PowerOn(host));
  // The target shows up as an application, so it came through two changes of the controller's
  // model.
  EXPECT_EQ(Packets(host.TakeBytes()), std::vector<TBytes>{StatusPacket({{8, 1}})});
}

TEST_F(NetworkControllerModelTest, TargetDataComesAsItsPacket) {
  for (TBinding binding : {TBinding::VendorDriver, TBinding::WinUsb}) {
    SCOPED_TRACE(binding == TBinding::WinUsb ? "WinUSB" : "driver");
    auto dev = Plug(Controller(), binding);
    TSeamHost host(*dev);
    ASSERT_TRUE(host.Opened());
    const uint8_t sensor[] = {0x11, 0x22, 0x33};
    // The data is put in directly, so it needs neither power nor a target at index 5.
    Model(*dev).PushTargetData(5, sensor);
    // The leading 6 counts the whole packet: itself, the tag 0x44, the index 5 and three bytes of
    // data. Both bindings must deliver the same bytes.
    EXPECT_EQ(host.TakeBytes(), (TBytes{6, 0x44, 5, 0x11, 0x22, 0x33}));
  }
}

}  // namespace
}  // namespace tirlo::sim
