/*
 * Gives devices of a simulated machine twins on the test bus and answers the twins' requests from
 * the simulated side. The follower thread turns the machine's arrivals and removals into plugs and
 * unplugs. Requests enter at Serve, which answers control requests and WinUSB calls directly but
 * only starts reads; those wait in fReads until the reader thread sends their results to the bus
 * by tag. fMutex guards the id, path and session maps, the reads and the stop flag while the
 * threads run.
 */
#include "winbus/support/sim_bridge.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/guid.h"
#include "platform/message_loop.h"
#include "platform/overlapped.h"
#include "platform/platform.h"
#include "platform/win_error.h"
#include "sim/models/device_state.h"
#include "winbus/support/interface_watch.h"
#include "winbus/winbus_protocol.h"

// windows.h renames the call to its ANSI form; the machine's is the seam's.
#undef RegisterDeviceNotification

namespace tirlo::test {

// A simulated WinUSB interface and the file it was opened on.
struct TSimBridge::TWinUsbSession {
  // Declared before Interface and so destroyed after it: the interface goes while its file still
  // exists.
  std::unique_ptr<TDeviceFile> File;
  std::unique_ptr<TWinUsbInterface> Interface;
};

// A read of a twin, started on the simulated device's own file or on a
// WinUSB pipe.
struct TSimBridge::TRead {
  uint64_t Tag = 0;
  // Set only for a read on the device's own file; a pipe read has a Session instead, and Cancel
  // tells the two apart by that.
  std::unique_ptr<TDeviceFile> File;
  // Shares ownership, so the interface stays alive as long as this record does, even when its id
  // has been freed.
  std::shared_ptr<TWinUsbSession> Session;
  uint8_t Pipe = 0;
  TEvent Done{true, false};
  // The running read refers to Ov, Done and Buffer in place, so a record is created through
  // make_shared and only pointers to it are passed on.
  TOverlapped Ov;
  std::vector<uint8_t> Buffer;
};

namespace {

// The descriptor holds its ids low byte first, vendor at 8 and product at 10, so each pair is
// printed in reverse: bytes 1A 2B at 8 and 9 give VID_2B1A.
std::wstring HardwareId(const sim::TDeviceModel& model) {
  auto d = model.DeviceDescriptor();
  wchar_t id[WINBUS_MAX_ID];
  std::swprintf(id, WINBUS_MAX_ID, L"USB\\VID_%02X%02X&PID_%02X%02X", d[9], d[8], d[11], d[10]);
  return id;
}

// Twins of one process never share an id, so never a device path: a twin of
// an earlier test may still be on its way out.
uint32_t NextTwinId() {
  // Counts from 1 because OnDeviceChange takes 0 to mean that a path has no twin.
  static std::atomic<uint32_t> next{1};
  return next++;
}

// The follower registers for just these classes; a device of a class not listed here gets no twin.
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
      {kErrorBadCommand, static_cast<LONG>(0xC0000184)},          // STATUS_INVALID_DEVICE_STATE
      {kErrorSemTimeout, static_cast<LONG>(0xC00000B5)},          // STATUS_IO_TIMEOUT
      {kErrorNoMoreItems, static_cast<LONG>(0x8000001A)},         // STATUS_NO_MORE_ENTRIES
      {kErrorGenFailure, static_cast<LONG>(0xC0000001)},          // STATUS_UNSUCCESSFUL
      {kErrorInvalidParameter, static_cast<LONG>(0xC000000D)},    // STATUS_INVALID_PARAMETER
      {kErrorInsufficientBuffer, static_cast<LONG>(0xC0000023)},  // STATUS_BUFFER_TOO_SMALL
      {kErrorOperationAborted, static_cast<LONG>(0xC0000120)},    // STATUS_CANCELLED
      {kErrorDeviceRemoved, static_cast<LONG>(0xC00002B6)},       // STATUS_DEVICE_REMOVED
  };
  for (const TPair& pair : kTable)
    if (pair.Error == error) return pair.Status;
  // An error outside the table reaches the program as a general failure, the same status that
  // kErrorGenFailure has.
  return static_cast<LONG>(0xC0000001);
}

TSimBridge::TSimBridge(TWinBusHarness& bus, sim::TMachine& machine) : fBus(bus), fMachine(machine) {
  // Registered before the follower starts, as its window compares incoming messages with this
  // number.
  fStopMessage = Messages().RegisterMessage("TirloWinBusBridgeStop");
  fReader = std::thread([this] { CompleteReads(); });
  fFollower = std::thread([this] { Follow(); });
  // After this wait the follower's registrations have been made and fFollowWindow is set, which
  // the destructor depends on.
  fFollowing.Wait(kInfinite);
  fBus.Serve([this](const TWinBusRequest& request) { return Serve(request); });
}

