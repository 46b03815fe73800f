// The simulated machine as the host sees it through the seam: vendor driver
// side, notifications, re-enumeration, faults and timing.
#include "sim/machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "platform/win_error.h"
#include "sim/scripted_model.h"

namespace tirlo::sim {
namespace {

// Checks how a simulated bus behaves when it is used through the platform calls for enumeration,
// opening, device I/O and window messages. The fixture installs one machine behind those calls,
// and a test plugs scripted models into it, opens a device by its path and compares error codes,
// bytes and recorded messages. Plug and unplug notices wait in the message queue, so a test has to
// pump before it reads the recorded changes. An open file belongs to one arrival of a device, and
// several tests rest on that when they unplug, replug or re-enumerate.
const TGUID kClassA = GuidFromText("{11111111-2222-3333-4444-555555555555}");
const TGUID kClassB = GuidFromText("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");

// The vendor ID is fixed at 0x1234, so a path can be recognised by the product ID alone.
std::unique_ptr<TScriptedModel> Model(const TGUID& cls = kClassA, uint16_t pid = 0x0101, std::string serial = "") {
  return std::make_unique<TScriptedModel>(cls, 0x1234, pid, std::move(serial));
}

// Lays out the eight bytes that precede the data of a vendor request, with words low byte first.
// Header(0x20, 0x0102, 0x0304, 2) gives 20 00 02 01 04 03 02 00.
std::vector<uint8_t> Header(uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
  return {request, 0, uint8_t(value), uint8_t(value >> 8), uint8_t(index), uint8_t(index >> 8), uint8_t(length),
          uint8_t(length >> 8)};
}

class MachineTest : public ::testing::Test {
 protected:
  // Holds its own copy of the path, so a test can compare it long after the message was handled.
  struct TChange {
    uintptr_t Event;
    TGUID Class;
    std::string Path;
  };

  // The order of these members matters: the scope needs the machine, and the window is created
  // through the scope and writes to fChanges. Destruction runs backwards, so the window goes
  // first.
  TMachine fMachine;
  TPlatformScope fScope{&fMachine};
  std::vector<TChange> fChanges;
  std::unique_ptr<TMessageWindow> fWindow = Messages().CreateWindow([this](uint32_t msg, uintptr_t w, intptr_t l) {
    if (msg == kWmDeviceChange) {
      auto* header = reinterpret_cast<const TDevBroadcastHeader*>(l);
      // The downcast holds for interface broadcasts, which is what the registrations made by Watch
      // ask for.
      auto* di = static_cast<const TDevBroadcastDeviceInterface*>(header);
      fChanges.push_back({w, di->ClassGuid, di->Name});
    }
    return intptr_t{1};
  });

  // The caller must keep the result: dropping it ends the registration, and no more changes are
  // recorded.
  std::unique_ptr<TDeviceNotification> Watch(const TGUID& cls) {
    // Starts at a nonzero value so that the check for 0 proves the call wrote it.
    uint32_t error = 1;
    auto n = Devices().RegisterDeviceNotification(*fWindow, cls, error);
    EXPECT_EQ(error, 0u);
    return n;
  }

  // A failed open is only recorded here, because ASSERT macros cannot be used in a function that
  // returns a value. The test goes on with whatever came back.
  std::unique_ptr<TDeviceFile> Open(const std::shared_ptr<TSimDevice>& dev) {
    uint32_t error = 1;
    auto file = Devices().OpenDeviceFile(dev->Path(), true, error);
    EXPECT_EQ(error, 0u);
    return file;
  }

  std::vector<std::string> Present(const TGUID& cls) {
    uint32_t error = 1;
    auto list = Devices().GetClassDevices(cls, error);
    std::vector<std::string> paths;
    std::string path;
    // The end of the list is found by the first index that returns an error, not by a count.
    for (uint32_t i = 0; list->InterfacePath(i, path) == 0; ++i) paths.push_back(path);
    return paths;
  }

