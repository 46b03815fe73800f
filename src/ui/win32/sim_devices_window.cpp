/*
 * Shows the panel's rows as plain Win32 controls in a tool window and passes clicks back to the
 * panel. The constructor creates the window, its controls and their layout in that order, then
 * starts a timer. Messages reach the object through the pointer stored in the window's user data,
 * and a control's id alone tells Command which row and which action are meant. Clicks and timer
 * ticks both end in Refresh, which copies the panel's state into the controls.
 */
#include "ui/win32/sim_devices_window.h"

#include <algorithm>

#include "ui/win32/dpi.h"
#include "ui/win32/win32_text.h"

namespace tirlo {
namespace {

constexpr UINT kRefreshMs = 200;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT;

// Each row's controls have the ids kFirstId + row * kIdsPerRow + one of these.
constexpr int kFirstId = 1000;
// Must stay larger than the highest TControl value, or ids would run into the next row. Row 1's
// frame button is 1000 + 8 + 3 = 1011; Command gets back row 11 / 8 = 1 and control 11 % 8 = 3.
constexpr int kIdsPerRow = 8;
enum TControl : int { kLabel, kState, kButton, kFrame, kTargetIndex, kTarget };

void RegisterWindowClass(WNDPROC proc) {
  // The static makes registration happen once per process, however many windows are created.
  static const bool registered = [proc] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // Windows takes a system colour number plus one in place of a brush handle.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = TSimDevicesWindow::kClassName;
    return RegisterClassExW(&windowClass) != 0;
  }();
  (void)registered;
}

// The control starts with no size; LayOut places it. For a child window the menu argument carries
// the id.
HWND CreateChild(HWND parent, const wchar_t* windowClass, const std::wstring& text, DWORD style, int id) {
  return CreateWindowExW(0, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

std::wstring WindowText(HWND window) {
  // One character more for the terminating null that GetWindowTextW writes; the resize then cuts
  // the string to the length really copied.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(std::max(0, GetWindowTextW(window, text.data(), static_cast<int>(text.size())))));
  return text;
}

int TextWidth(HWND window, HFONT font, const std::wstring& text) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  // The old font goes back before the context is released, so that fFont is not left selected in
  // it.
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return size.cx;
}

void SetText(HWND window, const std::string& text) {
  std::wstring wide = Widen(text);
  // Runs for each text on every tick; comparing first avoids repainting controls whose text has
  // not changed.
  if (WindowText(window) != wide) SetWindowTextW(window, wide.c_str());
}

void ShowButton(HWND button, const TSimButtonState& state) {
  if (!button) return;
  SetText(button, state.Text);
  EnableWindow(button, state.Enabled);
}

}  // namespace

TSimDevicesWindow::TSimDevicesWindow(sim::TScenarioRun& run, HWND owner) : fPanel(run) {
  RegisterWindowClass(&TSimDevicesWindow::WindowProc);
  // The handle is not taken from the result: WindowProc stores it in fWindow while this call is
  // still running.
  CreateWindowExW(kExStyle, kClassName, Widen(TSimDevicesPanel::kTitle).c_str(), kStyle, CW_USEDEFAULT,
                  CW_USEDEFAULT, 100, 100, owner, nullptr, GetModuleHandleW(nullptr), this);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  fFont = CreateFontIndirectW(&metrics.lfMessageFont);
  // The order matters: the rows need fFont, LayOut measures the rows' texts, and Refresh fills the
  // controls they hold.
  CreateRows();
  LayOut();
  SetTimer(fWindow, kRefreshTimer, kRefreshMs, nullptr);
  Refresh();
}

TSimDevicesWindow::~TSimDevicesWindow() {
  if (fWindow) {
    KillTimer(fWindow, kRefreshTimer);
    // Detaches the object first, so messages sent while the window is being destroyed go to
    // DefWindowProcW and not to an object in its destructor.
    SetWindowLongPtrW(fWindow, GWLP_USERDATA, 0);
    DestroyWindow(fWindow);
  }
  // Deleted after the window, since WM_SETFONT leaves the font with the caller and the controls
  // use it until they are gone.
  if (fFont) DeleteObject(fFont);
}

void TSimDevicesWindow::CreateRows() {
  for (size_t i = 0; i < fPanel.Rows(); ++i) {
    int id = kFirstId + static_cast<int>(i) * kIdsPerRow;
    TRow row{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    row.Label = CreateChild(fWindow, L"STATIC", Widen(fPanel.Label(i)), SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE,
                            id + kLabel);
    row.State = CreateChild(fWindow, L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE, id + kState);
    row.Button = CreateChild(fWindow, L"BUTTON", L"Plug in", BS_PUSHBUTTON | WS_TABSTOP, id + kButton);
    if (fPanel.HasFrame(i))
      row.Frame = CreateChild(fWindow, L"BUTTON", L"Attach frame", BS_PUSHBUTTON | WS_TABSTOP, id + kFrame);
    if (fPanel.HasTargets(i)) AddTargetControls(row, i, id);
    // Pushed in the panel's order, one entry per device, so the row computed from an id is also
    // the index into fRows and fPanel.
    fRows.push_back(row);
  }
  if (fPanel.Rows() == 0)
    fEmpty = CreateChild(fWindow, L"STATIC", Widen(TSimDevicesPanel::kNoDevices), SS_LEFT, kFirstId);
  // LayOut measures with fFont, so its widths fit only if each control also draws with that font.
  for (HWND child = GetWindow(fWindow, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(fFont), FALSE);
}

// A bus index box, the scenario's targets first, and one button for it.
void TSimDevicesWindow::AddTargetControls(TRow& row, size_t index, int id) {
  row.TargetIndex = CreateChild(fWindow, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                                id + kTargetIndex);
  // The items carry no data: ChosenIndex relies on their position. The box has no CBS_SORT style,
  // so they stay in the order added.
  for (const std::string& item : fPanel.TargetItems(index)) {
    std::wstring wide = Widen(item);
    SendMessageW(row.TargetIndex, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  // Selecting by message sends no CBN_SELCHANGE, so this does not lead to a Refresh during
  // construction.
  SendMessageW(row.TargetIndex, CB_SETCURSEL, 0, 0);
  row.Target = CreateChild(fWindow, L"BUTTON", L"Attach target", BS_PUSHBUTTON | WS_TABSTOP, id + kTarget);
}

// A grid: each column as wide as its widest text, the rows one under another.
void TSimDevicesWindow::LayOut() {
  int dpi = WindowDpi(fWindow);
  auto s = [dpi](int size) { return Scale(size, dpi); };
  int margin = s(10), gap = s(8), rowHeight = s(25), buttonWidth = s(100);
  // The state labels are still empty here and change later, so their column is sized from a fixed
  // text instead of their contents.
  int labelWidth = 0, stateWidth = TextWidth(fWindow, fFont, L"re-enumerating") + s(8), comboWidth = 0;
  for (const TRow& row : fRows) {
    labelWidth = std::max(labelWidth, TextWidth(fWindow, fFont, WindowText(row.Label)));
    if (!row.TargetIndex) continue;
    for (int i = 0; i < TSimDevicesPanel::kBusIndexes; ++i) {
      // The length comes without the terminating null, hence the + 1. For a missing item the
      // answer is CB_ERR (-1), which gives an empty string.
      std::wstring item(static_cast<size_t>(SendMessageW(row.TargetIndex, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
      SendMessageW(row.TargetIndex, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
      // Passing c_str() ends the text at its null, so the extra character is not measured.
      comboWidth = std::max(comboWidth, TextWidth(fWindow, fFont, item.c_str()) + s(30));
    }
  }
  int right = margin;
  int y = margin;
  for (const TRow& row : fRows) {
    int x = margin;
    auto place = [&](HWND control, int width, int height) {
      if (control) MoveWindow(control, x, y, width, height, FALSE);
      x += width + gap;
    };
    place(row.Label, labelWidth, rowHeight);
    place(row.State, stateWidth, rowHeight);
    place(row.Button, buttonWidth, rowHeight);
    // Skipped without using up a column: in a row without a frame button, the index box follows
    // the plug button directly.
    if (row.Frame) place(row.Frame, buttonWidth, rowHeight);
    if (row.TargetIndex) {
      place(row.TargetIndex, comboWidth, s(300));  // the height of the opened list
      place(row.Target, buttonWidth, rowHeight);
    }
    // x is already one gap past the last control. At 96 dpi, a label column of 120 and a state
    // column of 90 bring x to 10 + 128 + 98 + 108 = 344, so the row ends at 336.
    right = std::max(right, x - gap);
    y += rowHeight + gap;
  }
  // Exists only when there are no rows, so y is still the top margin and right can simply be set.
  if (fEmpty) {
    int width = TextWidth(fWindow, fFont, WindowText(fEmpty));
    MoveWindow(fEmpty, margin, y, width, rowHeight, FALSE);
    right = margin + width;
    y += rowHeight + gap;
  }
  // The last gap is replaced by the margin: one row at 96 dpi leaves y at 10 + 25 + 8 = 43, and
  // the client height is 43 - 8 + 10 = 45.
  RECT outer{0, 0, right + margin, y - gap + margin};
  AdjustWindowRectForDpi(outer, kStyle, kExStyle, dpi);
  SetWindowPos(fWindow, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Also brings the window back after it was closed, since closing only hides it.
void TSimDevicesWindow::ShowBeside(HWND main) {
  constexpr int kGap = 8;
  RECT outer{}, own{};
  GetWindowRect(main, &outer);
  GetWindowRect(fWindow, &own);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  // Takes the monitor main is on, and below its work area, which leaves out the taskbar.
  GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcWork;
  int width = own.right - own.left;
  // A RECT's right edge lies just outside the window, so no + 1 is needed: a main window from 100
  // to 772 puts this one at 780.
  POINT at{outer.right + kGap, outer.top};
  if (at.x + width > area.right) at.x = outer.left - kGap - width;
  // No room on the left either: the window goes to the corner of the work area, even if it then
  // covers part of main.
  if (at.x < area.left) at = {area.left, area.top};
  SetWindowPos(fWindow, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Shown without activation, so the keyboard focus stays where it was.
  ShowWindow(fWindow, SW_SHOWNOACTIVATE);
}

LRESULT CALLBACK TSimDevicesWindow::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<TSimDevicesWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // Set this early because HandleMessage uses fWindow for messages that arrive before
    // CreateWindowExW returns.
    self->fWindow = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TSimDevicesWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Reached before WM_NCCREATE, as with WM_GETMINMAXINFO, and after the destructor has cleared the
  // pointer.
  if (!self) return DefWindowProcW(window, msg, wParam, lParam);
  return self->HandleMessage(msg, wParam, lParam);
}

LRESULT TSimDevicesWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      Command(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_TIMER:
      if (wParam == kRefreshTimer) Refresh();
      return 0;
    case WM_CLOSE:
      // The default handling would destroy the window and leave fWindow and the row handles
      // pointing at nothing. Hidden, it keeps its rows and its timer.
      ShowWindow(fWindow, SW_HIDE);
      return 0;
    default:
      return DefWindowProcW(fWindow, msg, wParam, lParam);
  }
}

void TSimDevicesWindow::Command(int id, int code) {
  // Must come before the division, which rounds towards zero: id 995 would otherwise count as row
  // 0.
  if (id < kFirstId) return;
  size_t row = static_cast<size_t>((id - kFirstId) / kIdsPerRow);
  // Also turns away the "no devices" label, which has the id kFirstId while fRows is empty.
  if (row >= fRows.size()) return;
  int control = (id - kFirstId) % kIdsPerRow;
  // A new bus index can change the target button's text and state, so the row is read again.
  // CBN_SELCHANGE differs from BN_CLICKED, so the next line then returns.
  if (control == kTargetIndex && code == CBN_SELCHANGE) Refresh();
  if (code != BN_CLICKED) return;
  if (control == kButton) fPanel.Toggle(row);
  else if (control == kFrame) fPanel.ToggleFrame(row);
  else if (control == kTarget) fPanel.ToggleTarget(row, ChosenIndex(fRows[row]));
  // Shows the result at once instead of at the next tick.
  Refresh();
}

uint8_t TSimDevicesWindow::ChosenIndex(const TRow& row) const {
  if (!row.TargetIndex) return 1;
  LRESULT chosen = SendMessageW(row.TargetIndex, CB_GETCURSEL, 0, 0);
  // The position counts from 0 and the bus index from 1: position 4 gives 5. With nothing selected
  // the answer is -1, and 1 is used.
  return static_cast<uint8_t>(chosen < 0 ? 1 : chosen + 1);
}

void TSimDevicesWindow::Refresh() {
  for (size_t i = 0; i < fRows.size(); ++i) {
    TRow& r = fRows[i];
    // The target part of the state is for the index chosen at this moment, so it is read from the
    // box on each pass and not stored.
    TSimDeviceRowState state = fPanel.State(i, ChosenIndex(r));
    SetText(r.State, state.State);
    ShowButton(r.Button, state.Plug);
    ShowButton(r.Frame, state.Frame);
    ShowButton(r.Target, state.Target);
  }
}

std::string TSimDevicesWindow::StateText(size_t row) const {
  return row < fRows.size() ? Narrow(WindowText(fRows[row].State)) : std::string();
}

// This and the following accessors give null both for a row out of range and for a control the row
// lacks.
HWND TSimDevicesWindow::Button(size_t row) const { return row < fRows.size() ? fRows[row].Button : nullptr; }

HWND TSimDevicesWindow::FrameButton(size_t row) const { return row < fRows.size() ? fRows[row].Frame : nullptr; }

HWND TSimDevicesWindow::TargetIndexBox(size_t row) const {
  return row < fRows.size() ? fRows[row].TargetIndex : nullptr;
}

HWND TSimDevicesWindow::TargetButton(size_t row) const { return row < fRows.size() ? fRows[row].Target : nullptr; }

}  // namespace tirlo
