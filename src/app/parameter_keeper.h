#pragma once
// A device kind's share of parameter preservation: what is read from the
// device into its parameter file before an update and written back after it.
#include "app/parameter_file.h"
#include "app/updater_view.h"

namespace tirlo {

class TCommonTirloUsbDevice;

class TParameterKeeper {
 public:
  virtual ~TParameterKeeper() = default;
  // Both log their own failure line and return false.
  virtual bool Save(TCommonTirloUsbDevice& device, const TParameterFile& file, TUpdaterView& view) const = 0;
  virtual bool Restore(TCommonTirloUsbDevice& device, const TParameterFile& file, TUpdaterView& view) const = 0;
  // Whether the file holds what Restore writes back.
  virtual bool Saved(const TSerialNum& serial, const TParameterFile& file) const = 0;
};

// The optical sensor's 20-byte calibration block.
class TSensorCalibrationKeeper : public TParameterKeeper {
 public:
  bool Save(TCommonTirloUsbDevice& device, const TParameterFile& file, TUpdaterView& view) const override;
  bool Restore(TCommonTirloUsbDevice& device, const TParameterFile& file, TUpdaterView& view) const override;
  bool Saved(const TSerialNum& serial, const TParameterFile& file) const override {
    return file.ReadCalibration(serial).has_value();
  }
};

}  // namespace tirlo