  // A synchronous vendor request through the driver; returns the error.
  uint32_t DriverRead(TDeviceFile& file, uint8_t request, std::vector<uint8_t>& out) {
    // The header declares length 0 even though data is wanted: the size of the read comes from the
    // output buffer.
    auto header = Header(request, 0, 0, 0);
    uint32_t n = 0;
    uint32_t e = file.IoControl(0x222000, header, out, n, nullptr);
    // Cuts the buffer to what was answered, or empties it on an error. A caller that reuses the
    // buffer must size it again before the next read.
    out.resize(e == 0 ? n : 0);
    return e;
  }

  void Pump() { Messages().ProcessMessages(); }
};

// The device of the other class is plugged between the two, so the list must both filter by class
// and keep the order.
TEST_F(MachineTest, EnumerationListsPresentInterfacesOfTheClassInPluggingOrder) {
  auto a1 = fMachine.Plug(Model(kClassA, 1));
  auto b = fMachine.Plug(Model(kClassB, 2));
  auto a2 = fMachine.Plug(Model(kClassA, 3));
  EXPECT_EQ(Present(kClassA), (std::vector<std::string>{a1->Path(), a2->Path()}));
  a1->Unplug();
  EXPECT_EQ(Present(kClassA), std::vector<std::string>{a2->Path()});
  // Product ID 2 appears in the path padded to four digits.
  EXPECT_NE(b->Path().find("vid_1234&pid_0002"), std::string::npos);
}

// Unplugging alone keeps a position for a later Replug; ForgetUnplugged drops those that are empty
// at that moment. One position is removed on each side of the kept one, and the next plug is
// listed after it.
TEST_F(MachineTest, ForgottenPositionsLeaveTheBus) {
  auto gone = fMachine.Plug(Model(kClassA, 1));
  auto kept = fMachine.Plug(Model(kClassA, 2));
  auto later = fMachine.Plug(Model(kClassA, 3));
  gone->Unplug();
  later->Unplug();
  fMachine.ForgetUnplugged();
  EXPECT_EQ(fMachine.Positions(), (std::vector<std::shared_ptr<TSimDevice>>{kept}));
  auto next = fMachine.Plug(Model(kClassA, 4));
  EXPECT_EQ(Present(kClassA), (std::vector<std::string>{kept->Path(), next->Path()}));
}

TEST_F(MachineTest, ArrivalAndRemovalArePostedToWatchersOfTheClass) {
  auto watch = Watch(kClassA);
  auto dev = fMachine.Plug(Model());
  // Nobody watches this class, so its arrival must not add a third message below.
  fMachine.Plug(Model(kClassB));
  std::string path = dev->Path();
  EXPECT_TRUE(fChanges.empty()) << "announced through the message loop";
  dev->Unplug();
  Pump();
  ASSERT_EQ(fChanges.size(), 2u);
  EXPECT_EQ(fChanges[0].Event, kDbtDeviceArrival);
  EXPECT_EQ(fChanges[0].Class, kClassA);
  EXPECT_EQ(fChanges[0].Path, path);
  EXPECT_EQ(fChanges[1].Event, kDbtDeviceRemoveComplete);
  watch.reset();
  // The device really arrives again here, so an unchanged count shows that the registration has
  // ended.
  dev->Replug();
  Pump();
  EXPECT_EQ(fChanges.size(), 2u) << "no messages after unregistering";
}

TEST_F(MachineTest, OpenIgnoresLetterCaseAndFailsForUnknownPaths) {
  auto dev = fMachine.Plug(Model());
  std::string upper = dev->Path();
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  uint32_t error = 1;
  EXPECT_NE(Devices().OpenDeviceFile(upper, true, error), nullptr);
  EXPECT_EQ(Devices().OpenDeviceFile("\\\\?\\sim#nothing", true, error), nullptr);
  EXPECT_EQ(error, kErrorFileNotFound);
}

TEST_F(MachineTest, VendorRequestsCarryTheHeaderAndData) {
  auto dev = fMachine.Plug(Model());
  // The cast is valid because Model() in this file builds nothing but scripted models.
  auto* model = static_cast<TScriptedModel*>(dev->Model());
  model->SetAnswer(0x10, {1, 2, 3, 4});
  auto file = Open(dev);
  // Four bytes of room make this a read of length 4.
  std::vector<uint8_t> out(4);
  EXPECT_EQ(DriverRead(*file, 0x10, out), 0u);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4}));

  // The data follows the header directly in the input buffer, and its length field must match: 2
  // for AA BB.
  auto write = Header(0x20, 0x0102, 0x0304, 2);
  write.insert(write.end(), {0xAA, 0xBB});
  uint32_t n = 99;
  EXPECT_EQ(file->IoControl(0x222000, write, {}, n, nullptr), 0u);
  auto received = dev->Received();
  ASSERT_EQ(received.size(), 2u);
  // An empty output buffer made this a host-to-device request. The top bit of the request type
  // gives the direction: 0x40 out, 0xC0 in.
  EXPECT_EQ(received[1].Setup.RequestType, 0x40);
  EXPECT_EQ(received[1].Setup.Value, 0x0102);
  EXPECT_EQ(received[1].Setup.Index, 0x0304);
  EXPECT_EQ(received[1].Data, (std::vector<uint8_t>{0xAA, 0xBB}));
  EXPECT_EQ(received[0].Setup.RequestType, 0xC0);
  // The header said 0, so this 4 was taken from the output buffer.
  EXPECT_EQ(received[0].Setup.Length, 4);

  auto shortHeader = Header(0x20, 0, 0, 5);  // declares data it does not carry
  EXPECT_EQ(file->IoControl(0x222000, shortHeader, {}, n, nullptr), kErrorInvalidParameter);
}

