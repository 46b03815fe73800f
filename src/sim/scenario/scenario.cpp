/*
 * Turns the JSON text of a scenario into a TScenario and stops with a TScenarioError at the first
 * thing it cannot accept. ParseScenario reads the general settings, then the devices, then the
 * actions, because an action names a device by id and is checked against that device's kind. Small
 * readers fetch one value each, with a fallback for a missing key and a range or type check, and
 * the larger ones build frames, targets, sensors, faults and actions from them. A path such as
 * "devices[0].targets[2]" is handed down through the calls so that an error names the place it
 * came from.
 */
#include "sim/scenario/scenario.h"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <sstream>

#include "common/serial_number.h"
#include "firmware/product_catalog.h"
#include "firmware/signed_set.h"

namespace tirlo::sim {
namespace {

using json = nlohmann::json;

// Being noreturn, this may stand as the last statement of a function that returns a value, as in
// BaseState, SensorSignal and ActionKind, and code after a failed check can rely on the check
// having held.
[[noreturn]] void Fail(std::string_view where, std::string_view what) {
  throw TScenarioError(fmt::format("{}: {}", where, what));
}

// Every key of `object` must be one of `known`; "comment" is allowed anywhere.
void CheckKeys(const json& object, std::string_view where, std::initializer_list<std::string_view> known) {
  // This check comes first in the readers that use it, so the lookups by key that follow can rely
  // on having an object.
  if (!object.is_object()) Fail(where, "must be an object");
  for (const auto& [key, value] : object.items()) {
    if (key == "comment") continue;
    bool found = false;
    for (std::string_view k : known) found = found || k == key;
    // Refusing unknown keys turns a misspelt optional key into an error; otherwise its fallback
    // would be used without a word.
    if (!found) Fail(where, fmt::format("unknown key \"{}\"", key));
  }
}

// An unsigned number given as a JSON number or as a text ("0x0009", "9").
uint64_t Number(const json& value, std::string_view where, uint64_t maximum) {
  uint64_t n = 0;
  // The parser gives this type only to whole numbers without a sign, so -1 and 2.5 end in the last
  // branch and are refused.
  if (value.is_number_unsigned()) {
    n = value.get<uint64_t>();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // Only the prefix selects the base: "0x0010" gives 16, while "0010" is read as decimal and
    // gives 10, not as octal.
    int base = text.starts_with("0x") || text.starts_with("0X") ? 16 : 10;
    std::string digits = base == 16 ? text.substr(2) : text;
    size_t used = 0;
    try {
      // A bare "0x" leaves no digits and is refused like any other text that is no number. A value
      // too large for 64 bits makes stoull throw too and ends in the same message.
      n = digits.empty() ? throw std::invalid_argument("") : std::stoull(digits, &used, base);
    } catch (const std::exception&) {
      Fail(where, fmt::format("\"{}\" is not a number", text));
    }
    // The conversion stops quietly at the first character that does not belong, so "12ab" would
    // pass as 12; comparing the count used (2) with the length (4) catches it.
    if (used != digits.size()) Fail(where, fmt::format("\"{}\" is not a number", text));
  } else {
    Fail(where, "must be a non-negative number");
  }
  // The range is checked on the full 64 bits, before a caller narrows the result.
  if (n > maximum) Fail(where, fmt::format("{} is out of range (at most {})", n, maximum));
  return n;
}

// Reads an optional number into type T. `maximum` must fit T, since the cast would cut off a
// larger value: with 0xFFFF for a uint16_t, 0x10000 is an error and does not become 0. The
// fallback is returned as it is, without a range check.
template <typename T>
T Field(const json& object, std::string_view key, std::string_view where, T fallback, uint64_t maximum) {
  if (!object.contains(key)) return fallback;
  return static_cast<T>(Number(object.at(key), fmt::format("{}.{}", where, key), maximum));
}

// Only a missing key gives the fallback. An empty text is returned as empty, and a JSON null is an
// error, not a missing value.
std::string Text(const json& object, std::string_view key, std::string_view where, std::string fallback = {}) {
  if (!object.contains(key)) return fallback;
  const json& v = object.at(key);
  if (!v.is_string()) Fail(fmt::format("{}.{}", where, key), "must be a text");
  return v.get<std::string>();
}

// Takes only the JSON values true and false; 1, 0 or "true" as a text are errors.
bool Flag(const json& object, std::string_view key, std::string_view where, bool fallback) {
  if (!object.contains(key)) return fallback;
  const json& v = object.at(key);
  if (!v.is_boolean()) Fail(fmt::format("{}.{}", where, key), "must be true or false");
  return v.get<bool>();
}

// Builds the starting state for the kinds that need only hardware and firmware versions. The
// message also lists network_controller, which ParseDevice handles itself before it would get
// here; a new kind needs a line here and its name in that list.
TDeviceState BaseState(std::string_view kind, uint16_t hw, uint16_t fw, std::string_view where) {
  if (kind == "sensor") return SensorState(hw, fw);
  if (kind == "trigger") return TriggerState(hw, fw);
  if (kind == "pulse") return PulseState(false, hw, fw);
  if (kind == "pulse_polar") return PulseState(true, hw, fw);
  if (kind == "target_controller") return TargetControllerState(hw, fw);
  Fail(where, fmt::format(
                  "unknown kind \"{}\" (sensor, trigger, pulse, pulse_polar, target_controller, network_controller)",
                  kind));
}

// The fallback differs by caller: 9 for devices, 5 for frames and targets.
uint16_t FirmwareVersion(const json& device, std::string_view where, uint16_t fallback = 9) {
  if (!device.contains("firmware_version")) return fallback;
  const json& v = device.at("firmware_version");
  // "none" has to be caught before Number, which would refuse it as a text that is not a number.
  if (v.is_string() && v.get<std::string>() == "none") return kNoFirmware;
  return static_cast<uint16_t>(Number(v, fmt::format("{}.firmware_version", where), 0xFFFF));
}

// Turns the 40 digits into 20 bytes, two digits to a byte with the high one first. Upper and lower
// case are both taken; separators are not.
std::array<uint8_t, 20> Calibration(const std::string& hex, std::string_view where) {
  std::array<uint8_t, 20> bytes{};
  // With the length settled here, the substr calls below stay inside the text and each of them
  // yields two digits.
  if (hex.size() != 40) Fail(where, "calibration must be 40 hexadecimal digits");
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned value = 0;
    for (char c : hex.substr(2 * i, 2)) {
      // The casts are needed because the character functions are undefined for negative values,
      // which a plain char can hold for text outside ASCII.
      int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
              : std::isxdigit(static_cast<unsigned char>(c)) ? std::toupper(static_cast<unsigned char>(c)) - 'A' + 10
                                                             : -1;
      if (d < 0) Fail(where, "calibration must be 40 hexadecimal digits");
      // For "3F" the value goes from 0 to 3 and then to 3 * 16 + 15 = 63.
      value = value * 16 + static_cast<unsigned>(d);
    }
    bytes[i] = static_cast<uint8_t>(value);
  }
  return bytes;
}

// `fallback` is a copy that FromStr fills in place, so the same variable is returned whether it
// was parsed or left alone. If the text is refused, Fail throws and a partly filled number cannot
// reach the caller.
TSerialNum SerialNumber(const json& object, const std::string& where, TSerialNum fallback) {
  if (object.contains("serial") && !fallback.FromStr(Text(object, "serial", where)))
    Fail(where + ".serial", "not a serial number (eight numbers 0-255 joined by \"-\")");
  return fallback;
}

// Works like SerialNumber: without a "key" the caller's value comes back unchanged, and a text
// that is refused ends the parse.
TDeviceKey DeviceKey(const json& object, const std::string& where, TDeviceKey fallback) {
  if (object.contains("key") && !fallback.FromStr(Text(object, "key", where)))
    Fail(where + ".key", "not a device key (eight numbers 1-254 joined by \"-\")");
  return fallback;
}

// A frame on a target controller; `detachAfterBlocks` receives its fault.
TFrameState ParseFrame(const json& f, const std::string& where, const TFactoryKeys& keys,
                       std::optional<uint32_t>* detachAfterBlocks = nullptr) {
  CheckKeys(f, where,
            {"product_id", "hardware_version", "firmware_version", "serial", "locked", "key", "mode",
             "sin_table_index", "data_size", "attached", "detach_after_blocks"});
  // The product and firmware version come first because FrameState derives the other defaults from
  // them, which the lines below use as their fallbacks.
  TFrameState frame = FrameState(Field<uint16_t>(f, "product_id", where, kProductFramePlastic, 0xFFFF), FirmwareVersion(f, where, 5));
  frame.VersionHW = Field<uint16_t>(f, "hardware_version", where, frame.VersionHW, 0xFFFF);
  frame.SerialNum = SerialNumber(f, where, frame.SerialNum);
  frame.DeviceKey = DeviceKey(f, where, frame.DeviceKey);
  frame.Locked = Flag(f, "locked", where, false);
  // The default mode follows the firmware, so a frame given with firmware "none" needs no "mode"
  // to be accepted. Asking for "application" on such a frame is an error, and on a frame with
  // valid flash it leaves the mode that FrameState set.
  std::string mode = Text(f, "mode", where, frame.FlashValid() ? "application" : "bootloader");
  if (mode == "bootloader") frame.Mode = TFrameMode::Bootloader;
  else if (mode != "application")
    Fail(where + ".mode", fmt::format("unknown mode \"{}\" (application, bootloader)", mode));
  else if (!frame.FlashValid()) Fail(where + ".mode", "a frame without firmware runs its bootloader");
  frame.SinTableIndex = Field<uint8_t>(f, "sin_table_index", where, 0, 0xFF);
  frame.DataSize = Field<uint16_t>(f, "data_size", where, frame.DataSize, 0xFFFF);
  frame.Attached = Flag(f, "attached", where, true);
  // The frame gets the same factory key and table as the device, both from the `keys` given to
  // ParseScenario.
  frame.FactoryKey = keys.Key;
  frame.FactoryTable = keys.Table;
  if (f.contains("detach_after_blocks")) {
    // The count is kept by the device, not by the frame. A caller without a place for it, such as
    // ParseAction, passes null, and the key is then refused rather than dropped.
    if (!detachAfterBlocks) Fail(where + ".detach_after_blocks", "belongs to a device's frame");
    *detachAfterBlocks = Field<uint32_t>(f, "detach_after_blocks", where, 0, UINT32_MAX);
  }
  return frame;
}

// An empty object is a valid fault: it means no answer, with a skip of 0 and one occurrence in
// "times".
TTargetFault ParseTargetFault(const json& f, const std::string& where) {
  CheckKeys(f, where, {"command", "kind", "skip", "times", "short_count"});
  TTargetFault fault;
  std::string kind = Text(f, "kind", where, "no_answer");
  if (kind == "no_answer") fault.Kind = TTargetFault::TKind::NoAnswer;
  else if (kind == "short") fault.Kind = TTargetFault::TKind::Short;
  else if (kind == "zero_result") fault.Kind = TTargetFault::TKind::ZeroResult;
  else Fail(where + ".kind", fmt::format("unknown fault \"{}\" (no_answer, short, zero_result)", kind));
  // Assigned only when the key is given; otherwise Command keeps the default of TTargetFault, so
  // leaving the key out is not the same as writing 0.
  if (f.contains("command")) fault.Command = Field<uint8_t>(f, "command", where, 0, 0xFF);
  fault.Skip = Field<uint32_t>(f, "skip", where, 0, UINT32_MAX);
  fault.Times = Field<uint32_t>(f, "times", where, 1, UINT32_MAX);
  fault.ShortCount = Field<uint32_t>(f, "short_count", where, 0, UINT32_MAX);
  return fault;
}

// The hardware a target of the product is taken to have when none is given.
uint16_t TargetHardware(uint16_t productId) {
  const TProduct* product = FindProduct(productId);
  // An unknown product id is no error here. It gets hardware 1, as does a known product that is
  // not a network target.
  return product && product->Carrier == TProductCarrier::NetworkTarget ? product->DefaultHW : 1;
}

// The index has no fallback, because a target without a place on the bus means nothing. Field
// checks only the upper bound, so 0 needs a check of its own.
uint8_t TargetIndex(const json& object, const std::string& where) {
  if (!object.contains("index")) Fail(where, "needs an \"index\" (1-16)");
  auto index = Field<uint8_t>(object, "index", where, 0, 16);
  if (index == 0) Fail(where + ".index", "bus indexes count from 1");
  return index;
}

// A target at bus `index` of a network controller, or one an action brings
// (which names the index itself); `detachAfterBlocks` receives its fault.
TNetworkTargetState ParseTarget(const json& t, const std::string& where, const TFactoryKeys& keys, uint8_t index,
                                bool inAction, std::optional<uint32_t>* detachAfterBlocks = nullptr) {
  std::initializer_list<std::string_view> known = {
      "index",  "product_id", "hardware_version", "firmware_version", "mode",        "serial", "key",
      "locked", "processor",  "receiver",         "lamps",            "attached",    "miss_answers",
      "faults", "detach_after_blocks"};
  CheckKeys(t, where, known);
  // CheckKeys accepts "index" for both uses of this function, so the case of an action, where the
  // index stands beside the target and not inside it, is refused here.
  if (inAction && t.contains("index")) Fail(where + ".index", "the action names the index");
  auto productId = Field<uint16_t>(t, "product_id", where, kProductWirelessTarget, 0xFFFF);
  // The default hardware depends on the product, so the product id must be read first.
  auto hw = Field<uint16_t>(t, "hardware_version", where, TargetHardware(productId), 0xFFFF);
  TNetworkTargetState target = NetworkTargetState(productId, hw, FirmwareVersion(t, where, 5));
  // Gives targets at different indexes different default serial numbers: index 1 ends in 0x41 and
  // index 16 in 0x50. It must come before the next line, which uses this number as the fallback
  // when no "serial" is given.
  target.SerialNum.b[7] = static_cast<uint8_t>(0x40 + index);
  target.SerialNum = SerialNumber(t, where, target.SerialNum);
  target.DeviceKey = DeviceKey(t, where, target.DeviceKey);
  target.Locked = Flag(t, "locked", where, false);
  // The same rule as for frames: the default mode follows the firmware, and a target without valid
  // flash cannot be asked to run its application.
  std::string mode = Text(t, "mode", where, target.FlashValid() ? "application" : "bootloader");
  if (mode == "bootloader") target.Mode = TTargetMode::Bootloader;
  else if (mode != "application")
    Fail(where + ".mode", fmt::format("unknown mode \"{}\" (application, bootloader)", mode));
  else if (!target.FlashValid()) Fail(where + ".mode", "a target without firmware runs its bootloader");
  target.ProcessorId = Field<uint16_t>(t, "processor", where, target.ProcessorId, 0xFFFF);
  // The capabilities are bytes, while the scenario gives true or false. A missing key keeps
  // whether the product has the capability, and the byte stored is 1 or 0 in either case.
  target.Capabilities[0] = Flag(t, "receiver", where, target.Capabilities[0] != 0) ? 1 : 0;
  target.Capabilities[1] = Flag(t, "lamps", where, target.Capabilities[1] != 0) ? 1 : 0;
  target.Attached = Flag(t, "attached", where, true);
  target.MissAnswers = Field<uint32_t>(t, "miss_answers", where, 0, UINT32_MAX);
  target.FactoryKey = keys.Key;
  target.FactoryTable = keys.Table;
  if (t.contains("faults")) {
    const json& faults = t.at("faults");
    if (!faults.is_array()) Fail(where + ".faults", "must be a list");
    // The position in the list goes into the path, so an error in the second fault reads
    // "faults[1]".
    for (size_t i = 0; i < faults.size(); ++i)
      target.Faults.push_back(ParseTargetFault(faults[i], fmt::format("{}.faults[{}]", where, i)));
  }
  if (t.contains("detach_after_blocks")) {
    // As for a frame, the count belongs to the device, so a target brought by an action cannot
    // have one.
    if (!detachAfterBlocks) Fail(where + ".detach_after_blocks", "belongs to a device's target");
    *detachAfterBlocks = Field<uint32_t>(t, "detach_after_blocks", where, 0, UINT32_MAX);
  }
  return target;
}

void ParseTargets(const json& d, const std::string& where, const TFactoryKeys& keys, TScenarioDevice& device) {
  const json& targets = d.at("targets");
  if (!targets.is_array()) Fail(where + ".targets", "must be a list");
  for (size_t i = 0; i < targets.size(); ++i) {
    std::string at = fmt::format("{}.targets[{}]", where, i);
    // The index is read before the target because ParseTarget needs it for the default serial
    // number.
    uint8_t index = TargetIndex(targets[i], at);
    // Declared inside the loop so that a count given for one target does not carry over to the
    // next.
    std::optional<uint32_t> detach;
    TNetworkTargetState target = ParseTarget(targets[i], at, keys, index, false, &detach);
    // emplace leaves an existing entry alone and reports false, which is how a second target at
    // the same index is noticed. An index counts as used even when the target there has "attached"
    // false.
    if (!device.State.Targets.emplace(index, std::move(target)).second)
      Fail(at + ".index", fmt::format("bus index {} used twice", index));
    if (detach) device.DetachTargetAfterBlocks[index] = *detach;
  }
}

// Any real number.
double Real(const json& value, const std::string& where) {
  // Unlike Number this takes negative values and fractions, but no numbers written as text.
  if (!value.is_number()) Fail(where, "must be a number");
  return value.get<double>();
}

TSensorPacketFault ParseSensorFault(const json& f, const std::string& where) {
  CheckKeys(f, where, {"kind", "every"});
  TSensorPacketFault fault;
  std::string kind = Text(f, "kind", where, "truncated");
  if (kind == "truncated") fault.Kind = TSensorPacketFault::TKind::Truncated;
  else if (kind == "corrupted") fault.Kind = TSensorPacketFault::TKind::Corrupted;
  else if (kind == "unknown_model") fault.Kind = TSensorPacketFault::TKind::UnknownModel;
  else Fail(where + ".kind", fmt::format("unknown fault \"{}\" (truncated, corrupted, unknown_model)", kind));
  // The default of 1 is also the smallest value allowed; Field does not check a lower bound, so
  // the next line refuses 0.
  fault.Every = Field<uint32_t>(f, "every", where, 1, UINT32_MAX);
  if (fault.Every == 0) Fail(where + ".every", "counts from 1");
  return fault;
}

// Finds the model by name or by number. There is no fallback, since the rest of the sensor's state
// is built from the model.
uint8_t SensorModel(const json& w, const std::string& where) {
  if (!w.contains("model")) Fail(where, "needs a \"model\"");
  const json& v = w.at("model");
  std::optional<uint8_t> model;
  // A text is looked up only as a model name; if that finds nothing it is refused, not tried as a
  // number the way Number would do.
  if (v.is_string()) model = SensorModelFromName(v.get<std::string>());
  if (!model && !v.is_string()) model = Field<uint8_t>(w, "model", where, 0, 0xFF);
  // Field admits any byte, so the number still has to be one of the known models; 1, for example,
  // is not in the list of the message.
  if (!model || !IsSensorModel(*model))
    Fail(where + ".model", "unknown model (WQ-M01, WQ-03, WQ-M02, WQ-02, WQ-03V2, WQ-05, WQ-M02V2, WQ-M02V3 or 0, 2-8)");
  return *model;
}

// Reads the points in the order given. An empty list is an error, so a path that is present has at
// least one point; to keep the default path, leave the key out.
std::vector<TSensorPathPoint> SensorPath(const json& path, const std::string& where) {
  if (!path.is_array() || path.empty()) Fail(where, "must be a list of [x, y] points");
  std::vector<TSensorPathPoint> points;
  for (size_t i = 0; i < path.size(); ++i) {
    std::string at = fmt::format("{}[{}]", where, i);
    if (!path[i].is_array() || path[i].size() != 2) Fail(at, "must be a point [x, y]");
    points.push_back({Real(path[i][0], at), Real(path[i][1], at)});
  }
  return points;
}

// The names are matched exactly, including case. ParseSensor passes "normal" when the key is
// missing, so an empty text gets here only if the scenario contains one, and it is refused.
TWirelessSignal SensorSignal(const std::string& text, const std::string& where) {
  if (text == "normal") return TWirelessSignal::Normal;
  if (text == "low") return TWirelessSignal::Low;
  if (text == "none") return TWirelessSignal::None;
  Fail(where, fmt::format("unknown signal \"{}\" (normal, low, none)", text));
}

// A wireless sensor looking at one of the controller's targets; the n-th
// of the list has the serial number 1001 + n unless told.
TWirelessSensorState ParseSensor(const json& w, const std::string& where, size_t n) {
  CheckKeys(w, where,
            {"model", "serial", "target", "battery", "battery_raw", "path", "rate", "inverted", "signal", "amplitudes",
             "faults", "distance_k", "distance_word", "crystal_failure", "on"});
  // The model and target come first because WirelessSensorState builds the defaults from them, and
  // the battery conversion below needs the model too.
  uint8_t model = SensorModel(w, where);
  if (!w.contains("target")) Fail(where, "needs a \"target\" (bus index 1-16)");
  auto target = Field<uint8_t>(w, "target", where, 0, 16);
  if (target == 0) Fail(where + ".target", "bus indexes count from 1");
  // `n` counts from 0, so the first sensor gets 1001 and the third 1003. A serial given for one
  // sensor does not shift the defaults of those after it.
  auto serial = Field<uint16_t>(w, "serial", where, static_cast<uint16_t>(1001 + n), 0xFFFF);
  TWirelessSensorState s = WirelessSensorState(model, serial, target);
  // Both keys set the same byte, one in volts and one directly, so giving both would leave it
  // unclear which counts.
  if (w.contains("battery") && w.contains("battery_raw")) Fail(where, "give \"battery\" or \"battery_raw\", not both");
  if (w.contains("battery")) {
    double volts = Real(w.at("battery"), where + ".battery");
    if (volts < 0) Fail(where + ".battery", "must be a number of at least 0");
    // The conversion takes the model as well as the volts, so the same voltage need not give the
    // same byte on two models.
    s.BatteryRaw = SensorBatteryRaw(model, volts);
  }
  // The fallback is the current value, so a byte just worked out from "battery" survives when
  // "battery_raw" is missing.
  s.BatteryRaw = Field<uint8_t>(w, "battery_raw", where, s.BatteryRaw, 0xFF);
  if (w.contains("path")) s.Path = SensorPath(w.at("path"), where + ".path");
  s.Rate = Field<uint32_t>(w, "rate", where, s.Rate, 1000);
  s.Inverted = Flag(w, "inverted", where, false);
  s.Signal = SensorSignal(Text(w, "signal", where, "normal"), where + ".signal");
  if (w.contains("amplitudes")) {
    const json& a = w.at("amplitudes");
    // The list must fill the whole array; a shorter one is refused rather than completed with
    // defaults.
    if (!a.is_array() || a.size() != s.LowSignalAmplitudes.size()) Fail(where + ".amplitudes", "must be 8 numbers 0-255");
    for (size_t i = 0; i < a.size(); ++i)
      s.LowSignalAmplitudes[i] = static_cast<uint8_t>(Number(a[i], fmt::format("{}.amplitudes[{}]", where, i), 0xFF));
  }
  if (w.contains("faults")) {
    const json& faults = w.at("faults");
    if (!faults.is_array()) Fail(where + ".faults", "must be a list");
    for (size_t i = 0; i < faults.size(); ++i)
      s.Faults.push_back(ParseSensorFault(faults[i], fmt::format("{}.faults[{}]", where, i)));
  }
  if (w.contains("distance_k")) {
    s.DistanceK = Real(w.at("distance_k"), where + ".distance_k");
    // Both limits are excluded: 0 and 65536 fail, while 0.5 and 65535.9 pass. The default is not
    // checked, as this runs only when the key is given.
    if (s.DistanceK <= 0 || s.DistanceK >= 65536) Fail(where + ".distance_k", "must lie above 0 and below 65536");
  }
  s.DistanceWord = Field<uint16_t>(w, "distance_word", where, s.DistanceWord, 0xFFFF);
  s.CrystalFailure = Flag(w, "crystal_failure", where, false);
  s.On = Flag(w, "on", where, true);
  return s;
}

void ParseSensors(const json& d, const std::string& where, TScenarioDevice& device) {
  const json& sensors = d.at("sensors");
  if (!sensors.is_array()) Fail(where + ".sensors", "must be a list");
  // The position serves twice, in the path for errors and as the number from which the default
  // serial is counted.
  for (size_t i = 0; i < sensors.size(); ++i)
    device.State.Sensors.push_back(ParseSensor(sensors[i], fmt::format("{}.sensors[{}]", where, i), i));
}

// A real number of at least 0.
double Scale(const json& object, std::string_view key, std::string_view where, double fallback) {
  // Zero is accepted, and so are fractions such as 0.5; a number written as text is not, unlike in
  // Field.
  if (!object.contains(key)) return fallback;
  const json& v = object.at(key);
  if (!v.is_number() || v.get<double>() < 0) Fail(fmt::format("{}.{}", where, key), "must be a number of at least 0");
  return v.get<double>();
}

// Reads a fault of the device itself. Its kinds differ from those of a target's fault, so the two
// readers must not be swapped although their keys look alike.
TFault ParseFault(const json& f, const std::string& where) {
  CheckKeys(f, where, {"request", "kind", "skip", "times", "short_count"});
  TFault fault;
  std::string kind = Text(f, "kind", where, "fail");
  if (kind == "fail") fault.Kind = TFault::TKind::Fail;
  else if (kind == "short") fault.Kind = TFault::TKind::Short;
  else if (kind == "unplug") fault.Kind = TFault::TKind::Unplug;
  else Fail(where + ".kind", fmt::format("unknown fault \"{}\" (fail, short, unplug)", kind));
  // Without the key, Request keeps the default of TFault, so request code 0 can be named
  // explicitly.
  if (f.contains("request")) fault.Request = Field<uint8_t>(f, "request", where, 0, 0xFF);
  fault.Skip = Field<uint32_t>(f, "skip", where, 0, UINT32_MAX);
  fault.Times = Field<uint32_t>(f, "times", where, 1, UINT32_MAX);
  fault.ShortCount = Field<uint32_t>(f, "short_count", where, 0, UINT32_MAX);
  return fault;
}

// There are three forms: "start", the same as no key at all; "later", which clears PlugAtStart and
// sets no time; and a number of milliseconds, which sets the time too.
void ParsePlug(const json& d, const std::string& where, TScenarioDevice& device) {
  if (!d.contains("plug")) return;
  const json& v = d.at("plug");
  if (v.is_string() && v.get<std::string>() == "start") return;
  // Both words must be handled before Number, which would refuse them. A text such as "500" still
  // gets through to it and counts as a time.
  if (v.is_string() && v.get<std::string>() == "later") {
    device.PlugAtStart = false;
    return;
  }
  device.PlugAtStart = false;
  device.PlugAtMs = static_cast<uint32_t>(Number(v, where + ".plug", UINT32_MAX));
}

TScenarioDevice ParseDevice(const json& d, const std::string& where, const TFactoryKeys& keys) {
  CheckKeys(d, where,
            {"id", "kind", "transport", "driver_version", "product_id", "hardware_version", "firmware_version",
             "stub_version", "serial", "locked", "key", "calibration", "plug", "latency_ms",
             "reenumeration_delay_ms", "held_elsewhere", "faults", "unplug_after_blocks", "refuse_calibration_restore",
             "frame", "unplug_after_frame_blocks", "targets", "max_command_retries", "timeout_scale",
             "unplug_after_target_blocks", "sensors", "sensor_tick_ms"});
  TScenarioDevice device;
  device.Id = Text(d, "id", where);
  // Actions refer to devices by id, and ParseScenario requires the ids to be unique, so an empty
  // one is refused.
  if (device.Id.empty()) Fail(where, "needs an \"id\"");
  std::string kind = Text(d, "kind", where, "sensor");
  bool controller = kind == "target_controller";
  bool network = kind == "network_controller";
  // A network controller has its own branch because its starting state depends on the product as
  // well as the versions; the other kinds go through BaseState and have their product id set
  // further down.
  if (network) {
    // Product 0x0022 is hardware 4; 0x000E hardware 2 or 3.
    auto productId = Field<uint16_t>(d, "product_id", where, kProductNetworkController, 0xFFFF);
    // With no "hardware_version" the default follows the product: 4 for kProductNetworkController2
    // and 2 for any other.
    uint16_t hw = Field<uint16_t>(d, "hardware_version", where, productId == kProductNetworkController2 ? 4 : 2, 0xFFFF);
    device.State = NetworkControllerState(productId, hw, FirmwareVersion(d, where));
  } else {
    // The target controller's image is made for hardware 2.
    uint16_t hw = Field<uint16_t>(d, "hardware_version", where, controller ? 2 : 3, 0xFFFF);
    // The state is built before anything else is read into it, since the assignment replaces it as
    // a whole and would wipe values set earlier.
    device.State = BaseState(kind, hw, FirmwareVersion(d, where), where + ".kind");
  }
  TDeviceState& s = device.State;
  for (const char* key : {"targets", "max_command_retries", "timeout_scale", "unplug_after_target_blocks", "sensors",
                          "sensor_tick_ms"}) {
    // These keys are known to CheckKeys for any device, so the kind is checked here. Without this,
    // a sensor with "targets" would be accepted and its targets stored to no effect.
    if (!network && d.contains(key))
      Fail(fmt::format("{}.{}", where, key), "only a network_controller has targets");
  }
  if (d.contains("targets")) ParseTargets(d, where, keys, device);
  if (d.contains("sensors")) ParseSensors(d, where, device);
  // From here on the lines run for every kind of device. For other kinds the loop above has ruled
  // the network keys out, so their fields keep the values of the starting state.
  s.SensorTickMs = Field<uint32_t>(d, "sensor_tick_ms", where, s.SensorTickMs, 1000);
  s.MaxCommandRetries = Field<uint8_t>(d, "max_command_retries", where, s.MaxCommandRetries, 0xFF);
  s.TimeoutScale = Scale(d, "timeout_scale", where, s.TimeoutScale);
  if (d.contains("unplug_after_target_blocks"))
    device.UnplugAfterTargetBlocks = Field<uint32_t>(d, "unplug_after_target_blocks", where, 0, UINT32_MAX);
  // For a network controller this reads the same key a second time; for the other kinds it is the
  // only place where "product_id" takes effect.
  s.ProductId = Field<uint16_t>(d, "product_id", where, s.ProductId, 0xFFFF);
  s.StubVersion = Field<uint16_t>(d, "stub_version", where, s.StubVersion, 0xFFFF);
  s.SerialNum = SerialNumber(d, where, s.SerialNum);
  s.Locked = Flag(d, "locked", where, false);
  s.DeviceKey = DeviceKey(d, where, s.DeviceKey);
  for (const char* key : {"frame", "unplug_after_frame_blocks"}) {
    if (!controller && d.contains(key)) Fail(fmt::format("{}.{}", where, key), "only a target_controller has a frame");
  }
  // The frame's detach count goes straight into the device through the pointer. Without a "frame"
  // key the state keeps whatever frame its starting state has.
  if (d.contains("frame")) s.Frame = ParseFrame(d.at("frame"), where + ".frame", keys, &device.DetachFrameAfterBlocks);
  if (d.contains("unplug_after_frame_blocks"))
    device.UnplugAfterFrameBlocks = Field<uint32_t>(d, "unplug_after_frame_blocks", where, 0, UINT32_MAX);
  if (d.contains("calibration")) s.Calibration = Calibration(Text(d, "calibration", where), where + ".calibration");
  // The factory key and table are not settings of the scenario: they come from the caller and are
  // the same for the devices, frames and targets of one parse.
  s.FactoryKey = keys.Key;
  s.FactoryTable = keys.Table;

  std::string transport = Text(d, "transport", where, "driver");
  if (transport == "driver") device.Plug.Binding = TBinding::VendorDriver;
  else if (transport == "winusb") device.Plug.Binding = TBinding::WinUsb;
  else Fail(where + ".transport", fmt::format("unknown transport \"{}\" (driver, winusb)", transport));
  if (d.contains("driver_version")) {
    // There are three cases: a missing key keeps the default version, null means there is no
    // version, and a number sets it. Null has to be tested first because Field would refuse it.
    if (d.at("driver_version").is_null()) device.Plug.DriverVersion.reset();
    else device.Plug.DriverVersion = Field<uint16_t>(d, "driver_version", where, 0, 0xFFFF);
  }
  device.Plug.HeldElsewhere = Flag(d, "held_elsewhere", where, false);
  device.Plug.LatencyMs = Field<uint32_t>(d, "latency_ms", where, 0, 60000);
  // The limit is 600000 ms, ten minutes; the latency above may be at most one minute.
  device.Plug.ReenumerationDelayMs = Field<uint32_t>(d, "reenumeration_delay_ms", where, 0, 600000);
  ParsePlug(d, where, device);

  if (d.contains("faults")) {
    const json& faults = d.at("faults");
    if (!faults.is_array()) Fail(where + ".faults", "must be a list");
    for (size_t i = 0; i < faults.size(); ++i)
      device.Faults.push_back(ParseFault(faults[i], fmt::format("{}.faults[{}]", where, i)));
  }
  // Assigned only when the key is given, so the member's default stands for "not asked for" and an
  // explicit 0 is passed on.
  if (d.contains("unplug_after_blocks"))
    device.UnplugAfterBlocks = Field<uint32_t>(d, "unplug_after_blocks", where, 0, UINT32_MAX);
  device.RefuseCalibrationRestore = Flag(d, "refuse_calibration_restore", where, false);
  return device;
}

// The names are matched exactly. A new action needs a line here and its name in the message, and
// ParseAction must know whether it needs a device and of which kind.
TScenarioActionKind ActionKind(const std::string& text, const std::string& where) {
  if (text == "plug") return TScenarioActionKind::Plug;
  if (text == "unplug") return TScenarioActionKind::Unplug;
  if (text == "replug") return TScenarioActionKind::Replug;
  if (text == "quit") return TScenarioActionKind::Quit;
  if (text == "restart") return TScenarioActionKind::Restart;
  if (text == "attach_frame") return TScenarioActionKind::AttachFrame;
  if (text == "detach_frame") return TScenarioActionKind::DetachFrame;
  if (text == "attach_target") return TScenarioActionKind::AttachTarget;
  if (text == "detach_target") return TScenarioActionKind::DetachTarget;
  if (text == "cut_target_power") return TScenarioActionKind::CutTargetPower;
  if (text == "overcharge") return TScenarioActionKind::Overcharge;
  Fail(where, fmt::format("unknown action \"{}\" (plug, unplug, replug, quit, restart, attach_frame, detach_frame, "
                          "attach_target, detach_target, cut_target_power, overcharge)",
                          text));
}

// The network controller's part of an action: its target and its index.
void ParseTargetAction(const json& a, const std::string& where, const TDeviceKind* deviceKind, const TFactoryKeys& keys,
                       TScenarioAction& action) {
  using K = TScenarioActionKind;
  // These three actions work on one bus index. Overcharge needs a network controller as well but
  // concerns the whole bus, so it takes no index.
  bool targetAction = action.Kind == K::AttachTarget || action.Kind == K::DetachTarget ||
                      action.Kind == K::CutTargetPower;
  if ((targetAction || action.Kind == K::Overcharge) && (!deviceKind || *deviceKind != TDeviceKind::NetworkController))
    Fail(where + ".device", fmt::format("\"{}\" is no network_controller", action.Device));
  if (a.contains("index") && !targetAction) Fail(where + ".index", "belongs to the target actions");
  // The index must be known before the target is parsed, which uses it for the default serial
  // number.
  if (targetAction) action.TargetIndex = TargetIndex(a, where);
  if (a.contains("target")) {
    if (action.Kind != K::AttachTarget) Fail(where + ".target", "belongs to \"attach_target\"");
    action.Target = ParseTarget(a.at("target"), where + ".target", keys, action.TargetIndex, true);
  }
}

TScenarioAction ParseAction(const json& a, const std::string& where, const std::map<std::string, TDeviceKind>& ids,
                            const TFactoryKeys& keys) {
  CheckKeys(a, where,
            {"do", "device", "at_ms", "after_line", "occurrence", "delay_ms", "exit_code", "frame", "index", "target"});
  TScenarioAction action;
  if (!a.contains("do")) Fail(where, "needs \"do\"");
  action.Kind = ActionKind(Text(a, "do", where), where + ".do");
  if (a.contains("at_ms")) action.AtMs = Field<uint32_t>(a, "at_ms", where, 0, UINT32_MAX);
  if (a.contains("after_line")) action.AfterLine = Text(a, "after_line", where);
  // The two are equal both when neither key is given and when both are, so one comparison refuses
  // both mistakes.
  if (action.AtMs.has_value() == action.AfterLine.has_value())
    Fail(where, "needs exactly one of \"at_ms\" and \"after_line\"");
  action.Occurrence = Field<uint32_t>(a, "occurrence", where, 1, UINT32_MAX);
  // Occurrence counts from 1, the default, and Field does not check a lower bound.
  if (action.Occurrence == 0) Fail(where + ".occurrence", "counts from 1");
  action.DelayMs = Field<uint32_t>(a, "delay_ms", where, 0, UINT32_MAX);
  action.ExitCode = Field<int>(a, "exit_code", where, 0, 255);
  // Quit and restart act on no device, so for them a missing or unknown "device" is not an error.
  bool needsDevice = action.Kind != TScenarioActionKind::Quit && action.Kind != TScenarioActionKind::Restart;
  bool frameAction = action.Kind == TScenarioActionKind::AttachFrame || action.Kind == TScenarioActionKind::DetachFrame;
  action.Device = Text(a, "device", where);
  // A missing "device" gives an empty text, which matches no entry because ParseDevice refuses
  // empty ids.
  auto device = ids.find(action.Device);
  if (needsDevice && device == ids.end())
    Fail(where + ".device", fmt::format("no device with id \"{}\"", action.Device));
  // Reading `device` is allowed here because the frame actions need a device, and the check before
  // has already thrown if none was found.
  if (frameAction && device->second != TDeviceKind::TargetController)
    Fail(where + ".device", fmt::format("\"{}\" is no target_controller", action.Device));
  if (a.contains("frame")) {
    if (action.Kind != TScenarioActionKind::AttachFrame) Fail(where + ".frame", "belongs to \"attach_frame\"");
    // No place for a detach count is passed, so a "detach_after_blocks" in this frame is an error.
    action.Frame = ParseFrame(a.at("frame"), where + ".frame", keys);
  }
  // The kind is passed as a pointer because quit and restart may have no device; null stands for
  // that case.
  ParseTargetAction(a, where, device == ids.end() ? nullptr : &device->second, keys, action);
  return action;
}

}  // namespace

