/*
 * Carries a sensor's calibration block from the device into its parameter file and back again.
 * Save has the sensor fetch the block, then stores its bytes under the sensor's serial number;
 * Restore looks them up by that serial, hands them to the sensor and has it apply them. Each step
 * runs only if the one before it succeeded.
 */
#include "app/parameter_keeper.h"

#include "devices/tirlo_sensor_usb_device.h"

namespace tirlo {
namespace {

// The block is converted to and from the file's byte array, so a change in its size must stop the
// build.
static_assert(sizeof(TCalibrationInfoBlock) == sizeof(TCalibrationBytes));

TCalibrationBytes CalibrationBytes(const TTirloSensorUsbDevice& sensor) {
  return CalibrationBlockBytes(sensor.CalibrationRawData());
}

bool SetCalibrationBytes(TTirloSensorUsbDevice& sensor, const TCalibrationBytes& bytes) {
  return sensor.SetCalibrationInfo(CalibrationBlockFromBytes(bytes));
}

}  // namespace

// The keeper is chosen by the sensor's row of the kind table, so the device is a sensor.
bool TSensorCalibrationKeeper::Save(TCommonTirloUsbDevice& device, const TParameterFile& file,
                                    TUpdaterView& view) const {
  auto& sensor = static_cast<TTirloSensorUsbDevice&>(device);
  // This must come before CalibrationBytes, which takes the raw data the sensor object holds. On
  // failure the file keeps its earlier entry.
  if (!sensor.GetCalibrationInfo()) {
    view.AddLogLine("Error: cannot read sensor calibration info!");
    return false;
  }
  if (!file.WriteCalibration(sensor.SerialNum(), CalibrationBytes(sensor))) {
    view.AddLogLine("Error: cannot store calibration parameters!");
    return false;
  }
  return true;
}

bool TSensorCalibrationKeeper::Restore(TCommonTirloUsbDevice& device, const TParameterFile& file,
                                       TUpdaterView& view) const {
  auto& sensor = static_cast<TTirloSensorUsbDevice&>(device);
  std::optional<TCalibrationBytes> block = file.ReadCalibration(sensor.SerialNum());
  // Leaving here means the sensor has not been given a partial or malformed block.
  if (!block) {
    view.AddLogLine("Cannot read stored calibration info!");
    return false;
  }
  if (!SetCalibrationBytes(sensor, *block)) {
    view.AddLogLine("Error: cannot set calibration info! Try to replug sensor.");
    return false;
  }
  if (!sensor.ApplyCalibrationInfo()) {
    view.AddLogLine("Error: cannot flash calibration info! Try to replug sensor.");
    return false;
  }
  return true;
}

}  // namespace tirlo