TEST_F(MachineTest, DriverVersionGatesTheDescriptorAndTheLog) {
  struct TCase {
    std::optional<uint16_t> Version;
    uint32_t VersionError, DescriptorError, LogError;
  };
  // The versions sit on both sides of each limit: the descriptor appears at 0x0207 and the log at
  // 0x0217. Without a version even the version query is refused.
  const TCase cases[] = {
      {std::nullopt, kErrorInvalidFunction, kErrorInvalidFunction, kErrorInvalidFunction},
      {0x0206, 0, kErrorInvalidFunction, kErrorInvalidFunction},
      {0x0207, 0, 0, kErrorInvalidFunction},
      {0x0216, 0, 0, kErrorInvalidFunction},
      {0x0217, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    auto dev = fMachine.Plug(Model(), {.DriverVersion = c.Version});
    auto file = Open(dev);
    std::vector<uint8_t> out(18);
    uint32_t n = 0;
    EXPECT_EQ(file->IoControl(0x222204, {}, std::span(out).first(2), n, nullptr), c.VersionError);
    if (c.Version && c.VersionError == 0) {
      // The version comes low byte first: 0x0207 arrives as 07 02.
      EXPECT_EQ(out[0] | out[1] << 8, *c.Version);
    }
    EXPECT_EQ(file->IoControl(0x222208, {}, out, n, nullptr), c.DescriptorError);
    if (c.DescriptorError == 0) {
      EXPECT_EQ(n, 18u);
    }
    EXPECT_EQ(file->IoControl(0x222214, {}, std::span(out).first(8), n, nullptr), c.LogError);
  }
}

// The log must be switched on before the request, then its size is asked for, then its contents.
// Switching it off brings the size back to 0.
TEST_F(MachineTest, DriverLogRecordsRequestsWhileEnabled) {
  auto dev = fMachine.Plug(Model());
  auto file = Open(dev);
  uint32_t n = 0;
  std::vector<uint8_t> out(8);
  ASSERT_EQ(file->IoControl(0x222220, {}, {}, n, nullptr), 0u);
  auto h = Header(0x30, 0, 0, 0);
  file->IoControl(0x222000, h, {}, n, nullptr);
  ASSERT_EQ(file->IoControl(0x222214, {}, out, n, nullptr), 0u);
  // The size is in the first two bytes of the answer, low byte first, and the next call needs a
  // buffer of that size.
  uint32_t size = out[0] | out[1] << 8;
  EXPECT_GT(size, 0u);
  std::vector<uint8_t> log(size);
  ASSERT_EQ(file->IoControl(0x222218, {}, log, n, nullptr), 0u);
  EXPECT_EQ(n, size);
  file->IoControl(0x22221C, {}, {}, n, nullptr);
  file->IoControl(0x222214, {}, out, n, nullptr);
  EXPECT_EQ(out[0], 0);
}

TEST_F(MachineTest, ReadStreamDeliversPushedPacketsToAPendingRead) {
  auto dev = fMachine.Plug(Model());
  auto file = Open(dev);
  TEvent done(true, false);
  TOverlapped ov;
  ov.Event = &done;
  std::vector<uint8_t> buffer(64);
  uint32_t n = 0;
  // Nothing has been pushed yet, so the read stays pending and the buffer and record must live
  // until it completes.
  ASSERT_EQ(file->Read(buffer, n, &ov), kErrorIoPending);
  const uint8_t data[] = {1, 2};
  const uint8_t event[] = {9};
  dev->Port().PushData(data);
  ASSERT_EQ(GetOverlappedResult(ov, n, true), 0u);
  // A packet is a tag, a four-byte count with the low byte first, then the data. Two bytes of data
  // therefore make n equal to 7.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n),
            (std::vector<uint8_t>{0x44, 2, 0, 0, 0, 1, 2}));
  ASSERT_EQ(file->Read(buffer, n, &ov), kErrorIoPending);
  EXPECT_EQ(done.Wait(0), kWaitTimeout) << "starting a read resets the event of its record";
  // Without this cancel the next push would complete the pending read instead of being queued.
  ASSERT_EQ(file->CancelIo(), 0u);
  dev->Port().PushEvent(event);
  dev->Port().PushData(data);
  EXPECT_EQ(file->Read(buffer, n, &ov), 0u) << "queued input completes the read at once";
  // One read takes both queued packets in the order they were pushed: 6 bytes of event and 7 of
  // data, 13 in all.
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n),
            (std::vector<uint8_t>{0x88, 1, 0, 0, 0, 9, 0x44, 2, 0, 0, 0, 1, 2}));
}

