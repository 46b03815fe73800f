// The parameter file reader on arbitrary file contents: reads never fail
// loudly, and a step written afterwards reads back while the other entries
// keep what they read.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/parameter_file.h"

namespace {

// A folder of the run's own, removed when the run ends.
struct TRunFolder {
  std::filesystem::path Path =
      std::filesystem::temp_directory_path() / ("tirlo_parameter_fuzz_" + std::to_string(getpid()));
  TRunFolder() { std::filesystem::create_directories(Path); }
  ~TRunFolder() {
    std::error_code error;
    std::filesystem::remove_all(Path, error);
  }
};

const std::filesystem::path& Folder() {
  static const TRunFolder folder;
  return folder.Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tirlo::TSerialNum serial;
  serial.b = {1, 2, 3, 4, 5, 6, 7, 8};
  tirlo::TParameterFile file(Folder());
  {
    std::ofstream out(file.PathFor(serial), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  file.ReadUpdateStep(serial);
  auto doNotStore = file.ReadDoNotStoreParameters(serial);
  auto calibration = file.ReadCalibration(serial);
  file.WriteUpdateStep(serial, 4);
  if (std::filesystem::exists(file.PathFor(serial))) {
    if (file.ReadUpdateStep(serial) != 4) std::abort();
    if (doNotStore && file.ReadDoNotStoreParameters(serial) != doNotStore) std::abort();
    if (calibration && file.ReadCalibration(serial) != calibration) std::abort();
  }
  return 0;
}
