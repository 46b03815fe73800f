// The message loop on the thread's own Windows message queue: message-only
// windows (HWND_MESSAGE) of one registered class, SendMessage and
// PostMessage across threads, RegisterWindowMessage and window timers.
//
// Posts with a payload travel as a private registered message whose first
// parameter names an entry in the window's table; the entry holds the
// message, its first parameter and the payload, which stays alive until the
// handler returns, and is released with the window when never handled.
//
// Sends from other threads travel the same way, as another private message
// naming the sender's record, so that the window can refuse them while its
// thread only answers the window system (the system delivers sent messages
// to any PeekMessage): the sender then sends again once that is over.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sync_core.h"
#include "platform/thread_slot.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_text.h"
#include "platform/win_error.h"

namespace tirlo {
namespace {

using TClock = std::chrono::steady_clock;

constexpr wchar_t kWindowClass[] = L"TirloMessageWindow";
// Paints handled per answer to the window system, so that a window that
// never validates cannot hold the thread there.
constexpr int kMaxPaints = 64;

// What the loop keeps per thread: the count of messages posted through the
// seam to the thread's windows, and an event set with each, so that MsgWait
// tells a new posted message from one that was already waiting; and, while
// the thread answers only the window system, Holding set and HoldEnded
// (manual reset) not.
struct TThreadQueue {
  std::atomic<uint64_t> PostedCount{0};
  HANDLE PostedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> Holding{false};
  HANDLE HoldEnded = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // A Quit for this thread's Run, and its code; the Runs under way on it.
  DWORD ThreadId = GetCurrentThreadId();
  std::atomic<bool> Quit{false};
  std::atomic<int> QuitCode{0};
  std::atomic<int> Runs{0};
  ~TThreadQueue() {
    CloseHandle(PostedEvent);
    CloseHandle(HoldEnded);
  }
};

std::shared_ptr<TThreadQueue>& CurrentQueue() {
  return ThreadShared<TThreadQueue>();
}

uint32_t PayloadMessage() {
  static const uint32_t msg = RegisterWindowMessageW(L"TirloPayloadMessage");
  return msg;
}

uint32_t SentMessage() {
  static const uint32_t msg = RegisterWindowMessageW(L"TirloSentMessage");
  return msg;
}

struct TPayloadEntry {
  uint32_t Msg;
  uintptr_t WParam;
  std::shared_ptr<const void> Data;
};

// A message another thread sends, on the sender's stack while it waits.
struct TSentCall {
  uint32_t Msg;
  uintptr_t WParam;
  intptr_t LParam;
  bool Refused = false;
};

struct TWindowState : std::enable_shared_from_this<TWindowState> {
  TWindowProc Proc;
  std::shared_ptr<TThreadQueue> Owner;
  std::mutex Mutex;  // the fields below
  HWND Handle = nullptr;
  uint64_t NextPayload = 1;
  std::map<uint64_t, TPayloadEntry> Payloads;
  uint64_t NextSent = 1;
  std::map<uint64_t, TSentCall*> Sent;
};

intptr_t CallProc(TWindowState& state, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  try {
    return state.Proc(msg, wParam, lParam);
  } catch (...) {
    return 0;
  }
}

std::optional<TPayloadEntry> TakePayload(TWindowState& state, uint64_t id) {
  std::lock_guard lock(state.Mutex);
  auto it = state.Payloads.find(id);
  if (it == state.Payloads.end()) return std::nullopt;
  TPayloadEntry entry = std::move(it->second);
  state.Payloads.erase(it);
  return entry;
}

// A send whose record is gone (or never was) does nothing.
intptr_t ReceiveSent(TWindowState& state, uint64_t id) {
  TSentCall* call;
  {
    std::lock_guard lock(state.Mutex);
    auto it = state.Sent.find(id);
    if (it == state.Sent.end()) return 0;
    call = it->second;
  }
  if (state.Owner->Holding) {
    call->Refused = true;
    return 0;
  }
  return CallProc(state, call->Msg, call->WParam, call->LParam);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* window = reinterpret_cast<TWindowState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!window) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // A procedure may destroy its own window; its state lives until it returns.
  std::shared_ptr<TWindowState> state = window->shared_from_this();
  if (msg == PayloadMessage()) {
    // A dropped payload is gone from the table; its message does nothing.
    if (auto entry = TakePayload(*state, wParam))
      CallProc(*state, entry->Msg, entry->WParam, reinterpret_cast<intptr_t>(entry->Data.get()));
    return 0;
  }
  if (msg == SentMessage()) return ReceiveSent(*state, wParam);
  return CallProc(*state, msg, wParam, lParam);
}

bool RegisterWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// Handles the messages other threads have sent to the thread's windows.
void ServiceSent() {
  MSG m;
  PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

// Until the thread of `owner` answers more than the window system,
// servicing the messages sent to this thread meanwhile, as SendMessage does.
void AwaitHoldEnd(const TThreadQueue& owner) {
  HANDLE ended = owner.HoldEnded;
  while (MsgWaitForMultipleObjectsEx(1, &ended, INFINITE, QS_SENDMESSAGE, 0) == WAIT_OBJECT_0 + 1) ServiceSent();
}

// A send from another thread, as the private message naming `call`; a
// refused one is sent again once the owner's answer to the window system
// is over. The state is held here: the window may be destroyed meanwhile,
// and the send then gives 0.
intptr_t SendAcross(std::shared_ptr<TWindowState> state, HWND hwnd, TSentCall call) {
  uint64_t id;
  {
    std::lock_guard lock(state->Mutex);
    id = state->NextSent++;
    state->Sent.emplace(id, &call);
  }
  LRESULT result = 0;
  while (hwnd) {
    result = SendMessageW(hwnd, SentMessage(), static_cast<WPARAM>(id), 0);
    if (!std::exchange(call.Refused, false)) break;
    AwaitHoldEnd(*state->Owner);
    std::lock_guard lock(state->Mutex);
    hwnd = state->Handle;
  }
  std::lock_guard lock(state->Mutex);
  state->Sent.erase(id);
  return result;
}

class TWin32Window : public TMessageWindow {
 public:
  explicit TWin32Window(TWindowProc proc) : fState(std::make_shared<TWindowState>()) {
    fState->Proc = std::move(proc);
    fState->Owner = CurrentQueue();
    if (!RegisterWindowClass()) return;
    HWND hwnd = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) return;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(fState.get()));
    std::lock_guard lock(fState->Mutex);
    fState->Handle = hwnd;
  }