TEST_F(MachineTest, UnplugFailsPendingReadsAndLaterCallsWithDeviceRemoved) {
  auto dev = fMachine.Plug(Model());
  auto file = Open(dev);
  TEvent done(true, false);
  TOverlapped ov;
  ov.Event = &done;
  std::vector<uint8_t> buffer(16);
  uint32_t n = 0;
  ASSERT_EQ(file->Read(buffer, n, &ov), kErrorIoPending);
  dev->Unplug();
  EXPECT_EQ(GetOverlappedResult(ov, n, true), kErrorDeviceRemoved);
  EXPECT_EQ(file->Read(buffer, n, &ov), kErrorDeviceRemoved);
  // The position is occupied again, yet the file stays tied to the arrival that ended.
  dev->Replug();
  EXPECT_EQ(file->Read(buffer, n, &ov), kErrorDeviceRemoved) << "an old handle does not reach the new arrival";
}

TEST_F(MachineTest, ClosingAndCancelCompletePendingReadsAsAborted) {
  auto dev = fMachine.Plug(Model());
  auto file = Open(dev);
  TEvent done(true, false);
  TOverlapped ov;
  ov.Event = &done;
  std::vector<uint8_t> buffer(16);
  uint32_t n = 0;
  ASSERT_EQ(file->Read(buffer, n, &ov), kErrorIoPending);
  std::thread other([&] { EXPECT_EQ(file->CancelIo(), 0u); });
  // Joining first makes sure the other thread's cancel has finished before the read is seen to be
  // still pending.
  other.join();
  EXPECT_EQ(GetOverlappedResult(ov, n, false), kErrorIoIncomplete) << "CancelIo only reaches the caller's I/O";
  EXPECT_EQ(file->CancelIo(), 0u);
  EXPECT_EQ(GetOverlappedResult(ov, n, false), kErrorOperationAborted);
  ASSERT_EQ(file->Read(buffer, n, &ov), kErrorIoPending);
  // The record outlives the file, so the result of the read can still be asked for after closing.
  file.reset();
  EXPECT_EQ(GetOverlappedResult(ov, n, false), kErrorOperationAborted);
}

