/*
 * Checks how the reader thread of a TUsbDevice takes empty reads and failing ones, with a scripted
 * file in place of a device. TPlatformScope installs TScriptedDevices, Open takes the prepared
 * file out of it, and the reader then uses up one script step per Read until the fallback answer
 * takes over. Meanwhile the test thread pumps messages and watches the blocks, the reader's last
 * error and the number of reads. The file must be put into fNext before Open, and the borrowed
 * pointer File is used only before Close.
 */
#include "usb/usb_read_thread.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/win_error.h"
#include "usb/support/pump.h"
#include "usb/usb_device.h"

namespace tirlo {
namespace {

// One scripted answer of ReadFile: an error or the bytes read at once; with
// Pending the error comes through the overlapped record instead.
struct TReadStep {
  uint32_t Error = 0;
  std::vector<uint8_t> Bytes;
  bool Pending = false;
};

// A device file whose reads follow a script; afterwards every read answers
// `afterwards` (by default: the device is gone).
class TScriptedFile : public TDeviceFile {
 public:
  explicit TScriptedFile(std::deque<TReadStep> script, TReadStep afterwards = {kErrorDeviceRemoved, {}, false})
      : fScript(std::move(script)), fAfterwards(std::move(afterwards)) {}
  uint32_t Read(std::span<uint8_t> buffer, uint32_t& transferred, TOverlapped* ov) override {
    // The reader thread calls Read while the test thread asks for Reads(), so both take the lock.
    std::lock_guard lock(fMutex);
    ++fReads;
    // The fallback is copied because it may be given many times, while a script step is moved out
    // and used once.
    TReadStep step = fAfterwards;
    if (!fScript.empty()) {
      step = std::move(fScript.front());
      fScript.pop_front();
    }
    // The failure is already stored in the record when the call reports a pending read, so the
    // reader learns of it only by asking for the overlapped result. Without a record the error is
    // returned directly below.
    if (step.Error != 0 && step.Pending && ov) {
      ov->Prepare();
      CompleteOverlapped(*ov, step.Error, 0);
      return kErrorIoPending;
    }
    if (step.Error != 0) return step.Error;
    // A step must fit into the reader's buffer, as the copy has no limit of its own; the scripts
    // here give at most two bytes.
    std::copy(step.Bytes.begin(), step.Bytes.end(), buffer.begin());
    transferred = static_cast<uint32_t>(step.Bytes.size());
    if (ov) CompleteOverlapped(*ov, 0, transferred);
    return 0;
  }
  uint32_t IoControl(uint32_t, std::span<const uint8_t>, std::span<uint8_t>, uint32_t&, TOverlapped*) override {
    return kErrorInvalidFunction;
  }
  // There is nothing to cancel: even a read reported as pending is completed before Read returns.
  uint32_t CancelIo() override { return 0; }
  int Reads() {
    std::lock_guard lock(fMutex);
    return fReads;
  }

 private:
  std::mutex fMutex;
  std::deque<TReadStep> fScript;
  TReadStep fAfterwards;
  int fReads = 0;
};

// Hands out one scripted file.
class TScriptedDevices : public TDeviceSystem {
 public:
  std::unique_ptr<TDeviceInterfaceList> GetClassDevices(const TGUID&, uint32_t& error) override {
    error = kErrorInvalidParameter;
    return nullptr;
  }
  std::unique_ptr<TDeviceNotification> RegisterDeviceNotification(TMessageWindow&, const TGUID&,
                                                                   uint32_t& error) override {
    error = kErrorInvalidParameter;
    return nullptr;
  }
  std::unique_ptr<TDeviceFile> OpenDeviceFile(std::string_view, bool, uint32_t& error) override {
    if (!fNext) error = kErrorFileNotFound;
    // Remembers the file before ownership passes to the caller. The move leaves fNext empty, so
    // another open without a new file fails with kErrorFileNotFound and sets File to null.
    File = fNext.get();
    return std::move(fNext);
  }
  TWinUsb* LoadWinUsb() override { return nullptr; }

