// The Windows device system. Wine lists no USB devices and has no WinUSB
// devices, so device files are tested on a named pipe, which the system
// reads with the same overlapped calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_platform.h"
#include "platform/win_error.h"

namespace tirlo {
namespace {

const TGUID kClass = GuidFromText("{11111111-2222-3333-4444-555555555555}");

TEST(Win32DeviceSystemTest, AClassWithoutDevicesListsNothing) {
  auto devices = CreateNativeDeviceSystem();
  // Starts as a failure value, so the check for success below proves that the call wrote it.
  uint32_t error = 1;
  auto list = devices->GetClassDevices(kClass, error);
  ASSERT_NE(list, nullptr) << "error " << error;
  EXPECT_EQ(error, kErrorSuccess);
  std::string path = "untouched";
  // An empty list is a valid result; the end shows only when an index is asked for, and an index
  // far past the end answers the same as the first.
  EXPECT_EQ(list->InterfacePath(0, path), kErrorNoMoreItems);
  EXPECT_EQ(list->InterfacePath(5, path), kErrorNoMoreItems);
  EXPECT_EQ(path, "untouched");
}

TEST(Win32DeviceSystemTest, OpeningAMissingDeviceFails) {
  auto devices = CreateNativeDeviceSystem();
  uint32_t error = 0;
  EXPECT_EQ(devices->OpenDeviceFile("\\\\.\\TirloNoSuchDevice", true, error), nullptr);
  EXPECT_EQ(error, kErrorFileNotFound);
}

class Win32DeviceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time from meeting on one pipe name.
    fName = "\\\\.\\pipe\\tirlo-test-" + std::to_string(GetCurrentProcessId());
    // The server end is opened without overlapped mode, so its writes are plain blocking calls;
    // the few bytes the tests send fit into the 4096-byte buffer and need no reader. A client may
    // connect as soon as the pipe exists, so ConnectNamedPipe is not needed here.
    fServer = CreateNamedPipeA(fName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(fServer, INVALID_HANDLE_VALUE);
    uint32_t error = 1;
    fFile = fDevices->OpenDeviceFile(fName, true, error);
    ASSERT_NE(fFile, nullptr) << "error " << error;
    EXPECT_EQ(error, kErrorSuccess);
  }
  void TearDown() override {
    // The file has to go first, while fBuffer, fDone and fOv still exist. Members are destroyed in
    // reverse order, so without this reset the record and its event would be gone before the file
    // that may still have a read pending on them.
    fFile.reset();
    CloseHandle(fServer);
  }
  void ServerWrites(const char* text) {
    DWORD written = 0;
    // A failed ASSERT leaves only this helper; the calling test runs on and fails as well.
    ASSERT_TRUE(WriteFile(fServer, text, static_cast<DWORD>(strlen(text)), &written, nullptr));
  }

  std::unique_ptr<TDeviceSystem> fDevices = CreateNativeDeviceSystem();
  std::string fName;
  HANDLE fServer = INVALID_HANDLE_VALUE;
  std::unique_ptr<TDeviceFile> fFile;
  uint8_t fBuffer[64] = {};
  // Manual reset, so a wait in a test does not use up the signal that a later GetOverlappedResult
  // with waiting relies on.
  TEvent fDone{true, false};
  // Holds the address of fDone, which is therefore declared before it.
  TOverlapped fOv{&fDone};
};

TEST_F(Win32DeviceFileTest, PendingReadCompletesThroughTheRecordAndItsEvent) {
  uint32_t transferred = 99;
  // The pipe is still empty, so the read cannot finish. From here until completion the system may
  // write to fBuffer and the record, and both must stay in place.
  ASSERT_EQ(fFile->Read(fBuffer, transferred, &fOv), kErrorIoPending);
  uint32_t n = 0;
  EXPECT_EQ(GetOverlappedResult(fOv, n, false), kErrorIoIncomplete);
  ServerWrites("abc");
  EXPECT_EQ(fDone.Wait(5000), kWaitObject0);
  EXPECT_EQ(GetOverlappedResult(fOv, n, true), kErrorSuccess);
  // The count comes from the record; the transferred variable given to Read belongs to reads that
  // finish at once.
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(fBuffer), 3), "abc");
}

