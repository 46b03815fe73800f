/*
 * Builds the updater's top-level window and turns the view's calls into messages to its controls.
 * Window messages enter through the static WindowProc, which finds the object in the window's user
 * data and passes them to HandleMessage; clicks and closing leave through the callbacks. Font and
 * layout are both worked out from the resolution, once at construction and again when it changes.
 * Tab keys take another way in, through a message hook on the thread that looks the window up in a
 * per-thread list.
 */
#include "ui/win32/updater_window.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "app/main_form.h"
#include "platform/platform.h"
#include "ui/win32/dpi.h"
#include "ui/win32/key_box.h"
#include "ui/win32/sim_devices_window.h"
#include "ui/win32/win32_text.h"

namespace tirlo {
namespace {

// Used both to create the window and to work out its frame in LayOut; the two must agree or the
// client area gets the wrong size. Without WS_VISIBLE the window starts hidden.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
constexpr int kListId = 1;
constexpr int kProgressId = 2;
constexpr int kButtonId = 3;
constexpr UINT kWmDpiChanged = 0x02E0;
constexpr int kKeepAliveIntervalMs = 25;

void RegisterWindowClass(WNDPROC proc) {
  // The static's initializer runs on the first call only, so later windows share the registered
  // class and a different proc passed later would have no effect.
  static const bool registered = [proc] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = instance;
    // The program's icon (its resource script); the system's when it has none.
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    if (!windowClass.hIcon) windowClass.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // A class background may name a system colour instead of a brush handle; the value is then the
    // colour's index plus one.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = TUpdaterWindow::kClassName;
    return RegisterClassExW(&windowClass) != 0;
  }();
  (void)registered;
}

// The control starts with no size and gets its place in LayOut. For a child window the menu
// argument carries the control's id, which comes back in the low word of WM_COMMAND.
HWND CreateChild(HWND parent, const wchar_t* windowClass, const wchar_t* text, DWORD style, DWORD exStyle, int id) {
  return CreateWindowExW(exStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

HCURSOR WaitCursor() { return LoadCursorW(nullptr, MAKEINTRESOURCEW(32514)); }  // IDC_WAIT

// The windows of the thread, for its keyboard hook.
thread_local std::vector<TUpdaterWindow*> tWindows;

}  // namespace

TUpdaterWindow::TUpdaterWindow() {
  RegisterWindowClass(&TUpdaterWindow::WindowProc);
  // The returned handle is not needed: WindowProc stores it in fWindow from WM_NCCREATE, before
  // this call returns.
  CreateWindowExW(kExStyle, kClassName, Widen(kAppTitle).c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  CreateControls();
  // The resolution is read from the window itself, so the window must exist by now, and SetFont
  // and LayOut need the controls as well.
  int dpi = WindowDpi(fWindow);
  SetFont(dpi);
  LayOut(dpi);
  tWindows.push_back(this);
  fHook = SetWindowsHookExW(WH_GETMESSAGE, &TUpdaterWindow::KeyboardHook, nullptr, GetCurrentThreadId());
}

TUpdaterWindow::~TUpdaterWindow() {
  fSimDevices.reset();  // before the system destroys it with its owner
  if (fHook) UnhookWindowsHookEx(fHook);
  std::erase(tWindows, this);
  if (fWindow) {
    // Cleared before the window goes, so that the messages sent while it is destroyed take the
    // default path and no longer reach this object.
    SetWindowLongPtrW(fWindow, GWLP_USERDATA, 0);
    DestroyWindow(fWindow);
  }
  // Last, since the controls use the font until they are destroyed with the window.
  if (fFont) DeleteObject(fFont);
}

void TUpdaterWindow::CreateControls() {
  fListBox1 = CreateChild(fWindow, L"LISTBOX", L"",
                          WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, WS_EX_CLIENTEDGE, kListId);
  fProgressBar1 = CreateChild(fWindow, PROGRESS_CLASSW, L"", 0, 0, kProgressId);
  fBtnUpdate = CreateChild(fWindow, L"BUTTON", L"Update", WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, 0, kButtonId);
}

// Tahoma 8 pt at the window's resolution.
void TUpdaterWindow::SetFont(int dpi) {
  // A negative height asks for the character height without the internal leading, which is what
  // point sizes mean. At 96 dots per inch 8 points give 8 * 96 / 72, rounded to 11 pixels; at 144
  // they give 16.
  HFONT font = CreateFontW(-MulDiv(kFontPoints, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS,
                           L"Tahoma");
  for (HWND control : {fListBox1, fProgressBar1, fBtnUpdate})
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  // The old font is deleted only now, when the controls have been given the new one.
  if (fFont) DeleteObject(fFont);
  fFont = font;
}

// The list at the top left, the progress bar and the button each 16 pixels
// below the control above, and the window sized around them.
void TUpdaterWindow::LayOut(int dpi) {
  // Each size is scaled by itself and the scaled parts are added up, so positions and window size
  // agree at every resolution. With the unscaled sizes the bar starts at 16 + 320 + 16 = 352, the
  // button at 352 + 17 + 16 = 385, and the client area is 672 by 426.
  auto s = [dpi](int size) { return Scale(size, dpi); };
  int left = s(kBorder), width = s(kListWidth);
  int barTop = s(kBorder) + s(kListHeight) + s(kBorder);
  int buttonTop = barTop + s(kBarHeight) + s(kBorder);
  MoveWindow(fListBox1, left, s(kBorder), width, s(kListHeight), TRUE);
  MoveWindow(fProgressBar1, left, barTop, width, s(kBarHeight), TRUE);
  MoveWindow(fBtnUpdate, left, buttonTop, s(kButtonWidth), s(kButtonHeight), TRUE);
  RECT outer{0, 0, left + width + s(kBorder), buttonTop + s(kButtonHeight) + s(kBorder)};
  AdjustWindowRectForDpi(outer, kStyle, kExStyle, dpi);
  // The frame extends the rectangle to the left and above zero, so the window's size is the
  // difference of the edges, not right and bottom alone.
  SetWindowPos(fWindow, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TUpdaterWindow::CenterOnScreen() {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  POINT origin{0, 0};
  // Without the monitor's data the window stays where it is.
  if (!GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  RECT frame{};
  GetWindowRect(fWindow, &frame);
  // The work area leaves out the taskbar and need not start at 0, hence its left and top are
  // added. In an area 1920 wide starting at 0, a frame of 700 goes to x = 610.
  const RECT& area = monitor.rcWork;
  int x = area.left + (area.right - area.left - (frame.right - frame.left)) / 2;
  int y = area.top + (area.bottom - area.top - (frame.bottom - frame.top)) / 2;
  SetWindowPos(fWindow, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TUpdaterWindow::ShowCentered() {
  CenterOnScreen();
  ShowWindow(fWindow, SW_SHOW);
  UpdateWindow(fWindow);
}

void TUpdaterWindow::ShowSimDevices(sim::TScenarioRun& run) {
  // On a repeated call the new window is built before the assignment destroys the earlier one.
  fSimDevices = std::make_unique<TSimDevicesWindow>(run, fWindow);
  fSimDevices->ShowBeside(fWindow);
}

// Called as a message leaves the thread's queue; a Tab for one of the
// window's controls moves the focus and goes no further.
LRESULT CALLBACK TUpdaterWindow::KeyboardHook(int code, WPARAM wParam, LPARAM lParam) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  // Only messages being removed count: one that is merely peeked at comes by again, and its Tab
  // would move the focus twice.
  if (code == HC_ACTION && wParam == PM_REMOVE && msg->message == WM_KEYDOWN && msg->wParam == VK_TAB) {
    for (TUpdaterWindow* window : tWindows) {
      if (!window->TabKey(*msg)) continue;
      // The message still reaches the loop, but as one that does nothing, so the control does not
      // see the Tab.
      msg->message = WM_NULL;
      break;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool TUpdaterWindow::TabKey(const MSG& msg) {
  // True only for controls inside this window, so a Tab typed in another window of the thread is
  // left alone.
  if (!IsChild(fWindow, msg.hwnd)) return false;
  // The sign bit of the key state says that the key is down.
  bool back = GetKeyState(VK_SHIFT) < 0;
  if (HWND next = GetNextDlgTabItem(fWindow, msg.hwnd, back)) SetFocus(next);
  // The key counts as handled even when there was no control to move to.
  return true;
}

LRESULT CALLBACK TUpdaterWindow::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The first message that carries the creation argument. The few that arrive earlier find no
  // object and get the default handling; this one goes on to HandleMessage, which needs fWindow to
  // be set by then.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<TUpdaterWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->fWindow = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TUpdaterWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, msg, wParam, lParam);
  return self->HandleMessage(msg, wParam, lParam);
}

LRESULT TUpdaterWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      // The list box sends its notifications here too, so both the id and the code are checked.
      if (LOWORD(wParam) == kButtonId && HIWORD(wParam) == BN_CLICKED && OnUpdateClick) OnUpdateClick();
      return 0;
    case kWmStartUpdate:
      if (OnUpdateClick) OnUpdateClick();
      return 0;
    case WM_SETCURSOR:
      // When not busy, the default handling lets the control under the mouse choose its cursor.
      // Returning TRUE in the busy case ends the matter, so no control replaces the hourglass.
      if (!fBusy) break;
      SetCursor(WaitCursor());
      return TRUE;
    case WM_CLOSE:
      // The default handling would destroy the window under this object; here the callback decides
      // what closing does, and the window stays until the destructor.
      if (OnClose) OnClose();
      return 0;
    case WM_ACTIVATE:
      // The focus goes back to the control that had it (first: the log).
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // A focus outside this window's controls is not stored, so the control remembered earlier
        // stays.
        if (IsChild(fWindow, focus)) fFocus = focus;
      } else {
        // A disabled control cannot take keyboard input, so if the remembered one was disabled
        // meanwhile, the list gets the focus.
        SetFocus(fFocus && IsWindowEnabled(fFocus) ? fFocus : fListBox1);
      }
      return 0;
    case kWmDpiChanged: {
      int dpi = HIWORD(wParam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      // Only the suggested position is taken; the size follows from LayOut at the new resolution.
      SetWindowPos(fWindow, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      SetFont(dpi);
      LayOut(dpi);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(fWindow, msg, wParam, lParam);
}

void TUpdaterWindow::AddLogLine(std::string_view line) {
  std::wstring text = Widen(line);
  LRESULT index = SendMessageW(fListBox1, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  // Negative results are errors, with no line to select. Selecting the new line also scrolls it
  // into view, so the log follows its end.
  if (index >= 0) SendMessageW(fListBox1, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  LineShown(line);
}

void TUpdaterWindow::ClearLog() { SendMessageW(fListBox1, LB_RESETCONTENT, 0, 0); }

// Without an invalidate flag this paints only what is already marked as out of date, but at once,
// without waiting for the message loop.
void TUpdaterWindow::Repaint() { RedrawWindow(fWindow, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN); }

// Called after every block of a network target: the window system is
// answered at most every kKeepAliveIntervalMs, which costs the update
// nothing and stays far below what the desktop takes for a hang.
void TUpdaterWindow::KeepAlive() {
  auto now = std::chrono::steady_clock::now();
  // Measured from the last answer, not from the last call: calls 10 and 20 ms after an answer
  // return here, one after 25 ms answers again.
  if (now - fAnswered < std::chrono::milliseconds(kKeepAliveIntervalMs)) return;
  fAnswered = now;
  Messages().AnswerWindowSystem();
}

void TUpdaterWindow::SetProgressRange(int minimum, int maximum) {
  SendMessageW(fProgressBar1, PBM_SETRANGE32, static_cast<WPARAM>(minimum), maximum);
}

void TUpdaterWindow::SetProgressPosition(int position) {
  SendMessageW(fProgressBar1, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void TUpdaterWindow::SetUpdateCaption(std::string_view caption) { SetWindowTextW(fBtnUpdate, Widen(caption).c_str()); }

void TUpdaterWindow::SetUpdateEnabled(bool enabled) { EnableWindow(fBtnUpdate, enabled); }

void TUpdaterWindow::SetWindowEnabled(bool enabled) { EnableWindow(fWindow, enabled); }

// The hourglass over the whole window, shown at once and kept while the
// mouse moves (WM_SETCURSOR).
void TUpdaterWindow::SetBusyCursor(bool busy) {
  // A repeated call with the same value must not set or move the cursor again.
  if (busy == fBusy) return;
  fBusy = busy;
  POINT at{};
  if (busy) SetCursor(WaitCursor());
  else if (GetCursorPos(&at)) SetCursorPos(at.x, at.y);  // the control under the mouse sets its own again
}

// A hidden window is no use as an owner, so a box that appears before the window is shown stands
// on its own.
HWND TUpdaterWindow::Owner() const { return IsWindowVisible(fWindow) ? fWindow : nullptr; }

void TUpdaterWindow::ShowError(std::string_view text) {
  MessageBoxW(Owner(), Widen(text).c_str(), Widen(kAppTitle).c_str(), MB_OK | MB_ICONERROR);
}

std::optional<std::string> TUpdaterWindow::AskSecret(std::string_view title, std::string_view prompt) {
  return AskSecretBox(Owner(), title, prompt);
}

}  // namespace tirlo
