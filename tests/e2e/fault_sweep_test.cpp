// A complete sensor update under one injected fault at a time (a failing
// request, a short answer, an unplug during the request) at every phase, and
// with the updater restarted after each line it logs; then the user replugs the
// device up to twice. Every run must end with the new firmware running and
// the calibration either back in the device or, when the device keeps
// refusing it, still in the device's own parameter file with the notice shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "e2e/support/fault_phases.h"
#include "e2e/support/updater_fixture.h"
#include "sim/models/application_model.h"

namespace tirlo::test {
namespace {

constexpr uint16_t kOldFirmware = 0x0009;
constexpr uint16_t kNewFirmware = 0x000A;
constexpr int kReplugs = 2;

std::array<uint8_t, 20> Calibration() {
  std::array<uint8_t, 20> c{};
  for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(0x21 + 5 * i);
  return c;
}

sim::TDeviceState Sensor(uint8_t serialTail) {
  sim::TDeviceState s = sim::SensorState(3, kOldFirmware);
  s.Calibration = Calibration();
  s.SerialNum.b[7] = serialTail;
  return s;
}

const TPhase kPhases[] = {
    {"serial number on arrival", 0x8B},
    {"version on arrival", 0x90},
    {"lock state on arrival", 0x91},
    {"stub version", 0xFE},
    {"calibration read", 0x86},
    {"switch to bootloader", 0xFF},
    {"bootloader serial number", 0x86},
    {"bootloader hardware info", 0x84},
    {"erase", 0x80},
    {"synchronisation block", 0x85},
    {"first block", 0x81},
    {"last block", 0x81, true},
    {"validation", 0x83},
    {"reconnect", 0x82},
    {"serial number on return", 0x8B},
    {"calibration gains restore", 0x87},
    {"calibration distance restore", 0x88},
    {"calibration apply", 0x89},
};

const sim::TFault::TKind kKinds[] = {sim::TFault::TKind::Fail, sim::TFault::TKind::Short,
                                     sim::TFault::TKind::Unplug};

class FaultSweep : public UpdaterFixture {
 protected:
  // The request indices of each phase in a clean update over `binding`.
  std::vector<uint32_t> PhaseIndices(sim::TBinding binding) {
    EXPECT_TRUE(Start());
    auto clean = Plug(Sensor(0x77), binding);
    clean->SetRecordLimit(std::nullopt);  // every request, to find the phases in
    EXPECT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
    fForm->ClickUpdate();
    EXPECT_TRUE(WaitLogged("SUCCESS! Firmware updated.", 30000));
    std::vector<sim::TSimDevice::TRecord> received = clean->Received();
    Stop();
    clean->Unplug();
    Pump();
    fView = TRecordingView();

    std::vector<uint32_t> indices = FindPhases(received, kPhases);
    EXPECT_FALSE(indices.empty()) << "a phase is missing from the clean run";
    return indices;
  }

  // Runs the updater with the user's part: accept every offer, and replug
  // the device when nothing more happens, up to kReplugs times.
  void RunAsUser(sim::TSimDevice& dev) {
    for (int replugs = 0;; ++replugs) {
      Settle();
      if (Updated(dev) || replugs == kReplugs) return;
      if (dev.Present()) {
        dev.Unplug();
        Pump(20);
      }
      dev.Replug();
    }
  }

  // Pumps until nothing has been logged or drawn for a while, clicking Update
  // whenever it is offered.
  void Settle() {
    auto quietSince = SeamNow();
    size_t seen = fLines.size();
    auto deadline = quietSince + std::chrono::seconds(60);
    while (SeamNow() - quietSince < std::chrono::milliseconds(400)) {
      ASSERT_LT(SeamNow(), deadline) << "the updater never settles";
      if (fView.UpdateEnabled) {
        fView.UpdateEnabled = false;
        fForm->ClickUpdate();
      }
      Pump(20);
      if (fRestart) Restart();
      if (fLines.size() != seen || fProgressMoved) {
        seen = fLines.size();
        fProgressMoved = false;
        quietSince = SeamNow();
      }
    }
  }

  // The updater is stopped and started again from the outermost loop, as
  // the programs do for a restart asked for inside the updater's own call.
  void Restart() {
    fRestart = false;
    Stop();
    fView = TRecordingView();
    Watch();
    ASSERT_TRUE(Start());
  }

