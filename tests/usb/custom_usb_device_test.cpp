/*
 * Checks the host-side USB device object against a simulated device, over the vendor driver and
 * over WinUSB. A test plugs a simulated device, builds a tracing host object on its path and opens
 * it. Requests are then compared with what the device received, and payloads pushed from the
 * device with what the tracing object recorded. Reader threads hand their blocks to the main
 * thread, so a test has to pump before it looks at the trace. Tests that hold for both transports
 * run once for each; the rest fix the binding themselves.
 */
#include "usb/custom_usb_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "platform/win_error.h"
#include "sim/device_model.h"
#include "sim/sim_environment.h"
#include "usb/support/pump.h"
#include "usb/support/usb_sim_fixture.h"
#include "usb/vendor_driver.h"

namespace tirlo {
namespace {

using test::kClassA;
using test::PumpFor;
using test::PumpUntil;
using sim::TBinding;

// Records what reaches DoData and DoEvent, as "D:<bytes>" / "E:<bytes>".
class TTracingDevice : public TCustomUsbDevice {
 public:
  using TCustomUsbDevice::TCustomUsbDevice;
  // Closes here and not only in the base class: Close can still deliver a block, which needs these
  // overrides and fTrace alive.
  ~TTracingDevice() override { Close(); }
  void DoData(const uint8_t* Buffer, uint32_t Size) override { Trace('D', Buffer, Size); }
  void DoEvent(const uint8_t* Buffer, uint32_t Size) override { Trace('E', Buffer, Size); }
  // Counts the block before the base class splits it, so a test can wait for a block that yields
  // neither data nor an event.
  void DataReceived(std::span<const uint8_t> Block) override {
    ++fBlocks;
    TCustomUsbDevice::DataReceived(Block);
  }
  std::vector<std::string> fTrace;
  int fBlocks = 0;  // driver read-stream blocks

 private:
  // Writes each byte in decimal with a space after it: bytes 4 and 2 of kind 'D' become "D:4 2 ",
  // trailing space included. The braces on the string matter, as they make it from two characters
  // rather than from a count and a character.
  void Trace(char kind, const uint8_t* Buffer, uint32_t Size) {
    std::string s{kind, ':'};
    for (uint32_t i = 0; i < Size; ++i) s += std::to_string(Buffer[i]) + ' ';
    fTrace.push_back(s);
  }
};

class CustomUsbDeviceTest : public test::TSimTest {
 protected:
  // Overrides whatever binding is in `options`. The host object is left unopened, so that a test
  // can change its settings or the machine before Open.
  std::shared_ptr<sim::TSimDevice> PlugBound(TBinding binding, sim::TPlugOptions options = {}) {
    options.Binding = binding;
    fDev = Plug(kClassA, options);
    fDevice = std::make_unique<TTracingDevice>(fDev->Path());
    return fDev;
  }

