#include "umockdev/support/usbfs_bus.h"

#include <fmt/format.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <utility>

#include "sim/models/device_state.h"

namespace tirlo::test {

namespace {

// libusb's event loop polls the device node for POLLOUT to learn that a
// transfer completed. umockdev's node is a regular file, always writable, so
// the loop keeps asking (REAPURBNDELAY) whenever a device is open. The first
// kFreeEmptyReaps fruitless asks after any other request are answered at
// once; then an ask is held for up to kHoldMs, or until a transfer of that
// client completes. Ioctls on one file are serialised, so holding always
// would delay every control transfer.
constexpr unsigned kFreeEmptyReaps = 16;
constexpr unsigned kHoldMs = 2;

void PutWord(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

uint16_t WordAt(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// umockdev hands each uevent to every netlink listener of the process (libudev
// monitors: libusb's) through a socket "event<fd>" in the testbed folder,
// without blocking: a datagram sent to a full queue (ten by default) is lost
// without a word. So a uevent is sent only once every listener has read what
// it had; `fd` is the listener's own descriptor in this process.
bool ListenerHasUnread(const std::filesystem::path& socketPath, int fd) {
  sockaddr_un bound{};
  socklen_t size = sizeof(bound);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0 || bound.sun_family != AF_UNIX) return false;
  if (socketPath.string() != bound.sun_path) return false;  // the descriptor is something else by now
  int unread = 0;
  return ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
}

void WaitForUeventListeners(UMockdevTestbed* testbed) {
  constexpr auto kLongest = std::chrono::seconds(10);  // then send anyway, as umockdev would
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  std::filesystem::path folder(root);
  g_free(root);
  auto end = std::chrono::steady_clock::now() + kLongest;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("event") || name.size() == 5) continue;
    int fd = std::atoi(name.c_str() + 5);
    while (ListenerHasUnread(entry.path(), fd) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Configuration 1: one vendor-class interface with the model's pipes.
std::vector<uint8_t> ConfigDescriptor(const std::vector<TWinUsbPipeInformation>& pipes) {
  auto endpoints = static_cast<uint8_t>(pipes.size());
  std::vector<uint8_t> c = {9, 2, 0, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, endpoints, 0xFF, 0, 0, 0};
  for (const TWinUsbPipeInformation& p : pipes) {
    c.insert(c.end(), {7, 5, p.PipeId, static_cast<uint8_t>(p.PipeType)});
    PutWord(c, p.MaximumPacketSize);
    c.push_back(p.Interval);
  }
  c[2] = static_cast<uint8_t>(c.size());
  c[3] = static_cast<uint8_t>(c.size() >> 8);
  return c;
}

}  // namespace

// One arrival of a device: its sysfs entry and usbfs node, the transfers
// submitted on the node and the IN data waiting for them. A departed node
// answers ENODEV; its clients reap what was pending, failed.
class TUsbfsNode : public std::enable_shared_from_this<TUsbfsNode> {
 public:
  TUsbfsNode(TUsbfsBus& bus, TUsbfsDevice& device, uint8_t address, uint32_t port,
             const sim::TDeviceDescriptorBytes& descriptor, std::vector<TWinUsbPipeInformation> pipes)
      : fBus(bus), fDevice(device), fAddress(address), fPort(port), fDescriptor(descriptor.begin(), descriptor.end()),
        fConfig(ConfigDescriptor(pipes)), fPipes(std::move(pipes)) {}

  ~TUsbfsNode() {
    for (auto& [client, c] : fClients) DropClient(c);
    for (const TUrb& urb : fWaiting) g_object_unref(urb.Data);
    if (fHandler) {
      g_signal_handlers_disconnect_by_data(fHandler, this);
      g_object_unref(fHandler);
    }
    if (fWorker) g_main_context_unref(fWorker);
  }

  std::string SysPath() const { return fmt::format("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-{}", fPort); }
  std::string DevNode() const { return fmt::format("/dev/bus/usb/001/{:03}", fAddress); }

  // Answers the node's ioctls from now on.
  void Attach(UMockdevTestbed* testbed) {
    fHandler = umockdev_ioctl_base_new();
    g_signal_connect(fHandler, "handle-ioctl", G_CALLBACK(&TUsbfsNode::HandleIoctl), this);
    g_signal_connect(fHandler, "client-vanished", G_CALLBACK(&TUsbfsNode::ClientVanished), this);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, DevNode().c_str(), fHandler, &error)) {
      std::fprintf(stderr, "usbfs bus: attach_ioctl: %s\n", error->message);
      g_error_free(error);
    }
  }