std::optional<TWinVer> WinVerFromText(std::string_view text) {
  static constexpr std::pair<std::string_view, TWinVer> kCodes[] = {
      {"Win2000", TWinVer::Win2000}, {"WinXP", TWinVer::WinXP},     {"WinXP64", TWinVer::WinXP64},
      {"WS2003", TWinVer::WS2003},   {"WinHS", TWinVer::WinHS},     {"WS2003R2", TWinVer::WS2003R2},
      {"VISTA", TWinVer::VISTA},     {"WS2008", TWinVer::WS2008},   {"WS2008R2", TWinVer::WS2008R2},
      {"WIN7", TWinVer::WIN7},       {"WS2012", TWinVer::WS2012},   {"WIN8", TWinVer::WIN8},
      {"WS2012R2", TWinVer::WS2012R2}, {"WIN81", TWinVer::WIN81},   {"Unknown", TWinVer::Unknown}};
  for (auto [code, release] : kCodes) {
    // Either the short code from the table or the name WinVerName gives for the release will do.
    // Both must match exactly, so "win7" in place of "WIN7" is not found by its code.
    if (text == code || text == WinVerName(release)) return release;
  }
  return std::nullopt;
}

TScenario ParseScenario(std::string_view jsonText, const TFactoryKeys& keys, const std::filesystem::path& baseFolder) {
  json root;
  try {
    // Only the parse itself is inside the try. The readers below check types and keys before they
    // fetch a value and report through Fail.
    root = json::parse(jsonText);
  } catch (const json::exception& e) {
    // Syntax errors, and numbers too large for a double (out_of_range).
    throw TScenarioError(fmt::format("not valid JSON: {}", e.what()));
  }
  CheckKeys(root, "scenario",
            {"name", "description", "os_release", "data_folder", "winusb_installed", "trusted_keys", "devices",
             "actions"});
  TScenario scenario;
  scenario.Name = Text(root, "name", "scenario");
  scenario.Description = Text(root, "description", "scenario");
  if (root.contains("os_release")) {
    auto release = WinVerFromText(Text(root, "os_release", "scenario"));
    if (!release) Fail("scenario.os_release", "unknown release (WIN7, WIN8, WIN81, WS2012, ...)");
    scenario.OsRelease = *release;
  }
  if (root.contains("data_folder")) {
    std::filesystem::path folder = Text(root, "data_folder", "scenario");
    // A relative folder is taken from the place of the scenario file: "data" in a scenario under
    // "tests" becomes "tests/data". An absolute path stays as it is, and so does a relative one
    // when there is no base folder.
    scenario.DataFolder = folder.is_relative() && !baseFolder.empty() ? baseFolder / folder : folder;
  }
  scenario.WinUsbInstalled = Flag(root, "winusb_installed", "scenario", true);
  // The conditional yields a temporary, either a copy of the list or an empty one, and binding it
  // to a const reference keeps it alive to the end of the function. The same pattern serves the
  // devices and actions below.
  const json& trusted = root.contains("trusted_keys") ? root.at("trusted_keys") : json::array();
  if (!trusted.is_array()) Fail("scenario.trusted_keys", "must be a list");
  for (size_t i = 0; i < trusted.size(); ++i) {
    const std::string where = fmt::format("trusted_keys[{}]", i);
    // An entry that is not a text takes the same way as a key that cannot be parsed, so both get
    // one message.
    auto key = trusted[i].is_string() ? ParsePublicKey(trusted[i].get<std::string>()) : std::nullopt;
    if (!key) Fail(where, "no public key (130 hexadecimal digits starting with 04)");
    scenario.TrustedKeys.push_back(*key);
  }

  // Collects the kind of each device by its id while the devices are read, for the checks in
  // ParseAction.
  std::map<std::string, TDeviceKind> ids;
  const json& devices = root.contains("devices") ? root.at("devices") : json::array();
  if (!devices.is_array()) Fail("scenario.devices", "must be a list");
  for (size_t i = 0; i < devices.size(); ++i) {
    TScenarioDevice device = ParseDevice(devices[i], fmt::format("devices[{}]", i), keys);
    // The id is copied into the map before the device is moved into the scenario below; after the
    // move it could no longer be used.
    if (!ids.emplace(device.Id, device.State.Kind).second)
      Fail(fmt::format("devices[{}]", i), fmt::format("id \"{}\" used twice", device.Id));
    scenario.Devices.push_back(std::move(device));
  }
  const json& actions = root.contains("actions") ? root.at("actions") : json::array();
  if (!actions.is_array()) Fail("scenario.actions", "must be a list");
  // Actions are parsed last, so an action may name any device wherever "actions" stands in the
  // file.
  for (size_t i = 0; i < actions.size(); ++i)
    scenario.Actions.push_back(ParseAction(actions[i], fmt::format("actions[{}]", i), ids, keys));
  return scenario;
}

TScenario LoadScenarioFile(const std::filesystem::path& file, const TFactoryKeys& keys) {
  // Binary mode hands the bytes to the parser unchanged, without conversion of line ends.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw TScenarioError(fmt::format("cannot read scenario file \"{}\"", file.string()));
  std::ostringstream text;
  // An empty file leaves the text empty, and ParseScenario then reports it as not valid JSON.
  text << in.rdbuf();
  try {
    // The file's folder becomes the base for a relative "data_folder", so the result does not
    // depend on the directory the program was started in.
    return ParseScenario(text.str(), keys, file.parent_path());
  } catch (const TScenarioError& e) {
    // Puts the file name in front, so a message reads file, place in the scenario, then the
    // problem. The error for an unreadable file is thrown before the try and already names the
    // file, so it is not prefixed twice.
    throw TScenarioError(fmt::format("{}: {}", file.string(), e.what()));
  }
}

}  // namespace tirlo::sim
