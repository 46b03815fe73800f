#pragma once
// Which sensor class a packet's model number stands for.
#include <cstdint>
#include <memory>
#include <span>

#include "network/wireless_sensor.h"

namespace tirlo {

// Makes a new sensor object of one class.
using TWirelessSensorClass = std::unique_ptr<TCustomWirelessSensor> (*)();

// The class of a model number, or null (model 1 and 9-255 have none).
TWirelessSensorClass SensorClassForModel(uint8_t AModel);
// The class of a packet's model (byte 1, inverted when the packet is), or
// null; a packet without its whole header has none.
TWirelessSensorClass SensorClassForPacket(std::span<const uint8_t> APacket);

}  // namespace tirlo