  std::shared_ptr<sim::TSimDevice> fDev;
  // Declared after fDev so that it is destroyed, and thereby closed, first.
  std::unique_ptr<TTracingDevice> fDevice;
};

// Paths common to both transports.
class BothTransports : public CustomUsbDeviceTest, public ::testing::WithParamInterface<TBinding> {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies can count on an open
  // device on the right transport.
  void SetUp() override {
    PlugBound(GetParam());
    ASSERT_TRUE(fDevice->Open());
    ASSERT_EQ(fDevice->IsWinUsb(), GetParam() == TBinding::WinUsb);
  }
};

// The lambda gives the name suffix, so a single case can be picked by filter, as in
// Transport/BothTransports.RequestsReachTheDeviceAsSent/WinUsb.
INSTANTIATE_TEST_SUITE_P(Transport, BothTransports, ::testing::Values(TBinding::VendorDriver, TBinding::WinUsb),
                         [](const auto& info) { return info.param == TBinding::WinUsb ? "WinUsb" : "Driver"; });

// The model answers with 2 bytes. A read of 4 without a count demands all 4 and fails; the
// overload with wasRead accepts the same answer and reports 2.
TEST_P(BothTransports, ShortAnswerFailsOnlyTheExactRead) {
  Model(fDev).SetAnswer(0x10, {0xAA, 0xBB});
  std::array<uint8_t, 4> buf{};
  EXPECT_FALSE(fDevice->VendorRequestRead(buf.data(), 4, 0x10, 0, 0));
  // Starts at a value that is no possible result, so the check for 2 shows that the call wrote it.
  uint32_t wasRead = 99;
  EXPECT_TRUE(fDevice->VendorRequestRead(buf.data(), 4, 0x10, 0, 0, wasRead));
  EXPECT_EQ(wasRead, 2u);
  EXPECT_EQ(buf[1], 0xBB);
  std::array<uint8_t, 2> exact{};
  EXPECT_TRUE(fDevice->VendorRequestRead(exact.data(), 2, 0x10, 0, 0));
  const auto last = fDev->Received().back().Setup;
  EXPECT_EQ(last.RequestType, kVendorRequestIn);
  EXPECT_EQ(last.Length, 2);
}

TEST_P(BothTransports, RequestsReachTheDeviceAsSent) {
  const std::array<uint8_t, 3> data{1, 2, 3};
  ASSERT_TRUE(fDevice->VendorRequestWrite(data.data(), 3, 0x20, 0x1234, 0x0506));
  ASSERT_TRUE(fDevice->VendorRequest(0x21, 7, 8));
  // A null buffer is valid with size 0 and must arrive as a request without data.
  ASSERT_TRUE(fDevice->VendorRequestWrite(nullptr, 0, 0x22, 0, 0));
  const auto received = fDev->Received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].Setup.RequestType, kVendorRequestOut);
  EXPECT_EQ(received[0].Setup.Request, 0x20);
  EXPECT_EQ(received[0].Setup.Value, 0x1234);
  EXPECT_EQ(received[0].Setup.Index, 0x0506);
  EXPECT_EQ(received[0].Data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(received[1].Setup.Request, 0x21);
  EXPECT_EQ(received[1].Setup.Length, 0);
  EXPECT_EQ(received[2].Setup.Length, 0);
  EXPECT_TRUE(received[2].Data.empty());
}

TEST_P(BothTransports, FailuresAreReportedNotThrown) {
  fDev->AddFault({sim::TFault::TKind::Fail, 0x30, 0, 0, 0});
  fDev->AddFault({sim::TFault::TKind::Short, 0x31, 0, 0, 1});
  // Both answers are long enough for the reads below, so those reads fail because of the faults
  // and not for want of data.
  Model(fDev).SetAnswer(0x30, {1});
  Model(fDev).SetAnswer(0x31, {1, 2});
  std::array<uint8_t, 2> buf{};
  EXPECT_FALSE(fDevice->VendorRequest(0x30, 0, 0));
  EXPECT_FALSE(fDevice->VendorRequestRead(buf.data(), 1, 0x30, 0, 0));
  EXPECT_FALSE(fDevice->VendorRequestWrite(buf.data(), 2, 0x30, 0, 0));
  EXPECT_FALSE(fDevice->VendorRequestRead(buf.data(), 2, 0x31, 0, 0));
  // Request 0x32 itself takes the device away. 0x33 has no fault of its own, so it can fail only
  // because the device is gone.
  fDev->AddFault({sim::TFault::TKind::Unplug, 0x32, 0, 1, 0});
  EXPECT_FALSE(fDevice->VendorRequest(0x32, 0, 0));
  EXPECT_FALSE(fDevice->VendorRequest(0x33, 0, 0)) << "the device has left";
}

TEST_P(BothTransports, RequestsWaitForASlowDeviceAndFailWhenItLeaves) {
  Model(fDev).SetAnswer(0x12, {1, 2, 3, 4});
  fDev->SetLatency(5);
  std::array<uint8_t, 4> buf{};
  EXPECT_TRUE(fDevice->VendorRequest(0x11, 0, 0));
  EXPECT_TRUE(fDevice->VendorRequestRead(buf.data(), 4, 0x12, 0, 0));
  EXPECT_EQ(buf[3], 4);
  // The latency now exceeds the 1500 ms bound below, so a request that waited it out instead of
  // ending with the unplug would fail the test.
  fDev->SetLatency(2000);
  fDev->Unplug(20);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fDevice->VendorRequest(0x11, 0, 0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
      << "the request outlived its device";
}

// The request object carries its own outcome: Result is 0 on success and -1 on failure, and the
// returned length follows the three bytes the model gave.
TEST_P(BothTransports, PreparedRequestsKeepTheirAnswer) {
  Model(fDev).SetAnswer(0x40, {5, 6, 7});
  TVendorRequest read(0xC0, 0x40, 1, 2, 8, 100);
  EXPECT_TRUE(fDevice->VendorRequest(read));
  EXPECT_EQ(read.Result(), 0);
  ASSERT_EQ(read.ReturnedLen(), 3);
  EXPECT_EQ(read.ReturnedData()[2], 7);

  // No answer is set for 0x41, so this IN request fails. The OUT request 0x42 below needs none.
  TVendorRequest stalled(0xC0, 0x41, 0, 0, 4, 100);
  EXPECT_FALSE(fDevice->VendorRequest(stalled));
  EXPECT_EQ(stalled.Result(), -1);

  TVendorRequest write(0x40, 0x42, 0, 0, 0, 100);
  write.AddData(std::array<uint8_t, 2>{0xDE, 0xAD});
  EXPECT_TRUE(fDevice->VendorRequest(write));
  EXPECT_EQ(fDev->Received().back().Data, (std::vector<uint8_t>{0xDE, 0xAD}));
}

TEST_P(BothTransports, DataAndEventsReachTheirHandlersOnTheMainThread) {
  // Declared before `plain`, so it outlives the device whose handlers write to it.
  std::vector<std::string> seen;
  TCustomUsbDevice plain(fDev->Path());
  // SetUp opened this object on the same device; closing it leaves `plain` as the one that
  // receives the pushes.
  fDevice->Close();
  plain.SetOnData([&](TCustomUsbDevice* s, const uint8_t* b, uint32_t n) {
    EXPECT_EQ(s, &plain);
    seen.push_back("D" + std::to_string(n) + ":" + std::to_string(b[0]));
  });
  plain.SetOnEvent([&](TCustomUsbDevice*, const uint8_t* b, uint32_t n) {
    seen.push_back("E" + std::to_string(n) + ":" + std::to_string(b[0]));
  });
  ASSERT_TRUE(plain.Open());
  fDev->Port().PushData(std::vector<uint8_t>{1, 2});
  // Waits for the data before pushing the event: over WinUSB the two come through separate pipes
  // and readers, so pushing both at once would leave their order open.
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1; }));
  fDev->Port().PushEvent(std::vector<uint8_t>{3});
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"D2:1", "E1:3"}));
  plain.Close();
}

