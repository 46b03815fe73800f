// Arbitrary answers of a network target to the info command and of a
// target bootloader to the hardware info command, of any length, through
// the controller's connect step: the input is split at its first byte into
// the info answer and the hardware info answer. Each input gets a fresh
// controller object, so its history of serial numbers does not grow.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "firmware/product_catalog.h"
#include "network/target_stub.h"
#include "network/tirlo_wireless.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/scripted_model.h"
#include "sim/sim_environment.h"

namespace {

using namespace tirlo;

constexpr size_t kMaxAnswer = 64;

// A controller whose one target (index 3) answers with the input's bytes.
struct TAnswers {
  sim::TMachine Machine;
  sim::TSimEnvironment Environment;
  TPlatformScope Scope{&Machine, &Environment};
  std::vector<uint8_t> Info, HardwareInfo;
  uint8_t Command = 0;
  std::shared_ptr<sim::TSimDevice> Device;

  TAnswers() {
    Machine.SetRecordLimit(0);
    Environment.SetDebugLineLimit(0);
    auto model = std::make_unique<sim::TScriptedModel>(kNetworkControllerClass, 0xF055, 0x0E);
    model->OnRequest = [this](const TSetupPacket& setup, std::span<uint8_t> data) { return Answer(setup, data); };
    Device = Machine.Plug(std::move(model));
  }

  std::optional<uint32_t> Answer(const TSetupPacket& setup, std::span<uint8_t> data) {
    std::vector<uint8_t> answer;
    switch (setup.Request) {
      case TTirloWireless::kRequestStatusTable: answer.assign(16, 0), answer[2] = 1; break;
      case TTirloWireless::kRequestSerialNum: answer.assign(8, 0x31); break;
      case TTirloWireless::kRequestVersion: answer = {6, 0, 3, 0}; break;
      case TTirloWireless::kRequestTargetCommand:
        Command = data.empty() ? 0 : data[0];
        return 0;
      case TTirloWireless::kRequestTargetAnswer:
        if (Command == TTirloWireless::kCommandInfo) answer = Info;
        else if (Command == TTargetStub::kCommandGetHWInfo) answer = HardwareInfo;
        else return std::nullopt;
        break;
      default:
        if (!(setup.RequestType & 0x80)) return 0;
        return std::nullopt;
    }
    size_t n = std::min(answer.size(), data.size());
    std::copy_n(answer.begin(), n, data.begin());
    return static_cast<uint32_t>(n);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TAnswers* set = new TAnswers;  // kept for the whole run
  if (size == 0) return 0;
  size_t split = std::min<size_t>(data[0], size - 1);
  set->Info.assign(data + 1, data + 1 + std::min(split, kMaxAnswer));
  set->HardwareInfo.assign(data + 1 + split, data + std::min(size, 1 + split + kMaxAnswer));
  TTirloWireless controller(set->Device->Path());
  controller.SetPollReads(false);
  if (!controller.Open()) std::abort();
  if (TCustom485Target* target = controller.Targets(3)) {
    if (auto* stub = dynamic_cast<TTargetStub*>(target)) stub->HardwareIdStr();
    if (target->Index() != 3) std::abort();
  }
  TTargetInfoBlock TIB;
  ReadTargetInfoBlock(set->Info, TIB);
  TTargetStubHardwareInfo info;
  ReadTargetStubHardwareInfo(set->HardwareInfo, info);
  return 0;
}