TSimBridge::~TSimBridge() {
  // Comes first so that no new read is started while the existing ones are being wound up.
  fBus.StopServing();
  static_cast<TMessageWindow*>(fFollowWindow)->Post(fStopMessage, 0, 0);
  fFollower.join();
  // Takes the records over from fReads, so that they are still there when closing their files
  // completes them.
  std::vector<std::shared_ptr<TRead>> reads;
  {
    std::lock_guard lock(fMutex);
    fStopping = true;
    reads.swap(fReads);
  }
  // The reader waits without a time limit, so it would not notice fStopping unless woken.
  fWake.Set();
  fReader.join();
  for (auto& read : reads) read->File.reset();  // completes the read with 995
  std::map<uint64_t, std::shared_ptr<TWinUsbSession>> sessions;
  {
    std::lock_guard lock(fMutex);
    sessions.swap(fSessions);
  }
  sessions.clear();  // frees the interfaces: their pipe reads complete with 995
  // Only the follower changes fPlugged and it has ended, so no lock is needed.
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
  // Must be stored before fFollowing is set, because the constructor returns on that event and the
  // destructor may then use the pointer.
  fFollowWindow = window.get();
  fFollowing.Set();
  Messages().Run();
  // Ends the registrations while the window they deliver to still exists.
  registrations.clear();
}

