// The simulated USB target controller driven through the seam with raw
// vendor requests: what it says about its frame, the notifications when the
// frame comes and goes, the frame bootloader flashed with the stand-in set,
// and the frame staying on through the controller's own update.
#include "sim/models/target_controller_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "firmware/product_catalog.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/usb_bootloader_model.h"
#include "sim/support/data_set.h"
#include "sim/support/frame_host.h"
#include "sim/support/seam_host.h"

namespace tirlo::sim {
namespace {

using namespace test;  // the seam host and the controller's request codes
using TBlocks = std::vector<TSeamHost::TBlock>;

// The controller's own way to its USB bootloader, and that bootloader's.
constexpr uint8_t kSwitchToStub = 0xFF;
// The numbers overlap the controller's own requests, for example 0x83 is validate here and the
// frame's start there, so what a code does depends on which firmware the device is running.
constexpr uint8_t kStubErase = 0x80;
constexpr uint8_t kStubWrite = 0x81;
constexpr uint8_t kStubReconnect = 0x82;
constexpr uint8_t kStubValidate = 0x83;
constexpr uint8_t kStubSynchro = 0x85;

constexpr uint16_t kPlastic = 0x000B;

// A controller of hardware 2 and its frame, with the key material of the set.
TDeviceState Controller(uint16_t versionFW, std::optional<TFrameState> frame) {
  TDeviceState s = TargetControllerState(2, versionFW);
  s.FactoryKey = test::DataKey();
  s.FactoryTable = test::DataTable();
  if (frame) {
    frame->FactoryKey = s.FactoryKey;
    frame->FactoryTable = s.FactoryTable;
  }
  s.Frame = std::move(frame);
  return s;
}

TFrameState InBootloader(TFrameState frame) {
  frame.Mode = TFrameMode::Bootloader;
  return frame;
}

// One block per byte, typed by the way it arrives: a WinUSB host reads notifications from the bulk
// pipe, which TakeBlocks types kStreamData, and the driver delivers them as event packets.
// {kTargetGone, kTargetPresent} thus gives two blocks of one byte, in that order.
TBlocks Notifications(TBinding binding, std::initializer_list<uint8_t> bytes) {
  TBlocks blocks;
  for (uint8_t b : bytes) blocks.push_back({binding == TBinding::WinUsb ? kStreamData : kStreamEvent, {b}});
  return blocks;
}

// The image is looked up in the set that DataSet() keeps for the whole run. A missing one throws,
// which fails the test before a null pointer is used.
const TTirloUsbFirmware& Image(uint16_t productId, uint16_t versionHW) {
  const TTirloUsbFirmware* image = test::DataSet().FindById(productId, versionHW);
  if (!image) throw std::runtime_error("no image in the set");
  return *image;
}

class TargetControllerModelTest : public ::testing::Test {
 protected:
  std::shared_ptr<TSimDevice> Plug(const TDeviceState& state, TBinding binding = TBinding::VendorDriver) {
    return fMachine.Plug(CreateDeviceModel(state), {.Binding = binding});
  }

  // The cast to a reference throws std::bad_cast when the device runs another model, as it does
  // while the controller is in its USB bootloader, so this is for the times when the controller
  // itself runs.
  static TTargetControllerModel& Model(const TSimDevice& dev) {
    return dynamic_cast<TTargetControllerModel&>(*dev.Model());
  }

  // The 16 bytes of the frame info; 0xFF bytes when the request fails.
  static std::vector<uint8_t> FrameInfo(TSeamHost& host) {
    // 0xFF is none of the target codes 0, 1 and 2 the tests look for, so a refused request fails
    // their comparisons instead of passing for an empty slot, which answers zeros.
    return host.Read(kGetFrameInfo, 16).value_or(std::vector<uint8_t>(16, 0xFF));
  }

  // The whole sequence up to the validation; `corruptAt` flips a byte of
  // the image sent.
  static bool FlashFrame(TSeamHost& host, const TTirloUsbFirmware& image,
                         std::optional<size_t> corruptAt = std::nullopt) {
    // The steps stop at the first one refused, so false does not tell which step it was. The
    // validation is reached only when each block was taken.
    return BeginFrameFlash(host, image) && WriteFrameBlocks(host, ImageArea(image, corruptAt), 0, kFlashAreaSize) &&
           host.Plain(kFrameValidate);
  }