  // DestroyWindow stops the timers and removes the queued posted messages;
  // the payloads go with the table.
  ~TWin32Window() override {
    HWND hwnd;
    std::map<uint64_t, TPayloadEntry> payloads;
    {
      std::lock_guard lock(fState->Mutex);
      hwnd = std::exchange(fState->Handle, nullptr);
      payloads.swap(fState->Payloads);
    }
    if (!hwnd) return;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    DestroyWindow(hwnd);
  }

  intptr_t Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    HWND hwnd = Handle();
    if (!hwnd) return 0;
    if (fState->Owner == CurrentQueue()) return SendMessageW(hwnd, msg, wParam, lParam);
    return SendAcross(fState, hwnd, TSentCall{msg, wParam, lParam});
  }

  bool Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard lock(fState->Mutex);
    if (!fState->Handle) {
      SetLastError(kErrorInvalidWindowHandle);
      return false;
    }
    if (!PostMessageW(fState->Handle, msg, wParam, lParam)) return false;
    Posted();
    return true;
  }

  bool Post(uint32_t msg, uintptr_t wParam, std::shared_ptr<const void> data) override {
    std::lock_guard lock(fState->Mutex);
    if (!fState->Handle) {
      SetLastError(kErrorInvalidWindowHandle);
      return false;
    }
    uint64_t id = fState->NextPayload++;
    fState->Payloads.emplace(id, TPayloadEntry{msg, wParam, std::move(data)});
    if (!PostMessageW(fState->Handle, PayloadMessage(), static_cast<WPARAM>(id), 0)) {
      fState->Payloads.erase(id);
      return false;
    }
    Posted();
    return true;
  }

  // Plain posts of `msg` are removed from the queue; posts of `msg` with a
  // payload leave the table, so that their queued message does nothing.
  void DropPosted(uint32_t msg, const std::function<void(uintptr_t, intptr_t)>& drop) override {
    HWND hwnd = Handle();
    if (!hwnd) return;
    MSG m;
    while (PeekMessageW(&m, hwnd, msg, msg, PM_REMOVE)) drop(m.wParam, m.lParam);
    std::vector<TPayloadEntry> dropped;
    {
      std::lock_guard lock(fState->Mutex);
      for (auto it = fState->Payloads.begin(); it != fState->Payloads.end();) {
        if (it->second.Msg == msg) {
          dropped.push_back(std::move(it->second));
          it = fState->Payloads.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const TPayloadEntry& e : dropped) drop(e.WParam, reinterpret_cast<intptr_t>(e.Data.get()));
  }

  bool SetTimer(uintptr_t id, uint32_t intervalMs) override {
    HWND hwnd = Handle();
    return hwnd && ::SetTimer(hwnd, id, std::max<uint32_t>(intervalMs, 1), nullptr) != 0;
  }

  bool KillTimer(uintptr_t id) override {
    HWND hwnd = Handle();
    return hwnd && ::KillTimer(hwnd, id);
  }

  HWND Handle() const {
    std::lock_guard lock(fState->Mutex);
    return fState->Handle;
  }

 private:
  void Posted() {
    ++fState->Owner->PostedCount;
    SetEvent(fState->Owner->PostedEvent);
  }

  std::shared_ptr<TWindowState> fState;
};

// A waiter that also sets a system event, so that one system wait covers
// the seam's waitable objects and the thread's messages.
struct TEventWaiter : detail::TWaiter {
  HANDLE Event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~TEventWaiter() override { CloseHandle(Event); }
  void Wake() override { SetEvent(Event); }
};

// Milliseconds left until `deadline` for a system wait.
DWORD Remaining(TClock::time_point deadline) {
  if (deadline == TClock::time_point::max()) return INFINITE;
  auto now = TClock::now();
  if (now >= deadline) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

std::optional<uint32_t> Acquire(std::span<TWaitable* const> objects) {
  for (size_t i = 0; i < objects.size(); ++i)
    if (objects[i]->Core().TryAcquire()) return static_cast<uint32_t>(i);
  return std::nullopt;
}

class TWin32MessageLoop : public TMessageLoop {
 public:
  uint32_t RegisterMessage(std::string_view name) override {
    if (name.empty()) {
      SetLastError(kErrorInvalidParameter);
      return 0;
    }
    return RegisterWindowMessageW(WideFromNarrow(name).c_str());
  }

  std::unique_ptr<TMessageWindow> CreateWindow(TWindowProc proc) override {
    return std::make_unique<TWin32Window>(std::move(proc));
  }

  // Every message of the thread is translated and dispatched, the native
  // controls' included. A quit message from anyone counts as Quit.
  void ProcessMessages() override {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        Quit(static_cast<int>(m.wParam));
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }

  // Paints and what the system and other programs send go through; the
  // seam's windows refuse what other threads send them meanwhile, and posted
  // messages, timers and input stay queued. The peek itself tells the system
  // that the thread still takes its messages.
  void AnswerWindowSystem() override {
    TThreadQueue& queue = *CurrentQueue();
    if (queue.Holding) return;
    ResetEvent(queue.HoldEnded);
    queue.Holding = true;
    MSG m;
    for (int i = 0; i < kMaxPaints && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT); ++i) {
      if (m.message == WM_QUIT) Quit(static_cast<int>(m.wParam));
      else DispatchMessageW(&m);
    }
    queue.Holding = false;
    SetEvent(queue.HoldEnded);
  }

  bool WaitMessage(uint32_t timeoutMs) override { return WaitFor(timeoutMs, false); }

  uint32_t MsgWait(std::span<TWaitable* const> objects, uint32_t timeoutMs) override {
    auto deadline = detail::DeadlineAfter(timeoutMs);
    TThreadQueue& queue = *CurrentQueue();
    const uint64_t start = queue.PostedCount;
    TEventWaiter waiter;
    for (TWaitable* o : objects) o->Core().AddWaiter(&waiter);
    const HANDLE handles[] = {waiter.Event, queue.PostedEvent};
    uint32_t result = kWaitTimeout;
    for (;;) {
      ServiceSent();
      if (auto i = Acquire(objects)) {
        result = kWaitObject0 + *i;
        break;
      }
      if (queue.PostedCount != start) {
        result = kWaitObject0 + static_cast<uint32_t>(objects.size());
        break;
      }
      DWORD wait = Remaining(deadline);
      if (timeoutMs != kInfinite && wait == 0) break;
      MsgWaitForMultipleObjectsEx(2, handles, wait, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
    }
    for (TWaitable* o : objects) o->Core().RemoveWaiter(&waiter);
    return result;
  }

  // Each thread has its own Run and Quit, as each thread has its own
  // message queue: a Quit from a thread in Run ends that thread's Run; one
  // from a thread that runs no loop ends the Run started last (or, with none
  // running, the next Run of the calling thread).
  int Run() override {
    std::shared_ptr<TThreadQueue> q = CurrentQueue();
    std::shared_ptr<TThreadQueue> previous;
    {
      std::lock_guard lock(fMutex);
      previous = std::exchange(fRunning, q);
    }
    ++q->Runs;
    for (;;) {
      ProcessMessages();
      if (q->Quit.exchange(false)) break;
      WaitFor(kInfinite, true);
    }
    --q->Runs;
    std::lock_guard lock(fMutex);
    if (fRunning == q) fRunning = previous && previous->Runs > 0 ? previous : (q->Runs > 0 ? q : nullptr);
    return q->QuitCode;
  }

  // The running loop's thread is woken by an empty thread message.
  void Quit(int exitCode) override {
    std::shared_ptr<TThreadQueue> target = CurrentQueue();
    {
      std::lock_guard lock(fMutex);
      if (target->Runs == 0 && fRunning) target = fRunning;
    }
    target->QuitCode = exitCode;
    target->Quit = true;
    PostThreadMessageW(target->ThreadId, WM_NULL, 0, 0);
  }

 private:
  // Waits until a message is ready for ProcessMessages (or, for Run, a
  // Quit), servicing sent messages meanwhile.
  bool WaitFor(uint32_t timeoutMs, bool orQuit) {
    auto deadline = detail::DeadlineAfter(timeoutMs);
    for (;;) {
      MSG m;
      if (PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) return true;  // services sent first
      if (orQuit && CurrentQueue()->Quit) return true;
      DWORD wait = Remaining(deadline);
      if (timeoutMs != kInfinite && wait == 0) return false;
      MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }

  std::mutex fMutex;
  std::shared_ptr<TThreadQueue> fRunning;  // the queue of the thread in Run last started
};

}  // namespace

std::unique_ptr<TMessageLoop> CreateWin32MessageLoop() { return std::make_unique<TWin32MessageLoop>(); }

}  // namespace tirlo