TEST_F(Win32DeviceFileTest, DataAlreadyThereCompletesAtOnce) {
  ServerWrites("hello");
  uint32_t transferred = 0;
  EXPECT_EQ(fFile->Read(fBuffer, transferred, &fOv), kErrorSuccess);
  EXPECT_EQ(transferred, 5u);
  // A read that finishes at once still fills in the record and sets the event, so a caller may
  // wait in the same way whether or not it saw kErrorIoPending.
  EXPECT_TRUE(fOv.Done);
  EXPECT_EQ(fDone.Wait(0), kWaitObject0);
  // Written before the read, since the blocking read below would otherwise hold up the only thread
  // that could supply the data.
  ServerWrites("xy");
  EXPECT_EQ(fFile->Read(fBuffer, transferred, nullptr), kErrorSuccess) << "without a record the read blocks";
  EXPECT_EQ(transferred, 2u);
}

TEST_F(Win32DeviceFileTest, CancelAndCloseCompletePendingReadsWithAborted) {
  uint32_t transferred = 0;
  ASSERT_EQ(fFile->Read(fBuffer, transferred, &fOv), kErrorIoPending);
  EXPECT_EQ(fFile->CancelIo(), kErrorSuccess);
  uint32_t n = 0;
  // The waiting form is used because a cancelled read may finish a little after CancelIo has
  // returned.
  EXPECT_EQ(GetOverlappedResult(fOv, n, true), kErrorOperationAborted);

  // A fresh event and record, so the outcome of the first cancelled read cannot pass for that of
  // the second.
  TEvent second(true, false);
  TOverlapped ov{&second};
  ASSERT_EQ(fFile->Read(fBuffer, transferred, &ov), kErrorIoPending);
  fFile.reset();
  EXPECT_TRUE(ov.Done) << "closing completes what is pending before it returns";
  // The fields are read directly, without a wait, because the file is already gone and nothing
  // could complete the record later.
  EXPECT_EQ(ov.Status, kErrorOperationAborted);
}

TEST_F(Win32DeviceFileTest, IoControlsTheDriverDoesNotServeFail) {
  uint8_t in[4] = {1, 2, 3, 4};
  uint32_t transferred = 0;
  uint32_t result = fFile->IoControl(IoControlCode(0x22, 0x800), in, fBuffer, transferred, &fOv);
  EXPECT_NE(result, kErrorSuccess);
  // Pending is ruled out too: the refusal has to come from the call itself, not later through the
  // record.
  EXPECT_NE(result, kErrorIoPending);
}

// WinUSB either binds completely or not at all, and only from the system
// folder: a library of that name in the working directory is never taken.
TEST(Win32WinUsbTest, LoadsFromTheSystemFolderOnlyAndAnswersTheSameAfterwards) {
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  auto folder = std::filesystem::temp_directory_path() / ("tirlo-winusb-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  std::error_code ec;
  // A real, loadable library under the wanted name: a search that reached the working directory
  // would find it and load it.
  std::filesystem::copy_file(std::filesystem::path(system) / "version.dll", folder / "winusb.dll", ec);
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);

  auto devices = CreateNativeDeviceSystem();
  TWinUsb* winUsb = devices->LoadWinUsb();
  // The working directory belongs to the whole process, so it is put back right after the one call
  // that needs it changed.
  std::filesystem::current_path(previous);
  // A second device system gives the same pointer, either the same binding or null again.
  EXPECT_EQ(CreateNativeDeviceSystem()->LoadWinUsb(), winUsb);
  // GetModuleHandleW loads nothing and only finds a module already in the process, so it tells
  // what LoadWinUsb left loaded and the path shows which folder it came from.
  if (HMODULE loaded = GetModuleHandleW(L"winusb.dll")) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(loaded, path, MAX_PATH);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(system));
  } else {
    // With no such module in the process there can be no binding either.
    EXPECT_EQ(winUsb, nullptr);
  }
  // Wine exports every WinUSB function, but as stubs that end the program.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  std::cout << "WinUSB " << (winUsb ? "bound" : "not available") << (wine ? " (Wine: stubs)" : "") << "\n";
  if (winUsb && !wine) {
    // A file that is not a WinUSB device is refused.
    std::string pipe = "\\\\.\\pipe\\tirlo-winusb-" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 64, 64, 0, nullptr);
    uint32_t error = 0;
    auto file = devices->OpenDeviceFile(pipe, true, error);
    ASSERT_NE(file, nullptr);
    // The pipe opens as a device file without trouble, so it is Initialize that has to refuse it,
    // with null and an error code.
    EXPECT_EQ(winUsb->Initialize(*file, error), nullptr);
    EXPECT_NE(error, kErrorSuccess);
    file.reset();
    CloseHandle(server);
  }
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace tirlo
