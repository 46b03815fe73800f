/*
 * Turns the state a run has reached into JSON and writes it to a file. SimReport() walks the
 * scenario's device list, not the plugged positions, so a device that was never plugged still gets
 * an entry. DeviceReport() finds the state inside the device's model and hands frames, targets and
 * wireless sensors to their own builders, with FlashReport() shared by devices, frames and
 * targets. The parameter files in the data folder are added as text.
 */
#include "sim/scenario/sim_report.h"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "sim/models/application_model.h"
#include "sim/models/network_controller_model.h"
#include "sim/models/usb_bootloader_model.h"

namespace tirlo::sim {
namespace {

using json = nlohmann::json;

// Pads to four digits, so 0x1A becomes "0x001A".
std::string Hex4(uint16_t value) { return fmt::format("0x{:04X}", value); }

const char* KindName(TDeviceKind kind) {
  switch (kind) {
    case TDeviceKind::OpticalSensor: return "sensor";
    case TDeviceKind::Trigger: return "trigger";
    case TDeviceKind::PulseClip: return "pulse";
    case TDeviceKind::PulsePolar: return "pulse_polar";
    case TDeviceKind::TargetController: return "target_controller";
    case TDeviceKind::NetworkController: return "network_controller";
  }
  return "unknown";
}

std::string HexBytes(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t b : bytes) text += fmt::format("{:02X}", b);
  return text;
}

// The state the device's current (or last) model holds.
const TDeviceState* StateOf(TDeviceModel* model, bool& bootloader) {
  // The casts below look for concrete model types, and TScenarioRun::Plug() wraps each model, so
  // without unwrapping neither would match. Other models give null, which DeviceReport() shows as
  // mode "unknown". The returned pointer refers to state inside the model and is good only while
  // that model lives.
  model = InnerModel(model);
  bootloader = false;
  if (auto* app = dynamic_cast<TApplicationModel*>(model)) return &app->State();
  if (auto* stub = dynamic_cast<TUsbBootloaderModel*>(model)) {
    bootloader = true;
    return &stub->State();
  }
  return nullptr;
}

// What a flash holds: the firmware version it runs and the embedded image
// with the same identity.
struct TFlashFacts {
  uint16_t ProductId;
  uint16_t VersionHW;
  uint16_t VersionFW;
  uint32_t FlashCount;
};

json FlashReport(const TFlashFacts& f, const TTirloUsbFirmwareCollection* images) {
  bool valid = f.VersionFW != kNoFirmware;
  json flash = {{"valid", valid}, {"write_cycles", f.FlashCount}, {"image", nullptr}};
  // Without firmware the report keeps its write cycles and a null image but has no
  // "firmware_version" key.
  if (!valid) return flash;
  flash["firmware_version"] = Hex4(f.VersionFW);
  // The lookup goes by product and hardware version only, so the firmware version is compared
  // separately. A flash holding 0x0102 keeps a null image when the matching embedded image is
  // 0x0103. Without a collection the image stays null too.
  const TTirloUsbFirmware* image = images ? images->FindById(f.ProductId, f.VersionHW) : nullptr;
  if (image && image->VersionFW() == f.VersionFW) flash["image"] = image->Name();
  return flash;
}

json FrameReport(const std::optional<TFrameState>& frame, const TTirloUsbFirmwareCollection* images) {
  if (!frame) return nullptr;
  bool application = frame->Mode == TFrameMode::Application;
  // The running version is null in the bootloader, while the flash entry still tells which version
  // is stored.
  return {{"attached", frame->Attached},
          {"mode", application ? "application" : "bootloader"},
          {"serial", frame->SerialNum.ToStr()},
          {"product_id", Hex4(frame->ProductId)},
          {"hardware_version", Hex4(frame->VersionHW)},
          {"running_firmware_version", application ? json(Hex4(frame->VersionFW)) : json(nullptr)},
          {"flash", FlashReport({frame->ProductId, frame->VersionHW, frame->VersionFW, frame->FlashCount}, images)},
          {"locked", frame->LockedNow()}};
}

// The timeout word of each command a target took, by its mode then.
json TimeoutsReport(const TNetworkTargetState& t) {
  // Both objects are made up front, so a mode in which no command was taken shows as an empty
  // object and not as a missing key.
  json timeouts = {{"application", json::object()}, {"bootloader", json::object()}};
  for (const auto& [key, timeout] : t.CommandTimeouts) {
    const char* mode = key.first == TTargetMode::Application ? "application" : "bootloader";
    // Command 0x21 with a timeout word of 500 is reported as "0x21": "0x01F4".
    timeouts[mode][fmt::format("0x{:02X}", key.second)] = Hex4(timeout);
  }
  return timeouts;
}

// The mode the target ran in: before the host cut the power, when `modes`
// tells it.
TTargetMode ModeAsLeft(uint8_t index, const TNetworkTargetState& t, const std::map<uint8_t, TTargetMode>* modes) {
  // A target that has no entry in the map falls back to its present mode.
  if (!modes) return t.Mode;
  auto it = modes->find(index);
  return it != modes->end() ? it->second : t.Mode;
}

json TargetsReport(const std::map<uint8_t, TNetworkTargetState>& targets, const std::map<uint8_t, TTargetMode>* modes,
                   const TTirloUsbFirmwareCollection* images) {
  // Starts as an array so that a controller without targets reports [] and not null.
  json list = json::array();
  for (const auto& [index, t] : targets) {
    // Only the mode and the running version follow the mode before the power cut; the other values
    // come from the present state.
    bool application = ModeAsLeft(index, t, modes) == TTargetMode::Application;
    list.push_back({{"index", index},
                    {"attached", t.Attached},
                    {"mode", application ? "application" : "bootloader"},
                    {"serial", t.SerialNum.ToStr()},
                    {"product_id", Hex4(t.ProductId)},
                    {"hardware_version", Hex4(t.VersionHW)},
                    {"running_firmware_version", application ? json(Hex4(t.VersionFW)) : json(nullptr)},
                    {"flash", FlashReport({t.ProductId, t.VersionHW, t.VersionFW, t.FlashCount}, images)},
                    {"locked", t.Locked},
                    {"command_timeouts", TimeoutsReport(t)}});
  }
  return list;
}

json CommandReport(const TSensorCommandRecord& c) {
  // The data bytes are run together without separators: 0x0A, 0xFF becomes "0AFF".
  return {{"code", fmt::format("0x{:02X}", c.Code)}, {"data", HexBytes(c.Data)}, {"carried_out", c.CarriedOut}};
}

json SensorsReport(const std::deque<TWirelessSensorState>& sensors) {
  json list = json::array();
  for (const TWirelessSensorState& w : sensors) {
    json commands = json::array();
    for (const TSensorCommandRecord& c : w.Commands) commands.push_back(CommandReport(c));
    // The voltage is rounded to three decimals, so 2.98765 is shown as 2.988; the raw reading
    // stands beside it unrounded.
    list.push_back({{"model", SensorModelName(w.Model)},
                    {"hardware_id", w.Model},
                    {"serial", w.Serial},
                    {"target", w.TargetIndex},
                    {"battery_raw", w.BatteryRaw},
                    {"battery_volts", std::round(SensorBatteryVolts(w.Model, w.BatteryRaw) * 1000) / 1000},
                    {"packets_sent", w.PacketsSent},
                    {"calibration_scale", w.CalibrationScale ? json(*w.CalibrationScale) : json(nullptr)},
                    {"voltage_steps", w.VoltageSteps},
                    {"commands", commands},
                    {"abandoned_commands", w.AbandonedCommands}});
  }
  return list;
}

json DeviceReport(const TScenarioDevice& device, const TSimDevice* position,
                  const TTirloUsbFirmwareCollection* images) {
  json d = {{"id", device.Id}, {"kind", KindName(device.State.Kind)}};
  d["transport"] = device.Plug.Binding == TBinding::WinUsb ? "winusb" : "driver";
  // No model exists yet, so the entry ends here; readers of the report must not expect "requests",
  // "serial" or "flash" in it.
  if (!position) {
    d["present"] = false;
    d["mode"] = "never plugged";
    return d;
  }
  bool bootloader = false;
  const TDeviceState* s = StateOf(position->Model(), bootloader);
  d["present"] = position->Present();
  // The null check comes first because `bootloader` is also false when no state was found.
  d["mode"] = !s ? "unknown" : bootloader ? "bootloader" : "application";
  d["requests"] = position->RequestCount();
  if (!s) return d;
  d["serial"] = s->SerialNum.ToStr();
  d["product_id"] = Hex4(s->ProductId);
  d["hardware_version"] = Hex4(s->VersionHW);
  // What the device runs: its firmware, unless it sits in its bootloader.
  d["running_firmware_version"] = bootloader || s->VersionFW == kNoFirmware ? json(nullptr) : json(Hex4(s->VersionFW));
  // Reported in bootloader mode as well: a device waiting there with 0x0203 in its flash shows a
  // null running version but "0x0203" here.
  d["flash"] = FlashReport({s->ProductId, s->VersionHW, s->VersionFW, s->FlashCount}, images);
  d["calibration"] = HexBytes(s->Calibration);
  d["locked"] = s->Locked;
  if (s->Kind == TDeviceKind::TargetController) d["frame"] = FrameReport(s->Frame, images);
  if (s->Kind == TDeviceKind::NetworkController) {
    // The cast gives null while the controller sits in its USB bootloader. The targets are then
    // reported as unpowered, each with its own present mode.
    auto* controller = dynamic_cast<TNetworkControllerModel*>(InnerModel(position->Model()));
    // A power cut the updater made last (as it does when it closes) does
    // not show: the bus is reported as the updater left it before.
    const auto* modes = controller ? controller->ModesBeforePowerCut() : nullptr;
    // Remembered modes count as powered: after a cut by the updater, a controller that is still
    // present shows true here and true in the next field. One that has left the bus shows false.
    d["targets_powered"] = position->Present() && controller && (controller->TargetsPowered() || modes);
    d["targets_power_cut_by_updater"] = modes != nullptr;
    d["targets"] = TargetsReport(s->Targets, modes, images);
    d["wireless_sensors"] = SensorsReport(s->Sensors);
  }
  return d;
}

json ParameterFiles(const std::filesystem::path& folder) {
  json files = json::object();
  std::error_code error;
  // The error-code forms keep a missing or unreadable folder from throwing. The walk ends at the
  // first failed step and the files read so far are kept.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // The extension is compared with its case, so "A.INI" is passed over.
    if (!it->is_regular_file(error) || it->path().extension() != ".ini") continue;
    // Binary mode keeps the line endings as they are on disk.
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Keys are relative to the data folder with forward slashes, such as "sub/a.ini", so they do
    // not depend on where a temporary folder was made.
    files[std::filesystem::relative(it->path(), folder, error).generic_string()] = text.str();
  }
  return files;
}

}  // namespace

json SimReport(const TScenarioRun& run, const TTirloUsbFirmwareCollection* images) {
  json report;
  report["scenario"] = run.Scenario().Name;
  report["os_release"] = WinVerName(run.Scenario().OsRelease);
  report["data_folder"] = run.DataFolder().string();
  report["temporary_data_folder"] = run.TemporaryDataFolder();
  json devices = json::array();
  for (const TScenarioDevice& device : run.Scenario().Devices) {
    // Null for a device never plugged, which DeviceReport() handles. The local shared pointer
    // holds the position while its raw pointer is in use.
    auto position = run.Position(device.Id);
    devices.push_back(DeviceReport(device, position.get(), images));
  }
  report["devices"] = devices;
  // The texts are copied into the report, so they outlast a temporary data folder, which is
  // removed with the run.
  report["parameter_files"] = ParameterFiles(run.DataFolder());
  return report;
}

bool WriteSimReport(const json& report, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << report.dump(2) << '\n';
  // Flushing before the check brings buffered write errors, such as a full disk, into the result.
  return static_cast<bool>(out.flush());
}

}  // namespace tirlo::sim
