#pragma once
// The devices of the family present now, each opened briefly to read its
// identity and judged against the embedded set as the updater would judge
// it. Reading only: no parameter file is written and nothing is sent that
// changes a device.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/parameter_file.h"
#include "app/updater_images.h"
#include "common/serial_number.h"
#include "common/win_ver.h"
#include "firmware/tirlo_usb_firmware_collection.h"

namespace tirlo {

enum class TListVerdict {
  CannotOpen,
  AccessDenied,
  Busy,
  Unidentified,
  UpToDate,
  UpdateAvailable,
  NoImage,
  InvalidImage,
  Usb30Rule,
  Bootloader,
};

struct TListedDevice {
  std::string Kind;  // "trigger", "bootloader", "sensor", "pulse", "target controller", "frame", ...
  std::string Path;
  // A network target's bus index (1-16) and class; 0 and empty otherwise.
  int Index = 0;
  std::string Class;
  bool Opened = false;
  std::string Model;
  std::string Transport;  // "driver" or "winusb"
  TSerialNum Serial;
  uint16_t ProductId = 0;
  uint16_t VersionHW = 0;
  uint16_t VersionFW = 0;
  bool Locked = false;
  int PendingStep = 0;
  TListVerdict Verdict = TListVerdict::CannotOpen;
  std::optional<uint16_t> ImageVersion;  // the newest image's firmware version
  std::string ImageOrigin;               // where that image comes from ("built-in", "set 3, fetched ...")
  // The targets reached through this device (a controller's frame, the
  // network controller's targets).
  std::vector<TListedDevice> Targets;
};

// Every present device of the watched classes, in the updater's class order.
// `parameters` (when given) supplies each device's pending update step;
// `listed` (when given) chooses the paths to open and list.
std::vector<TListedDevice> ListDevices(const TTirloUsbFirmwareCollection& images,
                                       const TParameterFile* parameters, TWinVer release,
                                       const std::function<bool(const std::string&)>& listed = nullptr);

// Notes where each device's image comes from.
void AddImageOrigins(std::vector<TListedDevice>& devices, const TUpdaterImages& images);

const char* VerdictText(TListVerdict verdict);
nlohmann::json DevicesJson(const std::vector<TListedDevice>& devices);
std::string DevicesText(const std::vector<TListedDevice>& devices);

}  // namespace tirlo
