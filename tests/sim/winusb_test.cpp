// The simulated machine's WinUSB side: control transfers, pipes and reads.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win_error.h"
#include "sim/machine.h"
#include "sim/scripted_model.h"

namespace tirlo::sim {
namespace {

// The interface class the scripted devices are plugged under.
const TGUID kClass = GuidFromText("{11111111-2222-3333-4444-555555555555}");

// SetUp goes the way a program does: find the path, open the file, load the library, initialise
// the interface on the file. Members are destroyed in reverse order, so the interface goes before
// the file it was made on, and both before the machine.
class WinUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto model = std::make_unique<TScriptedModel>(kClass, 0x1234, 0x0042);
    // Taken before the move, because the machine owns the model afterwards.
    fModel = model.get();
    fDev = fMachine.Plug(std::move(model), {.Binding = TBinding::WinUsb});
    uint32_t error = 1;
    fFile = Devices().OpenDeviceFile(fDev->Path(), true, error);
    ASSERT_NE(fFile, nullptr);
    TWinUsb* winUsb = Devices().LoadWinUsb();
    ASSERT_NE(winUsb, nullptr);
    fUsb = winUsb->Initialize(*fFile, error);
    ASSERT_NE(fUsb, nullptr);
  }

  TMachine fMachine;
  TPlatformScope fScope{&fMachine};
  TScriptedModel* fModel = nullptr;
  std::shared_ptr<TSimDevice> fDev;
  std::unique_ptr<TDeviceFile> fFile;
  std::unique_ptr<TWinUsbInterface> fUsb;
  TEvent fDone{true, false};
};

// The two bindings exclude each other: a device plugged with the default binding refuses WinUSB,
// and the fixture's WinUSB device refuses a driver control code with the same error.
TEST_F(WinUsbTest, InitializeNeedsAWinUsbBoundDevice) {
  auto driverDev = fMachine.Plug(std::make_unique<TScriptedModel>(kClass, 1, 2));
  uint32_t error = 0;
  auto file = Devices().OpenDeviceFile(driverDev->Path(), true, error);
  EXPECT_EQ(Devices().LoadWinUsb()->Initialize(*file, error), nullptr);
  EXPECT_EQ(error, kErrorInvalidFunction);
  uint32_t n = 0;
  EXPECT_EQ(fFile->IoControl(0x222204, {}, {}, n, nullptr), kErrorInvalidFunction)
      << "a WinUSB-bound device has no vendor driver to answer";
}

TEST_F(WinUsbTest, MachineWithoutTheLibraryHasNoBinding) {
  // A machine of its own, asked directly and not through the platform scope, so the fixture's
  // library stays as it is. Installing must be settled before the first LoadWinUsb, since that
  // call fixes the answer, even a null one.
  TMachine bare;
  bare.SetWinUsbInstalled(false);
  EXPECT_EQ(bare.LoadWinUsb(), nullptr);
  bare.SetWinUsbInstalled(true);
  EXPECT_EQ(bare.LoadWinUsb(), nullptr) << "the first answer holds";
}

// The setup fields are request type, request, value, index and length; 0x40 is a vendor request to
// the device and 0xC0 one from it. The model keeps the data of the 0x21 write and gives it back on
// the 0x21 read.
TEST_F(WinUsbTest, ControlTransfersInBothDirections) {
  uint8_t out[3] = {7, 8, 9};
  uint32_t n = 0;
  ASSERT_EQ(fUsb->ControlTransfer({0x40, 0x21, 1, 2, 3}, out, n), 0u);
  EXPECT_EQ(n, 3u);
  uint8_t in[8] = {};
  ASSERT_EQ(fUsb->ControlTransfer({0xC0, 0x21, 0, 0, 8}, in, n), 0u);
  EXPECT_EQ(n, 3u) << "the echo answers short";
  EXPECT_EQ(in[2], 9);
  EXPECT_EQ(fUsb->ControlTransfer({0xC0, 0x55, 0, 0, 8}, in, n), kErrorGenFailure) << "no answer: stall";
  uint8_t descriptor[18];
  ASSERT_EQ(fUsb->GetDescriptor(kUsbDeviceDescriptorType, 0, 0, descriptor, n), 0u);
  EXPECT_EQ(n, 18u);
  // Bytes 10 and 11 of a USB device descriptor are the product id, low byte first: the last number
  // the model was built with.
  EXPECT_EQ(descriptor[10] | descriptor[11] << 8, 0x0042);
}

