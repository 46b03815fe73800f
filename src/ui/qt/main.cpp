// tirlo-fwupd: the updater window (docs/qt.md).
#include <QApplication>

#include <chrono>

#include "ui/qt/qt_program.h"

int main(int argc, char** argv) {
  // Read before QApplication is built, so the timings include Qt's own start-up.
  auto started = std::chrono::steady_clock::now();
  QApplication application(argc, argv);
  return tirlo::RunQtProgram(argc, argv, started);
}
