#include "winbus/support/sim_bridge.h"

#include <algorithm>
#include <cstdio>

#include "common/guid.h"
#include "platform/message_loop.h"
#include "platform/overlapped.h"
#include "platform/platform.h"
#include "platform/win_error.h"
#include "sim/models/device_state.h"
#include "winbus/winbus_protocol.h"

// windows.h renames the call to its ANSI form; the machine's is the seam's.
#undef RegisterDeviceNotification

namespace tirlo::test {

// A read of a twin, started on the simulated device's own file.
struct TSimBridge::TRead {
  uint64_t Tag = 0;
  std::unique_ptr<TDeviceFile> File;
  TEvent Done{true, false};
  TOverlapped Ov;
  std::vector<uint8_t> Buffer;
};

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

const TGUID* const kFamilyClasses[] = {&sim::kSensorInterfaceClass, &sim::kTriggerInterfaceClass,
                                       &sim::kPulseInterfaceClass,  &sim::kTargetControllerInterfaceClass,
                                       &sim::kNetworkControllerInterfaceClass, &sim::kStubInterfaceClass};

}  // namespace

LONG StatusFromError(uint32_t error) {
  struct TPair {
    uint32_t Error;
    LONG Status;
  };
  // Each status is one that Wine's RtlNtStatusToDosError turns into the error.
  static constexpr TPair kTable[] = {
      {kErrorSuccess, 0},
      {kErrorInvalidFunction, static_cast<LONG>(0xC0000010)},     // STATUS_INVALID_DEVICE_REQUEST
      {kErrorInvalidHandle, static_cast<LONG>(0xC0000008)},       // STATUS_INVALID_HANDLE
      {kErrorBusy, static_cast<LONG>(0x80000011)},                // STATUS_DEVICE_BUSY
      {kErrorGenFailure, static_cast<LONG>(0xC0000001)},          // STATUS_UNSUCCESSFUL
      {kErrorInvalidParameter, static_cast<LONG>(0xC000000D)},    // STATUS_INVALID_PARAMETER
      {kErrorInsufficientBuffer, static_cast<LONG>(0xC0000023)},  // STATUS_BUFFER_TOO_SMALL
      {kErrorOperationAborted, static_cast<LONG>(0xC0000120)},    // STATUS_CANCELLED
      {kErrorDeviceRemoved, static_cast<LONG>(0xC00002B6)},       // STATUS_DEVICE_REMOVED
  };
  for (const TPair& pair : kTable)
    if (pair.Error == error) return pair.Status;
  return static_cast<LONG>(0xC0000001);
}

TSimBridge::TSimBridge(TWinBusHarness& bus, sim::TMachine& machine) : fBus(bus), fMachine(machine) {
  fStopMessage = Messages().RegisterMessage("TirloWinBusBridgeStop");
  fReader = std::thread([this] { CompleteReads(); });
  fFollower = std::thread([this] { Follow(); });
  fFollowing.Wait(kInfinite);
  fBus.Serve([this](const TWinBusRequest& request) { return Serve(request); });
}

TSimBridge::~TSimBridge() {
  fBus.StopServing();
  static_cast<TMessageWindow*>(fFollowWindow)->Post(fStopMessage, 0, 0);
  fFollower.join();
  std::vector<std::shared_ptr<TRead>> reads;
  {
    std::lock_guard lock(fMutex);
    fStopping = true;
    reads.swap(fReads);
  }
  fWake.Set();
  fReader.join();
  for (auto& read : reads) read->File.reset();  // completes the read with 995
  for (uint32_t id : fPlugged) fBus.Unplug(id);
}

// The follower thread: a message window registered for every class of the
// family, turning the machine's announcements into plugs and unplugs.
void TSimBridge::Follow() {
  auto window = Messages().CreateWindow([this](uint32_t msg, uintptr_t wParam, intptr_t lParam) -> intptr_t {
    if (msg == fStopMessage) {
      Messages().Quit(0);
    } else if (msg == kWmDeviceChange) {
      auto* record = reinterpret_cast<const TDevBroadcastDeviceInterface*>(lParam);
      OnDeviceChange(wParam, record->Name);
    }
    return 0;
  });
  std::vector<std::unique_ptr<TDeviceNotification>> registrations;
  for (const TGUID* cls : kFamilyClasses) {
    uint32_t error = 0;
    registrations.push_back(fMachine.RegisterDeviceNotification(*window, *cls, error));
  }
  fFollowWindow = window.get();
  fFollowing.Set();
  Messages().Run();
  registrations.clear();
}