TEST_F(MachineTest, FaultsFailShortenOrUnplugChosenRequests) {
  auto dev = fMachine.Plug(Model());
  auto* model = static_cast<TScriptedModel*>(dev->Model());
  model->SetAnswer(0x10, {1, 2, 3, 4});
  model->SetAnswer(0x12, {1, 2, 3, 4});
  // Skip lets that many matching requests through first, and Times sets how many are hit after
  // that. Each fault counts requests of its own code only.
  dev->AddFault({.Kind = TFault::TKind::Fail, .Request = 0x10, .Skip = 1});
  dev->AddFault({.Kind = TFault::TKind::Short, .Request = 0x12, .Times = 2, .ShortCount = 2});
  dev->AddFault({.Kind = TFault::TKind::Unplug, .Request = 0x11});
  auto file = Open(dev);
  struct TStep {
    uint8_t Request;
    uint32_t Error;
    size_t Answered;
  };
  // The order counts: request 0x11 takes the device off the bus, so it has to be the last step.
  const TStep steps[] = {
      {0x10, 0, 4},                 // let through by Skip
      {0x10, kErrorGenFailure, 0},  // the fault
      {0x10, 0, 4},                 // a fault hits once by default
      {0x12, 0, 2}, {0x12, 0, 2}, {0x12, 0, 4},
      {0x11, kErrorDeviceRemoved, 0},
  };
  for (const TStep& step : steps) {
    std::vector<uint8_t> out(4);
    EXPECT_EQ(DriverRead(*file, step.Request, out), step.Error) << int(step.Request);
    EXPECT_EQ(out.size(), step.Answered) << int(step.Request);
  }
  EXPECT_FALSE(dev->Present());
}

TEST_F(MachineTest, LatencyCompletesRequestsLater) {
  auto dev = fMachine.Plug(Model(), {.LatencyMs = 30});
  auto file = Open(dev);
  TEvent done(true, false);
  TOverlapped ov;
  ov.Event = &done;
  auto h = Header(0x30, 0, 0, 0);
  uint32_t n = 0;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(file->IoControl(0x222000, h, {}, n, &ov), kErrorIoPending);
  EXPECT_EQ(GetOverlappedResult(ov, n, true), 0u);
  // Only a lower bound is checked, so a slow computer cannot make the test fail.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  ASSERT_EQ(file->IoControl(0x222000, h, {}, n, &ov), kErrorIoPending);
  // The unplug comes within the 30 ms of latency, while the request is still unanswered.
  dev->Unplug();
  EXPECT_EQ(GetOverlappedResult(ov, n, true), kErrorDeviceRemoved) << "a device leaving fails what it had not answered";
}