TEST_P(BothTransports, CloseCompletesASynchronousDeliveryInProgress) {
  fDev->Port().PushData(std::vector<uint8_t>{4, 2});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // reader blocked in its hand-back
  // Nothing has pumped since the push, so the block can reach the trace only if Close lets the
  // waiting hand-back finish.
  fDevice->Close();
  EXPECT_EQ(fDevice->fTrace, (std::vector<std::string>{"D:4 2 "}));
}

// Runs the same 40 one-byte blocks through both hand-over modes, reopening the device for each.
// With sixteen reads pending per WinUSB reader, 40 blocks force reads to be issued again, and the
// order must survive that.
TEST_P(BothTransports, BlocksArriveInOrderInBothHandOverModes) {
  for (bool synchronous : {true, false}) {
    fDevice->Close();
    fDevice->fTrace.clear();
    fDevice->SetSynchronizeThread(synchronous);
    ASSERT_TRUE(fDevice->Open());
    // More blocks than a WinUSB reader keeps reads outstanding.
    std::vector<std::string> expected;
    for (uint8_t i = 0; i < 40; ++i) {
      fDev->Port().PushData(std::vector<uint8_t>{i});
      expected.push_back("D:" + std::to_string(i) + " ");
    }
    ASSERT_TRUE(PumpUntil([&] { return fDevice->fTrace.size() == 40; })) << synchronous;
    EXPECT_EQ(fDevice->fTrace, expected) << synchronous;
  }
  // The loop ended in asynchronous mode and nothing pumps here, so Close meets blocks that are
  // still undelivered. The trace is not compared, as this part is about Close returning.
  for (uint8_t i = 0; i < 20; ++i) fDev->Port().PushData(std::vector<uint8_t>{i});
  fDevice->Close();  // queued blocks are dropped and released
}

