#pragma once
// Helpers of the window tests: scenarios written inline, a run of the whole
// window program on them, and answers to modal boxes.
#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "firmware/gost_key_material.h"
#include "platform/platform.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/scenario_run.h"
#include "ui/qt/qt_message_loop.h"
#include "ui/common/window_program.h"
#include "ui/qt/updater_window.h"

namespace tirlo::test {

inline std::vector<uint8_t> ReadBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline sim::TFactoryKeys FactoryKeys() {
  return {GOSTKeyFromBytes(ReadBytes(TIRLO_FACTORY_KEY_FILE)), GOSTTableFromBytes(ReadBytes(TIRLO_FACTORY_TABLE_FILE))};
}

// The window program on a scenario: the Qt message loop, the simulated
// machine installed, and the program made with its window, not started.
struct TWindowRun {
  explicit TWindowRun(const std::string& scenarioJson, TWindowProgramOptions options = {})
      : Loop(CreateQtMessageLoop()),
        Scenario(std::make_unique<sim::TScenarioRun>(sim::ParseScenario(scenarioJson, FactoryKeys()))),
        Scope(&Scenario->Machine(), &Scenario->Environment(), Loop.get()),
        Window(std::make_unique<TUpdaterWindow>()),
        App(std::make_unique<TWindowProgram>(*Window, TAppSettings{}, Scenario.get(), options)) {}

  ~TWindowRun() {
    App.reset();
    Window.reset();
  }

  QStringList Lines() const {
    QStringList lines;
    QListWidget* list = Window->ListBox1();
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
  }
  bool Logged(const QString& line) const { return Lines().contains(line); }

  std::unique_ptr<TMessageLoop> Loop;
  std::unique_ptr<sim::TScenarioRun> Scenario;
  TPlatformScope Scope;
  std::unique_ptr<TUpdaterWindow> Window;
  std::unique_ptr<TWindowProgram> App;
};

// Answers the modal boxes as they come up, one handler per box, in order.
class TModalAnswers {
 public:
  TModalAnswers() {
    fTimer.setInterval(10);
    QObject::connect(&fTimer, &QTimer::timeout, [this] { Check(); });
    fTimer.start();
  }
  void Then(std::function<void(QWidget*)> handler) { fHandlers.push_back(std::move(handler)); }
  bool Done() const { return fHandlers.empty(); }
  int Seen() const { return fSeen; }

 private:
  void Check() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == fLast.data() || fHandlers.empty()) return;
    fLast = modal;
    ++fSeen;
    auto handler = std::move(fHandlers.front());
    fHandlers.pop_front();
    handler(modal);
  }

  QTimer fTimer;
  QPointer<QWidget> fLast;
  std::deque<std::function<void(QWidget*)>> fHandlers;
  int fSeen = 0;
};

}  // namespace tirlo::test
