/*
 * Takes a TUsbDevice through opening, reading and closing against a simulated device. Bytes pushed
 * into the device's port are picked up by the reader thread and handed to DataReceived on the test
 * thread, so they arrive while that thread pumps messages or, for a delivery already waiting,
 * inside Close. The settings for polling, synchronous hand-over and buffer size are made before
 * Open.
 */
#include "usb/usb_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win_error.h"
#include "sim/device_model.h"
#include "usb/support/pump.h"
#include "usb/support/usb_sim_fixture.h"

namespace tirlo {
namespace {

using test::kClassA;
using test::PumpFor;
using test::PumpUntil;

// Keeps every block the reader hands over.
class TRecordingDevice : public TUsbDevice {
 public:
  using TUsbDevice::TUsbDevice;
  // Closing here stops deliveries while fBlocks and this DataReceived still exist; in the base
  // destructor both would be gone already.
  ~TRecordingDevice() override { Close(); }
  void DataReceived(std::span<const uint8_t> Block) override {
    EXPECT_EQ(std::this_thread::get_id(), fMain);
    fBlocks.emplace_back(Block.begin(), Block.end());
  }
  std::vector<std::vector<uint8_t>> fBlocks;
  // Taken from the constructing thread, so the device has to be created on the thread that later
  // pumps.
  std::thread::id fMain = std::this_thread::get_id();
};

class UsbDeviceTest : public test::TSimTest {
 protected:
  std::shared_ptr<sim::TSimDevice> fDev = Plug(kClassA);
};

TEST_F(UsbDeviceTest, OpenTwiceKeepsTheHandleAndReader) {
  TRecordingDevice d(fDev->Path());
  ASSERT_TRUE(d.Open());
  TDeviceFile* handle = d.Handle();
  TUsbReadThread* reader = d.ReaderThread();
  ASSERT_NE(reader, nullptr);
  // A second Open is refused without counting as an error: it returns false, but LastError stays
  // 0.
  EXPECT_FALSE(d.Open());
  EXPECT_EQ(d.Handle(), handle);
  EXPECT_EQ(d.ReaderThread(), reader);
  EXPECT_EQ(d.LastError(), 0u);
  d.Close();
  EXPECT_FALSE(d.Opened());
  EXPECT_TRUE(d.Open()) << "a closed device opens again";
}

TEST_F(UsbDeviceTest, OpenAndCloseWithoutReader) {
  TRecordingDevice d(fDev->Path());
  d.SetPollReads(false);
  ASSERT_TRUE(d.Open());
  EXPECT_EQ(d.ReaderThread(), nullptr);
  d.Close();
  EXPECT_FALSE(d.Opened());
}

TEST_F(UsbDeviceTest, FailedOpenKeepsTheErrorUntilClose) {
  TRecordingDevice never(fDev->Path());
  never.Close();
  EXPECT_FALSE(never.Opened());
  EXPECT_EQ(never.LastError(), 0u);

  TRecordingDevice missing("\\\\?\\sim#nothing-here");
  EXPECT_FALSE(missing.Open());
  EXPECT_EQ(missing.LastError(), kErrorFileNotFound);
  missing.Close();
  EXPECT_EQ(missing.LastError(), 0u);
}

TEST_F(UsbDeviceTest, ReaderDeliversStreamBlocksInOrderInBothModes) {
  for (bool synchronous : {true, false}) {
    TRecordingDevice d(fDev->Path());
    d.SetSynchronizeThread(synchronous);
    ASSERT_TRUE(d.Open());
    fDev->Port().PushStream(std::vector<uint8_t>{1, 2, 3});
    // The second push waits for the first block, so the expected split does not depend on how
    // bytes queued together would be read.
    ASSERT_TRUE(PumpUntil([&] { return d.fBlocks.size() == 1; })) << synchronous;
    fDev->Port().PushStream(std::vector<uint8_t>{4});
    ASSERT_TRUE(PumpUntil([&] { return d.fBlocks.size() == 2; })) << synchronous;
    EXPECT_EQ(d.fBlocks, (std::vector<std::vector<uint8_t>>{{1, 2, 3}, {4}}));
  }
}

TEST_F(UsbDeviceTest, UnpluggingEndsTheReaderAndCloseStillWorks) {
  TRecordingDevice d(fDev->Path());
  ASSERT_TRUE(d.Open());
  std::atomic<bool> ended{false};
  // Set before the unplug, so the end of the reader cannot be missed.
  d.ReaderThread()->SetOnTerminate([&](TWorkerThread&) { ended = true; });
  fDev->Unplug();
  ASSERT_TRUE(PumpUntil([&] { return ended.load(); }));
  // Has to be read before Close, after which ReaderThread() is null.
  const uint32_t error = d.ReaderThread()->LastError();
  EXPECT_TRUE(error == kErrorDeviceRemoved || error == kErrorInvalidHandle) << error;
  d.Close();
  EXPECT_FALSE(d.Opened());
  EXPECT_EQ(d.ReaderThread(), nullptr);
}

TEST_F(UsbDeviceTest, CloseCompletesADeliveryInProgress) {
  TRecordingDevice d(fDev->Path());
  ASSERT_TRUE(d.Open());
  // The reader's error is 997 while its read is pending and 0 once it
  // delivers: then it waits in its synchronous hand-back; nobody pumps.
  auto readerError = [&] { return d.ReaderThread()->LastError(); };
  ASSERT_TRUE(PumpUntil([&] { return readerError() == kErrorIoPending; }));
  fDev->Port().PushStream(std::vector<uint8_t>{9, 9});
  while (readerError() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Leaves the reader time to get from clearing its error into the hand-back.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Close itself has to run the waiting hand-back on this thread. If it only waited for the
  // reader, each would wait for the other.
  d.Close();
  EXPECT_EQ(d.fBlocks, (std::vector<std::vector<uint8_t>>{{9, 9}}));
}

TEST_F(UsbDeviceTest, CloseDropsQueuedBlocksOfAnAsynchronousReader) {
  TRecordingDevice d(fDev->Path());
  d.SetSynchronizeThread(false);
  d.SetBufferSize(4);
  ASSERT_TRUE(d.Open());
  fDev->Port().PushStream(std::vector<uint8_t>(64, 7));  // sixteen blocks of 4
  // Sleeping instead of pumping lets the reader queue its blocks while none can be delivered.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  d.Close();
  // Pumping after Close would run a hand-back left in the queue and so expose it.
  PumpFor(20);
  EXPECT_TRUE(d.fBlocks.empty()) << "queued blocks ran after Close";
}

}  // namespace
}  // namespace tirlo