// Driver mode.

TEST_F(CustomUsbDeviceTest, DriverVersionRules) {
  // One driver answer and what the host must make of it; without an answer the driver gives no
  // version at all.
  struct Case {
    std::optional<uint16_t> answer;
    bool ok;
    uint16_t version;
    const char* text;
    bool log;
    bool descriptor;
  };
  // The values sit on both sides of each limit: the device descriptor is offered from 0x0207, the
  // log from 0x0217. With no answer the query fails, yet the version still reads 0x0100 and the
  // text "Early".
  const Case cases[] = {
      {std::nullopt, false, 0x0100, "Early", false, false}, {0x0206, true, 0x0206, "0x206", false, false},
      {0x0207, true, 0x0207, "0x207", false, true},         {0x0216, true, 0x0216, "0x216", false, true},
      {0x0217, true, 0x0217, "0x217", true, true},          {0x021A, true, 0x021A, "0x21A", true, true},
  };
  for (const Case& c : cases) {
    sim::TPlugOptions options;
    options.DriverVersion = c.answer;
    PlugBound(TBinding::VendorDriver, options);
    fDevice->SetPollReads(false);
    ASSERT_TRUE(fDevice->Open());
    uint16_t version = 0;
    EXPECT_EQ(fDevice->GetDriverVersion(&version), c.ok) << c.text;
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(fDevice->DriverVersion(), c.version);
    EXPECT_EQ(fDevice->DriverVersionStr(), c.text);
    EXPECT_EQ(fDevice->LogAvailable(), c.log) << c.text;
    // Taken to show that an older driver is refused on the host side, without a request being
    // sent.
    const uint32_t before = fDev->RequestCount();
    TUsbDeviceDescriptor descriptor;
    EXPECT_EQ(fDevice->GetDeviceDescriptor(&descriptor), c.descriptor) << c.text;
    EXPECT_EQ(fDevice->DeviceDescriptorValid(), c.descriptor);
    if (c.descriptor) {
      EXPECT_EQ(descriptor.idProduct, 0x0042);
      EXPECT_EQ(fDevice->idVendor(), 0x1234);
    } else {
      EXPECT_EQ(fDev->RequestCount(), before) << "descriptor asked of a driver without it";
    }
    // Closes the host object before its device goes; the next round plugs a new one.
    fDevice.reset();
    fDev->Unplug();
  }
}

TEST_F(CustomUsbDeviceTest, DriverLogRequests) {
  PlugBound(TBinding::VendorDriver);
  ASSERT_TRUE(fDevice->Open());
  ASSERT_TRUE(fDevice->EnableLog());
  // Gives the log something to hold, so that the size below is above zero.
  ASSERT_TRUE(fDevice->VendorRequest(0x11, 0, 0));
  uint32_t size = 0;
  ASSERT_TRUE(fDevice->GetLogSize(size));
  EXPECT_GT(size, 0u);
  std::vector<uint8_t> log(size);
  uint32_t got = 0;
  EXPECT_TRUE(fDevice->GetLog(log.data(), size, got));
  EXPECT_EQ(got, size);
  EXPECT_TRUE(fDevice->ClearLog());
  // Logging is still on, so a size of 0 also shows that clearing and asking for the size leave no
  // entries.
  EXPECT_TRUE(fDevice->GetLogSize(size));
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(fDevice->DisableLog());
}

