// The Windows message loop beyond the seam's contract: what it shares with
// the rest of the thread's windows and with the system.
#include <windows.h>
// After windows.h:
#include <dbt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_system.h"
#include "platform/platform.h"
#include "platform/win32/win32_platform.h"

namespace tirlo {
namespace {

class Win32MessageLoopTest : public ::testing::Test {
 protected:
  std::unique_ptr<TMessageLoop> fLoop = CreateWin32MessageLoop();
  std::vector<uint32_t> fSeen;
  // The procedure keeps a pointer to the fixture and notes the message numbers in the order
  // handled. Windows made here must therefore go before the fixture does, as they do when held in
  // a test's local variable.
  std::unique_ptr<TMessageWindow> MakeWindow() {
    return fLoop->CreateWindow([this](uint32_t msg, uintptr_t, intptr_t) {
      fSeen.push_back(msg);
      return intptr_t{0};
    });
  }
};

TEST_F(Win32MessageLoopTest, TheDefaultLoopIsTheSystemQueue) {
  std::atomic<bool> handled{false};
  auto window = Messages().CreateWindow([&](uint32_t, uintptr_t, intptr_t) {
    handled = true;
    return intptr_t{0};
  });
  // A thread message is only seen by a loop on the system's own queue.
  PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
  window->Post(kWmUser, 0, 0);
  MSG m;
  EXPECT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) << "the seam's post is in the system queue";
  // One call empties the queue, the thread message included, although that belongs to no window.
  Messages().ProcessMessages();
  EXPECT_TRUE(handled);
  // A null window handle makes the peek cover the thread's windows as well as its thread messages.
  EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) << "everything of the thread was dispatched";
}

TEST_F(Win32MessageLoopTest, AProcedureMayDestroyItsOwnWindow) {
  // Declared before the procedure is set, since the procedure captures this variable by reference
  // in order to reset it.
  std::unique_ptr<TMessageWindow> window;
  int calls = 0;
  window = fLoop->CreateWindow([&](uint32_t, uintptr_t, intptr_t) -> intptr_t {
    ++calls;
    window.reset();  // as a device object deleted by its own removal does
    return 0;
  });
  // This message carries a shared object, so its payload too has to survive the window's end in
  // the middle of the call.
  window->Post(kWmUser, 0, std::make_shared<int>(1));
  window->Post(kWmUser + 1, 0, 0);
  fLoop->ProcessMessages();
  // The second message was already queued when the first one destroyed the window; it is dropped
  // and the procedure is not called again.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(window, nullptr);
}

// A window of another class, as the native controls of a program window are.
LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  // The window's user data holds a pointer to the test's counter. It is null until the test sets
  // it, so only messages posted after that may reach these two branches; the ones sent during
  // creation go to DefWindowProcW.
  if (msg == WM_USER + 5) {
    ++*reinterpret_cast<int*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    return 0;
  }
  if (msg == WM_CHAR) {
    *reinterpret_cast<int*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)) += 100;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

TEST_F(Win32MessageLoopTest, RunDispatchesTheThreadsOtherWindowsAndEndsOnTheirQuit) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = CountingProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TirloTestNativeWindow";
  RegisterClassW(&wc);
  // HWND_MESSAGE makes a message-only window: it is never shown and gets no broadcasts, so only
  // what the test posts is counted.
  HWND native =
      CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(native, nullptr);
  int count = 0;
  SetWindowLongPtrW(native, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&count));
  PostMessageW(native, WM_USER + 5, 0, 0);
  PostMessageW(native, WM_KEYDOWN, 'A', 0);  // translated into WM_CHAR
  PostQuitMessage(4);                         // as a program window does when it closes
  // The system hands out the quit message only when no posted messages are left, so both messages
  // above and the WM_CHAR made from the key are handled first. Run then returns the quit code, 4.
  EXPECT_EQ(fLoop->Run(), 4);
  // 1 for the user message and 100 for the character, so each arrived exactly once.
  EXPECT_EQ(count, 101);
  DestroyWindow(native);
}

