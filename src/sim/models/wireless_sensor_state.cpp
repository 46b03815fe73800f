/*
 * Keeps the battery measurement data of each sensor model in one table and derives from it what
 * depends on the model: recognition, names, voltage conversion and the charge of a fresh sensor.
 */
#include "sim/models/wireless_sensor_state.h"

#include <algorithm>
#include <cmath>

namespace tirlo::sim {
namespace {

struct TModelInfo {
  uint8_t Model;
  std::string_view Name;
  double Vref;  // the battery measurement's reference and divider
  double K;
};

constexpr TModelInfo kModels[] = {
    {kWQM01, "WQ-M01", 1.92, 2},   {kWQ03, "WQ-03", 2.18, 3},     {kWQM02, "WQ-M02", 2.06, 2},
    {kWQ02, "WQ-02", 2.18, 3},     {kWQ03V2, "WQ-03V2", 2.18, 3}, {kWQ05, "WQ-05", 2.62, 2},
    {kWQM02V2, "WQ-M02V2", 2.06, 2}, {kWQM02V3, "WQ-M02V3", 2.06, 2},
};

const TModelInfo* Info(uint8_t model) {
  for (const TModelInfo& info : kModels) {
    if (info.Model == model) return &info;
  }
  return nullptr;
}

// Volts per raw step of the battery byte.
double VoltsPerStep(uint8_t model) {
  const TModelInfo* info = Info(model);
  // A WQ-03 step is 4 / 1023 x 2.18 x 3, about 0.0256 V. Zero marks an unknown model.
  return info ? 4.0 / 1023 * info->Vref * info->K : 0;
}

}  // namespace

TWirelessSensorState WirelessSensorState(uint8_t model, uint16_t serial, uint8_t targetIndex) {
  TWirelessSensorState s;
  s.Model = model;
  s.Serial = serial;
  s.TargetIndex = targetIndex;
  // A fresh battery of the model's kind.
  s.BatteryRaw = SensorBatteryRaw(model, model == kWQ02 || model == kWQ03 || model == kWQ03V2 ? 4.0 : 1.5);
  return s;
}

bool IsSensorModel(uint8_t model) { return Info(model) != nullptr; }

// Membership is by exclusion: a model added to kModels joins the family unless it is named here.
bool IsWQ03Family(uint8_t model) { return IsSensorModel(model) && model != kWQM01 && model != kWQ02; }

std::string_view SensorModelName(uint8_t model) {
  const TModelInfo* info = Info(model);
  return info ? info->Name : std::string_view();
}

std::optional<uint8_t> SensorModelFromName(std::string_view name) {
  for (const TModelInfo& info : kModels) {
    if (info.Name == name) return info.Model;
  }
  return std::nullopt;
}

double SensorBatteryVolts(uint8_t model, uint8_t raw) { return raw * VoltsPerStep(model); }

uint8_t SensorBatteryRaw(uint8_t model, double volts) {
  double step = VoltsPerStep(model);
  // The negated test also catches NaN; a zero step, from an unknown model, would otherwise be a
  // divisor.
  if (step <= 0 || !(volts > 0)) return 0;
  // WQ-03 at 3.9 V gives 152.51, hence 153; above about 6.52 V the byte stays at 255.
  return static_cast<uint8_t>(std::clamp(std::lround(volts / step), 0L, 255L));
}

}  // namespace tirlo::sim