// One driver block may hold several packets. Type 0x44 goes to DoData and 0x88 to DoEvent, in the
// order they stand in the block.
TEST_F(CustomUsbDeviceTest, DriverStreamBlockSplitsIntoDataAndEventsInOrder) {
  PlugBound(TBinding::VendorDriver);
  ASSERT_TRUE(fDevice->Open());
  std::vector<uint8_t> block;
  for (const auto& p : {sim::MakeStreamPacket(0x44, std::vector<uint8_t>{1}),
                        sim::MakeStreamPacket(0x88, std::vector<uint8_t>{2, 3}),
                        sim::MakeStreamPacket(0x44, std::vector<uint8_t>{4})}) {
    block.insert(block.end(), p.begin(), p.end());
  }
  fDev->Port().PushStream(block);
  ASSERT_TRUE(PumpUntil([&] { return fDevice->fTrace.size() == 3; }));
  EXPECT_EQ(fDevice->fTrace, (std::vector<std::string>{"D:1 ", "E:2 3 ", "D:4 "}));

  fDevice->fTrace.clear();
  // A packet of type 0x01 leaves no trace, so the test waits on the block count instead.
  const int blocks = fDevice->fBlocks;
  fDev->Port().PushStream(sim::MakeStreamPacket(0x01, std::vector<uint8_t>{5}));
  ASSERT_TRUE(PumpUntil([&] { return fDevice->fBlocks == blocks + 1; }));
  EXPECT_TRUE(fDevice->fTrace.empty());
  fDev->Port().PushData(std::vector<uint8_t>{6});  // a later block is read again
  ASSERT_TRUE(PumpUntil([&] { return !fDevice->fTrace.empty(); }));
  // Pumps on for a while so that a late, unwanted entry would still show up.
  PumpFor(20);
  EXPECT_EQ(fDevice->fTrace, (std::vector<std::string>{"D:6 "}));
}

TEST_F(CustomUsbDeviceTest, DriverFunctionsOfDeviceClasses) {
  PlugBound(TBinding::VendorDriver);
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> seen;
  Model(fDev).OnDriverRequest = [&](uint32_t code, std::span<const uint8_t> in, std::span<uint8_t>) {
    seen.emplace_back(code, std::vector<uint8_t>(in.begin(), in.end()));
    return std::optional<uint32_t>(0);
  };
  ASSERT_TRUE(fDevice->Open());
  const std::array<uint8_t, 2> level{0x34, 0x12};
  EXPECT_TRUE(fDevice->IoControl(0x815, level.data(), 2));
  EXPECT_TRUE(fDevice->IoControl(0x818));
  ASSERT_EQ(seen.size(), 2u);
  // The function number becomes a Windows control code of device type 0x22, shifted left by two:
  // 0x815 * 4 = 0x2054, which gives 0x222054. Likewise 0x818 gives 0x222060.
  EXPECT_EQ(seen[0].first, 0x222054u);
  EXPECT_EQ(seen[0].second, (std::vector<uint8_t>{0x34, 0x12}));
  EXPECT_EQ(seen[1].first, 0x222060u);

  Model(fDev).SetAnswer(0x50, {9, 8});
  std::array<uint8_t, 2> answer{};
  // With no input and room for 2 bytes, this acts as a read of vendor request 0x50.
  EXPECT_TRUE(fDevice->DeviceControl(nullptr, answer.data(), 0, 2, 0x50, 0, 0));
  EXPECT_EQ(answer[0], 9);
}