  // The device as udev and sysfs show it; "N:" makes umockdev create the node.
  std::string Record() const {
    std::string hex;
    for (uint8_t b : fDescriptor) hex += fmt::format("{:02x}", b);
    for (uint8_t b : fConfig) hex += fmt::format("{:02x}", b);
    uint16_t vendor = WordAt(&fDescriptor[8]), product = WordAt(&fDescriptor[10]), bcd = WordAt(&fDescriptor[12]);
    return fmt::format(
        "P: {}\nN: bus/usb/001/{:03}\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
        "E: DEVNAME={}\nE: BUSNUM=001\nE: DEVNUM={:03}\nE: PRODUCT={:x}/{:x}/{:x}\n"
        "A: busnum=1\\n\nA: devnum={}\\n\nA: speed=12\\n\nA: bConfigurationValue=1\\n\n"
        "A: idVendor={:04x}\\n\nA: idProduct={:04x}\\n\nH: descriptors={}\n",
        SysPath().substr(4), fAddress, DevNode(), fAddress, vendor, product, bcd, fAddress, vendor, product, hex);
  }

  // The device has left: what is pending fails as on a real unplug. Bus lock held.
  void Depart() {
    fPresent = false;
    for (const TUrb& urb : std::exchange(fWaiting, {})) Finish(urb, -ENODEV, 0);
    fPipeData.clear();
  }

  // One transfer's worth of data for IN pipe `pipeId`. Bus lock held.
  void Push(uint8_t pipeId, std::span<const uint8_t> bytes) {
    if (!fPresent || bytes.empty()) return;
    fPipeData[pipeId].emplace_back(bytes.begin(), bytes.end());
    Deliver();
  }

 private:
  struct TUrb {
    UMockdevIoctlData* Data;  // struct usbdevfs_urb, its buffer resolved; one reference
    UMockdevIoctlClient* Client;
    usbdevfs_urb* U() const { return reinterpret_cast<usbdevfs_urb*>(Data->data); }
  };
  // One open file of the node.
  struct TClient {
    std::deque<UMockdevIoctlData*> Done;     // completed URBs, for REAPURB
    UMockdevIoctlClient* HeldReap = nullptr;  // a reap waiting for a completion
    GSource* HoldTimer = nullptr;
    bool Waking = false;
    unsigned EmptyReaps = 0;
  };
  // A wake-up of a held reap, run on umockdev's worker thread. glib hands it
  // over with its own futex-based locks, which ThreadSanitizer cannot see:
  // the wake is published with a release and received with an acquire.
  struct TWake {
    TWake(std::weak_ptr<TUsbfsNode> node, UMockdevIoctlClient* client) : Node(std::move(node)), Client(client) {
      Published.store(true, std::memory_order_release);
    }
    static TWake* Received(gpointer data) {
      auto* wake = static_cast<TWake*>(data);
      wake->Published.load(std::memory_order_acquire);
      return wake;
    }
    std::weak_ptr<TUsbfsNode> Node;
    UMockdevIoctlClient* Client;
    std::atomic<bool> Published{false};
  };

