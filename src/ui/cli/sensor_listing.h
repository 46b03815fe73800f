#pragma once
// The wireless sensors each network controller hears: the controllers
// present are opened, their buses powered and listened to for a while;
// then their sensors are listed, or their points streamed as JSON lines
// until Ctrl-C. The bus is powered off again when the watch ends.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tirlo {

class TTirloWireless;
class TCustomWirelessSensor;

struct TListedSensor {
  std::string Model;  // "WQ-03", ...
  uint8_t HardwareId = 0;
  uint16_t Serial = 0;
  std::string Name;                  // "WQ-03-1234"
  std::optional<float> Volts;        // until the sensor reports its battery: nothing
  std::optional<int> BatteryLevel;   // 0-100
  std::string BatteryState;          // "critical", "low", "mid", "high"; empty while unknown
  int TargetIndex = 0;               // the bus index of the target it was last heard through; 0: gone
  bool CrystalFailure = false;
};

struct TSensorNetwork {
  std::string Path;
  std::string Model;
  std::string Serial;
  std::string Transport;
  bool Opened = false;
  std::vector<TListedSensor> Sensors;  // most recently heard first
};

class TSensorWatch {
 public:
  // Opens every network controller present and powers its bus.
  TSensorWatch();
  ~TSensorWatch();
  TSensorWatch(const TSensorWatch&) = delete;
  TSensorWatch& operator=(const TSensorWatch&) = delete;

  // Handles what the controllers push for `ms` milliseconds, or until
  // Ctrl-C; false when interrupted.
  bool Listen(uint32_t ms);
  std::vector<TSensorNetwork> Networks() const;
  // From now on every point of every sensor (and of sensors heard later)
  // is written to `out` as one JSON line.
  void StreamPoints(std::ostream& out);
  bool Empty() const { return fControllers.empty(); }

 private:
  struct TWatched;
  void StreamSensor(TWatched& w, TCustomWirelessSensor& sensor);

  std::vector<std::unique_ptr<TWatched>> fControllers;
  std::ostream* fOut = nullptr;
};

TListedSensor DescribeSensor(const TCustomWirelessSensor& sensor);
nlohmann::json SensorsJson(const std::vector<TSensorNetwork>& networks);
std::string SensorsText(const std::vector<TSensorNetwork>& networks);

}  // namespace tirlo
