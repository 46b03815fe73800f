// A network target update under one injected fault at a time at every
// phase, in both transports: the target misses the command, answers short
// or answers a zero result, or the controller is unplugged during it. The
// user then puts the target back on the bus, and after that replugs the
// controller. Every run must end with the target running the new firmware,
// and no success line may be logged for a flash that does not hold it.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/main_form.h"
#include "e2e/support/fault_phases.h"
#include "e2e/support/updater_fixture.h"
#include "sim/models/network_controller_model.h"

namespace tirlo::test {
namespace {

constexpr uint8_t kIndex = 7;
constexpr uint16_t kOldFirmware = 12;
constexpr uint16_t kNewFirmware = 13;
constexpr int kReplugs = 2;

const TPhase kNetworkPhases[] = {
    {"info on arrival", 0x20},
    {"switch target to bootloader", 0xF0},
    {"info of the bootloader", 0x20},
    {"hardware info on connect", 0x64},
    {"hardware info of the window", 0x64},
    {"serial number", 0x66},
    {"erase", 0x60},
    {"synchronisation block", 0x65},
    {"first block", 0x61},
    {"last block", 0x61, true},
    {"validation", 0x63},
    {"info refresh", 0x20},
    {"hardware info refresh", 0x64},
    {"restart in the application", 0x62},
    {"info of the new firmware", 0x20},
};

using TKind = std::variant<sim::TTargetFault::TKind, sim::TFault::TKind>;
const TKind kKinds[] = {sim::TTargetFault::TKind::NoAnswer, sim::TTargetFault::TKind::Short,
                        sim::TTargetFault::TKind::ZeroResult, sim::TFault::TKind::Unplug};

std::string KindName(const TKind& kind) {
  return std::visit([](auto k) { return std::string(FaultKindName(k)); }, kind);
}

class NetworkSweep : public UpdaterFixture {
 protected:
  sim::TDeviceState Network() const {
    sim::TDeviceState state = sim::NetworkControllerState(0x0E, 3, 6);
    state.Targets[kIndex] = sim::NetworkTargetState(12, 5, kOldFirmware);
    return state;
  }

  sim::TNetworkControllerModel* Model(sim::TSimDevice& dev) const {
    return dev.Present() ? dynamic_cast<sim::TNetworkControllerModel*>(dev.Model()) : nullptr;
  }
  const sim::TNetworkTargetState* Target(sim::TSimDevice& dev) const {
    sim::TNetworkControllerModel* model = Model(dev);
    return model ? model->Target(kIndex) : nullptr;
  }
  bool Updated(sim::TSimDevice& dev) const {
    const sim::TNetworkTargetState* t = Target(dev);
    return t && t->Mode == sim::TTargetMode::Application && t->VersionFW == kNewFirmware;
  }

  // The requests of a clean run, once per transport.
  const std::vector<sim::TSimDevice::TRecord>& CleanRun(sim::TBinding binding) {
    static std::map<sim::TBinding, std::vector<sim::TSimDevice::TRecord>> found;
    if (found.contains(binding)) return found[binding];
    EXPECT_TRUE(Start());
    auto clean = Plug(Network(), binding);
    clean->SetRecordLimit(std::nullopt);
    EXPECT_TRUE(PumpUntil([&] { return fView.UpdateEnabled; }));
    fForm->ClickUpdate();
    EXPECT_TRUE(PumpUntil([&] { return Updated(*clean) && fView.TargetVerdicts.size() == 1; }, 30000));
    found[binding] = clean->Received();
    Stop();
    clean->Unplug();
    Pump();
    fView = TRecordingView();
    return found[binding];
  }
  std::vector<TCommandPhase> Phases(sim::TBinding binding) {
    return FindCommandPhases(CleanRun(binding), kIndex, kNetworkPhases);
  }

  void Inject(sim::TSimDevice& dev, const TCommandPhase& at, uint8_t command, const TKind& kind) {
    if (const auto* targetKind = std::get_if<sim::TTargetFault::TKind>(&kind)) {
      auto& target = const_cast<sim::TNetworkTargetState&>(*Target(dev));
      target.Faults.push_back(
          {.Kind = *targetKind, .Command = command, .Skip = at.SameBefore, .Times = 1, .ShortCount = 0});
    } else {
      dev.AddFault({.Kind = std::get<sim::TFault::TKind>(kind), .Request = 0xF0, .Skip = at.Request, .Times = 1,
                    .ShortCount = 0});
    }
  }