// A transfer the device holds past the control pipe's time-out fails with
// 121 once the time-out has run out; what the device took stays taken.
TEST_F(WinUsbTest, ATransferHeldPastTheControlPipesTimeOutFails) {
  // The policy value is four bytes, low byte first, in milliseconds: 20 becomes 14 00 00 00 in
  // hexadecimal.
  auto setTimeout = [&](uint8_t pipe, uint32_t ms) {
    uint8_t value[4] = {static_cast<uint8_t>(ms), static_cast<uint8_t>(ms >> 8), static_cast<uint8_t>(ms >> 16),
                        static_cast<uint8_t>(ms >> 24)};
    return fUsb->SetPipePolicy(pipe, kPipeTransferTimeout, value);
  };
  // Two bytes hold the number 20 as well, but a value of the wrong size is refused.
  uint8_t shortValue[2] = {20, 0};
  EXPECT_EQ(fUsb->SetPipePolicy(0, kPipeTransferTimeout, shortValue), kErrorInvalidParameter);
  fDev->SetLatency(60);
  // Shorter than the latency of 60 ms, yet set on pipe 0x81. The transfer below uses the control
  // pipe, number 0, and must not be affected.
  ASSERT_EQ(setTimeout(0x81, 20), 0u);
  uint8_t out[1] = {5};
  uint32_t n = 0;
  EXPECT_EQ(fUsb->ControlTransfer({0x40, 0x21, 0, 0, 1}, out, n), 0u) << "another pipe's time-out";

  ASSERT_EQ(setTimeout(0, 20), 0u);
  out[0] = 6;
  // Preset to something other than zero, so that the check after the failure proves the call wrote
  // the count.
  n = 7;
  EXPECT_EQ(fUsb->ControlTransfer({0x40, 0x21, 0, 0, 1}, out, n), kErrorSemTimeout);
  EXPECT_EQ(n, 0u);
  // Equal to the latency, the boundary case: just a longer hold times out. The read returns 6 and
  // not the earlier 5, so the write reported as failed did reach the device.
  ASSERT_EQ(setTimeout(0, 60), 0u);
  uint8_t in[1] = {};
  EXPECT_EQ(fUsb->ControlTransfer({0xC0, 0x21, 0, 0, 1}, in, n), 0u) << "as long as the time-out: in time";
  EXPECT_EQ(in[0], 6) << "the device took the transfer that timed out";
  ASSERT_EQ(setTimeout(0, 0), 0u);
  // Longer than the 60 ms set before, so the read would fail if a zero had left the old time-out
  // in force.
  fDev->SetLatency(80);
  EXPECT_EQ(fUsb->ControlTransfer({0xC0, 0x21, 0, 0, 1}, in, n), 0u) << "0: no time-out";
}

// With three endpoints the valid pipe indices are 0 to 2, and index 3 ends the listing. The other
// calls take a pipe's address instead, and 0x05 and 0x85 belong to no pipe here.
TEST_F(WinUsbTest, PipesAreListedAndIndexedFromZero) {
  TUsbInterfaceDescriptor settings;
  ASSERT_EQ(fUsb->QueryInterfaceSettings(0, settings), 0u);
  EXPECT_EQ(settings.bNumEndpoints, 3);
  EXPECT_EQ(fUsb->QueryInterfaceSettings(1, settings), kErrorNoMoreItems);
  TWinUsbPipeInformation pipe;
  ASSERT_EQ(fUsb->QueryPipe(0, 1, pipe), 0u);
  EXPECT_EQ(pipe.PipeType, kUsbdPipeTypeInterrupt);
  EXPECT_EQ(pipe.PipeId, 0x82);
  EXPECT_EQ(fUsb->QueryPipe(0, 3, pipe), kErrorNoMoreItems);
  // 0x2710, that is 10000 ms, low byte first.
  const uint8_t timeout[4] = {0x10, 0x27, 0, 0};
  EXPECT_EQ(fUsb->SetPipePolicy(0, kPipeTransferTimeout, timeout), 0u);
  EXPECT_EQ(fUsb->SetPipePolicy(0x05, kRawIo, timeout), kErrorInvalidParameter);
  EXPECT_EQ(fUsb->ResetPipe(0x81), 0u);
  EXPECT_EQ(fUsb->ResetPipe(0x85), kErrorInvalidParameter);
}