  static gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* node = static_cast<TUsbfsNode*>(self);
    std::lock_guard lock(node->fBus.fMutex);
    if (!node->fWorker) node->fWorker = g_main_context_ref_thread_default();
    unsigned long request = umockdev_ioctl_client_get_request(client);
    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
      node->Reap(client);
      return TRUE;
    }
    node->fClients[client].EmptyReaps = 0;
    int error = node->fPresent ? node->Dispatch(client, request, umockdev_ioctl_client_get_arg(client)) : ENODEV;
    umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
    return TRUE;
  }

  static void ClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* node = static_cast<TUsbfsNode*>(self);
    std::lock_guard lock(node->fBus.fMutex);
    std::erase_if(node->fWaiting, [&](const TUrb& urb) {
      if (urb.Client != client) return false;
      g_object_unref(urb.Data);
      return true;
    });
    auto it = node->fClients.find(client);
    if (it == node->fClients.end()) return;
    node->DropClient(it->second);
    node->fClients.erase(it);
  }

  static void DropClient(TClient& c) {
    for (UMockdevIoctlData* urb : c.Done) g_object_unref(urb);
    c.Done.clear();
    if (c.HoldTimer) {
      g_source_destroy(c.HoldTimer);
      g_source_unref(c.HoldTimer);
      c.HoldTimer = nullptr;
    }
    if (c.HeldReap) g_object_unref(std::exchange(c.HeldReap, nullptr));
  }

  int Dispatch(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg) {
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = Resolve(arg, 0, sizeof(uint32_t));
        if (!caps) return EFAULT;
        uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                         USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(caps->data, &value, sizeof value);
        g_object_unref(caps);
        return 0;
      }
      case USBDEVFS_SUBMITURB: return Submit(client, arg);
      case USBDEVFS_DISCARDURB: return Discard(client, arg);
      case USBDEVFS_CLAIMINTERFACE: return Claim(arg, 0);
      case USBDEVFS_DISCONNECT_CLAIM: return Claim(arg, offsetof(usbdevfs_disconnect_claim, interface));
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESET: return 0;
      case USBDEVFS_GETDRIVER:
      case USBDEVFS_IOCTL: return ENODATA;  // no kernel driver bound
      default:
        std::fprintf(stderr, "usbfs bus: unhandled ioctl 0x%lx\n", request);
        return ENOTTY;
    }
  }

  static UMockdevIoctlData* Resolve(UMockdevIoctlData* data, size_t offset, size_t size) {
    GError* error = nullptr;
    UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, size, &error);
    if (error) g_error_free(error);
    return resolved;
  }

  int Claim(UMockdevIoctlData* arg, size_t offset) {
    UMockdevIoctlData* number = Resolve(arg, offset, sizeof(unsigned));
    if (!number) return EFAULT;
    unsigned interface = 0;
    std::memcpy(&interface, number->data + offset, sizeof interface);
    g_object_unref(number);
    if (interface != 0) return ENOENT;
    return fDevice.HeldElsewhere() ? EBUSY : 0;
  }

  int Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* data = Resolve(arg, 0, sizeof(usbdevfs_urb));
    if (!data) return EFAULT;
    TUrb urb{data, client};
    int length = urb.U()->buffer_length;
    uint8_t* buffer = nullptr;
    if (length > 0) {
      // Afterwards the URB's buffer points at a local copy, written back to
      // the client when the URB is reaped.
      UMockdevIoctlData* bytes = Resolve(data, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(length));
      if (!bytes) {
        g_object_unref(data);
        return EFAULT;
      }
      buffer = bytes->data;
      g_object_unref(bytes);
    }
    int error = EINVAL;
    if (length >= 0 && urb.U()->type == USBDEVFS_URB_TYPE_CONTROL) error = Control(urb, buffer, length);
    else if (length >= 0) error = Transfer(urb);
    if (error) g_object_unref(data);
    return error;
  }

  int Control(const TUrb& urb, uint8_t* buffer, int length) {
    if (length < 8) return EINVAL;
    TSetupPacket setup{buffer[0], buffer[1], WordAt(buffer + 2), WordAt(buffer + 4), WordAt(buffer + 6)};
    if (setup.Length > length - 8) return EINVAL;
    std::span<uint8_t> data(buffer + 8, setup.Length);
    std::optional<uint32_t> answered;
    if ((setup.RequestType & 0x60) == 0) {
      answered = StandardRequest(setup, data);
    } else if (sim::TDeviceModel* model = fDevice.Model(); model && model->AcceptsRequest(setup)) {
      fDevice.CountRequest();
      answered = model->ControlRequest(setup, data);
    }
    bool in = setup.RequestType & 0x80;
    if (!answered) Finish(urb, -EPIPE, 0);  // stall
    else Finish(urb, 0, in ? static_cast<int>(std::min<uint32_t>(*answered, setup.Length)) : setup.Length);
    return 0;
  }

  std::optional<uint32_t> StandardRequest(const TSetupPacket& setup, std::span<uint8_t> data) const {
    if (setup.RequestType != 0x80 || setup.Request != 6) return std::nullopt;  // only GET_DESCRIPTOR
    const std::vector<uint8_t>* descriptor = nullptr;
    if (setup.Value >> 8 == 1) descriptor = &fDescriptor;
    if (setup.Value >> 8 == 2) descriptor = &fConfig;
    if (!descriptor) return std::nullopt;
    size_t n = std::min(data.size(), descriptor->size());
    std::copy_n(descriptor->begin(), n, data.begin());
    return static_cast<uint32_t>(n);
  }

  // Bulk and interrupt transfers: OUT data is taken whole, IN transfers wait
  // for what the model pushes.
  int Transfer(const TUrb& urb) {
    uint8_t endpoint = urb.U()->endpoint;
    uint32_t pipeType = urb.U()->type == USBDEVFS_URB_TYPE_BULK ? kUsbdPipeTypeBulk : kUsbdPipeTypeInterrupt;
    bool known = std::ranges::any_of(fPipes, [&](const TWinUsbPipeInformation& p) {
      return p.PipeId == endpoint && p.PipeType == pipeType;
    });
    if (!known || (urb.U()->type != USBDEVFS_URB_TYPE_BULK && urb.U()->type != USBDEVFS_URB_TYPE_INTERRUPT))
      return ENOENT;
    fDevice.CountPipeTransfer();
    if (!(endpoint & 0x80)) {
      Finish(urb, 0, urb.U()->buffer_length);
      return 0;
    }
    fWaiting.push_back(urb);
    Deliver();
    return 0;
  }

  // Hands pushed data to the IN transfers waiting for it, oldest first.
  void Deliver() {
    std::erase_if(fWaiting, [this](const TUrb& urb) {
      auto queue = fPipeData.find(urb.U()->endpoint);
      if (queue == fPipeData.end() || queue->second.empty()) return false;
      std::vector<uint8_t>& block = queue->second.front();
      size_t n = std::min(block.size(), static_cast<size_t>(urb.U()->buffer_length));
      std::copy_n(block.begin(), n, static_cast<uint8_t*>(urb.U()->buffer));
      block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
      if (block.empty()) queue->second.pop_front();
      Finish(urb, 0, static_cast<int>(n));
      return true;
    });
  }

  int Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    gulong address = 0;
    std::memcpy(&address, arg->data, sizeof address);  // the URB's address in the client
    auto it = std::ranges::find_if(fWaiting, [&](const TUrb& urb) {
      return urb.Client == client && urb.Data->client_addr == address;
    });
    if (it == fWaiting.end()) return EINVAL;  // already completed
    TUrb urb = *it;
    fWaiting.erase(it);
    Finish(urb, -ENOENT, 0);
    return 0;
  }

  // The URB is done; its client reaps it.
  void Finish(const TUrb& urb, int status, int actual) {
    urb.U()->status = status;
    urb.U()->actual_length = actual;
    TClient& c = fClients[urb.Client];
    c.Done.push_back(urb.Data);
    if (!c.HeldReap || c.Waking || !fWorker) return;
    // Ioctls are completed on umockdev's worker thread; from there at once.
    c.Waking = true;
    g_main_context_invoke_full(fWorker, G_PRIORITY_DEFAULT, &TUsbfsNode::Wake, new TWake{weak_from_this(), urb.Client},
                               &TUsbfsNode::FreeWake);
  }

  int NoUrbError() const { return fPresent ? EAGAIN : ENODEV; }

  void Reap(UMockdevIoctlClient* client) {
    TClient& c = fClients[client];
    if (!c.Done.empty()) {
      c.EmptyReaps = 0;
      HandOut(client, c);
      return;
    }
    if (++c.EmptyReaps <= kFreeEmptyReaps || c.HeldReap) {
      umockdev_ioctl_client_complete(client, -1, NoUrbError());
      return;
    }
    c.HeldReap = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    c.HoldTimer = g_timeout_source_new(kHoldMs);
    g_source_set_callback(c.HoldTimer, &TUsbfsNode::Wake, new TWake{weak_from_this(), client}, &TUsbfsNode::FreeWake);
    g_source_attach(c.HoldTimer, fWorker);
  }

  // Completes the client's reap with its oldest done URB: the client's URB
  // pointer is set to it, and the URB (status, length, data) written back.
  void HandOut(UMockdevIoctlClient* client, TClient& c) {
    UMockdevIoctlData* slot = Resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*));
    if (!slot) {
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return;
    }
    UMockdevIoctlData* urb = c.Done.front();
    c.Done.pop_front();
    umockdev_ioctl_data_set_ptr(slot, 0, urb);
    g_object_unref(urb);
    g_object_unref(slot);
    umockdev_ioctl_client_complete(client, 0, 0);
  }

  // Worker thread: a held reap gets a completed URB or, after kHoldMs, none.
  static gboolean Wake(gpointer data) {
    TWake* wake = TWake::Received(data);
    auto node = wake->Node.lock();
    if (!node) return G_SOURCE_REMOVE;
    std::lock_guard lock(node->fBus.fMutex);
    auto it = node->fClients.find(wake->Client);
    if (it == node->fClients.end()) return G_SOURCE_REMOVE;
    TClient& c = it->second;
    c.Waking = false;
    if (!c.HeldReap) return G_SOURCE_REMOVE;
    if (c.HoldTimer) {
      g_source_destroy(c.HoldTimer);
      g_source_unref(c.HoldTimer);
      c.HoldTimer = nullptr;
    }
    UMockdevIoctlClient* client = std::exchange(c.HeldReap, nullptr);
    if (!c.Done.empty()) {
      c.EmptyReaps = 0;
      node->HandOut(client, c);
    } else {
      umockdev_ioctl_client_complete(client, -1, node->NoUrbError());
    }
    g_object_unref(client);
    return G_SOURCE_REMOVE;
  }

  static void FreeWake(gpointer data) { delete TWake::Received(data); }

  TUsbfsBus& fBus;
  TUsbfsDevice& fDevice;
  const uint8_t fAddress;
  const uint32_t fPort;
  const std::vector<uint8_t> fDescriptor;
  const std::vector<uint8_t> fConfig;
  const std::vector<TWinUsbPipeInformation> fPipes;
  UMockdevIoctlBase* fHandler = nullptr;
  GMainContext* fWorker = nullptr;  // umockdev's worker thread, known from the first ioctl
  bool fPresent = true;
  std::map<UMockdevIoctlClient*, TClient> fClients;
  std::vector<TUrb> fWaiting;  // IN transfers, oldest first
  std::map<uint8_t, std::deque<std::vector<uint8_t>>> fPipeData;

  friend class TUsbfsDevice;
};

