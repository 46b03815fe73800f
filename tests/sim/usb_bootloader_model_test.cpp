// The simulated USB bootloader driven through the seam: the image it takes,
// what it runs afterwards, and what it forgets when it leaves the bus.
#include "sim/models/usb_bootloader_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/optical_sensor_model.h"
#include "sim/support/seam_host.h"
#include "sim/support/sim_image.h"

namespace tirlo::sim {
namespace {

using test::MakeSimImage;
using test::TSeamHost;
using test::TSimImage;

// Flash sends these in the order erase, synchronisation block, writes, validate, which is not the
// order of their numbers. Reconnect then makes the device start what its flash holds.
constexpr uint8_t kErase = 0x80;
constexpr uint8_t kWrite = 0x81;
constexpr uint8_t kReconnect = 0x82;
constexpr uint8_t kValidate = 0x83;
constexpr uint8_t kSynchro = 0x85;
constexpr uint8_t kFirmwareVersion = 0x8C;
// The step between write offsets. A resumed transfer has to start at a multiple of it.
constexpr size_t kBlock = 16;

// A sensor of hardware 3 (product 0x20) without firmware: its bootloader.
TDeviceState EmptySensor() { return test::WithImageKeys(SensorState(3, kNoFirmware)); }

// Names product 0x0020, hardware 3 and firmware 0x000B in hexadecimal, which fits the device
// EmptySensor describes.
const std::string kSensorIdentity = "@FWID@P0020&H0003&F000B&CMSP430F235";

// The machine is declared before the scope and so outlives it. Tests plug their own devices and
// may hold several at once; each host talks to the device it was made from.
class UsbBootloaderModelTest : public ::testing::Test {
 protected:
  // The bootloader of the device `state` describes, as after a switch.
  std::shared_ptr<TSimDevice> PlugBootloader(const TDeviceState& state = EmptySensor()) {
    return fMachine.Plug(std::make_unique<TUsbBootloaderModel>(state));
  }

  // Sends the first eight bytes of the block as they lie in memory. It has to follow an erase and
  // precede the first write.
  static bool SendSynchro(TSeamHost& host, const TSimImage& image) {
    uint8_t bytes[8];
    std::memcpy(bytes, &image.Synchro, sizeof bytes);
    return host.Write(kSynchro, bytes);
  }

  // Writes the blocks of [from, to) of the image; false at the first stall.
  static bool SendBlocks(TSeamHost& host, const TSimImage& image, size_t from, size_t to) {
    // The offset travels in the request's 16-bit value, so the range must stay below 65536. The
    // last block is cut to what is left: for a range of 40 bytes the blocks are 16, 16 and 8.
    for (size_t at = from; at < to; at += kBlock) {
      auto block = std::span(image.Cipher).subspan(at, std::min(kBlock, to - at));
      if (!host.Write(kWrite, block, static_cast<uint16_t>(at))) return false;
    }
    return true;
  }

  // Stops at the first refused step, so false does not tell which one it was. It starts with an
  // erase and can therefore be repeated on the same device after a failure.
  static bool Flash(TSeamHost& host, const TSimImage& image) {
    return host.Plain(kErase) && SendSynchro(host, image) && SendBlocks(host, image, 0, image.Cipher.size()) &&
           host.Plain(kValidate);
  }

  // An empty result means a stall or a wrong length. Erased flash is a proper answer, kNoFirmware,
  // and must not be confused with it.
  static std::optional<uint16_t> FirmwareVersion(TSeamHost& host) {
    auto answer = host.Read(kFirmwareVersion, 2);
    if (!answer || answer->size() != 2) return std::nullopt;
    return static_cast<uint16_t>((*answer)[0] | (*answer)[1] << 8);
  }