  // Accepts every offer; when nothing more happens, puts the target back
  // on the bus, then replugs the controller. A success line must be
  // followed by the target seen running the image without the user's help,
  // unless the controller itself left.
  void RunAsUser(sim::TSimDevice& dev, const TKind& kind) {
    for (int replugs = 0;; ++replugs) {
      SettleAcceptingOffers();
      if (replugs == 0 && !std::holds_alternative<sim::TFault::TKind>(kind) &&
          fView.Logged("Firmware updated successfully!")) {
        EXPECT_TRUE(Updated(dev)) << "a success line, then silence";
      }
      if (Updated(dev) || replugs == kReplugs) return;
      if (replugs == 0 && Model(dev)) {
        Model(dev)->DetachTarget(kIndex);
        Pump(20);
        Model(dev)->AttachTarget(kIndex);
        continue;
      }
      if (dev.Present()) {
        dev.Unplug();
        Pump(20);
      }
      dev.Replug();
    }
  }

  // One update with the fault, run as the user would; the target must end
  // running the image, with no false success line.
  void RunWithFault(sim::TBinding binding, const TCommandPhase& at, uint8_t command, const TKind& kind) {
    auto dev = Plug(Network(), binding);
    Inject(*dev, at, command, kind);
    std::vector<std::string> falseSuccess;
    fView.OnLine = [&](std::string_view line) {
      // The controller may have left after the validation: its model keeps the target.
      auto* model = dynamic_cast<sim::TNetworkControllerModel*>(dev->Model());
      const sim::TNetworkTargetState* t = model ? model->Target(kIndex) : nullptr;
      bool flashHoldsIt = t && t->VersionFW == kNewFirmware;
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

class NetworkFaultSweep : public NetworkSweep,
                          public testing::WithParamInterface<std::tuple<sim::TBinding, size_t, TKind>> {};

TEST_P(NetworkFaultSweep, TargetEndsRunningTheNewFirmware) {
  auto [binding, phase, kind] = GetParam();
  std::vector<TCommandPhase> phases = Phases(binding);
  ASSERT_EQ(phases.size(), std::size(kNetworkPhases));
  SCOPED_TRACE(std::string(kNetworkPhases[phase].Name) + " " + KindName(kind));
  RunWithFault(binding, phases[phase], kNetworkPhases[phase].Request, kind);
}

// Every command of a clean update to the target (the selection of
// scripts/fault-sweep.sh), each fault kind, both transports.
TEST_F(NetworkSweep, EveryRequestPosition) {
  std::optional<TSweepSelection> selection = LongSweepSelection();
  if (!selection) GTEST_SKIP() << "set TIRLO_SWEEP_EVERY_REQUEST to run";
  for (sim::TBinding binding : {sim::TBinding::VendorDriver, sim::TBinding::WinUsb}) {
    std::vector<TTargetCommand> commands = TargetCommands(CleanRun(binding), kIndex);
    std::vector<uint8_t> codes;
    for (const TTargetCommand& c : commands) codes.push_back(c.Byte);
    std::vector<uint32_t> positions = selection->Positions(codes);
    size_t all = TSweepSelection{selection->Stride}.Positions(codes).size();
    std::printf("network target: %zu of %zu command positions, %zu in this process\n", all, codes.size(),
                positions.size());
    for (uint32_t position : positions) {
      const TTargetCommand& c = commands[position];
      for (const TKind& kind : kKinds) {
        SCOPED_TRACE("command " + std::to_string(position) + " " + KindName(kind));
        RunWithFault(binding, {.Request = c.Request, .SameBefore = c.SameBefore}, c.Byte, kind);
        EndRun();
        if (HasFailure()) return;
      }
    }
  }
}

std::string CaseName(const testing::TestParamInfo<NetworkFaultSweep::ParamType>& info) {
  auto [binding, phase, kind] = info.param;
  return SweepCaseName(binding, KindName(kind), kNetworkPhases[phase].Name);
}

INSTANTIATE_TEST_SUITE_P(Phases, NetworkFaultSweep,
                         testing::Combine(testing::Values(sim::TBinding::VendorDriver, sim::TBinding::WinUsb),
                                          testing::Range<size_t>(0, std::size(kNetworkPhases)),
                                          testing::ValuesIn(kKinds)),
                         CaseName);

}  // namespace
}  // namespace tirlo::test
