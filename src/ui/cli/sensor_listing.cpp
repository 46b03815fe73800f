/*
 * Opens the network controllers present, listens for their wireless sensors and describes them as
 * JSON, as text or as a stream of points. TSensorWatch powers the controllers on when it is built
 * and closes them when it is destroyed. In between, Listen keeps the thread's messages moving;
 * Networks takes a snapshot of the sensors known so far, which SensorsJson or SensorsText prints.
 * To stream points, StreamPoints has to set its callbacks before the listening whose points are
 * wanted.
 */
#include "ui/cli/sensor_listing.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <ostream>

#include "app/device_kinds.h"
#include "common/serial_number.h"
#include "devices/tirlo_target_object.h"
#include "network/tirlo_wireless.h"
#include "platform/platform.h"
#include "platform/simulated_time.h"
#include "ui/cli/interrupt_signal.h"

namespace tirlo {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The targets start after the power comes on; the status table is read
// again once they have.
constexpr uint32_t kTargetsStartMs = 200;
// Bounds each wait for messages, so that Listen looks at the clock and the interrupt flag again
// soon even when nothing arrives.
constexpr uint32_t kPumpMs = 10;

// A failed lookup of the device class gives an empty list, the same as no controller present.
std::vector<std::string> NetworkControllerPaths() {
  std::vector<std::string> paths;
  uint32_t error = 0;
  auto list = Devices().GetClassDevices(DeviceKindRow(TDeviceKind::NetworkController).Interface, error);
  if (!list) return paths;
  std::string path;
  for (uint32_t i = 0; list->InterfacePath(i, path) == 0; ++i) paths.push_back(path);
  return paths;
}

const char* StateText(TBatteryState state) {
  switch (state) {
    case TBatteryState::batteryCritical: return "critical";
    case TBatteryState::batteryLow: return "low";
    case TBatteryState::batteryMid: return "mid";
    case TBatteryState::batteryHigh: return "high";
  }
  // Reached for a value outside the enumeration; SensorsJson writes the empty text as null.
  return "";
}

std::string SensorName(const TCustomWirelessSensor& sensor) {
  TWirelessSerialNum ws;
  ws.Create(sensor.HardwareId(), sensor.Serial());
  return ws.ToStr();
}

template <class T>
json OrNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace

// Held by unique_ptr in fControllers, so its address stays the same as the list grows; the
// streaming callbacks rely on that.
struct TSensorWatch::TWatched {
  std::unique_ptr<TTirloWireless> Controller;
  TSensorNetwork Network;
};

TSensorWatch::TSensorWatch() {
  for (const std::string& path : NetworkControllerPaths()) {
    auto w = std::make_unique<TWatched>();
    w->Controller = std::make_unique<TTirloWireless>(path);
    w->Network.Path = path;
    TTirloWireless& c = *w->Controller;
    // Power is turned on only if the open succeeded. A controller that fails either step stays in
    // the list with Opened false, so that the listings can show it.
    w->Network.Opened = c.Open() && c.TurnPowerOn();
    if (w->Network.Opened) {
      w->Network.Model = fmt::format("{} {}", c.ModelDescription(), c.ModelType());
      w->Network.Serial = c.SerialNum().ToStr();
      w->Network.Transport = c.IsWinUsb() ? "winusb" : "driver";
    }
    fControllers.push_back(std::move(w));
  }
}

// Closing announces the targets gone and turns the bus off; the sensor
// objects go with their controller.
TSensorWatch::~TSensorWatch() {
  for (auto& w : fControllers) w->Controller->Close();
}

// Returns true once the time is up and false when interrupted. The status table is read once, on
// the first pass at or after 200 ms; with a shorter ms, such as 100, Listen returns before reading
// it.
bool TSensorWatch::Listen(uint32_t ms) {
  auto start = SeamNow();
  bool statusRead = false;
  while (!InterruptRequested()) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SeamNow() - start).count();
    if (!statusRead && elapsed >= kTargetsStartMs) {
      for (auto& w : fControllers)
        if (w->Network.Opened) w->Controller->UpdateTargetsStatusTable(true);
      statusRead = true;
    }
    // Checked after the status read, so that a time of exactly 200 ms still includes it.
    if (elapsed >= ms) return true;
    Messages().ProcessMessages();
    Messages().WaitMessage(kPumpMs);
  }
  return false;
}

std::vector<TSensorNetwork> TSensorWatch::Networks() const {
  std::vector<TSensorNetwork> networks;
  for (const auto& w : fControllers) {
    // Works on a copy: the sensors are described afresh at each call and do not pile up in the
    // watched entry.
    TSensorNetwork n = w->Network;
    for (int i = 0; i < w->Controller->SensorCount(); ++i)
      n.Sensors.push_back(DescribeSensor(*w->Controller->Sensors(i)));
    networks.push_back(std::move(n));
  }
  return networks;
}