  void Watch() {
    fView.OnLine = [this](std::string_view line) {
      fLines.emplace_back(line);
      if (fRestartAt && fLines.size() == *fRestartAt) {
        fRestartAt.reset();
        fRestart = true;
      }
    };
    fView.OnProgress = [this](int) { fProgressMoved = true; };
  }

  bool Updated(sim::TSimDevice& dev) const {
    sim::TDeviceState* state = AppState(dev);
    return state && state->VersionFW == kNewFirmware && state->Calibration == Calibration() &&
           StepOf(fSerial) == 0;
  }

  bool Logged(std::string_view line) const {
    for (const auto& l : fLines)
      if (l == line) return true;
    return false;
  }

  // Empty when the run ended in one of the two accepted states.
  std::string Verdict(sim::TSimDevice& dev) const {
    if (Updated(dev)) return {};
    sim::TDeviceState* state = AppState(dev);
    if (!state) return dev.Present() ? "left in its bootloader" : "not on the bus";
    if (state->VersionFW != kNewFirmware) {
      return Logged("SUCCESS! Firmware updated.") ? "success logged but the old firmware runs"
                                                  : "still runs the old firmware";
    }
    if (!fDeviceKeepsRefusing) return "the calibration was not restored although the device accepts it";
    std::optional<TCalibrationBytes> stored = ParameterFiles().ReadCalibration(fSerial);
    if (!stored || *stored != Calibration()) return "the calibration is in no file";
    if (!Logged("Unable to restore device parameters.")) return "calibration lost without the notice";
    return {};
  }

  // The request code of every vendor request a clean update over `binding`
  // sends, and the lines it logs.
  std::vector<uint8_t> CleanRequests(sim::TBinding binding, size_t* lines = nullptr) {
    Watch();
    EXPECT_TRUE(Start());
    auto clean = Plug(Sensor(0x77), binding);
    clean->SetRecordLimit(std::nullopt);
    EXPECT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
    fForm->ClickUpdate();
    EXPECT_TRUE(WaitLogged("SUCCESS! Firmware updated.", 30000));
    Settle();
    std::vector<uint8_t> codes;
    for (const auto& r : clean->Received()) codes.push_back(r.Setup.Request);
    if (lines) *lines = fLines.size();
    Stop();
    clean->Unplug();
    Pump();
    fView = TRecordingView();
    fLines.clear();
    return codes;
  }

  // Stops the updater and takes every device off the bus, for the next run.
  void ClearUp() {
    EndRun();
    fLines.clear();
  }

  // `run` tells the sensors of one test apart (their serial numbers).
  void Run(sim::TBinding binding, std::optional<sim::TFault> fault, std::optional<size_t> restartAt,
           uint16_t run = 0) {
    sim::TDeviceState state = Sensor(0x42);
    state.SerialNum.b[5] = static_cast<uint8_t>(run >> 8);
    state.SerialNum.b[6] = static_cast<uint8_t>(run);
    auto dev = Plug(state, binding);
    fSerial = AppState(*dev)->SerialNum;
    if (fault) dev->AddFault(*fault);
    fRestartAt = restartAt;
    Watch();
    ASSERT_TRUE(Start());
    RunAsUser(*dev);
    std::string verdict = Verdict(*dev);
    std::string log;
    for (const auto& l : fLines) log += "\n  " + l;
    EXPECT_EQ(verdict, "") << "log:" << log;
  }

