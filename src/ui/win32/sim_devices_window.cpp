#include "ui/win32/sim_devices_window.h"

#include <algorithm>

#include <fmt/format.h>

#include "sim/scenario/controller_frame.h"
#include "sim/scenario/network_targets.h"
#include "sim/scenario/scenario_run.h"
#include "ui/win32/dpi.h"
#include "ui/win32/win32_text.h"

namespace tirlo {
namespace {

constexpr UINT kRefreshMs = 200;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr uint8_t kBusIndexes = 16;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT;

// Each row's controls have the ids kFirstId + row * kIdsPerRow + one of these.
constexpr int kFirstId = 1000;
constexpr int kIdsPerRow = 8;
enum TControl : int { kLabel, kState, kButton, kFrame, kTargetIndex, kTarget };

const char* KindName(sim::TDeviceKind kind) {
  switch (kind) {
    case sim::TDeviceKind::OpticalSensor: return "optical sensor";
    case sim::TDeviceKind::Trigger: return "trigger";
    case sim::TDeviceKind::PulseClip: return "pulse clip";
    case sim::TDeviceKind::PulsePolar: return "pulse (Polar)";
    case sim::TDeviceKind::TargetController: return "target controller";
    case sim::TDeviceKind::NetworkController: return "network controller";
  }
  return "device";
}

void RegisterWindowClass(WNDPROC proc) {
  static const bool registered = [proc] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = TSimDevicesWindow::kClassName;
    return RegisterClassExW(&windowClass) != 0;
  }();
  (void)registered;
}

HWND CreateChild(HWND parent, const wchar_t* windowClass, const std::wstring& text, DWORD style, int id) {
  return CreateWindowExW(0, windowClass, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<size_t>(std::max(0, GetWindowTextW(window, text.data(), static_cast<int>(text.size())))));
  return text;
}

int TextWidth(HWND window, HFONT font, const std::wstring& text) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return size.cx;
}

void SetText(HWND window, const wchar_t* text) {
  if (WindowText(window) != text) SetWindowTextW(window, text);
}

}  // namespace

TSimDevicesWindow::TSimDevicesWindow(sim::TScenarioRun& run, HWND owner) : fRun(run) {
  RegisterWindowClass(&TSimDevicesWindow::WindowProc);
  CreateWindowExW(kExStyle, kClassName, L"Simulated devices", kStyle, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, owner,
                  nullptr, GetModuleHandleW(nullptr), this);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  fFont = CreateFontIndirectW(&metrics.lfMessageFont);
  CreateRows();
  LayOut();
  SetTimer(fWindow, kRefreshTimer, kRefreshMs, nullptr);
  Refresh();
}

TSimDevicesWindow::~TSimDevicesWindow() {
  if (fWindow) {
    KillTimer(fWindow, kRefreshTimer);
    SetWindowLongPtrW(fWindow, GWLP_USERDATA, 0);
    DestroyWindow(fWindow);
  }
  if (fFont) DeleteObject(fFont);
}