TEST_F(CustomUsbDeviceTest, WithoutWinUsbLibraryDevicesUseTheDriver) {
  fMachine.SetWinUsbInstalled(false);
  PlugBound(TBinding::VendorDriver);
  ASSERT_TRUE(fDevice->Open());
  EXPECT_FALSE(fDevice->IsWinUsb());
  EXPECT_EQ(fDevice->WinUsbHandle(), nullptr);
  EXPECT_TRUE(fDevice->GetDriverVersion());
  EXPECT_NE(fDevice->ReaderThread(), nullptr);
}

// WinUSB mode.

TEST_F(CustomUsbDeviceTest, WinUsbHasNoDriverServices) {
  PlugBound(TBinding::WinUsb);
  ASSERT_TRUE(fDevice->Open());
  // The log calls must fail without sending anything to the device.
  const uint32_t before = fDev->RequestCount();
  uint32_t size = 0;
  EXPECT_FALSE(fDevice->EnableLog());
  EXPECT_FALSE(fDevice->GetLogSize(size));
  EXPECT_FALSE(fDevice->ClearLog());
  EXPECT_EQ(fDev->RequestCount(), before);
  EXPECT_FALSE(fDevice->GetDriverVersion());
  // The text names the transport and the number stays 0, unlike the 0x0100 and "Early" of a driver
  // that gives no version. The descriptor is available all the same.
  EXPECT_EQ(fDevice->DriverVersionStr(), "WinUsb");
  EXPECT_EQ(fDevice->DriverVersion(), 0);
  EXPECT_TRUE(fDevice->GetDeviceDescriptor());
  EXPECT_EQ(fDevice->idProduct(), 0x0042);
  EXPECT_EQ(fDevice->ReaderThread(), nullptr);
}

TEST_F(CustomUsbDeviceTest, WinUsbReadersForEachInPipe) {
  PlugBound(TBinding::WinUsb);
  ASSERT_TRUE(fDevice->Open());  // bulk IN 0x81, interrupt IN 0x82, bulk OUT 0x01
  EXPECT_EQ(fDevice->WinUsbReaderCount(), 2u);
  PumpFor(10);  // both readers now wait on sixteen pending reads each
  // Nothing was pushed, so the pending reads would not end by themselves; Close has to cancel
  // them, and quickly.
  const auto start = std::chrono::steady_clock::now();
  fDevice->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(fDevice->WinUsbReaderCount(), 0u);
  fDevice->SetPollReads(false);
  ASSERT_TRUE(fDevice->Open());
  EXPECT_EQ(fDevice->WinUsbReaderCount(), 0u);
}

// A failed read either lets the pipe's reader go on, so that the next payload still arrives, or
// ends that reader alone. A null debugLine means that nothing at all may be logged.
TEST_F(CustomUsbDeviceTest, WinUsbPipeErrorRules) {
  struct Case {
    uint32_t error;
    bool goesOn;
    const char* debugLine;
  };
  const Case cases[] = {
      {kErrorGenFailure, true, nullptr},   // the pipe is reset
      {kErrorSemTimeout, true, "Error 121"},
      {kErrorOperationAborted, false, nullptr},
      {kErrorBadCommand, false, nullptr},
  };
  for (const Case& c : cases) {
    // A new environment each round keeps the debug lines of one error out of the next check.
    sim::TSimEnvironment env;
    TPlatformScope envScope(nullptr, &env);
    PlugBound(TBinding::WinUsb);
    ASSERT_TRUE(fDevice->Open());
    PumpFor(10);
    fDev->FailNextPipeRead(0x81, c.error);
    fDev->Port().PushData(std::vector<uint8_t>{1});
    fDev->Port().PushEvent(std::vector<uint8_t>{2});  // the interrupt pipe is not affected
    const std::vector<std::string> expected =
        c.goesOn ? std::vector<std::string>{"D:1 ", "E:2 "} : std::vector<std::string>{"E:2 "};
    ASSERT_TRUE(PumpUntil([&] { return fDevice->fTrace.size() == expected.size(); })) << c.error;
    // When the reader should have stopped, the wait above ends at "E:2 "; this gives a wrong "D:1
    // " time to appear.
    PumpFor(20);
    auto trace = fDevice->fTrace;
    // Two readers deliver independently, so either entry may come first; sorting puts "D" before
    // "E".
    std::sort(trace.begin(), trace.end());
    EXPECT_EQ(trace, expected) << c.error;
    const auto lines = env.DebugLines();
    if (c.debugLine) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.debugLine), lines.end()) << c.error;
    } else {
      EXPECT_TRUE(lines.empty()) << c.error;
    }
    // The fixture's device would outlive this round's environment, so it is closed while that is
    // still in place.
    fDevice.reset();
    fDev->Unplug();
  }
}