// ---- TUsbfsDevice ----

TUsbfsDevice::TUsbfsDevice(TUsbfsBus& bus, uint32_t port, std::unique_ptr<sim::TDeviceModel> model,
                           TUsbfsPlugOptions options)
    : fBus(bus), fPort(port), fOptions(options), fModel(std::move(model)) {}

TUsbfsDevice::~TUsbfsDevice() = default;

sim::TDeviceModel* TUsbfsDevice::Model() const {
  std::lock_guard lock(fBus.fMutex);
  return fModel.get();
}

bool TUsbfsDevice::Present() const {
  std::lock_guard lock(fBus.fMutex);
  return fNode != nullptr;
}

uint8_t TUsbfsDevice::Address() const {
  std::lock_guard lock(fBus.fMutex);
  return fAddress;
}

uint32_t TUsbfsDevice::RequestCount() const {
  std::lock_guard lock(fBus.fMutex);
  return fRequestCount;
}

uint32_t TUsbfsDevice::PipeTransferCount() const {
  std::lock_guard lock(fBus.fMutex);
  return fPipeTransferCount;
}

void TUsbfsDevice::WithModel(const std::function<void(sim::TDeviceModel&)>& action) {
  std::lock_guard lock(fBus.fMutex);
  action(*fModel);
}

