/*
 * Maps a packet's model number to a function that makes the matching sensor object, so the caller
 * can test for null before anything is created.
 */
#include "network/wireless_sensor_class.h"

#include "network/sensor_packet.h"
#include "network/wq03_sensor.h"
#include "network/wq_m01_sensor.h"

namespace tirlo {
namespace {

// Each instantiation has exactly the signature of TWirelessSensorClass, so its address can be
// returned; the new sensor is handed over as a base pointer.
template <class TSensor>
std::unique_ptr<TCustomWirelessSensor> Make() {
  return std::make_unique<TSensor>();
}

}  // namespace

TWirelessSensorClass SensorClassForModel(uint8_t AModel) {
  switch (AModel) {
    case TWQM01Sensor::kModel: return Make<TWQM01Sensor>;
    case TWQ03Sensor::kModel: return Make<TWQ03Sensor>;
    case TWQM02Sensor::kModel: return Make<TWQM02Sensor>;
    case TWQ02Sensor::kModel: return Make<TWQ02Sensor>;
    case TWQ03V2Sensor::kModel: return Make<TWQ03V2Sensor>;
    case TWQ05Sensor::kModel: return Make<TWQ05Sensor>;
    case TWQM02V2Sensor::kModel: return Make<TWQM02V2Sensor>;
    case TWQM02V3Sensor::kModel: return Make<TWQM02V3Sensor>;
    default: return nullptr;
  }
}

TWirelessSensorClass SensorClassForPacket(std::span<const uint8_t> APacket) {
  if (!SensorPacketWhole(APacket)) return nullptr;
  return SensorClassForModel(SensorPacketModel(APacket));
}

}  // namespace tirlo
