#include "winbus/support/sim_bridge.h"

#include <cstdio>

#include "common/guid.h"
#include "platform/device_file.h"
#include "platform/win_error.h"
#include "winbus/winbus_protocol.h"

namespace tirlo::test {
namespace {

GUID SystemGuid(const TGUID& guid) {
  GUID g{guid.Data1, guid.Data2, guid.Data3, {}};
  for (size_t i = 0; i < 8; ++i) g.Data4[i] = guid.Data4[i];
  return g;
}

std::wstring HardwareId(const sim::TDeviceModel& model) {
  auto d = model.DeviceDescriptor();
  wchar_t id[WINBUS_MAX_ID];
  std::swprintf(id, WINBUS_MAX_ID, L"USB\\VID_%02X%02X&PID_%02X%02X", d[9], d[8], d[11], d[10]);
  return id;
}

}  // namespace

LONG StatusFromError(uint32_t error) {
  struct TPair {
    uint32_t Error;
    LONG Status;
  };
  // Each status is one that Wine's RtlNtStatusToDosError turns into the error.
  static constexpr TPair kTable[] = {
      {kErrorSuccess, 0},
      {kErrorInvalidFunction, static_cast<LONG>(0xC0000010)},   // STATUS_INVALID_DEVICE_REQUEST
      {kErrorGenFailure, static_cast<LONG>(0xC0000001)},        // STATUS_UNSUCCESSFUL
      {kErrorInvalidParameter, static_cast<LONG>(0xC000000D)},  // STATUS_INVALID_PARAMETER
      {kErrorInsufficientBuffer, static_cast<LONG>(0xC0000023)},  // STATUS_BUFFER_TOO_SMALL
      {kErrorOperationAborted, static_cast<LONG>(0xC0000120)},  // STATUS_CANCELLED
      {kErrorDeviceRemoved, static_cast<LONG>(0xC00002B6)},     // STATUS_DEVICE_REMOVED
  };
  for (const TPair& pair : kTable)
    if (pair.Error == error) return pair.Status;
  return static_cast<LONG>(0xC0000001);
}

TSimBridge::TSimBridge(TWinBusHarness& bus, sim::TMachine& machine) : fBus(bus), fMachine(machine) {
  fBus.OnRequest = [this](const TWinBusRequest& request) { return Serve(request); };
}

DWORD TSimBridge::PlugTwin(uint32_t id, const sim::TSimDevice& device) {
  sim::TDeviceModel* model = device.Model();
  if (!model) return ERROR_INVALID_PARAMETER;
  return fBus.Plug(id, SystemGuid(model->InterfaceClass()), HardwareId(*model));
}

uint32_t TSimBridge::Plug(std::unique_ptr<sim::TDeviceModel> model, sim::TPlugOptions options) {
  auto device = fMachine.Plug(std::move(model), options);
  uint32_t id;
  {
    std::lock_guard lock(fMutex);
    id = fNextId++;
    fDevices[id] = device;
  }
  return PlugTwin(id, *device) == 0 ? id : 0;
}

DWORD TSimBridge::Unplug(uint32_t id) {
  auto device = Device(id);
  if (!device) return ERROR_NOT_FOUND;
  device->Unplug();
  return fBus.Unplug(id);
}

DWORD TSimBridge::Replug(uint32_t id) {
  auto device = Device(id);
  if (!device) return ERROR_NOT_FOUND;
  device->Replug();
  return PlugTwin(id, *device);
}

std::shared_ptr<sim::TSimDevice> TSimBridge::Device(uint32_t id) {
  std::lock_guard lock(fMutex);
  auto found = fDevices.find(id);
  return found == fDevices.end() ? nullptr : found->second;
}

// A device control request goes to the simulated device's own file, opened
// for it: the machine answers it as it answers the simulator's host.
std::optional<TWinBusAnswer> TSimBridge::Serve(const TWinBusRequest& request) {
  if (request.Kind != WINBUS_DEVICE_CONTROL) return std::nullopt;
  auto device = Device(request.ChildId);
  std::string path = device ? device->Path() : std::string();
  if (path.empty()) return TWinBusAnswer{StatusFromError(kErrorDeviceRemoved), {}};
  uint32_t error = 0;
  auto file = fMachine.OpenDeviceFile(path, false, error);
  if (!file) return TWinBusAnswer{StatusFromError(error), {}};
  TWinBusAnswer answer;
  answer.Output.resize(request.OutputLength);
  uint32_t transferred = 0;
  error = file->IoControl(request.IoControlCode, request.Input, answer.Output, transferred, nullptr);
  answer.Status = StatusFromError(error);
  answer.Output.resize(error ? 0 : transferred);
  return answer;
}

}  // namespace tirlo::test
