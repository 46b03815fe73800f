// A frame update through the USB target controller under one injected fault
// at a time (a failing request, a short answer, an unplug of the controller
// during the request) at every phase, in both transports; the user then
// replugs the controller up to twice. Every run must end with the frame
// running the new firmware, and no success line may be logged for a flash
// that does not hold it.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "e2e/support/fault_phases.h"
#include "e2e/support/updater_fixture.h"
#include "sim/models/target_controller_model.h"

namespace tirlo::test {
namespace {

constexpr uint16_t kOldFirmware = 4;
constexpr uint16_t kNewFirmware = 5;
constexpr int kReplugs = 2;

const TPhase kFramePhases[] = {
    {"controller version on arrival", 0x98},
    {"frame info on arrival", 0x8A},
    {"switch frame to bootloader", 0x8F},
    {"frame info of the bootloader", 0x8A},
    {"erase", 0x90},
    {"synchronisation block", 0x94},
    {"first block", 0x91},
    {"last block", 0x91, true},
    {"validation", 0x92},
    {"reconnect target", 0x93},
};

const sim::TFault::TKind kKinds[] = {sim::TFault::TKind::Fail, sim::TFault::TKind::Short,
                                     sim::TFault::TKind::Unplug};

class FrameSweep : public UpdaterFixture {
 protected:
  std::shared_ptr<sim::TSimDevice> PlugController(sim::TBinding binding) {
    sim::TDeviceState state = sim::TargetControllerState(2, 8);
    state.Frame = sim::FrameState(11, kOldFirmware);
    return Plug(state, binding);
  }

  const sim::TFrameState* Frame(sim::TSimDevice& dev) const {
    auto* model = dev.Present() ? dynamic_cast<sim::TTargetControllerModel*>(dev.Model()) : nullptr;
    return model ? model->Frame() : nullptr;
  }

  bool Updated(sim::TSimDevice& dev) const {
    const sim::TFrameState* frame = Frame(dev);
    return frame && frame->Mode == sim::TFrameMode::Application && frame->VersionFW == kNewFirmware;
  }

  // The request indices of each phase in a clean update, and the code of
  // every request it sent.
  std::vector<uint32_t> PhaseIndices(sim::TBinding binding, std::vector<uint8_t>* codes = nullptr) {
    EXPECT_TRUE(Start());
    auto clean = PlugController(binding);
    clean->SetRecordLimit(std::nullopt);
    EXPECT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
    fForm->ClickUpdate();
    EXPECT_TRUE(PumpUntil([&] { return Updated(*clean); }, 20000));
    std::vector<sim::TSimDevice::TRecord> received = clean->Received();
    std::vector<uint32_t> indices = FindPhases(received, kFramePhases);
    if (codes)
      for (const auto& r : received) codes->push_back(r.Setup.Request);
    Stop();
    clean->Unplug();
    Pump();
    fView = TRecordingView();
    return indices;
  }

  // Accepts every offer; replugs the controller when nothing more happens.
  // A success line must be followed by the frame seen running the image
  // without the user's help, unless the controller itself left.
  void RunAsUser(sim::TSimDevice& dev, sim::TFault::TKind kind) {
    for (int replugs = 0;; ++replugs) {
      SettleAcceptingOffers();
      if (replugs == 0 && kind != sim::TFault::TKind::Unplug && fView.Logged("Firmware updated successfully!")) {
        EXPECT_TRUE(Updated(dev)) << "a success line, then silence";
      }
      if (Updated(dev) || replugs == kReplugs) return;
      if (dev.Present()) {
        dev.Unplug();
        Pump(20);
      }
      dev.Replug();
    }
  }

  // One update with the fault at request position `skip`, run as the user
  // would; the frame must end running the image, with no false success line.
  void RunWithFault(sim::TBinding binding, uint32_t skip, sim::TFault::TKind kind) {
    auto dev = PlugController(binding);
    dev->AddFault({.Kind = kind, .Request = std::nullopt, .Skip = skip, .Times = 1, .ShortCount = 1});
    std::vector<std::string> falseSuccess;
    fView.OnLine = [&](std::string_view line) {
      const sim::TFrameState* frame = Frame(*dev);
      bool flashHoldsIt = frame && frame->VersionFW == kNewFirmware;
      if (line == "Firmware updated successfully!" && !flashHoldsIt) falseSuccess.emplace_back(line);
    };
    ASSERT_TRUE(Start());
    RunAsUser(*dev, kind);
    std::string log;
    for (const auto& l : fView.AllLines) log += "\n  " + l;
    EXPECT_TRUE(Updated(*dev)) << "log:" << log;
    EXPECT_TRUE(falseSuccess.empty()) << "log:" << log;
    fView.OnLine = nullptr;
  }
};

class FrameFaultSweep : public FrameSweep,
                        public testing::WithParamInterface<std::tuple<sim::TBinding, size_t, sim::TFault::TKind>> {};

TEST_P(FrameFaultSweep, FrameEndsRunningTheNewFirmware) {
  auto [binding, phase, kind] = GetParam();
  std::vector<uint32_t> indices = PhaseIndices(binding);
  ASSERT_EQ(indices.size(), std::size(kFramePhases));
  SCOPED_TRACE(std::string(kFramePhases[phase].Name) + " " + FaultKindName(kind));
  RunWithFault(binding, indices[phase], kind);
}

// Every request position of a clean frame update (the selection of
// scripts/fault-sweep.sh), each fault kind, both transports.
TEST_F(FrameSweep, EveryRequestPosition) {
  std::optional<TSweepSelection> selection = LongSweepSelection();
  if (!selection) GTEST_SKIP() << "set TIRLO_SWEEP_EVERY_REQUEST to run";
  for (sim::TBinding binding : {sim::TBinding::VendorDriver, sim::TBinding::WinUsb}) {
    std::vector<uint8_t> codes;
    std::vector<uint32_t> indices = PhaseIndices(binding, &codes);
    ASSERT_EQ(indices.size(), std::size(kFramePhases));
    // Up to the reconnect, the frame update's last request.
    codes.resize(indices.back() + 1);
    std::vector<uint32_t> positions = selection->Positions(codes);
    size_t all = TSweepSelection{selection->Stride}.Positions(codes).size();
    std::printf("frame: %zu of %zu request positions, %zu in this process\n", all, codes.size(), positions.size());
    for (uint32_t index : positions) {
      for (sim::TFault::TKind kind : kKinds) {
        SCOPED_TRACE("request " + std::to_string(index) + " " + FaultKindName(kind));
        RunWithFault(binding, index, kind);
        EndRun();
        if (HasFailure()) return;
      }
    }
  }
}

std::string CaseName(const testing::TestParamInfo<FrameFaultSweep::ParamType>& info) {
  auto [binding, phase, kind] = info.param;
  return SweepCaseName(binding, FaultKindName(kind), kFramePhases[phase].Name);
}

INSTANTIATE_TEST_SUITE_P(Phases, FrameFaultSweep,
                         testing::Combine(testing::Values(sim::TBinding::VendorDriver, sim::TBinding::WinUsb),
                                          testing::Range<size_t>(0, std::size(kFramePhases)),
                                          testing::ValuesIn(kKinds)),
                         CaseName);

}  // namespace
}  // namespace tirlo::test