  TSerialNum fSerial;
  std::vector<std::string> fLines;  // every line, across restarts
  std::optional<size_t> fRestartAt;
  bool fRestart = false;
  // Only a device that keeps refusing its calibration may end without it.
  bool fDeviceKeepsRefusing = false;
  bool fProgressMoved = false;
};

using TFaultCase = std::tuple<sim::TBinding, size_t, sim::TFault::TKind>;

class RequestFaultSweep : public FaultSweep, public testing::WithParamInterface<TFaultCase> {};

TEST_P(RequestFaultSweep, EndsUpdatedOrWithTheCalibrationKept) {
  auto [binding, phase, kind] = GetParam();
  std::vector<uint32_t> indices = PhaseIndices(binding);
  ASSERT_EQ(indices.size(), std::size(kPhases));
  sim::TFault fault{.Kind = kind, .Request = std::nullopt, .Skip = indices[phase], .Times = 1, .ShortCount = 1};
  SCOPED_TRACE(std::string(kPhases[phase].Name) + " " + FaultKindName(kind));
  Run(binding, fault, std::nullopt);
}

std::string FaultCaseName(const testing::TestParamInfo<TFaultCase>& info) {
  auto [binding, phase, kind] = info.param;
  return SweepCaseName(binding, FaultKindName(kind), kPhases[phase].Name);
}

INSTANTIATE_TEST_SUITE_P(Phases, RequestFaultSweep,
                         testing::Combine(testing::Values(sim::TBinding::VendorDriver, sim::TBinding::WinUsb),
                                          testing::Range<size_t>(0, std::size(kPhases)), testing::ValuesIn(kKinds)),
                         FaultCaseName);

TEST_F(FaultSweep, DeviceThatKeepsRefusingItsCalibrationKeepsItInItsFile) {
  fDeviceKeepsRefusing = true;
  Run(sim::TBinding::VendorDriver, sim::TFault{.Kind = sim::TFault::TKind::Fail, .Request = 0x87, .Skip = 0, .Times = 0},
      std::nullopt);
  EXPECT_TRUE(Logged("Unable to restore device parameters."));
}

// Every request position of a clean update (the selection of
// scripts/fault-sweep.sh), each fault kind, both transports, and the updater
// restarted after each line a clean update logs: long, so they run only when
// TIRLO_SWEEP_EVERY_REQUEST is set.
TEST_F(FaultSweep, EveryRequestPosition) {
  std::optional<TSweepSelection> selection = LongSweepSelection();
  if (!selection) GTEST_SKIP() << "set TIRLO_SWEEP_EVERY_REQUEST to run";
  uint16_t run = 0;
  for (sim::TBinding binding : {sim::TBinding::VendorDriver, sim::TBinding::WinUsb}) {
    std::vector<uint8_t> codes = CleanRequests(binding);
    std::vector<uint32_t> positions = selection->Positions(codes);
    size_t all = TSweepSelection{selection->Stride}.Positions(codes).size();
    std::printf("sensor: %zu of %zu request positions, %zu in this process\n", all, codes.size(), positions.size());
    for (uint32_t index : positions) {
      for (sim::TFault::TKind kind : kKinds) {
        sim::TFault fault{.Kind = kind, .Request = std::nullopt, .Skip = index, .Times = 1, .ShortCount = 1};
        SCOPED_TRACE("request " + std::to_string(index) + " " + FaultKindName(kind));
        Run(binding, fault, std::nullopt, ++run);
        ClearUp();
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(FaultSweep, EveryLogLine) {
  std::optional<TSweepSelection> selection = LongSweepSelection();
  if (!selection) GTEST_SKIP() << "set TIRLO_SWEEP_EVERY_REQUEST to run";
  uint16_t run = 0;
  for (sim::TBinding binding : {sim::TBinding::VendorDriver, sim::TBinding::WinUsb}) {
    size_t lines = 0;
    CleanRequests(binding, &lines);
    std::vector<uint32_t> every(lines);
    std::iota(every.begin(), every.end(), 1);
    for (uint32_t line : selection->Share(every)) {
      SCOPED_TRACE("restart after line " + std::to_string(line));
      Run(binding, std::nullopt, line, ++run);
      ClearUp();
      if (HasFailure()) return;
    }
  }
}

// The updater restarted after the n-th line it logs, counted from start-up.
using TRestartCase = std::tuple<sim::TBinding, size_t>;

class RestartSweep : public FaultSweep, public testing::WithParamInterface<TRestartCase> {};

TEST_P(RestartSweep, RestartedUpdaterFinishesTheUpdate) {
  auto [binding, line] = GetParam();
  Run(binding, std::nullopt, line);
}

INSTANTIATE_TEST_SUITE_P(Lines, RestartSweep,
                         testing::Combine(testing::Values(sim::TBinding::VendorDriver, sim::TBinding::WinUsb),
                                          testing::Range<size_t>(1, 21)));

}  // namespace
}  // namespace tirlo::test