void TSimBridge::OnDeviceChange(uintptr_t event, const std::string& path) {
  if (event == kDbtDeviceRemoveComplete) {
    uint32_t id = 0;
    {
      std::lock_guard lock(fMutex);
      auto found = fIds.find(path);
      if (found != fIds.end()) id = found->second;
    }
    if (id && fBus.Unplug(id) == 0) {
      std::lock_guard lock(fMutex);
      fPlugged.erase(id);
    }
    return;
  }
  GUID cls{};
  std::wstring hardwareId;
  for (const auto& device : fMachine.Positions()) {
    sim::TDeviceModel* model = device->Model();
    if (!model || device->Path() != path) continue;
    cls = SystemGuid(model->InterfaceClass());
    hardwareId = HardwareId(*model);
  }
  if (hardwareId.empty()) return;  // gone again already
  uint32_t id;
  {
    std::lock_guard lock(fMutex);
    auto [found, added] = fIds.emplace(path, fNextId);
    if (added) fPaths[fNextId++] = path;
    id = found->second;
  }
  if (fBus.Plug(id, cls, hardwareId) != 0) return;
  std::lock_guard lock(fMutex);
  fPlugged.insert(id);
}

std::string TSimBridge::PathOf(uint32_t id) {
  std::lock_guard lock(fMutex);
  auto found = fPaths.find(id);
  return found == fPaths.end() ? std::string() : found->second;
}

// Device control requests are answered at once by the simulated device's
// file; reads are started there and answered when they complete.
std::optional<TWinBusAnswer> TSimBridge::Serve(const TWinBusRequest& request) {
  if (request.Kind == WINBUS_CANCELLED) {
    Cancel(request.Tag);
    return std::nullopt;
  }
  std::string path = PathOf(request.ChildId);
  if (request.Kind == WINBUS_READ) return StartRead(request, path);
  uint32_t error = 0;
  auto file = fMachine.OpenDeviceFile(path, false, error);
  if (!file) return TWinBusAnswer{StatusFromError(kErrorDeviceRemoved), {}};
  if (request.IoControlCode == static_cast<uint32_t>(IOCTL_WINBUS_WINUSB_INITIALIZE)) return InitializeWinUsb(*file);
  TWinBusAnswer answer;
  answer.Output.resize(request.OutputLength);
  uint32_t transferred = 0;
  error = file->IoControl(request.IoControlCode, request.Input, answer.Output, transferred, nullptr);
  answer.Status = StatusFromError(error);
  answer.Output.resize(error ? 0 : transferred);
  return answer;
}

// The machine's WinUSB decides: a device bound to the vendor driver is
// refused with 1, a held one with 170.
TWinBusAnswer TSimBridge::InitializeWinUsb(TDeviceFile& file) {
  TWinUsb* winUsb = fMachine.LoadWinUsb();
  if (!winUsb) return {StatusFromError(kErrorInvalidFunction), {}};
  uint32_t error = 0;
  auto winUsbInterface = winUsb->Initialize(file, error);
  return {StatusFromError(winUsbInterface ? kErrorSuccess : error), {}};
}

std::optional<TWinBusAnswer> TSimBridge::StartRead(const TWinBusRequest& request, const std::string& path) {
  uint32_t error = 0;
  auto read = std::make_shared<TRead>();
  read->Tag = request.Tag;
  read->File = fMachine.OpenDeviceFile(path, true, error);
  if (!read->File) return TWinBusAnswer{StatusFromError(kErrorDeviceRemoved), {}};
  read->Ov.Event = &read->Done;
  read->Buffer.resize(std::min<uint32_t>(request.OutputLength, WINBUS_MAX_DATA));
  uint32_t transferred = 0;
  error = read->File->Read(read->Buffer, transferred, &read->Ov);
  if (error != kErrorIoPending && error != kErrorSuccess) return TWinBusAnswer{StatusFromError(error), {}};
  {
    std::lock_guard lock(fMutex);
    fReads.push_back(read);
  }
  fWake.Set();
  return std::nullopt;
}

// A read the program cancelled (or whose twin left): closing its file ends
// it; the reader thread then finds its tag gone at the bus.
void TSimBridge::Cancel(uint64_t tag) {
  std::unique_ptr<TDeviceFile> file;
  {
    std::lock_guard lock(fMutex);
    for (auto& read : fReads)
      if (read->Tag == tag) file = std::move(read->File);
  }
}

// The reader thread: waits for any started read to complete and answers it.
void TSimBridge::CompleteReads() {
  for (;;) {
    std::vector<std::shared_ptr<TRead>> reads;
    {
      std::lock_guard lock(fMutex);
      if (fStopping) return;
      reads = fReads;
    }
    std::vector<TWaitable*> waits{&fWake};
    for (auto& read : reads) waits.push_back(&read->Done);
    WaitForAny(waits, kInfinite);
    for (auto& read : reads) {
      if (!read->Ov.Done) continue;
      {
        std::lock_guard lock(fMutex);
        std::erase(fReads, read);
      }
      uint32_t status = read->Ov.Status;
      uint32_t count = read->Ov.Transferred;
      read->Buffer.resize(status ? 0 : count);
      fBus.Answer(read->Tag, {StatusFromError(status), std::move(read->Buffer)});
    }
  }
}

}  // namespace tirlo::test
