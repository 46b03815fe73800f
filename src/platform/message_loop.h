#pragma once
// Message windows and the message loop, shaped after hidden Windows windows:
// a window belongs to the thread that created it and its procedure runs only
// on that thread, one message at a time, from that thread's message loop.
//
// Sent messages (Send from another thread) are serviced by the owner while
// it pumps (ProcessMessages, WaitMessage, Run, MsgWait, DropPosted) and while
// it is itself blocked in a Send to another thread's window.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "platform/sync.h"

// <windows.h> makes CreateWindow a macro; the seam's method keeps its name.
#ifdef CreateWindow
#undef CreateWindow
#endif

namespace tirlo {

inline constexpr uint32_t kWmTimer = 0x0113;
inline constexpr uint32_t kWmDeviceChange = 0x0219;
inline constexpr uint32_t kWmUser = 0x0400;

// The window procedure: (message, first parameter, second parameter) -> result.
using TWindowProc = std::function<intptr_t(uint32_t Msg, uintptr_t WParam, intptr_t LParam)>;

class TMessageWindow {
 public:
  virtual ~TMessageWindow() = default;  // DestroyWindow (owner thread, below)

  // SendMessage. Any thread. On the owner thread the procedure runs at once.
  // From another thread the call blocks until the owner has handled it and
  // returns the procedure's result; 0 when the window is destroyed before or
  // while waiting. An exception escaping the procedure gives 0.
  virtual intptr_t Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;

  // PostMessage. Any thread; never blocks. Queues the message for the
  // owner's loop; false once the window is destroyed (error 1400).
  virtual bool Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;

  // Post with a payload the loop keeps alive: the procedure gets
  // lParam = data.get(), valid during the call; the loop releases it after
  // handling, or when the message is dropped. Used for device-change
  // broadcasts, whose record the system owns.
  virtual bool Post(uint32_t msg, uintptr_t wParam, std::shared_ptr<const void> data) = 0;

  // PeekMessage(PM_REMOVE) restricted to this window and message number,
  // without dispatching. Owner thread. Services sent messages first, then
  // removes every queued posted `msg` of this window and passes its
  // parameters to `drop` (which releases what they carry). Never blocks.
  virtual void DropPosted(uint32_t msg, const std::function<void(uintptr_t, intptr_t)>& drop) = 0;

  // SetTimer / KillTimer. Owner thread. A timer posts kWmTimer with
  // wParam = `id` every `intervalMs` (at least 1) until killed; setting an
  // existing id restarts it. Timer messages are generated when the loop
  // finds them due, never more than one pending per timer.
  virtual bool SetTimer(uintptr_t id, uint32_t intervalMs) = 0;
  virtual bool KillTimer(uintptr_t id) = 0;
};
// Destroying a window (owner thread only): its timers stop, its queued posted
// messages are dropped (payloads released) and threads blocked in Send to it
// return 0. Worker threads must not use a window after its destruction; the
// owner stops and waits for them first.

class TMessageLoop {
 public:
  virtual ~TMessageLoop() = default;

  // RegisterWindowMessage. Any thread; never blocks. The same name gives the
  // same number (0xC000-0xFFFF) for the life of the process; 0 for an empty
  // name (error 87).
  virtual uint32_t RegisterMessage(std::string_view name) = 0;

  // CreateWindow of a hidden window owned by the calling thread.
  virtual std::unique_ptr<TMessageWindow> CreateWindow(TWindowProc proc) = 0;

  // Application.ProcessMessages. Calling thread. Handles the sent messages,
  // then the posted messages and due timers of the calling thread's windows
  // until none is left; never waits. Re-entrant: a procedure may call it.
  virtual void ProcessMessages() = 0;

  // Answers the window system without handling the thread's own messages:
  // the windows of the toolkit or the system are painted and the system's
  // checks that the program still responds are answered, while the sent and
  // posted messages of the seam's windows, timers and user input wait for
  // the next pump. Calling thread; never waits. For a long step that must
  // not run handlers (they could destroy the objects it uses). The portable
  // loop has no window system and does nothing.
  virtual void AnswerWindowSystem() {}

  // WaitMessage with a time-out. Calling thread. Services sent messages while
  // waiting; returns true when a posted message or due timer is ready for
  // ProcessMessages, false after `timeoutMs` (kInfinite: no limit).
  virtual bool WaitMessage(uint32_t timeoutMs) = 0;

  // MsgWaitForMultipleObjects. Calling thread. Waits for one of `objects`
  // while servicing sent messages. Returns kWaitObject0 + index of a
  // signalled object, kWaitObject0 + objects.size() when a new posted
  // message arrived for the calling thread after the call began, or
  // kWaitTimeout.
  virtual uint32_t MsgWait(std::span<TWaitable* const> objects, uint32_t timeoutMs) = 0;

  // The thread's message loop: handles messages and timers as they come
  // until Quit; returns the code given to Quit.
  virtual int Run() = 0;

  // PostQuitMessage for the loop's Run. Any thread; never blocks.
  virtual void Quit(int exitCode) = 0;
};

// The portable implementation (terminal program, tests, simulator runs).
// Loops on other event loops build on its queues (portable_message_loop.h).
std::unique_ptr<TMessageLoop> CreatePortableMessageLoop();

}  // namespace tirlo
