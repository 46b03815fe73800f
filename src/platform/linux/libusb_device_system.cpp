// The device system on Linux: libusb for device access and hot-plugging,
// presented through the WinUSB-shaped calls. A device is always in WinUSB
// mode here: its file has no vendor driver behind it, and its interface 0 is
// claimed by WinUsb_Initialize.
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/byte_reader.h"
#include "platform/linux/linux_platform.h"
#include "platform/message_loop.h"
#include "platform/win_error.h"

namespace tirlo {
namespace {

// Translates the return codes of libusb calls into the Windows codes that callers of the
// WinUSB-shaped interface test for. A code without a case of its own ends as kErrorGenFailure.
uint32_t ErrorOf(int error) {
  switch (error) {
    case LIBUSB_SUCCESS: return kErrorSuccess;
    case LIBUSB_ERROR_NO_DEVICE: return kErrorBadCommand;
    case LIBUSB_ERROR_NOT_FOUND: return kErrorFileNotFound;
    case LIBUSB_ERROR_ACCESS: return kErrorAccessDenied;
    case LIBUSB_ERROR_BUSY: return kErrorBusy;  // another program holds the interface
    case LIBUSB_ERROR_TIMEOUT: return kErrorSemTimeout;
    case LIBUSB_ERROR_INVALID_PARAM: return kErrorInvalidParameter;
    case LIBUSB_ERROR_NO_MEM: return kErrorNotEnoughMemory;
    default: return kErrorGenFailure;  // stall, overflow, I/O error
  }
}

// The same for the status of a finished asynchronous transfer, which libusb reports in a separate
// enumeration. A cancelled transfer must give kErrorOperationAborted, the code by which a reader
// recognises its own cancel.
uint32_t TransferError(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return kErrorSuccess;
    case LIBUSB_TRANSFER_CANCELLED: return kErrorOperationAborted;
    case LIBUSB_TRANSFER_NO_DEVICE: return kErrorBadCommand;
    case LIBUSB_TRANSFER_TIMED_OUT: return kErrorSemTimeout;
    default: return kErrorGenFailure;
  }
}

bool SameText(std::string_view a, std::string_view b) {
  // The unsigned char parameters matter: tolower is undefined for negative values, which a plain
  // char above 127 can be.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The libusb context and the thread that runs its events (transfer
// completions and hot-plug callbacks).
struct TContext {
  libusb_context* Ctx = nullptr;
  std::atomic<bool> Stop{false};
  std::thread Events;

  bool Start() {
    if (libusb_init(&Ctx) != LIBUSB_SUCCESS) return false;
    Events = std::thread([this] {
      // Each pass waits 200 ms at most, so Stop is noticed even when no USB event comes.
      while (!Stop) {
        timeval tv{0, 200000};
        libusb_handle_events_timeout_completed(Ctx, &tv, nullptr);
      }
    });
    return true;
  }
  // The order is fixed: raise Stop, wake the event thread, join it, and only then free the context
  // it was using. Files, interfaces and the system share ownership of this object, so this runs
  // after the last of them has let go.
  ~TContext() {
    if (!Ctx) return;
    Stop = true;
    libusb_interrupt_event_handler(Ctx);
    if (Events.joinable()) Events.join();
    libusb_exit(Ctx);
  }
};

// Owns the open device handle. The destructor body closes it before the fContext member is
// released, so the libusb context is still there for the close.
class TLibUsbFile : public TDeviceFile {
 public:
  TLibUsbFile(std::shared_ptr<TContext> context, libusb_device_handle* handle)
      : fContext(std::move(context)), fHandle(handle) {}
  ~TLibUsbFile() override { libusb_close(fHandle); }

  uint32_t Read(std::span<uint8_t>, uint32_t&, TOverlapped*) override { return kErrorInvalidFunction; }
  uint32_t IoControl(uint32_t, std::span<const uint8_t>, std::span<uint8_t>, uint32_t&, TOverlapped*) override {
    return kErrorInvalidFunction;
  }
  uint32_t CancelIo() override { return kErrorSuccess; }

  libusb_device_handle* Handle() const { return fHandle; }
  const std::shared_ptr<TContext>& Context() const { return fContext; }

 private:
  std::shared_ptr<TContext> fContext;
  libusb_device_handle* fHandle;
};

// Interface 0 of an open device, already claimed by Initialize. The handle is borrowed from the
// TLibUsbFile, so that file must outlive this object, whose destructor still uses the handle.
class TLibUsbInterface : public TWinUsbInterface {
 public:
  TLibUsbInterface(std::shared_ptr<TContext> context, libusb_device_handle* handle)
      : fContext(std::move(context)), fHandle(handle) {
    // Remembers the transfer type of each endpoint of alternate setting 0, since ReadPipe needs it
    // to choose between interrupt and bulk. The first index past the last endpoint ends the loop.
    for (uint8_t i = 0;; ++i) {
      TWinUsbPipeInformation pipe;
      if (QueryPipe(0, i, pipe) != kErrorSuccess) break;
      fPipeTypes[pipe.PipeId] = pipe.PipeType;
    }
  }

  ~TLibUsbInterface() override {
    // Cancelling only asks; each transfer still ends in Completed on the event thread. The wait
    // gives up fMutex meanwhile so that Completed can empty fPending, and the interface is
    // released once no transfer refers to this object.
    std::unique_lock lock(fMutex);
    for (libusb_transfer* t : fPending) libusb_cancel_transfer(t);
    fIdle.wait(lock, [this] { return fPending.empty(); });
    lock.unlock();
    libusb_release_interface(fHandle, 0);
  }

  uint32_t ControlTransfer(const TSetupPacket& setup, std::span<uint8_t> buffer, uint32_t& transferred) override {
    bool in = setup.RequestType & 0x80;
    // An outgoing request must bring all the bytes it announces, while an incoming one is cut to
    // the buffer: Length 64 with an 18-byte buffer asks the device for 18.
    if (!in && buffer.size() < setup.Length) return kErrorInvalidParameter;
    auto length = static_cast<uint16_t>(std::min<size_t>(setup.Length, buffer.size()));
    int r = libusb_control_transfer(fHandle, setup.RequestType, setup.Request, setup.Value, setup.Index,
                                    buffer.data(), length, fControlTimeout.load());
    if (r < 0) return ErrorOf(r);
    transferred = static_cast<uint32_t>(r);
    return kErrorSuccess;
  }

  uint32_t GetDescriptor(uint8_t type, uint8_t index, uint16_t languageId, std::span<uint8_t> out,
                         uint32_t& transferred) override {
    // The value holds the descriptor type in the high byte and the index in the low one: type 3,
    // index 2 gives 0x0302. The length field has 16 bits, hence the cap at 0xFFFF.
    TSetupPacket setup{0x80, LIBUSB_REQUEST_GET_DESCRIPTOR, static_cast<uint16_t>(type << 8 | index), languageId,
                       static_cast<uint16_t>(std::min<size_t>(out.size(), 0xFFFF))};
    return ControlTransfer(setup, out, transferred);
  }

  uint32_t SetPipePolicy(uint8_t pipeId, uint32_t policy, std::span<const uint8_t> value) override {
    if (value.empty() || policy < kShortPacketTerminate || policy > kRawIo) return kErrorInvalidParameter;
    uint32_t timeout = 0;
    // Only the timeout of the control pipe has an effect here. Other policies within the range are
    // accepted and ignored.
    if (pipeId == 0 && policy == kPipeTransferTimeout && TByteReader(value).ReadLong(timeout)) fControlTimeout = timeout;
    return kErrorSuccess;
  }

  uint32_t QueryInterfaceSettings(uint8_t alternateSetting, TUsbInterfaceDescriptor& descriptor) override {
    return WithSetting(alternateSetting, [&](const libusb_interface_descriptor& s) {
      descriptor = {s.bLength, s.bDescriptorType, s.bInterfaceNumber, s.bAlternateSetting, s.bNumEndpoints,
                    s.bInterfaceClass, s.bInterfaceSubClass, s.bInterfaceProtocol, s.iInterface};
      return kErrorSuccess;
    });
  }

  uint32_t QueryPipe(uint8_t alternateSetting, uint8_t pipeIndex, TWinUsbPipeInformation& pipe) override {
    return WithSetting(alternateSetting, [&](const libusb_interface_descriptor& s) {
      if (pipeIndex >= s.bNumEndpoints) return kErrorNoMoreItems;
      const libusb_endpoint_descriptor& e = s.endpoint[pipeIndex];
      // The low two bits of the attributes are the transfer type, and USB numbers the types as the
      // WinUSB pipe types do.
      pipe = {static_cast<uint32_t>(e.bmAttributes & 3), e.bEndpointAddress, e.wMaxPacketSize, e.bInterval};
      return kErrorSuccess;
    });
  }

  // Without ov this blocks with no time limit, as 0 means to libusb. With ov it only starts the
  // transfer: the event thread later fills the buffer and completes ov, so the caller must keep
  // both alive until then.
  uint32_t ReadPipe(uint8_t pipeId, std::span<uint8_t> buffer, uint32_t& transferred, TOverlapped* ov) override {
    auto type = fPipeTypes.find(pipeId);
    if (!(pipeId & 0x80) || type == fPipeTypes.end()) return kErrorInvalidParameter;
    bool interrupt = type->second == kUsbdPipeTypeInterrupt;
    auto length = static_cast<int>(buffer.size());
    if (!ov) {
      int actual = 0;
      int r = interrupt ? libusb_interrupt_transfer(fHandle, pipeId, buffer.data(), length, &actual, 0)
                        : libusb_bulk_transfer(fHandle, pipeId, buffer.data(), length, &actual, 0);
      transferred = static_cast<uint32_t>(actual);
      return ErrorOf(r);
    }
    ov->Prepare();
    libusb_transfer* t = libusb_alloc_transfer(0);
    if (!t) return kErrorNotEnoughMemory;
    // Belongs to the transfer from here on: Completed deletes it, or the error path below when the
    // submit fails.
    auto* read = new TRead{this, ov};
    if (interrupt)
      libusb_fill_interrupt_transfer(t, fHandle, pipeId, buffer.data(), length, &Completed, read, 0);
    else
      libusb_fill_bulk_transfer(t, fHandle, pipeId, buffer.data(), length, &Completed, read, 0);
    // Held over both the submit and the insert. Otherwise a quick completion could erase the
    // transfer before it was inserted, and fPending would keep a freed pointer that the destructor
    // waits for without end.
    std::lock_guard lock(fMutex);
    if (int r = libusb_submit_transfer(t); r != LIBUSB_SUCCESS) {
      libusb_free_transfer(t);
      delete read;
      return ErrorOf(r);
    }
    fPending.insert(t);
    return kErrorIoPending;
  }

  uint32_t AbortPipe(uint8_t pipeId) override {
    // The transfers stay in fPending until their callbacks run, and those need this lock to erase
    // them, so the set cannot change under the loop. Their reads complete later with
    // kErrorOperationAborted.
    std::lock_guard lock(fMutex);
    for (libusb_transfer* t : fPending)
      if (t->endpoint == pipeId) libusb_cancel_transfer(t);
    return kErrorSuccess;
  }

  uint32_t ResetPipe(uint8_t pipeId) override { return pipeId == 0 ? kErrorSuccess : ErrorOf(libusb_clear_halt(fHandle, pipeId)); }

 private:
  struct TRead {
    TLibUsbInterface* Owner;
    TOverlapped* Ov;
  };

  // Runs on the libusb event thread.
  static void LIBUSB_CALL Completed(libusb_transfer* t) {
    auto* read = static_cast<TRead*>(t->user_data);
    TLibUsbInterface* owner = read->Owner;
    // Done before the transfer leaves fPending, so once the destructor has seen the set empty,
    // every pending read has been completed.
    CompleteOverlapped(*read->Ov, TransferError(t->status), static_cast<uint32_t>(t->actual_length));
    delete read;
    {
      // Notifying under the lock keeps the owner alive for the call: the destructor cannot leave
      // its wait until the lock is free. After this block the owner may be gone and must not be
      // touched.
      std::lock_guard lock(owner->fMutex);
      owner->fPending.erase(t);
      owner->fIdle.notify_all();
    }
    // Freed only after it has left the set, so AbortPipe and the destructor never cancel a freed
    // transfer.
    libusb_free_transfer(t);
  }

  // Calls `use` with the given alternate setting of interface 0 and returns its result, or
  // kErrorNoMoreItems when there is no such setting. The descriptor is freed before returning, so
  // `use` must copy what it wants to keep.
  template <typename F>
  uint32_t WithSetting(uint8_t alternateSetting, F use) {
    libusb_config_descriptor* config = nullptr;
    int r = libusb_get_active_config_descriptor(libusb_get_device(fHandle), &config);
    if (r != LIBUSB_SUCCESS) return ErrorOf(r);
    uint32_t result = kErrorNoMoreItems;
    if (config->bNumInterfaces > 0) {
      const libusb_interface& itf = config->interface[0];
      for (int i = 0; i < itf.num_altsetting; ++i)
        if (itf.altsetting[i].bAlternateSetting == alternateSetting) result = use(itf.altsetting[i]);
    }
    libusb_free_config_descriptor(config);
    return result;
  }

  std::shared_ptr<TContext> fContext;
  libusb_device_handle* fHandle;
  // Endpoint address to transfer type; written only in the constructor, so it is read without the
  // lock.
  std::map<uint8_t, uint32_t> fPipeTypes;
  // In milliseconds; 0 waits without limit.
  std::atomic<unsigned> fControlTimeout{0};
  std::mutex fMutex;
  std::condition_variable fIdle;
  // Submitted transfers whose callback has not finished with them, guarded by fMutex.
  std::set<libusb_transfer*> fPending;
};

class TLibUsbWinUsb : public TWinUsb {
 public:
  std::unique_ptr<TWinUsbInterface> Initialize(TDeviceFile& file, uint32_t& error) override {
    // The handle is needed, so a file made by another device system is refused.
    auto* usbFile = dynamic_cast<TLibUsbFile*>(&file);
    if (!usbFile) {
      error = kErrorInvalidHandle;
      return nullptr;
    }
    // A kernel driver bound to the interface is detached by the claim and attached again on
    // release.
    libusb_set_auto_detach_kernel_driver(usbFile->Handle(), 1);
    // Busy: another program has claimed the interface (170). Such a device
    // has no vendor driver to fall back to here.
    if (int r = libusb_claim_interface(usbFile->Handle(), 0); r != LIBUSB_SUCCESS) {
      // A device that has left gives an invalid handle here, not the kErrorBadCommand that ErrorOf
      // would return.
      error = r == LIBUSB_ERROR_NO_DEVICE ? kErrorInvalidHandle : ErrorOf(r);
      return nullptr;
    }
    error = kErrorSuccess;
    return std::make_unique<TLibUsbInterface>(usbFile->Context(), usbFile->Handle());
  }
};


class TLibUsbSystem;

struct TRegistration {
  TMessageWindow* Window;
  TGUID InterfaceClass;
};

// Keeps its registration listed in the system for as long as it lives. The system stores a pointer
// to fRegistration, so the system must outlive this object.
class TLibUsbNotification : public TDeviceNotification {
 public:
  TLibUsbNotification(TLibUsbSystem& system, TRegistration registration);
  ~TLibUsbNotification() override;

 private:
  TLibUsbSystem& fSystem;
  TRegistration fRegistration;
};

class TLibUsbSystem : public TDeviceSystem {
 public:
  TLibUsbSystem(std::shared_ptr<TContext> context, std::span<const TUsbClassMapping> classes)
      : fContext(std::move(context)), fClasses(classes.begin(), classes.end()) {}

  ~TLibUsbSystem() override {
    // The callback carries a pointer to this system, so it must be gone before the members are.
    // fContext is still held at this point.
    if (fHotplugOn) libusb_hotplug_deregister_callback(fContext->Ctx, fHotplug);
  }

  std::unique_ptr<TDeviceInterfaceList> GetClassDevices(const TGUID& interfaceClass, uint32_t& error) override {
    std::vector<std::string> paths;
    ForEachDevice([&](libusb_device* dev, const TGUID& cls, const std::string& path) {
      if (cls == interfaceClass) paths.push_back(path);
      (void)dev;
      return false;
    });
    error = kErrorSuccess;
    return std::make_unique<TPathInterfaceList>(std::move(paths));
  }

  std::unique_ptr<TDeviceNotification> RegisterDeviceNotification(TMessageWindow& window,
                                                                   const TGUID& interfaceClass,
                                                                   uint32_t& error) override {
    // The hot-plug callback takes fMutex while libusb holds its own locks, so
    // libusb is never called here with fMutex held. Registering with
    // ENUMERATE fills fKnown with what is present (nobody is told: no
    // registration is listed yet), and arrivals libusb queued before the
    // callback existed are still delivered to it, so an arrival of a device
    // already known is dropped in HotplugEvent.
    std::lock_guard hotplugLock(fHotplugMutex);
    // Registered once, with the first notification, and kept until the system is destroyed. A
    // failed attempt leaves fHotplugOn false, so the next registration tries again.
    if (!fHotplugOn && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
      auto events = static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                      LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
      fHotplugOn = libusb_hotplug_register_callback(fContext->Ctx, events, LIBUSB_HOTPLUG_ENUMERATE,
                                                    LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                                    LIBUSB_HOTPLUG_MATCH_ANY, &HotplugEvent, this,
                                                    &fHotplug) == LIBUSB_SUCCESS;
    }
    error = kErrorSuccess;
    return std::make_unique<TLibUsbNotification>(*this, TRegistration{&window, interfaceClass});
  }

  std::unique_ptr<TDeviceFile> OpenDeviceFile(std::string_view path, bool, uint32_t& error) override {
    libusb_device_handle* handle = nullptr;
    // Stands when no path matches. The first match ends the walk, whether or not the device could
    // be opened.
    error = kErrorFileNotFound;
    ForEachDevice([&](libusb_device* dev, const TGUID&, const std::string& devicePath) {
      if (!SameText(devicePath, path)) return false;
      int r = libusb_open(dev, &handle);
      error = r == LIBUSB_SUCCESS ? kErrorSuccess : ErrorOf(r);
      return true;
    });
    if (!handle) return nullptr;
    return std::make_unique<TLibUsbFile>(fContext, handle);
  }

  TWinUsb* LoadWinUsb() override { return &fWinUsb; }

  void Add(TRegistration* r) {
    std::lock_guard lock(fMutex);
    fRegistrations.push_back(r);
  }
  // HotplugEvent holds the same lock while it posts, so once this returns nothing more is posted
  // for the registration and its window may be destroyed.
  void Remove(TRegistration* r) {
    std::lock_guard lock(fMutex);
    std::erase(fRegistrations, r);
  }

 private:
  std::optional<TGUID> ClassOf(libusb_device* dev) const {
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(dev, &d) != LIBUSB_SUCCESS) return std::nullopt;
    for (const TUsbClassMapping& m : fClasses)
      if (m.VendorId == d.idVendor && m.ProductId == d.idProduct) return m.InterfaceClass;
    return std::nullopt;
  }

  static std::string PathOf(libusb_device* dev, const TGUID& cls) {
    libusb_device_descriptor d;
    libusb_get_device_descriptor(dev, &d);
    // The bus number and device address tell two units of one model apart: vendor 1234, product
    // abcd on bus 1 at address 5 gives vid_1234&pid_abcd#1.5 before the class.
    std::string path = fmt::format("\\\\?\\usb#vid_{:04x}&pid_{:04x}#{}.{}#{}", d.idVendor, d.idProduct,
                                   libusb_get_bus_number(dev), libusb_get_device_address(dev), cls.ToString());
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
    return path;
  }

  // Calls `visit` for each recognised device until it returns true.
  template <typename F>
  void ForEachDevice(F visit) {
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(fContext->Ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
      auto cls = ClassOf(list[i]);
      if (cls && visit(list[i], *cls, PathOf(list[i], *cls))) break;
    }
    // Also drops the list's references to the devices, so `visit` must not keep the pointer. An
    // opened handle holds a reference of its own.
    if (list) libusb_free_device_list(list, 1);
  }

  // Runs on the libusb event thread.
  static int LIBUSB_CALL HotplugEvent(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* self) {
    auto* system = static_cast<TLibUsbSystem*>(self);
    std::lock_guard lock(system->fMutex);
    TGUID cls;
    std::string path;
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
      if (system->fKnown.contains(dev)) return 0;
      auto found = system->ClassOf(dev);
      if (!found) return 0;
      cls = *found;
      path = PathOf(dev, cls);
      system->fKnown[dev] = {cls, path};
    } else {
      // The class and path come from the record made on arrival, so a removal names exactly the
      // path that was known. A device that was never recognised is ignored.
      auto it = system->fKnown.find(dev);
      if (it == system->fKnown.end()) return 0;
      std::tie(cls, path) = it->second;
      system->fKnown.erase(it);
    }
    uintptr_t code = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? kDbtDeviceArrival : kDbtDeviceRemoveComplete;
    for (TRegistration* r : system->fRegistrations) {
      if (!(r->InterfaceClass == cls)) continue;
      auto record = std::make_shared<TDevBroadcastDeviceInterface>();
      record->DeviceType = kDbtDevTypDeviceInterface;
      record->ClassGuid = cls;
      record->Name = path;
      // The receiver turns the untyped pointer back into a header, so it must be made from a
      // header pointer. The shared ownership keeps the record alive until the message has been
      // handled.
      std::shared_ptr<const TDevBroadcastHeader> header = record;
      r->Window->Post(kWmDeviceChange, code, std::shared_ptr<const void>(header));
    }
    // Zero keeps the callback registered; libusb removes it on 1.
    return 0;
  }

