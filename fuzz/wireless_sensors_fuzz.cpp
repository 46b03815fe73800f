// Target-data packets carrying wireless sensor packets into the network
// controller: any model byte (the eight models and those without a class),
// inverted or not, of every length, declared and present, through wireless
// targets, a blinker and empty indexes; between them the front sensor sends
// commands, a sensor is destroyed, or a target leaves the bus and comes
// back. After every step no sensor may aim at a target object the
// controller no longer holds. The sensors are destroyed after each input,
// so memory stays flat across inputs.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "network/custom_485_target.h"
#include "network/tirlo_wireless.h"
#include "network/wq03_sensor.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/network_controller_model.h"
#include "sim/sim_environment.h"

namespace {

using namespace tirlo;

struct TNetwork {
  sim::TMachine Machine;
  sim::TSimEnvironment Environment;
  TPlatformScope Scope{&Machine, &Environment};
  std::unique_ptr<TTirloWireless> Controller;

  TNetwork() {
    Machine.SetRecordLimit(0);
    Environment.SetDebugLineLimit(0);
    sim::TDeviceState state = sim::NetworkControllerState(0x0E, 3, 6);
    state.SensorTickMs = 0;
    state.Targets[1] = sim::NetworkTargetState(12, 5, 13);
    state.Targets[2] = sim::NetworkTargetState(18, 3, 11);
    state.Targets[3] = sim::NetworkTargetState(15, 1, 3);
    auto dev = Machine.Plug(sim::CreateDeviceModel(state));
    Controller = std::make_unique<TTirloWireless>(dev->Path());
    Controller->SetPollReads(false);
    if (!Controller->Open() || !Controller->TurnPowerOn() || !Controller->UpdateTargetsStatusTable(false)) std::abort();
  }

  // No sensor aims at an object outside the target table.
  void Check() const {
    for (int i = 0; i < Controller->SensorCount(); ++i) {
      TTirloTargetObject* target = Controller->Sensors(i)->Target();
      if (!target) continue;
      bool held = false;
      for (int index = 1; index <= Controller->NumTargets(); ++index) held |= Controller->Targets(index) == target;
      if (!held) std::abort();
    }
  }

  void Status(bool withFirst) {
    std::vector<uint8_t> status(18, 0);
    status[0] = 18;
    status[1] = 0x88;
    status[2] = withFirst ? 1 : 0;
    status[3] = status[4] = 1;
    Controller->DataReceived(status);
  }
};

// The action of a step: what the first byte's low bits pick.
void Act(TNetwork& net, uint8_t action, std::span<const uint8_t> bytes) {
  TTirloWireless& c = *net.Controller;
  switch (action) {
    case 0: {  // destroy a sensor
      if (c.SensorCount() > 0) c.DestroySensor(*c.Sensors(bytes.empty() ? 0 : bytes[0] % c.SensorCount()));
      break;
    }
    case 1: {  // a command through the front sensor
      auto* s = c.SensorCount() > 0 ? dynamic_cast<TWQ03Sensor*>(c.Sensors(0)) : nullptr;
      if (!s) break;
      uint16_t word = bytes.size() >= 2 ? static_cast<uint16_t>(bytes[0] | bytes[1] << 8) : 0;
      if (word & 1) s->SetSerialNumber(word);
      else if (word & 2) s->StoreCalibrationScale(word);
      else if (word & 4) s->SetHigherVoltage();
      else s->ResetCommand();
      break;
    }
    case 2: net.Status(false); break;  // the first target leaves
    default: net.Status(true); break;  // and comes back
  }
}

}  // namespace

// Steps of [control][length][bytes]: control bit 7 clear makes the bytes a
// sensor packet sent through the index in bits 0-4 (bit 5 inverts bytes 1
// on, bit 6 sets the packet's length field to the bytes there); bit 7 set
// is an action (bits 0-1).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TNetwork* net = new TNetwork;  // kept for the whole run
  for (size_t pos = 0; pos + 1 < size;) {
    uint8_t control = data[pos];
    size_t n = std::min<size_t>(data[pos + 1] % 40, size - pos - 2);
    std::span<const uint8_t> bytes(data + pos + 2, n);
    pos += n + 2;
    if (control & 0x80) {
      Act(*net, control & 3, bytes);
    } else {
      std::vector<uint8_t> packet = {static_cast<uint8_t>(3 + n), 0x44, static_cast<uint8_t>(control & 0x1F)};
      packet.insert(packet.end(), bytes.begin(), bytes.end());
      if (n > 0 && (control & 0x40)) packet[3] = static_cast<uint8_t>((packet[3] & 0xE0) | (n & 0x1F));
      if (control & 0x20)
        for (size_t i = 4; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(~packet[i]);
      net->Controller->DoData(packet.data(), static_cast<uint32_t>(packet.size()));
    }
    net->Check();
  }
  net->Controller->DestroyWirelessSensors();
  net->Status(true);
  return 0;
}