  std::unique_ptr<TScriptedFile> fNext;
  TScriptedFile* File = nullptr;
};

class TBlockDevice : public TUsbDevice {
 public:
  using TUsbDevice::TUsbDevice;
  // Stops the reader while fBlocks, which DataReceived fills, still exists.
  ~TBlockDevice() override { Close(); }
  void DataReceived(std::span<const uint8_t> Block) override { fBlocks.emplace_back(Block.begin(), Block.end()); }
  std::vector<std::vector<uint8_t>> fBlocks;
};

TEST(UsbReadThread, ErrorsAndEmptyReadsFollowTheRetryRules) {
  struct Case {
    const char* name;
    std::deque<TReadStep> script;
    std::vector<std::vector<uint8_t>> blocks;
    uint32_t endError;
    int reads;
  };
  // The read count includes the one that ends the reader: four scripted steps and the fallback
  // make 5 in the first case, three and the fallback 4 in the second. In the third the invalid
  // handle is the second step, so the count is 2 and the block {6} is never fetched.
  const std::vector<Case> cases{
      {"empty reads deliver nothing",
       {{0, {}}, {0, {1, 2}}, {0, {}}, {0, {3}}},
       {{1, 2}, {3}},
       kErrorDeviceRemoved,
       5},
      {"other errors are retried", {{kErrorGenFailure, {}}, {kErrorOperationAborted, {}}, {0, {4}}}, {{4}},
       kErrorDeviceRemoved, 4},
      {"invalid handle ends the reader", {{0, {5}}, {kErrorInvalidHandle, {}}, {0, {6}}}, {{5}},
       kErrorInvalidHandle, 2},
  };
  for (const Case& c : cases) {
    for (bool synchronous : {true, false}) {
      TScriptedDevices devices;
      TPlatformScope scope(&devices);
      // Copies the script, since each case runs once per mode and the file uses its script up.
      devices.fNext = std::make_unique<TScriptedFile>(c.script);
      // Declared after devices and scope, so the device is closed before they go even when a
      // failed ASSERT leaves the test early.
      TBlockDevice d("scripted");
      d.SetSynchronizeThread(synchronous);
      ASSERT_TRUE(d.Open()) << c.name;
      // The reader's last act is the read that ends it.
      ASSERT_TRUE(test::PumpUntil([&] {
        return d.fBlocks.size() >= c.blocks.size() && devices.File->Reads() >= c.reads &&
               d.ReaderThread()->LastError() == c.endError;
      })) << c.name;
      // A surplus block or read would turn up in this time; the wait above is content with "at
      // least".
      test::PumpFor(5);
      EXPECT_EQ(d.fBlocks, c.blocks) << c.name << " sync=" << synchronous;
      EXPECT_EQ(d.ReaderThread()->LastError(), c.endError) << c.name;
      EXPECT_EQ(devices.File->Reads(), c.reads) << c.name;
      d.Close();
    }
  }
}

// A read that keeps failing is issued again ever more slowly, never in a
// tight loop; one that can never succeed ends the reader.
TEST(UsbReadThread, PersistentErrorsBackOffOrEndTheReader) {
  struct Case {
    const char* name;
    TReadStep forever;
    bool ends;
  };
  const Case cases[] = {
      {"failing at once", {kErrorGenFailure, {}, false}, false},
      {"failing through the overlapped record", {kErrorGenFailure, {}, true}, false},
      {"cancelled by someone else", {kErrorOperationAborted, {}, true}, false},
      {"no driver that streams (WinUSB-bound or claimed elsewhere)", {kErrorInvalidFunction, {}, false}, true},
  };
  for (const Case& c : cases) {
    TScriptedDevices devices;
    TPlatformScope scope(&devices);
    // With an empty script the very first read already gets the lasting answer.
    devices.fNext = std::make_unique<TScriptedFile>(std::deque<TReadStep>{}, c.forever);
    TBlockDevice d("scripted");
    ASSERT_TRUE(d.Open()) << c.name;
    if (!c.ends) {
      ASSERT_TRUE(test::PumpUntil([&] { return devices.File->Reads() >= 2; })) << c.name << ": retried";
    }
    test::PumpFor(300);
    // Spinning would issue many thousands; backing off from 10 ms on, a
    // handful.
    const int reads = devices.File->Reads();
    if (c.ends) {
      EXPECT_EQ(reads, 1) << c.name;
      EXPECT_EQ(d.ReaderThread()->LastError(), c.forever.Error) << c.name;
    } else {
      // A constant pause of 10 ms would allow about 30 reads in the 300 ms, so a limit of 15 also
      // requires the pauses to grow.
      EXPECT_LE(reads, 15) << c.name;
    }
    d.Close();
  }
}

}  // namespace
}  // namespace tirlo