void TUsbfsDevice::SetHeldElsewhere(bool held) {
  std::lock_guard lock(fBus.fMutex);
  fOptions.HeldElsewhere = held;
}

void TUsbfsDevice::Unplug() {
  std::lock_guard topology(fBus.fTopology);
  {
    std::lock_guard lock(fBus.fMutex);
    ++fGeneration;
  }
  Leave();
}

void TUsbfsDevice::Replug(std::unique_ptr<sim::TDeviceModel> model) {
  std::lock_guard topology(fBus.fTopology);
  if (!Present()) Arrive(std::move(model));
}

// Topology lock held.
void TUsbfsDevice::Arrive(std::unique_ptr<sim::TDeviceModel> model) {
  std::shared_ptr<TUsbfsNode> node;
  {
    std::lock_guard lock(fBus.fMutex);
    if (model) {
      if (fModel) fRetired.push_back(std::move(fModel));
      fModel = std::move(model);
    }
    sim::TDeviceDescriptorBytes descriptor = fModel->DeviceDescriptor();
    bool stub = fModel->InterfaceClass() == sim::kStubInterfaceClass;
    uint16_t product = stub ? fBus.fIds.StubProductId : WordAt(&descriptor[10]);
    descriptor[8] = static_cast<uint8_t>(fBus.fIds.VendorId);
    descriptor[9] = static_cast<uint8_t>(fBus.fIds.VendorId >> 8);
    descriptor[10] = static_cast<uint8_t>(product);
    descriptor[11] = static_cast<uint8_t>(product >> 8);
    fAddress = fBus.fNextAddress++;
    node = std::make_shared<TUsbfsNode>(fBus, *this, fAddress, fPort, descriptor, fModel->Pipes());
    fBus.fNodes.push_back(node);
  }
  node->Attach(fBus.fTestbed);
  {
    std::lock_guard lock(fBus.fMutex);
    fNode = node;
    fModel->Attached(*this);
  }
  GError* error = nullptr;
  WaitForUeventListeners(fBus.fTestbed);
  if (!umockdev_testbed_add_from_string(fBus.fTestbed, node->Record().c_str(), &error)) {
    std::fprintf(stderr, "usbfs bus: add_from_string: %s\n", error->message);
    g_error_free(error);
  }
  if (fOptions.NoAccess) {
    gchar* root = umockdev_testbed_get_root_dir(fBus.fTestbed);
    chmod((std::string(root) + node->DevNode()).c_str(), 0);
    g_free(root);
  }
}