  // fScope takes the address of fMachine, so it has to be declared after it: it is then set up
  // later and torn down first.
  TMachine fMachine;
  TPlatformScope fScope{&fMachine};
};

TEST_F(TargetControllerModelTest, FrameInfoTellsWhatHangsOnTheController) {
  TFrameState plastic = FrameState(kPlastic, 3);
  plastic.SinTableIndex = 1;
  plastic.DataSize = 0x0140;
  TFrameState metalEmpty = FrameState(6, kNoFirmware);
  TFrameState told = FrameState(7, kNoFirmware);
  told.Mode = TFrameMode::Application;  // flash says otherwise
  TFrameState beside = plastic;
  beside.Attached = false;
  struct TCase {
    const char* What;
    std::optional<TFrameState> Frame;
    // First byte of the info: 0 for an empty slot, 1 for a frame running its firmware, 2 for a
    // frame in its bootloader.
    uint8_t Target;
    uint16_t VersionFW;
  } cases[] = {
      {"a frame", plastic, 1, 3},
      {"a frame bootloader without firmware", metalEmpty, 2, kNoFirmware},
      {"a frame bootloader reports the firmware in its flash", InBootloader(FrameState(0x0D, 0x0C)), 2, 0x0C},
      {"a frame without firmware comes up as its bootloader", told, 2, kNoFirmware},
      {"nothing attached", std::nullopt, 0, 0},
      {"a frame lying beside", beside, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto dev = Plug(Controller(5, c.Frame));
    TSeamHost host(*dev);
    std::vector<uint8_t> expected(16, 0);
    if (c.Target != 0) {
      const TFrameState& f = *c.Frame;
      // Two single bytes, three words with the low byte first, then the serial number in the last
      // 8 of 16 bytes. The first case expects 1, 1, 0x0B, 0, 0x40, 0x01, 3, 0 before its serial
      // number.
      expected = {c.Target, f.SinTableIndex, static_cast<uint8_t>(f.ProductId), static_cast<uint8_t>(f.ProductId >> 8),
                  static_cast<uint8_t>(f.DataSize), static_cast<uint8_t>(f.DataSize >> 8),
                  static_cast<uint8_t>(c.VersionFW), static_cast<uint8_t>(c.VersionFW >> 8)};
      expected.insert(expected.end(), f.SerialNum.b.begin(), f.SerialNum.b.end());
    }
    EXPECT_EQ(FrameInfo(host), expected);
  }
}

TEST_F(TargetControllerModelTest, FrameRequestsStallWithoutTheFirmwareThatTakesThem) {
  enum TSlot { Frame, Loader, Empty };
  struct TCase {
    const char* What;
    TSlot Slot;
    TSetupPacket Setup;
    bool Taken;
  } cases[] = {
      {"frame: start", Frame, {0x40, kFrameStart, 0, 0, 0}, true},
      {"frame: sine table index", Frame, {0xC0, kFrameGetSinTableIndex, 0, 0, 1}, true},
      {"frame: LEDs with an index", Frame, {0x40, 0x86, 1, 3, 0}, true},
      {"frame: erase is the bootloader's", Frame, {0x40, kFrameErase, 0, 0, 0}, false},
      {"frame: synchronisation block is the bootloader's", Frame, {0x40, kFrameSynchro, 0, 0, 8}, false},
      {"frame: validate is the bootloader's", Frame, {0x40, kFrameValidate, 0, 0, 0}, false},
      {"bootloader: LEDs", Loader, {0x40, 0x81, 1, 0, 0}, true},
      {"bootloader: erase", Loader, {0x40, kFrameErase, 0, 0, 0}, true},
      {"bootloader: start is the frame's", Loader, {0x40, kFrameStart, 0, 0, 0}, false},
      {"bootloader: signal levels are the frame's", Loader, {0x40, 0x88, 100, 200, 0}, false},
      {"bootloader: a block before the erase", Loader, {0x40, kFrameWrite, 0, 0, 8}, false},
      {"bootloader: a block of 16 bytes", Loader, {0x40, kFrameWrite, 0, 0, 16}, false},
      {"nothing: LEDs", Empty, {0x40, 0x81, 1, 0, 0}, false},
      {"nothing: switch to the bootloader", Empty, {0x40, kSwitchTargetToStub, 0, 0, 0}, false},
      {"nothing: reconnect", Empty, {0x40, kReconnectTarget, 0, 0, 0}, false},
      {"nothing: the frame info still answers", Empty, {0xC0, kGetFrameInfo, 0, 0, 16}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::optional<TFrameState> frame;
    if (c.Slot == Frame) frame = FrameState(kPlastic, 5);
    // A frame whose flash holds no firmware comes up in its bootloader, so these rows need no
    // switch request before the one they test.
    if (c.Slot == Loader) frame = FrameState(kPlastic, kNoFirmware);
    // A new device for each row keeps an earlier row's erase or start from deciding a later one;
    // the write before the erase depends on that.
    auto dev = Plug(Controller(5, frame));
    TSeamHost host(*dev);
    std::vector<uint8_t> data(c.Setup.Length);
    uint32_t count = 0;
    EXPECT_EQ(host.Send(c.Setup, data, count) == 0, c.Taken);
  }
}

TEST_F(TargetControllerModelTest, LocksOfTheControllerAndOfTheFrame) {
  TFrameState locked = FrameState(kPlastic, 2);
  locked.Locked = true;
  auto dev = Plug(Controller(5, locked));
  TSeamHost host(*dev);
  EXPECT_EQ(host.Read(kControllerVersion, 4), (std::vector<uint8_t>{5, 0, 2, 0})) << "software low word, hardware high";
  EXPECT_EQ(host.Read(kControllerGetLocked, 1), std::vector<uint8_t>{0});
  ASSERT_TRUE(host.Plain(kControllerLock));
  EXPECT_EQ(host.Read(kControllerGetLocked, 1), std::vector<uint8_t>{1});
  // References into the running model, not copies. The last use of frameKey comes before the frame
  // is detached below, and further uses should stay ahead of that too.
  const TDeviceKey& controllerKey = Model(*dev).State().DeviceKey;
  const TDeviceKey& frameKey = Model(*dev).Frame()->DeviceKey;
  EXPECT_FALSE(host.Write(kControllerEnable, frameKey.b)) << "the frame's key does not open the controller";
  EXPECT_TRUE(host.Write(kControllerEnable, controllerKey.b));
  EXPECT_EQ(host.Read(kControllerGetLocked, 1), std::vector<uint8_t>{0});

  // Opening the controller did nothing for the frame: each has its own lock and its own key, and
  // neither key works for the other.
  EXPECT_FALSE(host.Plain(kFrameStart)) << "a locked frame does not start";
  EXPECT_FALSE(host.Write(kFrameEnable, controllerKey.b));
  EXPECT_TRUE(host.Write(kFrameEnable, frameKey.b));
  EXPECT_TRUE(host.Plain(kFrameStart));
  EXPECT_TRUE(Model(*dev).Frame()->Started);

  // Opening lasts until the frame restarts; its lock stays.
  for (uint8_t restart : {kReconnectTarget, kSwitchTargetToStub, kReconnectTarget}) {
    // Reconnect, bootloader, reconnect: the frame is restarted in both modes and ends in its
    // firmware. The stall of kFrameStart after the loop is therefore the lock's doing and not that
    // of a bootloader, which refuses the request as well.
    ASSERT_TRUE(host.Plain(restart));
    ASSERT_TRUE(Model(*dev).Frame()->LockedNow()) << int{restart};
  }
  EXPECT_FALSE(host.Plain(kFrameStart)) << "the frame forgot it was opened";
  EXPECT_TRUE(host.Write(kFrameEnable, frameKey.b));
  EXPECT_TRUE(host.Plain(kFrameStart));
  EXPECT_TRUE(Model(*dev).DetachFrame() && Model(*dev).AttachFrame());
  EXPECT_FALSE(host.Plain(kFrameStart)) << "hung back in, it starts locked";

  auto old = Plug(Controller(1, std::nullopt));
  TSeamHost oldHost(*old);
  EXPECT_FALSE(oldHost.Read(kControllerGetLocked, 1)) << "firmware 1 has no lock";
  EXPECT_FALSE(oldHost.Plain(kControllerLock));
}

TEST_F(TargetControllerModelTest, EveryChangeOfTheSlotIsToldGoneThenPresent) {
  struct TCase {
    const char* What;
    TBinding Binding;
    uint16_t VersionFW;
    bool Told;
  } cases[] = {
      {"driver: event packets", TBinding::VendorDriver, 5, true},
      {"WinUSB from firmware 8: the data pipe", TBinding::WinUsb, 8, true},
      {"WinUSB before firmware 8: nothing", TBinding::WinUsb, 7, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto dev = Plug(Controller(c.VersionFW, FrameState(kPlastic, 5)), c.Binding);
    TSeamHost host(*dev);
    ASSERT_TRUE(host.Opened());
    auto told = [&](std::initializer_list<uint8_t> bytes) {
      return c.Told ? Notifications(c.Binding, bytes) : TBlocks{};
    };
    EXPECT_EQ(host.TakeBlocks(), TBlocks{}) << "nothing at the controller's arrival";

    // Both switches restart the frame without taking it out of the slot, yet the host is told gone
    // and then present, as for a frame exchanged.
    ASSERT_TRUE(host.Plain(kSwitchTargetToStub));
    EXPECT_EQ(host.TakeBlocks(), told({kTargetGone, kTargetPresent}));
    EXPECT_EQ(FrameInfo(host)[0], 2);
    ASSERT_TRUE(host.Plain(kReconnectTarget));
    EXPECT_EQ(host.TakeBlocks(), told({kTargetGone, kTargetPresent}));
    EXPECT_EQ(FrameInfo(host)[0], 1) << "the flash holds valid firmware";

    ASSERT_TRUE(Model(*dev).DetachFrame());
    EXPECT_EQ(host.TakeBlocks(), told({kTargetGone}));
    EXPECT_EQ(FrameInfo(host)[0], 0);
    ASSERT_TRUE(Model(*dev).AttachFrame());
    EXPECT_EQ(host.TakeBlocks(), told({kTargetPresent}));
    Model(*dev).AttachFrame(FrameState(6, 8));
    EXPECT_EQ(host.TakeBlocks(), told({kTargetGone, kTargetPresent})) << "the frame there is taken off first";
    EXPECT_EQ(FrameInfo(host)[2], 6);
  }
}

TEST_F(TargetControllerModelTest, AFrameFlashedWithTheSetsImageComesBackRunningIt) {
  const TTirloUsbFirmware& image = Image(kPlastic, 1);
  for (TBinding binding : {TBinding::VendorDriver, TBinding::WinUsb}) {
    SCOPED_TRACE(binding == TBinding::WinUsb ? "WinUSB" : "driver");
    // Firmware 8 sends notifications in WinUSB mode too, so the expectations below hold for both
    // bindings.
    auto dev = Plug(Controller(8, FrameState(kPlastic, 3)), binding);
    TSeamHost host(*dev);
    ASSERT_TRUE(host.Plain(kSwitchTargetToStub));
    ASSERT_TRUE(FlashFrame(host, image));
    std::vector<uint8_t> info = FrameInfo(host);
    EXPECT_EQ(info[0], 2) << "still the bootloader until the reconnect";
    EXPECT_EQ(info[6] | info[7] << 8, image.VersionFW()) << "reporting the validated firmware";
    // Throws away the notifications of the switch, so the next call returns the reconnect's alone.
    host.TakeBlocks();
    ASSERT_TRUE(host.Plain(kReconnectTarget));
    EXPECT_EQ(host.TakeBlocks(), Notifications(binding, {kTargetGone, kTargetPresent}));
    info = FrameInfo(host);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[6] | info[7] << 8, image.VersionFW());
    const TFrameState& frame = *Model(*dev).Frame();
    EXPECT_EQ(frame.FlashCount, 1u);
    // The flash keeps the area enciphered, as it was sent, so it is compared with the image's own
    // bytes and not with a plain text.
    EXPECT_EQ(std::memcmp(frame.Flash.data(), &image.Bin()->Main, kFlashAreaSize), 0);
  }
}

TEST_F(TargetControllerModelTest, AnImageThatDoesNotValidateLeavesTheFrameInItsBootloader) {
  const TTirloUsbFirmware& image = Image(kPlastic, 1);
  constexpr size_t kHalf = kFlashAreaSize / 2;
  struct TCase {
    const char* What;
    TFrameState Frame;
    // Offset in the area where one bit is flipped. In the first row 1000 * 8 + 3 = 8003 is byte 3
    // of block 1000, damage well inside the area.
    std::optional<size_t> CorruptAt;
    bool RestartHalfway;
  } cases[] = {
      {"a corrupted block", FrameState(kPlastic, 3), 1000 * kFrameBlock + 3, false},
      {"the frame restarted halfway", FrameState(kPlastic, 3), std::nullopt, true},
      {"an image for another product", FrameState(6, 3), std::nullopt, false},
      {"an image for other hardware", [] {
         TFrameState f = FrameState(kPlastic, 3);
         f.VersionHW = 2;
         return f;
       }(), std::nullopt, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto dev = Plug(Controller(5, c.Frame));
    TSeamHost host(*dev);
    ASSERT_TRUE(host.Plain(kSwitchTargetToStub));
    if (c.RestartHalfway) {
      std::vector<uint8_t> area = ImageArea(image);
      ASSERT_TRUE(BeginFrameFlash(host, image) && WriteFrameBlocks(host, area, 0, kHalf));
      // The frame is in its bootloader already, so this only restarts it: what it knew of the
      // erase is lost, and the first block of the second half is refused.
      ASSERT_TRUE(host.Plain(kSwitchTargetToStub));
      EXPECT_FALSE(WriteFrameBlocks(host, area, kHalf, kFlashAreaSize)) << "the erase was forgotten";
      EXPECT_FALSE(host.Plain(kFrameValidate));
    } else {
      EXPECT_FALSE(FlashFrame(host, image, c.CorruptAt));
    }
    // The reconnect starts the frame from its flash. It comes up in the bootloader with no
    // version, so the firmware 3 it had is gone too and a failed flashing does not fall back to
    // it.
    ASSERT_TRUE(host.Plain(kReconnectTarget));
    std::vector<uint8_t> info = FrameInfo(host);
    EXPECT_EQ(info[0], 2);
    EXPECT_EQ(info[6] | info[7] << 8, kNoFirmware);
  }
}

// The controller switches to its USB bootloader, takes the set's image and
// returns running it, with its frame still on, as it was in flash but
// without what the frame bootloader held in RAM.
TEST_F(TargetControllerModelTest, TheControllersOwnUpdateKeepsItsFrame) {
  const TTirloUsbFirmware& tc = Image(kProductTargetController, 2);
  auto dev = Plug(Controller(7, FrameState(kPlastic, 3)));
  {
    TSeamHost host(*dev);
    ASSERT_TRUE(host.Plain(kSwitchTargetToStub));
    // This leaves the frame bootloader with an erase and a synchronisation block taken but no
    // image written, the state in RAM that the last check of the test expects to be lost.
    uint8_t synchro[8] = {};
    ASSERT_TRUE(host.Plain(kFrameErase) && host.Write(kFrameSynchro, synchro));
    ASSERT_TRUE(host.Plain(kSwitchToStub));
  }
  // The switch gave the device another model, so the cast says which firmware runs and a new host
  // is opened below. The frame travels along in the bootloader's state.
  auto* stub = dynamic_cast<TUsbBootloaderModel*>(dev->Model());
  ASSERT_NE(stub, nullptr);
  ASSERT_TRUE(stub->State().Frame.has_value());
  {
    TSeamHost host(*dev);
    uint8_t synchro[8];
    std::memcpy(synchro, &tc.Bin()->SynchroPacket, sizeof synchro);
    ASSERT_TRUE(host.Plain(kStubErase) && host.Write(kStubSynchro, synchro));
    std::vector<uint8_t> area = ImageArea(tc);
    for (size_t at = 0; at < area.size(); at += 16)
      ASSERT_TRUE(host.Write(kStubWrite, std::span(area).subspan(at, 16), static_cast<uint16_t>(at)));
    ASSERT_TRUE(host.Plain(kStubValidate));
    ASSERT_TRUE(host.Plain(kStubReconnect));
  }
  // The model is fetched again, as the reconnect replaced the bootloader that stub pointed to.
  auto* controller = dynamic_cast<TTargetControllerModel*>(dev->Model());
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->State().VersionFW, tc.VersionFW());
  ASSERT_NE(controller->Frame(), nullptr);
  // The one erase sent before the update counts as a flashing, though no block followed it; this
  // count survives with the flash.
  EXPECT_EQ(controller->Frame()->FlashCount, 1u);
  EXPECT_FALSE(controller->LoaderErased());
  TSeamHost host(*dev);
  std::vector<uint8_t> info = FrameInfo(host);
  // That erase also wiped firmware 3, so the frame has just its bootloader to start.
  EXPECT_EQ(info[0], 2) << "the frame stays in its bootloader";
  EXPECT_EQ(info[6] | info[7] << 8, kNoFirmware);
  uint8_t block[8] = {};
  EXPECT_FALSE(host.Write(kFrameWrite, block)) << "the erase was lost with the frame bootloader's RAM";
}

}  // namespace
}  // namespace tirlo::sim