TEST_F(MachineTest, ReenumerationFromInsideARequestAnswersItFirst) {
  auto watch = Watch(kClassA);
  auto watchB = Watch(kClassB);
  auto dev = fMachine.Plug(Model(kClassA, 1, "77"), {.ReenumerationDelayMs = 20});
  // The function builds the model that replaces the current one, with the same serial number but
  // another class and product ID.
  static_cast<TScriptedModel*>(dev->Model())->SetReenumerateOn(0xFF, [] { return Model(kClassB, 2, "77"); });
  std::string before = dev->Path();
  auto file = Open(dev);
  auto h = Header(0xFF, 0, 0, 0);
  uint32_t n = 0;
  EXPECT_EQ(file->IoControl(0x222000, h, {}, n, nullptr), 0u);
  EXPECT_FALSE(dev->Present());
  // Between leaving and arriving again the position has no model, so Model() must not be
  // dereferenced in that gap.
  EXPECT_EQ(dev->Model(), nullptr);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The arrival happens on its own after the delay. The limit of five seconds turns a missing
  // arrival into a failure, not a hang.
  while (!dev->Present() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(dev->Present());
  EXPECT_EQ(dev->Model()->InterfaceClass(), kClassB);
  EXPECT_NE(dev->Path(), before);
  Pump();
  // Arrival and removal in class A, then arrival in class B, which is why both classes are
  // watched.
  ASSERT_EQ(fChanges.size(), 3u);
  EXPECT_EQ(fChanges[1].Event, kDbtDeviceRemoveComplete);
  EXPECT_EQ(fChanges[1].Path, before);
  EXPECT_EQ(fChanges[2].Event, kDbtDeviceArrival);
  EXPECT_EQ(fChanges[2].Class, kClassB);
  EXPECT_EQ(file->IoControl(0x222000, h, {}, n, nullptr), kErrorDeviceRemoved);
}

TEST_F(MachineTest, UnplugAtAChosenMomentAnnouncesTheRemovalThen) {
  auto watch = Watch(kClassA);
  auto dev = fMachine.Plug(Model());
  // With a delay the call returns at once and the device stays present until the time is up.
  dev->Unplug(30);
  EXPECT_TRUE(dev->Present());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (dev->Present() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(dev->Present());
  Pump();
  ASSERT_EQ(fChanges.size(), 2u);
  EXPECT_EQ(fChanges[1].Event, kDbtDeviceRemoveComplete);
}

TEST_F(MachineTest, OtherDriverCodesGoToTheModel) {
  auto dev = fMachine.Plug(Model());
  // A returned value becomes the result of the call, and nullopt turns into kErrorInvalidFunction,
  // as code 0x222060 shows below.
  static_cast<TScriptedModel*>(dev->Model())->OnDriverRequest = [](uint32_t code, std::span<const uint8_t> in,
                                                                   std::span<uint8_t>) -> std::optional<uint32_t> {
    if (code == 0x222054 && in.size() == 2) return 0;
    return std::nullopt;
  };
  auto file = Open(dev);
  const uint8_t level[] = {1, 2};
  uint32_t n = 0;
  EXPECT_EQ(file->IoControl(0x222054, level, {}, n, nullptr), 0u);
  EXPECT_EQ(file->IoControl(0x222060, {}, {}, n, nullptr), kErrorInvalidFunction);
}

TEST_F(MachineTest, DestroyingTheMachineFailsWhatIsStillOpen) {
  // A machine apart from the fixture's, so it can be destroyed mid-test. It is called directly
  // because Devices() leads to the fixture's machine.
  auto machine = std::make_unique<TMachine>();
  // The long latency keeps the request pending when the machine goes.
  auto dev = machine->Plug(Model(), {.LatencyMs = 1000});
  uint32_t error = 0;
  auto file = machine->OpenDeviceFile(dev->Path(), true, error);
  TEvent done(true, false);
  TOverlapped ov;
  ov.Event = &done;
  auto h = Header(0x30, 0, 0, 0);
  uint32_t n = 0;
  ASSERT_EQ(file->IoControl(0x222000, h, {}, n, &ov), kErrorIoPending);
  machine.reset();
  EXPECT_EQ(GetOverlappedResult(ov, n, false), kErrorDeviceRemoved);
  // The file outlives its machine, and calls on it must still return an error.
  EXPECT_EQ(file->IoControl(0x222000, h, {}, n, &ov), kErrorDeviceRemoved);
}

}  // namespace
}  // namespace tirlo::sim
