#include "usb/winusb_pipe_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win_error.h"
#include "sim/sim_environment.h"
#include "usb/support/pump.h"

namespace tirlo {
namespace {

// A WinUSB interface whose IN pipe reads all fail with one error, at once or
// through the overlapped record.
class TFailingPipe : public TWinUsbInterface {
 public:
  TFailingPipe(uint32_t error, bool throughOverlapped) : fError(error), fThroughOverlapped(throughOverlapped) {}

  uint32_t ControlTransfer(const TSetupPacket&, std::span<uint8_t>, uint32_t&) override { return kErrorGenFailure; }
  uint32_t GetDescriptor(uint8_t, uint8_t, uint16_t, std::span<uint8_t>, uint32_t&) override {
    return kErrorGenFailure;
  }
  uint32_t SetPipePolicy(uint8_t, uint32_t, std::span<const uint8_t>) override { return kErrorSuccess; }
  uint32_t QueryInterfaceSettings(uint8_t, TUsbInterfaceDescriptor&) override { return kErrorNoMoreItems; }
  uint32_t QueryPipe(uint8_t, uint8_t, TWinUsbPipeInformation&) override { return kErrorNoMoreItems; }
  uint32_t ReadPipe(uint8_t, std::span<uint8_t>, uint32_t&, TOverlapped* ov) override {
    ++fReads;
    if (!fThroughOverlapped || !ov) return fError;
    ov->Prepare();
    CompleteOverlapped(*ov, fError, 0);
    return kErrorIoPending;
  }
  uint32_t AbortPipe(uint8_t) override { return kErrorSuccess; }
  uint32_t ResetPipe(uint8_t) override { return kErrorSuccess; }

  std::atomic<int> fReads{0};

 private:
  uint32_t fError;
  bool fThroughOverlapped;
};

// Reads that keep failing are issued again ever more slowly, with one debug
// line per run of the same error; errors that cannot pass end the reader.
TEST(WinUsbPipeReader, PersistentErrorsBackOffOrEndTheReader) {
  struct Case {
    const char* name;
    uint32_t error;
    bool throughOverlapped;
    bool ends;
    std::vector<std::string> debugLines;
  };
  const Case cases[] = {
      {"time-out at once", kErrorSemTimeout, false, false, {"Error 121"}},
      {"time-out through the overlapped record", kErrorSemTimeout, true, false, {"Error 121"}},
      {"stall at once (the pipe is reset)", kErrorGenFailure, false, false, {}},
      {"not an IN pipe", kErrorInvalidParameter, false, true, {}},
  };
  const TWinUsbPipeInformation pipe{kUsbdPipeTypeBulk, 0x81, 64, 0};
  for (const Case& c : cases) {
    sim::TSimEnvironment env;
    TPlatformScope scope(nullptr, &env);
    TFailingPipe winUsb(c.error, c.throughOverlapped);
    TWinUsbBulkPipeReader reader(winUsb, pipe, nullptr, true);
    reader.Resume();
    // With reads that complete through their records, the reader starts
    // with its sixteen outstanding reads.
    const int first = c.throughOverlapped ? TWinUsbBulkPipeReader::kNumberOfRequests : 1;
    if (!c.ends) {
      ASSERT_TRUE(test::PumpUntil([&] { return winUsb.fReads > first; })) << c.name << ": retried";
    }
    test::PumpFor(300);
    // Spinning would issue many thousands; backing off from 10 ms on, a
    // handful.
    if (c.ends) {
      EXPECT_EQ(winUsb.fReads, first) << c.name;
    } else {
      EXPECT_LE(winUsb.fReads, first + 15) << c.name;
    }
    EXPECT_EQ(reader.LastError(), c.error) << c.name;
    EXPECT_EQ(env.DebugLines(), c.debugLines) << c.name;
    reader.Stop();
  }
}

}  // namespace
}  // namespace tirlo