  std::shared_ptr<TContext> fContext;
  std::vector<TUsbClassMapping> fClasses;
  TLibUsbWinUsb fWinUsb;
  std::mutex fMutex;  // registrations and known devices
  // Guards fHotplugOn and fHotplug. It cannot be fMutex, since registering runs HotplugEvent for
  // the devices present, and that takes fMutex.
  std::mutex fHotplugMutex;
  std::vector<TRegistration*> fRegistrations;
  // Recognised devices now present, with the class and path to announce when they leave.
  std::map<libusb_device*, std::pair<TGUID, std::string>> fKnown;
  libusb_hotplug_callback_handle fHotplug{};
  bool fHotplugOn = false;
};

TLibUsbNotification::TLibUsbNotification(TLibUsbSystem& system, TRegistration registration)
    : fSystem(system), fRegistration(registration) {
  fSystem.Add(&fRegistration);
}

TLibUsbNotification::~TLibUsbNotification() { fSystem.Remove(&fRegistration); }

}  // namespace

// Null when libusb cannot be initialised. The class mappings are copied, so the span need not
// outlive the call.
std::unique_ptr<TDeviceSystem> CreateLibUsbDeviceSystem(std::span<const TUsbClassMapping> classes) {
  auto context = std::make_shared<TContext>();
  if (!context->Start()) return nullptr;
  return std::make_unique<TLibUsbSystem>(std::move(context), classes);
}

}  // namespace tirlo
