#pragma once
// Helpers of the window's tests: a run of the whole window program on an
// inline scenario, waits that keep the thread's messages flowing, the texts
// of controls, and answers to modal boxes.
#include "ui/win32/windows_api.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "firmware/gost_key_material.h"
#include "platform/embedded_resource.h"
#include "platform/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_run.h"
#include "ui/common/window_program.h"
#include "ui/win32/updater_window.h"
#include "ui/win32/win32_text.h"

namespace tirlo::test {

inline std::span<const uint8_t> Resource(std::string_view name) {
  auto bytes = FindEmbeddedResource(name);
  return bytes ? *bytes : std::span<const uint8_t>();
}

// The factory key material the program carries (its resources).
inline sim::TFactoryKeys FactoryKeys() {
  return {GOSTKeyFromBytes(Resource("SIMFACTORYKEY")), GOSTTableFromBytes(Resource("SIMFACTORYTABLE"))};
}

inline std::string Text(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  int length = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  return Narrow(std::wstring_view(text.data(), static_cast<size_t>(length > 0 ? length : 0)));
}

inline std::vector<std::string> ListLines(HWND list) {
  std::vector<std::string> lines;
  auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (WPARAM i = 0; static_cast<LRESULT>(i) < count; ++i) {
    std::wstring line(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
    auto length = SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()));
    lines.push_back(Narrow(std::wstring_view(line.data(), static_cast<size_t>(length))));
  }
  return lines;
}

// A child's rectangle in its parent's client coordinates.
inline RECT ChildRect(HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// Handles the thread's messages until `condition` holds or `timeoutMs` pass.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Messages().ProcessMessages();
    Messages().WaitMessage(10);
  }
  return true;
}

// Handles the thread's messages for `ms`.
inline void Pump(int ms) {
  WaitUntil([] { return false; }, ms);
}

// A user's click: only on an enabled button.
inline void Click(HWND button) {
  if (IsWindowEnabled(button)) SendMessageW(button, BM_CLICK, 0, 0);
}

// The window program on a scenario: the simulated machine installed on the
// installed (the system's) message loop, and the program made with its
// window, not started.
struct TWindowRun {
  explicit TWindowRun(const std::string& scenarioJson, TWindowProgramOptions options = {})
      : Scenario(std::make_unique<sim::TScenarioRun>(sim::ParseScenario(scenarioJson, FactoryKeys()))),
        Scope(&Scenario->Machine(), &Scenario->Environment()),
        UpdaterWindow(std::make_unique<TUpdaterWindow>()),
        App(std::make_unique<TWindowProgram>(*UpdaterWindow, TAppSettings{}, Scenario.get(), options)) {}
  ~TWindowRun() {
    App.reset();
    UpdaterWindow.reset();
  }

  TUpdaterWindow& Window() { return *UpdaterWindow; }
  std::vector<std::string> Lines() { return ListLines(Window().ListBox1()); }
  bool Logged(const std::string& line) {
    for (const std::string& l : Lines())
      if (l == line) return true;
    return false;
  }

  std::unique_ptr<sim::TScenarioRun> Scenario;
  TPlatformScope Scope;
  std::unique_ptr<TUpdaterWindow> UpdaterWindow;
  std::unique_ptr<TWindowProgram> App;
};

// Answers the modal boxes of the thread as they come up, one handler per
// box, in order. A thread timer looks for them: the boxes' own loops
// dispatch it.
class TModalAnswers {
 public:
  TModalAnswers() {
    fCurrent = this;
    fTimer = SetTimer(nullptr, 0, 10, &TModalAnswers::Tick);
  }
  ~TModalAnswers() {
    KillTimer(nullptr, fTimer);
    fCurrent = nullptr;
  }
  TModalAnswers(const TModalAnswers&) = delete;
  TModalAnswers& operator=(const TModalAnswers&) = delete;

  void Then(std::function<void(HWND)> handler) { fHandlers.push_back(std::move(handler)); }
  bool Done() const { return fHandlers.empty(); }
  int Seen() const { return fSeen; }

 private:
  static BOOL CALLBACK FindBox(HWND window, LPARAM found) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (std::wstring_view(name) != L"#32770" || !IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }

  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    TModalAnswers* self = fCurrent;
    if (!self || self->fHandlers.empty() || self->fBusy) return;
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), &TModalAnswers::FindBox, reinterpret_cast<LPARAM>(&box));
    if (!box || box == self->fLast) return;
    self->fLast = box;
    ++self->fSeen;
    auto handler = std::move(self->fHandlers.front());
    self->fHandlers.pop_front();
    self->fBusy = true;
    handler(box);
    self->fBusy = false;
  }

  static inline TModalAnswers* fCurrent = nullptr;
  UINT_PTR fTimer = 0;
  HWND fLast = nullptr;
  bool fBusy = false;
  int fSeen = 0;
  std::deque<std::function<void(HWND)>> fHandlers;
};

// A message box's text (its static control 0xFFFF) and whether it shows an
// icon (a static control with one).
inline std::string BoxText(HWND box) { return Text(GetDlgItem(box, 0xFFFF)); }
inline bool BoxHasIcon(HWND box) {
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    auto style = GetWindowLongPtrW(child, GWL_STYLE);
    if ((style & SS_TYPEMASK) == SS_ICON && SendMessageW(child, STM_GETICON, 0, 0)) return true;
  }
  return false;
}

// Presses a dialog's button as a user would.
inline void Press(HWND box, int id) { PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

}  // namespace tirlo::test
