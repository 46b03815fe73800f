// The raw Windows device path against the test bus under Wine: a plugged
// child is announced, listed by its interface class, opened, answers device
// control requests and reads through the harness, and its removal is
// announced and fails what was pending. The bus must be installed
// (scripts/test-winbus.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "winbus/support/interface_watch.h"
#include "winbus/support/winbus_harness.h"
#include "winbus/winbus_protocol.h"

namespace tirlo::test {
namespace {

// An interface class of the test's own, so that nothing else is listed.
const GUID kTestClass = {0x5e7c1a52, 0x3b0d, 0x4f7e, {0x9a, 0x41, 0x2c, 0x6d, 0x8e, 0x10, 0x77, 0x31}};
constexpr DWORD kEcho = CTL_CODE(0x8000, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Device control requests are answered with their input reversed; reads are
// held until the test answers them; cancellations are noted.
class TBusFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fBus.Valid()) << "the test bus is not installed, error " << fBus.Error();
    fBus.Serve([this](const TWinBusRequest& r) -> std::optional<TWinBusAnswer> {
      std::lock_guard lock(fMutex);
      fRequests.push_back(r);
      fChanged.notify_all();
      if (r.Kind != WINBUS_DEVICE_CONTROL) return std::nullopt;
      return TWinBusAnswer{0, std::vector<uint8_t>(r.Input.rbegin(), r.Input.rend())};
    });
  }

  // The serving thread ends before the records it writes to go.
  void TearDown() override { fBus.StopServing(); }

  void ForgetRequests() {
    std::lock_guard lock(fMutex);
    fRequests.clear();
  }

  // Waits for a request of `kind`; its record.
  TWinBusRequest WaitForRequest(uint32_t kind) {
    std::unique_lock lock(fMutex);
    auto found = [&] {
      return std::find_if(fRequests.begin(), fRequests.end(), [&](auto& r) { return r.Kind == kind; });
    };
    fChanged.wait_for(lock, std::chrono::seconds(60), [&] { return found() != fRequests.end(); });
    if (found() == fRequests.end()) return {};
    return *found();
  }

  // Plugs child `id` and waits for its interface to arrive.
  std::wstring PlugAndWait(TInterfaceWatch& watch, uint32_t id, size_t eventsBefore) {
    EXPECT_EQ(fBus.Plug(id, kTestClass, L"USB\\VID_2B1A&PID_7E57"), 0u);
    auto events = watch.WaitFor(eventsBefore + 1);
    if (events.size() <= eventsBefore || !events[eventsBefore].Arrival) return {};
    return events[eventsBefore].Path;
  }

  TWinBusHarness fBus;
  std::mutex fMutex;
  std::condition_variable fChanged;
  std::vector<TWinBusRequest> fRequests;
};

struct TOpenFile {
  HANDLE Handle;
  explicit TOpenFile(const std::wstring& path)
      : Handle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)) {}
  ~TOpenFile() {
    if (Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
  }
};

struct TPendingRead {
  OVERLAPPED Ov{};
  uint8_t Buffer[64]{};
  DWORD Start;
  explicit TPendingRead(HANDLE file) {
    Ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Start = ReadFile(file, Buffer, sizeof Buffer, nullptr, &Ov) ? 0 : GetLastError();
  }
  ~TPendingRead() { CloseHandle(Ov.hEvent); }
  // The read's result after it completed; `n` bytes.
  DWORD Finish(HANDLE file, DWORD& n) { return GetOverlappedResult(file, &Ov, &n, TRUE) ? 0 : GetLastError(); }
};

TEST_F(TBusFixture, PluggedChildIsListedOpenedAnsweredAndItsRemovalAnnounced) {
  TInterfaceWatch watch(kTestClass);
  ASSERT_TRUE(watch.Registered());
  std::wstring path = PlugAndWait(watch, 900001, 0);
  ASSERT_FALSE(path.empty());
  auto listed = PresentInterfaces(kTestClass);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(SamePath(listed[0], path)) << "listed and announced paths differ";

  TOpenFile file(listed[0]);
  ASSERT_NE(file.Handle, INVALID_HANDLE_VALUE) << GetLastError();
  uint8_t in[3] = {1, 2, 3};
  uint8_t out[8] = {};
  DWORD n = 0;
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  BOOL done = DeviceIoControl(file.Handle, kEcho, in, sizeof in, out, sizeof out, nullptr, &ov);
  ASSERT_TRUE(done || GetLastError() == ERROR_IO_PENDING);
  ASSERT_TRUE(GetOverlappedResult(file.Handle, &ov, &n, TRUE)) << GetLastError();
  CloseHandle(ov.hEvent);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{3, 2, 1}));

  TPendingRead read(file.Handle);
  ASSERT_EQ(read.Start, static_cast<DWORD>(ERROR_IO_PENDING));
  TWinBusRequest held = WaitForRequest(WINBUS_READ);
  ASSERT_EQ(held.OutputLength, sizeof read.Buffer);
  ASSERT_EQ(fBus.Answer(held.Tag, {0, {7, 8, 9, 10}}), 0u);
  ASSERT_EQ(read.Finish(file.Handle, n), 0u);
  EXPECT_EQ(std::vector<uint8_t>(read.Buffer, read.Buffer + n), (std::vector<uint8_t>{7, 8, 9, 10}));

  // A read held when the device leaves fails; the interface goes.
  ForgetRequests();
  TPendingRead orphan(file.Handle);
  ASSERT_EQ(orphan.Start, static_cast<DWORD>(ERROR_IO_PENDING));
  held = WaitForRequest(WINBUS_READ);
  ASSERT_EQ(fBus.Unplug(900001), 0u);
  auto events = watch.WaitFor(2);
  ASSERT_GE(events.size(), 2u);
  EXPECT_FALSE(events[1].Arrival);
  EXPECT_TRUE(SamePath(events[1].Path, path));
  EXPECT_NE(orphan.Finish(file.Handle, n), 0u);
  EXPECT_TRUE(PresentInterfaces(kTestClass).empty());
  EXPECT_EQ(fBus.Answer(held.Tag, {0, {1}}), static_cast<DWORD>(ERROR_NOT_FOUND));

  // Plugged again: the same path comes back.
  std::wstring again = PlugAndWait(watch, 900001, events.size());
  EXPECT_TRUE(SamePath(again, path));
  EXPECT_EQ(PresentInterfaces(kTestClass).size(), 1u);
  EXPECT_EQ(fBus.Unplug(900001), 0u);
  watch.WaitFor(events.size() + 2);
}

TEST_F(TBusFixture, CancelledReadCompletesAsAbortedAndTheHarnessIsTold) {
  TInterfaceWatch watch(kTestClass);
  std::wstring path = PlugAndWait(watch, 900002, 0);
  ASSERT_FALSE(path.empty());
  TOpenFile file(path);
  ASSERT_NE(file.Handle, INVALID_HANDLE_VALUE) << GetLastError();
  TPendingRead read(file.Handle);
  ASSERT_EQ(read.Start, static_cast<DWORD>(ERROR_IO_PENDING));
  TWinBusRequest held = WaitForRequest(WINBUS_READ);
  ASSERT_TRUE(CancelIoEx(file.Handle, &read.Ov));
  DWORD n = 0;
  EXPECT_EQ(read.Finish(file.Handle, n), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(WaitForRequest(WINBUS_CANCELLED).Tag, held.Tag);
  EXPECT_EQ(fBus.Unplug(900002), 0u);
  watch.WaitFor(2);
}

}  // namespace
}  // namespace tirlo::test