// Two reads are left pending on one pipe. Each push completes one of them in the order they were
// issued, so the lengths 1 and 2 show that the packets are neither swapped nor joined.
TEST_F(WinUsbTest, DataAndEventsReachTheirPipesInOrder) {
  TOverlapped first, second;
  first.Event = &fDone;
  uint8_t a[64], b[64];
  uint32_t n = 0;
  ASSERT_EQ(fUsb->ReadPipe(0x81, a, n, &first), kErrorIoPending);
  ASSERT_EQ(fUsb->ReadPipe(0x81, b, n, &second), kErrorIoPending);
  const uint8_t one[] = {1}, two[] = {2, 2}, ev[] = {5};
  fDev->Port().PushData(one);
  fDev->Port().PushData(two);
  fDev->Port().PushEvent(ev);
  // Asked without waiting: the push must already have completed the read.
  ASSERT_EQ(GetOverlappedResult(first, n, false), 0u);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(a[0], 1);
  ASSERT_EQ(GetOverlappedResult(second, n, false), 0u);
  EXPECT_EQ(n, 2u);
  // Pushed before anyone read this pipe, the event was kept, and so the read returns at once
  // instead of pending.
  ASSERT_EQ(fUsb->ReadPipe(0x82, a, n, &first), 0u) << "the event waits on the interrupt pipe";
  EXPECT_EQ(a[0], 5);
  EXPECT_EQ(fUsb->ReadPipe(0x01, a, n, &first), kErrorInvalidParameter) << "not an IN pipe";
}

// A caller can tell the endings apart by the error: an abort gives kErrorOperationAborted, a
// removal kErrorBadCommand. The overlapped structure and the buffer have to stay alive until the
// read has ended.
TEST_F(WinUsbTest, AbortFreeAndRemovalEndPendingReads) {
  TOverlapped ov;
  ov.Event = &fDone;
  uint8_t buffer[64];
  uint32_t n = 0;
  ASSERT_EQ(fUsb->ReadPipe(0x81, buffer, n, &ov), kErrorIoPending);
  EXPECT_EQ(fUsb->AbortPipe(0x81), 0u);
  EXPECT_EQ(GetOverlappedResult(ov, n, true), kErrorOperationAborted);

  // Applies to one read: the next one pends as usual.
  fDev->FailNextPipeRead(0x81, kErrorGenFailure);
  EXPECT_EQ(fUsb->ReadPipe(0x81, buffer, n, &ov), kErrorGenFailure);

  ASSERT_EQ(fUsb->ReadPipe(0x81, buffer, n, &ov), kErrorIoPending);
  // Ends the pending read and makes later pipe reads and control transfers fail with the same
  // error.
  fDev->Unplug();
  EXPECT_EQ(GetOverlappedResult(ov, n, true), kErrorBadCommand);
  EXPECT_EQ(fUsb->ReadPipe(0x81, buffer, n, &ov), kErrorBadCommand);
  uint8_t in[4];
  EXPECT_EQ(fUsb->ControlTransfer({0xC0, 0x21, 0, 0, 4}, in, n), kErrorBadCommand);
}

TEST_F(WinUsbTest, FreeingTheInterfaceAbortsItsReads) {
  TOverlapped ov;
  ov.Event = &fDone;
  uint8_t buffer[64];
  uint32_t n = 0;
  ASSERT_EQ(fUsb->ReadPipe(0x82, buffer, n, &ov), kErrorIoPending);
  fUsb.reset();
  // Not waiting is the point here: the read must be finished by the time the interface's
  // destruction returns.
  EXPECT_EQ(GetOverlappedResult(ov, n, false), kErrorOperationAborted);
}

}  // namespace
}  // namespace tirlo::sim
