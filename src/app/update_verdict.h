#pragma once
// The one judgement of whether an object gets an update: from its identity,
// the image the embedded set has for it and the system it runs on. The
// window and the terminal program's listing both decide with it.
#include <cstdint>

#include "common/win_ver.h"

namespace tirlo {

class TTirloUsbFirmware;

struct TUpdateIdentity {
  uint16_t VersionFW = 0;
  // USB devices: whether the device has the USB 3.0 issue.
  bool Usb30Issue = false;
  // Targets are judged against a valid image only; USB devices are offered
  // any image.
  bool NeedsValidImage = false;
};

enum class TUpdateVerdict { Offer, UpToDate, NewerThanImage, NoImage, InvalidImage, Usb30Rule };

TUpdateVerdict JudgeUpdate(const TUpdateIdentity& identity, const TTirloUsbFirmware* image, TWinVer release);

}  // namespace tirlo
