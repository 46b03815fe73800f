#pragma once
// Shared by the optical sensor intake fuzz targets: a simulated machine with
// a sensor of each generation, opened without a reader thread, in frame and
// in oscilloscope mode. An input picks one sensor with its first byte and is
// then cut into blocks, each prefixed by its length byte. The machine keeps no
// record of requests or debug lines, so a run of millions of inputs stays
// at the memory of the first.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "devices/tirlo_sensor_usb_device.h"
#include "platform/platform.h"
#include "sim/machine.h"
#include "sim/models/device_state.h"
#include "sim/sim_environment.h"

namespace tirlo::fuzz {

struct TSensorSet {
  sim::TMachine Machine;
  sim::TSimEnvironment Environment;
  TPlatformScope Scope{&Machine, &Environment};
  std::vector<std::unique_ptr<TTirloSensorUsbDevice>> Sensors;

  TSensorSet() {
    Machine.SetRecordLimit(0);
    Environment.SetDebugLineLimit(0);
    const sim::TDeviceState states[] = {sim::SensorState(5, 11), sim::SensorState(3, 10),
                                        sim::SensorState(2, 9)};
    for (const auto& state : states) {
      auto dev = Machine.Plug(sim::CreateDeviceModel(state));
      for (bool osc : {false, true}) {
        auto sensor = std::make_unique<TTirloSensorUsbDevice>(dev->Path());
        sensor->SetPollReads(false);
        if (!sensor->Open() || !sensor->SetOscMode(osc)) std::abort();
        sensor->SetOnNewPoint([](TTirloSensorUsbDevice&, const TQueuedPoint_V1* p) {
          if (p->targetindex != 1) std::abort();
        });
        sensor->SetOnOscData([](TTirloSensorUsbDevice& s, std::span<const uint16_t> d) {
          if (d.size() != s.OscDataLength()) std::abort();
        });
        Sensors.push_back(std::move(sensor));
      }
    }
  }
};

// Feeds the input's blocks to the chosen sensor through `feed`.
template <typename Feed>
void FeedSensor(const uint8_t* data, size_t size, Feed feed) {
  static TSensorSet* set = new TSensorSet;  // kept for the whole run
  if (size == 0) return;
  TTirloSensorUsbDevice& sensor = *set->Sensors[data[0] % set->Sensors.size()];
  sensor.SetSkipFrames((data[0] & 0x80) != 0);
  sensor.Start();  // a fresh FIFO for every input
  size_t pos = 1;
  while (pos < size) {
    size_t wanted = data[pos] * 4u;
    ++pos;
    size_t n = std::min(wanted, size - pos);
    feed(sensor, std::span<const uint8_t>(data + pos, n));
    pos += n;
  }
}

}  // namespace tirlo::fuzz