void TSimDevicesWindow::CreateRows() {
  const auto& devices = fRun.Scenario().Devices;
  for (size_t i = 0; i < devices.size(); ++i) {
    const sim::TScenarioDevice& device = devices[i];
    int id = kFirstId + static_cast<int>(i) * kIdsPerRow;
    std::string name = fmt::format("{} ({}, serial {})", device.Id, KindName(device.State.Kind),
                                   device.State.SerialNum.ToStr());
    TRow row{&device, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    row.Label = CreateChild(fWindow, L"STATIC", Widen(name), SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, id + kLabel);
    row.State = CreateChild(fWindow, L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE, id + kState);
    row.Button = CreateChild(fWindow, L"BUTTON", L"Plug in", BS_PUSHBUTTON | WS_TABSTOP, id + kButton);
    if (device.State.Kind == sim::TDeviceKind::TargetController)
      row.Frame = CreateChild(fWindow, L"BUTTON", L"Attach frame", BS_PUSHBUTTON | WS_TABSTOP, id + kFrame);
    if (device.State.Kind == sim::TDeviceKind::NetworkController) AddTargetControls(row, id);
    fRows.push_back(row);
  }
  if (devices.empty()) fEmpty = CreateChild(fWindow, L"STATIC", L"The scenario has no devices.", SS_LEFT, kFirstId);
  for (HWND child = GetWindow(fWindow, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(fFont), FALSE);
}

// A bus index box, the scenario's targets first, and one button for it.
void TSimDevicesWindow::AddTargetControls(TRow& row, int id) {
  row.TargetIndex = CreateChild(fWindow, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                                id + kTargetIndex);
  for (uint8_t index = 1; index <= kBusIndexes; ++index) {
    auto it = row.Device->State.Targets.find(index);
    std::string text = it == row.Device->State.Targets.end()
                           ? fmt::format("target {}", index)
                           : fmt::format("target {} (product {}, serial {})", index, it->second.ProductId,
                                         it->second.SerialNum.ToStr());
    std::wstring wide = Widen(text);
    SendMessageW(row.TargetIndex, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  }
  SendMessageW(row.TargetIndex, CB_SETCURSEL, 0, 0);
  row.Target = CreateChild(fWindow, L"BUTTON", L"Attach target", BS_PUSHBUTTON | WS_TABSTOP, id + kTarget);
}

// A grid: each column as wide as its widest text, the rows one under another.
void TSimDevicesWindow::LayOut() {
  int dpi = WindowDpi(fWindow);
  auto s = [dpi](int size) { return Scale(size, dpi); };
  int margin = s(10), gap = s(8), rowHeight = s(25), buttonWidth = s(100);
  int labelWidth = 0, stateWidth = TextWidth(fWindow, fFont, L"re-enumerating") + s(8), comboWidth = 0;
  for (const TRow& row : fRows) {
    labelWidth = std::max(labelWidth, TextWidth(fWindow, fFont, WindowText(row.Label)));
    if (!row.TargetIndex) continue;
    for (int i = 0; i < kBusIndexes; ++i) {
      std::wstring item(static_cast<size_t>(SendMessageW(row.TargetIndex, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
      SendMessageW(row.TargetIndex, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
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
    if (row.Frame) place(row.Frame, buttonWidth, rowHeight);
    if (row.TargetIndex) {
      place(row.TargetIndex, comboWidth, s(300));  // the height of the opened list
      place(row.Target, buttonWidth, rowHeight);
    }
    right = std::max(right, x - gap);
    y += rowHeight + gap;
  }
  if (fEmpty) {
    int width = TextWidth(fWindow, fFont, WindowText(fEmpty));
    MoveWindow(fEmpty, margin, y, width, rowHeight, FALSE);
    right = margin + width;
    y += rowHeight + gap;
  }
  RECT outer{0, 0, right + margin, y - gap + margin};
  AdjustWindowRectForDpi(outer, kStyle, kExStyle, dpi);
  SetWindowPos(fWindow, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TSimDevicesWindow::ShowBeside(HWND main) {
  constexpr int kGap = 8;
  RECT outer{}, own{};
  GetWindowRect(main, &outer);
  GetWindowRect(fWindow, &own);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcWork;
  int width = own.right - own.left;
  POINT at{outer.right + kGap, outer.top};
  if (at.x + width > area.right) at.x = outer.left - kGap - width;
  if (at.x < area.left) at = {area.left, area.top};
  SetWindowPos(fWindow, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(fWindow, SW_SHOWNOACTIVATE);
}

LRESULT CALLBACK TSimDevicesWindow::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<TSimDevicesWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->fWindow = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<TSimDevicesWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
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
      ShowWindow(fWindow, SW_HIDE);
      return 0;
    default:
      return DefWindowProcW(fWindow, msg, wParam, lParam);
  }
}

void TSimDevicesWindow::Command(int id, int code) {
  if (id < kFirstId) return;
  size_t row = static_cast<size_t>((id - kFirstId) / kIdsPerRow);
  if (row >= fRows.size()) return;
  int control = (id - kFirstId) % kIdsPerRow;
  if (control == kTargetIndex && code == CBN_SELCHANGE) Refresh();
  if (code != BN_CLICKED) return;
  if (control == kButton) Toggle(row);
  else if (control == kFrame) ToggleFrame(row);
  else if (control == kTarget) ToggleTarget(row, ChosenIndex(fRows[row]));
}

uint8_t TSimDevicesWindow::ChosenIndex(const TRow& row) const {
  LRESULT chosen = SendMessageW(row.TargetIndex, CB_GETCURSEL, 0, 0);
  return static_cast<uint8_t>(chosen < 0 ? 1 : chosen + 1);
}

// The scenario run plugs a device the first time; a device it never plugged
// is plugged here the same way, with its faults and rules.
std::shared_ptr<sim::TSimDevice> TSimDevicesWindow::PositionOf(TRow& row) {
  if (!row.Position) row.Position = fRun.Position(row.Device->Id);
  return row.Position;
}

void TSimDevicesWindow::Toggle(size_t row) {
  if (row >= fRows.size()) return;
  TRow& r = fRows[row];
  auto position = PositionOf(r);
  if (!position) {
    r.Position = fRun.Plug(*r.Device);
  } else if (position->Present()) {
    position->Unplug();
  } else if (position->Model()) {
    position->Replug();
  }
  Refresh();
}

void TSimDevicesWindow::ToggleFrame(size_t row) {
  if (row >= fRows.size() || !fRows[row].Frame) return;
  auto position = PositionOf(fRows[row]);
  if (!position) return;
  const sim::TFrameState* frame = sim::ControllerFrame(*position);
  if (frame && frame->Attached) {
    sim::DetachFrame(*position);
  } else if (frame) {
    sim::AttachFrame(*position);
  } else {
    // A controller that came without a frame gets a plastic one, with the
    // factory key material of the scenario's bootloaders.
    sim::TFrameState plastic = sim::FrameState(0x000B, 5);
    plastic.FactoryKey = fRows[row].Device->State.FactoryKey;
    plastic.FactoryTable = fRows[row].Device->State.FactoryTable;
    sim::AttachFrame(*position, plastic);
  }
  Refresh();
}

void TSimDevicesWindow::ToggleTarget(size_t row, uint8_t index) {
  if (row >= fRows.size() || !fRows[row].Target) return;
  auto position = PositionOf(fRows[row]);
  if (!position) return;
  const auto* targets = sim::NetworkTargets(*position);
  if (!targets) return;
  auto it = targets->find(index);
  if (it != targets->end() && it->second.Attached) {
    sim::DetachTarget(*position, index);
  } else if (it != targets->end()) {
    sim::AttachTarget(*position, index);
  } else {
    // An empty index gets a wireless target 2 on older firmware, with the
    // factory key material of the scenario's bootloaders.
    sim::TNetworkTargetState target = sim::NetworkTargetState(12, 5, 12);
    target.SerialNum.b[7] = static_cast<uint8_t>(0x40 + index);
    target.FactoryKey = fRows[row].Device->State.FactoryKey;
    target.FactoryTable = fRows[row].Device->State.FactoryTable;
    sim::AttachTarget(*position, index, target);
  }
  Refresh();
}

void TSimDevicesWindow::Refresh() {
  for (TRow& r : fRows) {
    auto position = PositionOf(r);
    bool present = position && position->Present();
    bool moving = position && !present && !position->Model();
    SetText(r.State, present ? L"plugged in" : moving ? L"re-enumerating" : L"unplugged");
    SetText(r.Button, present ? L"Unplug" : L"Plug in");
    EnableWindow(r.Button, !moving);
    if (r.Frame) {
      const sim::TFrameState* frame = position ? sim::ControllerFrame(*position) : nullptr;
      SetText(r.Frame, frame && frame->Attached ? L"Detach frame" : L"Attach frame");
      EnableWindow(r.Frame, present || (position && position->Model()));
    }
    if (r.Target) {
      const auto* targets = position ? sim::NetworkTargets(*position) : nullptr;
      bool attached = false;
      if (targets) {
        auto it = targets->find(ChosenIndex(r));
        attached = it != targets->end() && it->second.Attached;
      }
      SetText(r.Target, attached ? L"Detach target" : L"Attach target");
      EnableWindow(r.Target, targets != nullptr);
    }
  }
}

std::string TSimDevicesWindow::StateText(size_t row) const {
  return row < fRows.size() ? Narrow(WindowText(fRows[row].State)) : std::string();
}

HWND TSimDevicesWindow::Button(size_t row) const { return row < fRows.size() ? fRows[row].Button : nullptr; }

HWND TSimDevicesWindow::FrameButton(size_t row) const { return row < fRows.size() ? fRows[row].Frame : nullptr; }

HWND TSimDevicesWindow::TargetIndexBox(size_t row) const {
  return row < fRows.size() ? fRows[row].TargetIndex : nullptr;
}

HWND TSimDevicesWindow::TargetButton(size_t row) const { return row < fRows.size() ? fRows[row].Target : nullptr; }

}  // namespace tirlo
