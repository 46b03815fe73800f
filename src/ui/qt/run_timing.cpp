/*
 * Prints how long the window took to appear, and the wall and CPU time of the flash write and the
 * whole update. The first paint is caught by a Qt event filter, the rest by the updater's step
 * events. Each start is kept as a mark of three clocks, and Report subtracts it from a later mark.
 */
#include "ui/qt/run_timing.h"

#include <sys/resource.h>
#include <time.h>

#include <QEvent>

#include <fmt/format.h>

#include "app/parameter_file.h"

namespace tirlo {
namespace {

std::chrono::microseconds ToMicroseconds(const timeval& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

TRunTiming::TRunTiming(std::ostream& out, std::chrono::steady_clock::time_point started)
    : fOut(out), fStarted(started) {}

void TRunTiming::WatchWindow(QObject& window) { window.installEventFilter(this); }

// The filter sees the first paint event before the window handles it, and the base call lets the
// event through.
bool TRunTiming::eventFilter(QObject* watched, QEvent* event) {
  if (!fShown && event->type() == QEvent::Paint) {
    fShown = true;
    auto now = std::chrono::steady_clock::now();
    // The steady clock has no fixed epoch, so the system clock gives the time that other processes
    // can compare with.
    auto epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    fOut << fmt::format("timing: window shown {:.1f} ms after main, at {} ns since the epoch\n",
                        Ms(now - fStarted), epoch.count())
         << std::flush;
  }
  return QObject::eventFilter(watched, event);
}

// Process CPU is user plus system time over its threads. Thread CPU belongs to the caller, so call
// this on the GUI thread or Report's label is wrong.
TRunTiming::TMark TRunTiming::Now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  timespec thread{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
  auto threadCpu = std::chrono::seconds(thread.tv_sec) + std::chrono::nanoseconds(thread.tv_nsec);
  return {std::chrono::steady_clock::now(), ToMicroseconds(usage.ru_utime) + ToMicroseconds(usage.ru_stime),
          std::chrono::duration_cast<std::chrono::microseconds>(threadCpu)};
}

void TRunTiming::Report(std::string_view what, const TMark& from, const TMark& to) {
  double wall = Ms(to.Wall - from.Wall);
  double cpu = std::chrono::duration<double, std::milli>(to.Cpu - from.Cpu).count();
  double gui = std::chrono::duration<double, std::milli>(to.ThreadCpu - from.ThreadCpu).count();
  // 250 ms of CPU in 2000 ms of wall time gives 12.5 %. Several busy threads can exceed 100 %, and
  // zero wall time gives 0.
  auto share = [wall](double ms) { return wall > 0 ? 100.0 * ms / wall : 0.0; };
  fOut << fmt::format("timing: {}: wall {:.0f} ms, process CPU {:.1f} ms ({:.2f} % of one core), "
                      "GUI thread {:.1f} ms ({:.2f} %)\n",
                      what, wall, cpu, share(cpu), gui, share(gui))
       << std::flush;
}

void TRunTiming::StepReached(const TSerialNum&, int step) {
  // Whichever of these two steps comes first starts the clock; fUpdating keeps the other from
  // moving the start.
  if (!fUpdating && (step == kStepSwitchRequested || step == kStepStubIdentified)) {
    fUpdating = true;
    fUpdateStart = Now();
  } else if (step == kStepErased) {
    fWriteStart = Now();
    fOut << "timing: writing the flash began\n" << std::flush;
  } else if (step == kStepWritten) {
    Report("writing the flash", fWriteStart, Now());
  }
}

void TRunTiming::Finished(const TUpdateResult&) {
  // An update that ended before either starting step has no start mark, so nothing is printed.
  if (!fUpdating) return;
  fUpdating = false;
  Report("whole update", fUpdateStart, Now());
}

}  // namespace tirlo
