#pragma once
// The per-device parameter file: "<serial number>.ini" in the user's data
// folder, section "Device". It records how far an update has got and what
// must be written back into the device after it. Each call opens the file,
// does its one read or write and closes it again.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/serial_number.h"

namespace tirlo {

// The steps of a USB update as the file records them.
enum TUpdateStep : int {
  kStepNone = 0,
  kStepSwitchRequested = 1,
  kStepStubIdentified = 2,
  kStepErased = 3,
  kStepWritten = 4,
  kStepValidated = 5,
  kStepRestoreFailed = 6,
};

using TCalibrationBytes = std::array<uint8_t, 20>;

class TParameterFile {
 public:
  explicit TParameterFile(std::filesystem::path folder) : fFolder(std::move(folder)) {}

  std::filesystem::path PathFor(const TSerialNum& serial) const;

  // "UpdateStep"; 0 when the file or entry is missing or not an integer.
  // Reading never creates the file.
  int ReadUpdateStep(const TSerialNum& serial) const;
  void WriteUpdateStep(const TSerialNum& serial, int step) const;

  bool WriteDoNotStoreParameters(const TSerialNum& serial, bool doNotStore) const;
  // Nothing when the file exists but cannot be read; a missing file or entry
  // reads as false.
  std::optional<bool> ReadDoNotStoreParameters(const TSerialNum& serial) const;

  // "Calibration": 20 bytes as 40 upper-case hexadecimal digits.
  bool WriteCalibration(const TSerialNum& serial, const TCalibrationBytes& block) const;
  // Nothing unless the entry holds exactly 20 bytes.
  std::optional<TCalibrationBytes> ReadCalibration(const TSerialNum& serial) const;

 private:
  std::filesystem::path fFolder;
};

}  // namespace tirlo