// Topology lock held. umockdev sends no uevent when a device is removed.
void TUsbfsDevice::Leave() {
  std::shared_ptr<TUsbfsNode> node;
  {
    std::lock_guard lock(fBus.fMutex);
    node = std::move(fNode);
    if (!node) return;
    node->Depart();
    fModel->Detached();
  }
  WaitForUeventListeners(fBus.fTestbed);
  umockdev_testbed_uevent(fBus.fTestbed, node->SysPath().c_str(), "remove");
  umockdev_testbed_remove_device(fBus.fTestbed, node->SysPath().c_str());
}

std::optional<uint8_t> TUsbfsDevice::FirstInPipe(uint32_t pipeType) const {
  for (const TWinUsbPipeInformation& p : fModel->Pipes())
    if (p.PipeType == pipeType && (p.PipeId & 0x80)) return p.PipeId;
  return std::nullopt;
}

void TUsbfsDevice::PushData(std::span<const uint8_t> payload) {
  std::lock_guard lock(fBus.fMutex);
  if (auto pipe = FirstInPipe(kUsbdPipeTypeBulk)) PushPipe(*pipe, payload);
}

void TUsbfsDevice::PushEvent(std::span<const uint8_t> payload) {
  std::lock_guard lock(fBus.fMutex);
  if (auto pipe = FirstInPipe(kUsbdPipeTypeInterrupt)) PushPipe(*pipe, payload);
}