  TMachine fMachine;
  TPlatformScope fScope{&fMachine};
};

// The words say version 9 and the text says 0x000B, so the version that runs shows which of the
// two was believed. A text that is present but does not fit is not replaced by the words, even
// where these would fit.
TEST_F(UsbBootloaderModelTest, ValidatedImageRunsTheFirmwareItsOwnBytesName) {
  struct TCase {
    const char* What;
    std::string Identity;
    uint16_t WordProduct, WordVersion;
    bool Valid;
    uint16_t Runs;
  } cases[] = {
      {"identity text over the words", kSensorIdentity, 0x0020, 0x0009, true, 0x000B},
      {"trailing blanks of the text", kSensorIdentity + "  ", 0x0020, 0x0009, true, 0x000B},
      {"no text: the words", "", 0x0020, 0x0009, true, 0x0009},
      {"text for other hardware", "@FWID@P0020&H0002&F000B", 0x0020, 0x0009, false, 0},
      {"text without hardware", "@FWID@P0020&F000B", 0x0020, 0x0009, false, 0},
      {"text for another product", "@FWID@P0023&H0003&F000B", 0x0020, 0x0009, false, 0},
      {"words for another product", "", 0x0005, 0x0009, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    auto dev = PlugBootloader();
    TSeamHost host(*dev);
    ASSERT_TRUE(host.Opened());
    TSimImage image = MakeSimImage(c.Identity, c.WordProduct, c.WordVersion);
    EXPECT_EQ(Flash(host, image), c.Valid);
    EXPECT_TRUE(host.Plain(kReconnect));
    if (!c.Valid) {
      EXPECT_NE(dynamic_cast<TUsbBootloaderModel*>(dev->Model()), nullptr) << "no firmware: back as the bootloader";
      continue;
    }
    // Looked up again after the reconnect, because the device now has a different model object
    // from the bootloader it was plugged with.
    auto* sensor = dynamic_cast<TOpticalSensorModel*>(dev->Model());
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->State().VersionFW, c.Runs);
  }
}

TEST_F(UsbBootloaderModelTest, AnImageEncipheredWithOtherKeysOrSynchroFailsTheImito) {
  TSimImage image = MakeSimImage(kSensorIdentity, 0x0020, 0x000B);
  TDeviceState otherKeys = EmptySensor();
  // One flipped bit in the device's key is enough; the image itself is the one that succeeds
  // below.
  otherKeys.FactoryKey[3] ^= 1;
  auto dev = PlugBootloader(otherKeys);
  TSeamHost host(*dev);
  EXPECT_FALSE(Flash(host, image));

  auto good = PlugBootloader();
  TSeamHost goodHost(*good);
  TSimImage wrongSynchro = image;
  wrongSynchro.Synchro.b ^= 1;
  // The image is good and only its synchronisation block is altered by a bit. The next line
  // repeats the sequence on the same device without a replug.
  EXPECT_FALSE(Flash(goodHost, wrongSynchro));
  EXPECT_TRUE(Flash(goodHost, image));
}

// Each round restores one more part of the lost state, so that the refusal can be put down to the
// part still missing: first the erased flag, then the synchronisation block, then the blocks
// already received.
TEST_F(UsbBootloaderModelTest, LeavingTheBusLosesWhatIsInRamButNotWhatIsInFlash) {
  TSimImage image = MakeSimImage(kSensorIdentity, 0x0020, 0x000B);
  // Rounded down to whole blocks: 1000 bytes would give 500, then 31 blocks, then 496. Otherwise
  // the first half would end in a short block and the second start between two blocks.
  const size_t half = image.Cipher.size() / 2 / kBlock * kBlock;
  // Starts with firmware 0x000A in flash, so that kNoFirmware after the replug shows the erase and
  // not the initial state.
  auto dev = PlugBootloader(test::WithImageKeys(SensorState(3, 0x000A)));
  {
    TSeamHost host(*dev);
    ASSERT_EQ(FirmwareVersion(host), 0x000A);
    ASSERT_TRUE(host.Plain(kErase));
    ASSERT_TRUE(SendSynchro(host, image));
    ASSERT_TRUE(SendBlocks(host, image, 0, half));
  }
  dev->Unplug();
  dev->Replug();
  TSeamHost host(*dev);
  ASSERT_TRUE(host.Opened());
  EXPECT_EQ(FirmwareVersion(host), kNoFirmware) << "the erased flash stays erased";
  EXPECT_FALSE(SendBlocks(host, image, half, image.Cipher.size())) << "the erased flag was lost";

  // Erased again, but the synchronisation block was not sent again.
  ASSERT_TRUE(host.Plain(kErase));
  EXPECT_FALSE(SendBlocks(host, image, 0, kBlock));
  EXPECT_FALSE(host.Plain(kValidate));

  // Resent after another replug, but only the blocks that were missing.
  ASSERT_TRUE(host.Plain(kErase) && SendSynchro(host, image) && SendBlocks(host, image, 0, half));
  dev->Unplug();
  dev->Replug();
  TSeamHost again(*dev);
  ASSERT_TRUE(again.Plain(kErase) && SendSynchro(again, image));
  // Erase and synchronisation block are fresh here, which leaves the offset of the first block as
  // the reason for the refusal.
  EXPECT_FALSE(SendBlocks(again, image, half, image.Cipher.size()))
      << "the blocks received before the replug were lost: the first block is next";
  EXPECT_FALSE(again.Plain(kValidate));

  // The whole sequence again works; a validated flash is kept across a replug.
  ASSERT_TRUE(Flash(again, image));
  dev->Unplug();
  dev->Replug();
  TSeamHost last(*dev);
  EXPECT_EQ(FirmwareVersion(last), 0x000B);
  auto* stub = dynamic_cast<TUsbBootloaderModel*>(dev->Model());
  ASSERT_NE(stub, nullptr);
  // The version is read from flash and survives, but the validated mark is RAM and is gone.
  EXPECT_FALSE(stub->Validated());
  // The flash is compared with the enciphered bytes as they were sent. It must be at least as long
  // as the image, since this form of std::equal does not check the second range.
  EXPECT_TRUE(std::equal(image.Cipher.begin(), image.Cipher.end(), stub->Flash().begin()));
}

TEST_F(UsbBootloaderModelTest, AFaultThatUnplugsDuringAWriteAlsoLosesTheRam) {
  TSimImage image = MakeSimImage(kSensorIdentity, 0x0020, 0x000B);
  auto dev = PlugBootloader();
  // A hundred writes pass and the next one, at offset 1600, unplugs the device. The fault is then
  // spent, or the full Flash at the end could not succeed.
  dev->AddFault({.Kind = TFault::TKind::Unplug, .Request = kWrite, .Skip = 100});
  {
    TSeamHost host(*dev);
    EXPECT_FALSE(Flash(host, image));
  }
  EXPECT_FALSE(dev->Present());
  dev->Replug();
  TSeamHost host(*dev);
  EXPECT_FALSE(SendBlocks(host, image, 100 * kBlock, image.Cipher.size()));
  EXPECT_TRUE(Flash(host, image));
}

// ReceivedCount goes on counting while Received keeps just the latest requests, up to the limit,
// so long transfers do not make the record grow.
TEST_F(UsbBootloaderModelTest, AWholeImageOfBlocksLeavesTheRecordAtItsBound) {
  TSimImage image = MakeSimImage(kSensorIdentity, 0x0020, 0x000B);
  auto dev = PlugBootloader();
  TSeamHost host(*dev);
  ASSERT_TRUE(Flash(host, image));
  ASSERT_TRUE(Flash(host, image));
  // Two passes over the image; the 6 added below are the erase, synchronisation block and validate
  // of each pass. An image of 32 blocks would give 64 + 6 = 70.
  const uint64_t blocks = 2 * image.Cipher.size() / kBlock;
  EXPECT_EQ(dev->ReceivedCount(), blocks + 6);
  auto received = dev->Received();
  ASSERT_EQ(received.size(), kDefaultRecordLimit);
  EXPECT_EQ(received.back().Setup.Request, kValidate);
  size_t recordedBytes = 0;
  for (const auto& r : received) recordedBytes += r.Data.size();
  EXPECT_LE(recordedBytes, kDefaultRecordLimit * kBlock);
}

}  // namespace
}  // namespace tirlo::sim