TEST_F(Win32MessageLoopTest, SentMessagesOvertakePostedOnesAcrossThreads) {
  auto window = MakeWindow();
  std::thread poster([&] {
    window->Post(kWmUser + 1, 0, 0);
    window->Post(kWmUser + 2, 0, 0);
  });
  // Joined before the sender starts, which makes sure that both posts are older than the send.
  poster.join();
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    // Returns only when the window's own thread has handled the message, so it has to be called
    // from another thread than the one that pumps.
    window->Send(kWmUser + 3, 0, 0);
    sent = true;
  });
  // Until the send waits in this thread's queue: pumping earlier would find
  // none, and the sender would wait for a pump that never comes.
  while (!(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // GetQueueStatus only looks at the queue, so no message has been handled yet.
  EXPECT_TRUE(fSeen.empty());
  // Pumps before the join: the sender is released by this call, and joining first would leave both
  // threads waiting for each other.
  fLoop->ProcessMessages();
  sender.join();
  EXPECT_EQ(fSeen, (std::vector<uint32_t>{kWmUser + 3, kWmUser + 1, kWmUser + 2}));
}

TEST_F(Win32MessageLoopTest, WindowsBelongToTheirThreadsLoop) {
  std::atomic<DWORD> handledOn{0};
  std::atomic<bool> ready{false}, stop{false};
  std::unique_ptr<TMessageWindow> workerWindow;
  std::thread worker([&] {
    // The window belongs to the thread that creates it, so it is made inside the worker although
    // the variable lives outside.
    workerWindow = fLoop->CreateWindow([&](uint32_t, uintptr_t, intptr_t) {
      handledOn = GetCurrentThreadId();
      return intptr_t{0};
    });
    // Set after the window is stored; the main thread reads workerWindow only once it has seen
    // this flag.
    ready = true;
    while (!stop) {
      // The 10 ms limit lets the worker look at stop again even when no message arrives.
      fLoop->WaitMessage(10);
      fLoop->ProcessMessages();
    }
    // Windows lets only the creating thread destroy a window, so this is not left to the main
    // thread.
    workerWindow.reset();
  });
  while (!ready) std::this_thread::yield();
  workerWindow->Post(kWmUser, 0, 0);
  fLoop->ProcessMessages();  // the main thread's pump does not run it
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!handledOn && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  worker.join();
  // 0 stands for not handled before the deadline, as no Windows thread has that id.
  EXPECT_NE(handledOn, 0u);
  EXPECT_NE(handledOn, GetCurrentThreadId());
}

// The system's broadcast, as RegisterDeviceNotification delivers it.
struct TSystemBroadcast {
  DEV_BROADCAST_DEVICEINTERFACE_W Record;
  // The system's record declares dbcc_name with a single character; a longer name runs on into
  // this space.
  wchar_t Rest[128];
};

TEST_F(Win32MessageLoopTest, DeviceChangesArePostedWithACopyOfTheBroadcast) {
  const TGUID cls = GuidFromText("{11111111-2222-3333-4444-555555555555}");
  struct Seen {
    uintptr_t Code;
    TGUID Class;
    std::string Name;
  };
  std::vector<Seen> seen;
  auto window = fLoop->CreateWindow([&](uint32_t msg, uintptr_t w, intptr_t l) -> intptr_t {
    // The window's procedure is called for other messages too, whose parameters are no device
    // record.
    if (msg != kWmDeviceChange) return 0;
    auto* header = reinterpret_cast<const TDevBroadcastHeader*>(l);
    // The type is checked on the common header, because the larger record may be read only when it
    // says so.
    EXPECT_EQ(header->DeviceType, kDbtDevTypDeviceInterface);
    auto* record = static_cast<const TDevBroadcastDeviceInterface*>(header);
    // Code, class and name are copied out, so the checks below do not depend on how long the
    // message's record lives.
    seen.push_back({w, record->ClassGuid, record->Name});
    return 0;
  });
  auto devices = CreateWin32DeviceSystem();
  uint32_t error = 1;
  auto watch = devices->RegisterDeviceNotification(*window, cls, error);
  ASSERT_NE(watch, nullptr) << "error " << error;
  EXPECT_EQ(error, 0u);
  // The watch listens through a window of its own. Finding it by class name lets the test send it
  // the messages that the system would.
  HWND notify = FindWindowExW(HWND_MESSAGE, nullptr, L"TirloDeviceNotifyWindow", nullptr);
  ASSERT_NE(notify, nullptr);

  TSystemBroadcast b{};
  // The size covers the room for the name as well, so the name lies inside the record as its
  // receiver sees it.
  b.Record.dbcc_size = sizeof b;
  b.Record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  std::memcpy(&b.Record.dbcc_classguid, &cls, sizeof cls);
  const wchar_t name[] = L"\\\\?\\USB#VID_1234&PID_5678#1#{11111111-2222-3333-4444-555555555555}";
  std::memcpy(b.Record.dbcc_name, name, sizeof name);
  EXPECT_EQ(SendMessageW(notify, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&b)), TRUE);
  // This event comes with no record, so the null parameter must not be read. It is answered with
  // TRUE but passed on to nobody.
  EXPECT_EQ(SendMessageW(notify, WM_DEVICECHANGE, 0x0007 /* DBT_DEVNODES_CHANGED */, 0), TRUE);
  // An arrival with a record of another type: it ends after the header and must not be read as a
  // device interface.
  DEV_BROADCAST_HDR volume{sizeof volume, DBT_DEVTYP_VOLUME, 0};
  EXPECT_EQ(SendMessageW(notify, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume)), TRUE);
  EXPECT_EQ(SendMessageW(notify, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&b)), TRUE);
  b = {};  // the system's record is gone once the call returns
  EXPECT_TRUE(seen.empty()) << "posted, not handled inside the system's call";
  fLoop->ProcessMessages();
  // Of the four messages sent, the arrival and the removal of the interface are passed on; the
  // other two are not.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Code, kDbtDeviceArrival);
  EXPECT_EQ(seen[1].Code, kDbtDeviceRemoveComplete);
  EXPECT_EQ(seen[0].Class, cls);
  // The wide name of the record arrives as a narrow string.
  EXPECT_EQ(seen[0].Name, "\\\\?\\USB#VID_1234&PID_5678#1#{11111111-2222-3333-4444-555555555555}");
  watch.reset();
  // Dropping the watch takes its hidden window with it.
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"TirloDeviceNotifyWindow", nullptr), nullptr);
}

}  // namespace
}  // namespace tirlo