void TSensorWatch::StreamPoints(std::ostream& out) {
  // Just the address is kept, so the stream must outlive the callbacks that write to it.
  fOut = &out;
  for (auto& w : fControllers) {
    TWatched* watched = w.get();
    // Sensors already known get their callback here, and those heard later get it through
    // SetOnNewSensor.
    for (int i = 0; i < w->Controller->SensorCount(); ++i) StreamSensor(*watched, *w->Controller->Sensors(i));
    w->Controller->SetOnNewSensor(
        [this, watched](TTirloWireless&, TCustomWirelessSensor& sensor) { StreamSensor(*watched, sensor); });
  }
}

void TSensorWatch::StreamSensor(TWatched& w, TCustomWirelessSensor& sensor) {
  // Writes one JSON object a line and flushes it, so that a program reading from a pipe gets each
  // point at once. The callback refers to this watch and its entry, and both must live as long as
  // it can be called.
  sensor.SetOnNewPoint([this, &w](TCustomWirelessSensor& s, const TQueuedPoint_V1* p) {
    json line = {{"controller", w.Network.Serial}, {"sensor", SensorName(s)}, {"model", s.ShortName()},
                 {"serial", s.Serial()},           {"target", p->targetindex}, {"tick", p->dwTick},
                 {"counter", p->dwCounter},        {"x", p->xmm},             {"y", p->ymm},
                 {"valid", p->valid},              {"off_scale", p->OffScale}, {"angle", p->angle},
                 {"scale", p->scale},              {"mic", p->mic}};
    *fOut << line.dump() << '\n' << std::flush;
  });
}

TListedSensor DescribeSensor(const TCustomWirelessSensor& sensor) {
  TListedSensor s;
  s.Model = sensor.ShortName();
  s.HardwareId = sensor.HardwareId();
  s.Serial = sensor.Serial();
  s.Name = SensorName(sensor);
  // A reading of 0 counts as not reported. Volts, level and state are set together or not at all,
  // which lets SensorsText read the level after testing the volts alone.
  if (sensor.Battery() != 0) {
    s.Volts = sensor.Battery();
    s.BatteryLevel = sensor.BatteryLevel();
    s.BatteryState = StateText(sensor.BatteryState());
  }
  // Index 0 stands for a sensor whose target is gone, and SensorsText prints it so.
  s.TargetIndex = sensor.Target() ? sensor.Target()->Index() : 0;
  s.CrystalFailure = sensor.XTFailed();
  return s;
}

json SensorsJson(const std::vector<TSensorNetwork>& networks) {
  json list = json::array();
  for (const TSensorNetwork& n : networks) {
    json sensors = json::array();
    for (const TListedSensor& s : n.Sensors) {
      std::optional<double> volts;
      // Rounded to the millivolt: 2.98765 V becomes 2987.65, then 2988, and is written as 2.988.
      if (s.Volts) volts = std::round(*s.Volts * 1000) / 1000;
      sensors.push_back({{"model", s.Model},
                         {"hardware_id", s.HardwareId},
                         {"serial", s.Serial},
                         {"name", s.Name},
                         {"battery_volts", OrNull(volts)},
                         {"battery_level", OrNull(s.BatteryLevel)},
                         {"battery_state", s.BatteryState.empty() ? json(nullptr) : json(s.BatteryState)},
                         {"target_index", s.TargetIndex},
                         {"crystal_failure", s.CrystalFailure}});
    }
    json j = {{"path", n.Path}, {"opened", n.Opened}};
    // A controller that did not open has just its path and the flag; the other keys are left out,
    // not null.
    if (n.Opened) {
      j["model"] = n.Model;
      j["serial"] = n.Serial;
      j["transport"] = n.Transport;
      j["sensors"] = sensors;
    }
    list.push_back(j);
  }
  return list;
}

std::string SensorsText(const std::vector<TSensorNetwork>& networks) {
  if (networks.empty()) return "No network controller present.\n";
  std::string text;
  for (const TSensorNetwork& n : networks) {
    if (!n.Opened) {
      text += fmt::format("network controller  {}  cannot open\n", n.Path);
      continue;
    }
    text += fmt::format("{}  serial {}\n    {} ({})\n", n.Model, n.Serial, n.Path, n.Transport);
    if (n.Sensors.empty()) text += "  no wireless sensor heard\n";
    for (const TListedSensor& s : n.Sensors) {
      // Volts has to be tested first: the level is dereferenced without a test of its own.
      std::string battery = s.Volts ? fmt::format("{:.2f} V {}% {}", *s.Volts, *s.BatteryLevel, s.BatteryState)
                                    : std::string("not reported yet");
      std::string target = s.TargetIndex > 0 ? fmt::format("target {}", s.TargetIndex) : "target gone";
      text += fmt::format("  {}  battery {}  {}{}\n", s.Name, battery, target,
                          s.CrystalFailure ? "  crystal failure" : "");
    }
  }
  return text;
}

}  // namespace tirlo