void TUsbfsDevice::PushPipe(uint8_t pipeId, std::span<const uint8_t> bytes) {
  std::lock_guard lock(fBus.fMutex);
  if (fNode) fNode->Push(pipeId, bytes);
}

// Called by the model, usually from inside a request: the request is
// answered first, then the device leaves on the bus thread and comes back
// as `next` after the re-enumeration delay.
void TUsbfsDevice::Reenumerate(std::unique_ptr<sim::TDeviceModel> next, std::optional<sim::TBinding>) {
  auto self = shared_from_this();
  auto carried = std::make_shared<std::unique_ptr<sim::TDeviceModel>>(std::move(next));
  uint64_t generation = 0;
  {
    std::lock_guard lock(fBus.fMutex);
    generation = fGeneration;
  }
  auto current = [self, generation] {
    std::lock_guard lock(self->fBus.fMutex);
    return self->fGeneration == generation;
  };
  fBus.After(0, [self, carried, current] {
    std::lock_guard topology(self->fBus.fTopology);
    if (!current()) return;
    self->Leave();
    if (!*carried) return;
    self->fBus.After(TUsbfsBus::kReenumerationDelayMs, [self, carried, current] {
      std::lock_guard topology(self->fBus.fTopology);
      if (current()) self->Arrive(std::move(*carried));
    });
  });
}

// ---- TUsbfsBus ----

TUsbfsBus::TUsbfsBus(TUsbIds ids) : fIds(ids) {
  // Each emulated ioctl is a socket round trip; the default timer slack of
  // the waits in it doubles the time of a transfer. Threads started from
  // here on (umockdev's, libusb's) inherit the setting.
  prctl(PR_SET_TIMERSLACK, 1UL);
  // umockdev answers whether it is preloaded only once a testbed exists, and
  // keeps its first answer.
  fTestbed = umockdev_testbed_new();
  fMocked = umockdev_in_mock_environment();
  fThread = std::thread([this] { RunTasks(); });
}

TUsbfsBus::~TUsbfsBus() {
  {
    std::lock_guard lock(fTaskMutex);
    fStop = true;
  }
  fTaskCv.notify_all();
  fThread.join();
  // The testbed goes first (it removes its folder and detaches the nodes'
  // handlers); the nodes go with the bus lock held, after the last ioctl
  // answered on umockdev's thread.
  g_object_unref(fTestbed);
  std::lock_guard lock(fMutex);
  fTasks.clear();
  fDevices.clear();
  fNodes.clear();
}

std::shared_ptr<TUsbfsDevice> TUsbfsBus::Plug(std::unique_ptr<sim::TDeviceModel> model, TUsbfsPlugOptions options) {
  std::shared_ptr<TUsbfsDevice> device;
  {
    std::lock_guard lock(fMutex);
    device = std::make_shared<TUsbfsDevice>(*this, static_cast<uint32_t>(fDevices.size() + 1), nullptr, options);
    fDevices.push_back(device);
  }
  std::lock_guard topology(fTopology);
  device->Arrive(std::move(model));
  return device;
}

void TUsbfsBus::After(uint32_t delayMs, std::function<void()> task) {
  {
    std::lock_guard lock(fTaskMutex);
    fTasks.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), std::move(task));
  }
  fTaskCv.notify_all();
}

void TUsbfsBus::RunTasks() {
  std::unique_lock lock(fTaskMutex);
  while (!fStop) {
    if (fTasks.empty()) {
      fTaskCv.wait(lock);
      continue;
    }
    auto first = fTasks.begin();
    if (fTaskCv.wait_until(lock, first->first) == std::cv_status::no_timeout) continue;
    std::function<void()> task = std::move(first->second);
    fTasks.erase(first);
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace tirlo::test