// The simulated machine as seen while another program holds every device:
// binding a device to WinUSB is refused as busy.
class THeldElsewhere : public TDeviceSystem, public TWinUsb {
 public:
  explicit THeldElsewhere(TDeviceSystem& machine) : fMachine(machine) {}
  std::unique_ptr<TDeviceInterfaceList> GetClassDevices(const TGUID& cls, uint32_t& error) override {
    return fMachine.GetClassDevices(cls, error);
  }
  std::unique_ptr<TDeviceNotification> RegisterDeviceNotification(TMessageWindow& window, const TGUID& cls,
                                                                   uint32_t& error) override {
    return fMachine.RegisterDeviceNotification(window, cls, error);
  }
  // Opening the file still succeeds, so the refusal comes only at the WinUSB step.
  std::unique_ptr<TDeviceFile> OpenDeviceFile(std::string_view path, bool overlapped, uint32_t& error) override {
    return fMachine.OpenDeviceFile(path, overlapped, error);
  }
  // Returns itself, so that Open finds a WinUSB library and its Initialize call lands below.
  TWinUsb* LoadWinUsb() override { return this; }
  std::unique_ptr<TWinUsbInterface> Initialize(TDeviceFile&, uint32_t& error) override {
    error = kErrorBusy;
    return nullptr;
  }

 private:
  TDeviceSystem& fMachine;
};

TEST_F(CustomUsbDeviceTest, DeviceHeldByAnotherProgramDoesNotOpen) {
  PlugBound(TBinding::WinUsb);
  {
    // Declared before the scope that installs it, so it is still alive when the scope ends.
    THeldElsewhere held(fMachine);
    TPlatformScope scope(&held);
    EXPECT_FALSE(fDevice->Open());
    EXPECT_EQ(fDevice->LastError(), kErrorBusy);
    EXPECT_FALSE(fDevice->Opened());
    EXPECT_EQ(fDevice->ReaderThread(), nullptr);
    EXPECT_EQ(fDevice->WinUsbReaderCount(), 0u);
    EXPECT_FALSE(fDevice->VendorRequest(1, 0, 0));
  }
  // Neither the failed Open nor the vendor request after it may have reached the device.
  EXPECT_EQ(fDev->RequestCount(), 0u);
  // Once the other program lets go, the device opens as usual.
  ASSERT_TRUE(fDevice->Open());
  // A successful Open must also clear the busy error left by the failed one.
  EXPECT_EQ(fDevice->LastError(), kErrorSuccess);
  EXPECT_TRUE(fDevice->IsWinUsb());
  EXPECT_EQ(fDevice->WinUsbReaderCount(), 2u);
}

TEST_F(CustomUsbDeviceTest, WinUsbUnplugEndsTheReaders) {
  PlugBound(TBinding::WinUsb);
  ASSERT_TRUE(fDevice->Open());
  // Leaves while both readers have reads pending; requests must then fail, and Close must still
  // work with the device gone.
  fDev->Unplug();
  PumpFor(20);
  EXPECT_FALSE(fDevice->VendorRequest(1, 0, 0));
  fDevice->Close();
  EXPECT_FALSE(fDevice->Opened());
}

}  // namespace
}  // namespace tirlo