// Runs on the follower thread. A removal unplugs the twin but keeps its id, and any event other
// than a removal is taken as an arrival.
void TSimBridge::OnDeviceChange(uintptr_t event, const std::string& path) {
  if (event == kDbtDeviceRemoveComplete) {
    uint32_t id = 0;
    {
      std::lock_guard lock(fMutex);
      auto found = fIds.find(path);
      if (found != fIds.end()) id = found->second;
    }
    // The bus is called without fMutex held, here and for Plug below, because requests served
    // meanwhile need that mutex.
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
    cls = WindowsGuid(model->InterfaceClass());
    hardwareId = HardwareId(*model);
  }
  if (hardwareId.empty()) return;  // gone again already
  uint32_t id;
  {
    std::lock_guard lock(fMutex);
    // A known path keeps its entry, so a device first plugged as twin 3 comes back as twin 3; the
    // 0 is only a placeholder for a new one.
    auto [found, added] = fIds.emplace(path, 0);
    if (added) {
      found->second = NextTwinId();
      // Recorded before the plug, since requests naming this id can arrive as soon as the twin is
      // on the bus.
      fPaths[found->second] = path;
    }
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
  // Whatever kept the file from opening, the program is told that the device was removed.
  if (!file) return TWinBusAnswer{StatusFromError(kErrorDeviceRemoved), {}};
  // Taken out before the other WinUSB calls because it creates the session that they look up.
  if (request.IoControlCode == static_cast<uint32_t>(IOCTL_WINBUS_WINUSB_INITIALIZE))
    return InitializeWinUsb(std::move(file));
  // The upper 16 bits of a control code are its device type: 0xA0002004 >> 16 gives 0xA000.
  if ((request.IoControlCode >> 16) == 0xA000) return ServeWinUsb(request);
  TWinBusAnswer answer;
  answer.Output.resize(request.OutputLength);
  uint32_t transferred = 0;
  error = file->IoControl(request.IoControlCode, request.Input, answer.Output, transferred, nullptr);
  answer.Status = StatusFromError(error);
  // The buffer was offered at full length and is now cut to what arrived: 18 bytes into a buffer
  // of 64 leave 18, and an error leaves none.
  answer.Output.resize(error ? 0 : transferred);
  return answer;
}

// The machine's WinUSB decides: a device bound to the vendor driver is
// refused with 1, a held one with 170. The answer is the session's id.
TWinBusAnswer TSimBridge::InitializeWinUsb(std::unique_ptr<TDeviceFile> file) {
  TWinUsb* winUsb = fMachine.LoadWinUsb();
  if (!winUsb) return {StatusFromError(kErrorInvalidFunction), {}};
  uint32_t error = 0;
  auto session = std::make_shared<TWinUsbSession>();
  session->Interface = winUsb->Initialize(*file, error);
  if (!session->Interface) return {StatusFromError(error), {}};
  // Only the owning pointer moves; the file object that Initialize was given stays where it is.
  // After a refusal the file is closed on return instead.
  session->File = std::move(file);
  uint64_t id;
  {
    std::lock_guard lock(fMutex);
    id = fNextSession++;
    fSessions[id] = session;
  }
  // The id travels as its raw eight bytes and comes back in the Interface field of later calls.
  std::vector<uint8_t> out(sizeof id);
  std::memcpy(out.data(), &id, sizeof id);
  return {0, std::move(out)};
}

// One WinUSB call on a session, its record and bytes as the stand-in sent
// them.
std::optional<TWinBusAnswer> TSimBridge::ServeWinUsb(const TWinBusRequest& request) {
  WINBUS_WINUSB_CALL call{};
  // Checked before the copy, and also because the subtraction below would wrap around for a
  // shorter input.
  if (request.Input.size() < sizeof call) return TWinBusAnswer{StatusFromError(kErrorInvalidParameter), {}};
  std::memcpy(&call, request.Input.data(), sizeof call);
  std::span<const uint8_t> data(request.Input.data() + sizeof call, request.Input.size() - sizeof call);
  std::shared_ptr<TWinUsbSession> session;
  {
    std::lock_guard lock(fMutex);
    auto found = fSessions.find(call.Interface);
    if (found != fSessions.end()) session = found->second;
    // Looked up and erased under one lock, so a later call cannot find a freed id. The local
    // pointer keeps the interface alive until after the lock is released.
    if (session && request.IoControlCode == static_cast<uint32_t>(IOCTL_WINBUS_WINUSB_FREE)) fSessions.erase(found);
  }
  if (!session) return TWinBusAnswer{StatusFromError(kErrorInvalidHandle), {}};
  TWinUsbInterface& usb = *session->Interface;
  uint32_t error = 0;
  uint32_t n = 0;
  std::vector<uint8_t> out;
  switch (request.IoControlCode) {
    case IOCTL_WINBUS_WINUSB_FREE:
      break;
    case IOCTL_WINBUS_WINUSB_CONTROL: {
      // The 16-bit fields are sent low byte first: 0x12 and 0x00 in bytes 6 and 7 make a length of
      // 0x0012, or 18.
      TSetupPacket setup{call.Setup[0], call.Setup[1], static_cast<uint16_t>(call.Setup[2] | call.Setup[3] << 8),
                         static_cast<uint16_t>(call.Setup[4] | call.Setup[5] << 8),
                         static_cast<uint16_t>(call.Setup[6] | call.Setup[7] << 8)};
      // The top bit of the request type gives the direction; when set, data flows from the device
      // to the host.
      bool toHost = (setup.RequestType & 0x80) != 0;
      std::vector<uint8_t> buffer = toHost ? std::vector<uint8_t>(call.Length) : std::vector<uint8_t>(data.begin(), data.end());
      error = usb.ControlTransfer(setup, buffer, n);
      // The output begins with the four-byte count, followed by data only when it flows to the
      // host: an 18-byte descriptor makes 22 bytes.
      out.resize(sizeof(uint32_t));
      std::memcpy(out.data(), &n, sizeof n);
      if (toHost && !error) out.insert(out.end(), buffer.begin(), buffer.begin() + std::min<size_t>(n, buffer.size()));
      break;
    }
    case IOCTL_WINBUS_WINUSB_DESCRIPTOR:
      out.resize(request.OutputLength);
      error = usb.GetDescriptor(call.DescriptorType, call.Index, call.Language, out, n);
      out.resize(error ? 0 : n);
      break;
    case IOCTL_WINBUS_WINUSB_SET_POLICY:
      error = usb.SetPipePolicy(call.Pipe, call.Policy, data);
      break;
    case IOCTL_WINBUS_WINUSB_QUERY_SETTINGS: {
      TUsbInterfaceDescriptor d;
      error = usb.QueryInterfaceSettings(call.Alternate, d);
      // The nine single-byte fields go out in the order of the USB interface descriptor.
      out = {d.bLength, d.bDescriptorType, d.bInterfaceNumber, d.bAlternateSetting, d.bNumEndpoints,
             d.bInterfaceClass, d.bInterfaceSubClass, d.bInterfaceProtocol, d.iInterface};
      break;
    }
    case IOCTL_WINBUS_WINUSB_QUERY_PIPE: {
      TWinUsbPipeInformation pipe;
      error = usb.QueryPipe(call.Alternate, call.Index, pipe);
      WINBUS_PIPE_INFO info{pipe.PipeType, pipe.PipeId, pipe.Interval, pipe.MaximumPacketSize};
      out.resize(sizeof info);
      std::memcpy(out.data(), &info, sizeof info);
      break;
    }
    case IOCTL_WINBUS_WINUSB_READ_PIPE:
      // Returns at once, leaving the answer to the reader thread unless the read fails to start;
      // the length is held to what both the call and the request allow.
      return StartPipeRead(request.Tag, session, call.Pipe, std::min<uint32_t>(call.Length, request.OutputLength));
    case IOCTL_WINBUS_WINUSB_ABORT_PIPE:
      error = usb.AbortPipe(call.Pipe);
      break;
    case IOCTL_WINBUS_WINUSB_RESET_PIPE:
      error = usb.ResetPipe(call.Pipe);
      break;
    default:
      error = kErrorInvalidFunction;
  }
  // A failed call sends its status alone, so the cases above may fill out without checking the
  // error.
  if (error) out.clear();
  return TWinBusAnswer{StatusFromError(error), std::move(out)};
}

std::optional<TWinBusAnswer> TSimBridge::StartPipeRead(uint64_t tag, std::shared_ptr<TWinUsbSession> session,
                                                       uint8_t pipe, uint32_t length) {
  auto read = std::make_shared<TRead>();
  read->Tag = tag;
  read->Session = std::move(session);
  read->Pipe = pipe;
  read->Ov.Event = &read->Done;
  read->Buffer.resize(std::min<uint32_t>(length, WINBUS_MAX_DATA));
  uint32_t transferred = 0;
  uint32_t error = read->Session->Interface->ReadPipe(pipe, read->Buffer, transferred, &read->Ov);
  // Only a read that fails to start is answered here; one that succeeds at once is tracked like a
  // pending one and answered through its overlapped record.
  if (error != kErrorIoPending && error != kErrorSuccess) return TWinBusAnswer{StatusFromError(error), {}};
  Track(read);
  return std::nullopt;
}

void TSimBridge::Track(std::shared_ptr<TRead> read) {
  {
    std::lock_guard lock(fMutex);
    fReads.push_back(std::move(read));
  }
  // Makes the reader thread fetch the list again, as its current wait does not include the new
  // read.
  fWake.Set();
}

std::optional<TWinBusAnswer> TSimBridge::StartRead(const TWinBusRequest& request, const std::string& path) {
  uint32_t error = 0;
  auto read = std::make_shared<TRead>();
  read->Tag = request.Tag;
  // Each read has a file of its own, so Cancel can end this read alone by closing it.
  read->File = fMachine.OpenDeviceFile(path, true, error);
  if (!read->File) return TWinBusAnswer{StatusFromError(kErrorDeviceRemoved), {}};
  read->Ov.Event = &read->Done;
  read->Buffer.resize(std::min<uint32_t>(request.OutputLength, WINBUS_MAX_DATA));
  uint32_t transferred = 0;
  error = read->File->Read(read->Buffer, transferred, &read->Ov);
  if (error != kErrorIoPending && error != kErrorSuccess) return TWinBusAnswer{StatusFromError(error), {}};
  Track(read);
  return std::nullopt;
}

// A read the program cancelled (or whose twin left): closing its file ends
// it, a pipe read is ended by aborting its pipe (which ends the pipe's other
// reads as well, as a cancel of the handle's I/O would); the reader thread
// then finds its tag gone at the bus.
void TSimBridge::Cancel(uint64_t tag) {
  // Declared outside the locked block so that the file is closed after fMutex is released.
  std::unique_ptr<TDeviceFile> file;
  std::shared_ptr<TRead> pipeRead;
  {
    std::lock_guard lock(fMutex);
    for (auto& read : fReads) {
      if (read->Tag != tag) continue;
      // The record stays in fReads; the reader thread removes it once the read has completed. A
      // tag that is no longer listed changes nothing.
      if (read->Session) pipeRead = read;
      file = std::move(read->File);
    }
  }
  if (pipeRead) pipeRead->Session->Interface->AbortPipe(pipeRead->Pipe);
}

// The reader thread: waits for any started read to complete and answers it.
void TSimBridge::CompleteReads() {
  for (;;) {
    std::vector<std::shared_ptr<TRead>> reads;
    {
      std::lock_guard lock(fMutex);
      if (fStopping) return;
      // The copied pointers keep the records alive while the thread waits without the lock.
      reads = fReads;
    }
    std::vector<TWaitable*> waits{&fWake};
    for (auto& read : reads) waits.push_back(&read->Done);
    WaitForAny(waits, kInfinite);
    for (auto& read : reads) {
      // One wake can find several reads done, or none when it came from fWake, so each record is
      // checked.
      if (!read->Ov.Done) continue;
      {
        std::lock_guard lock(fMutex);
        // Off the list before its buffer is given away, so neither Cancel nor the next round meets
        // it again.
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
