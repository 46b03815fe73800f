/*
 * Presents one shared bus as the host's device system. Plug adds positions to the bus; the host
 * lists their paths, opens one by path and may register a window for device changes. Files,
 * notifications and the WinUSB object share ownership of the bus, and its lock guards the position
 * and registration lists they work on.
 */
#include "sim/machine.h"

#include <algorithm>
#include <cctype>

#include "platform/win_error.h"
#include "sim/bus.h"
#include "sim/host_objects.h"

namespace tirlo::sim {

namespace {

bool SamePath(std::string_view a, std::string_view b) {
  // The unsigned char parameters keep bytes from 0x80 up valid for std::tolower, which is
  // undefined for most negative values. Lengths must match too, so a prefix of a path is not taken
  // for it.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}


class TSimNotification : public TDeviceNotification {
 public:
  TSimNotification(std::shared_ptr<TBus> bus, TMessageWindow& window, const TGUID& cls)
      : fBus(std::move(bus)), fRegistration{&window, cls} {
    std::lock_guard lock(fBus->Mutex);
    // The bus keeps a bare pointer into this object, so the destructor must take it out again
    // before the registration's memory goes.
    fBus->Registrations.push_back(&fRegistration);
  }
  ~TSimNotification() override {
    std::lock_guard lock(fBus->Mutex);
    std::erase(fBus->Registrations, &fRegistration);
  }

 private:
  std::shared_ptr<TBus> fBus;
  TRegistration fRegistration;
};

}  // namespace

TMachine::TMachine() : fBus(std::make_shared<TBus>()), fWinUsb(std::make_unique<TSimWinUsb>(fBus)) {}

TMachine::~TMachine() {
  std::unique_ptr<TScheduler> scheduler;
  {
    std::lock_guard lock(fBus->Mutex);
    scheduler = std::move(fBus->Scheduler);
  }
  scheduler.reset();  // joins the timer thread, which may be waiting for the lock
  std::lock_guard lock(fBus->Mutex);
  // Runs after the timer thread has been joined, so no timed task can interfere. Callers and open
  // files may still share a position; Leave takes its device away, while clearing the list only
  // drops the bus's share.
  for (auto& p : fBus->Positions) p->Leave();
  fBus->Positions.clear();
}

std::shared_ptr<TSimDevice> TMachine::Plug(std::unique_ptr<TDeviceModel> model, TPlugOptions options) {
  std::lock_guard lock(fBus->Mutex);
  // Numbers only count up, so a forgotten position's number is not given out again.
  uint32_t number = fBus->NextPosition++;
  auto position = std::make_shared<TPosition>(fBus, number, options);
  // SetRecordLimit reaches only positions already listed, so a new one takes over the current
  // limit here, before its device arrives.
  position->SetRecordLimit(fBus->RecordLimit);
  fBus->Positions.push_back(position);
  position->Arrive(std::move(model));
  return position;
}

std::vector<std::shared_ptr<TSimDevice>> TMachine::Positions() const {
  std::lock_guard lock(fBus->Mutex);
  return {fBus->Positions.begin(), fBus->Positions.end()};
}

// A device due to come back is brought back by a task that holds only a weak
// reference to its position: once forgotten, it does not come back.
void TMachine::ForgetUnplugged() {
  std::lock_guard lock(fBus->Mutex);
  std::erase_if(fBus->Positions, [](const auto& p) { return !p->CurrentModel(); });
}

void TMachine::SetWinUsbInstalled(bool installed) {
  std::lock_guard lock(fBus->Mutex);
  fBus->WinUsbInstalled = installed;
}

void TMachine::SetRecordLimit(std::optional<size_t> limit) {
  std::lock_guard lock(fBus->Mutex);
  fBus->RecordLimit = limit;
  for (auto& p : fBus->Positions) p->SetRecordLimit(limit);
}

std::unique_ptr<TDeviceInterfaceList> TMachine::GetClassDevices(const TGUID& interfaceClass, uint32_t& error) {
  std::lock_guard lock(fBus->Mutex);
  std::vector<std::string> paths;
  for (const auto& p : fBus->Positions)
    if (p->CurrentModel() && p->InterfaceClass() == interfaceClass) paths.push_back(p->Path());
  error = kErrorSuccess;
  // The paths are a snapshot: a device that leaves afterwards is still listed, but opening it
  // gives kErrorFileNotFound. No match gives an empty list and no error.
  return std::make_unique<TPathInterfaceList>(std::move(paths));
}

std::unique_ptr<TDeviceNotification> TMachine::RegisterDeviceNotification(TMessageWindow& window,
                                                                          const TGUID& interfaceClass,
                                                                          uint32_t& error) {
  error = kErrorSuccess;
  // The lock is not taken here because the notification's constructor takes it.
  return std::make_unique<TSimNotification>(fBus, window, interfaceClass);
}

std::unique_ptr<TDeviceFile> TMachine::OpenDeviceFile(std::string_view path, bool, uint32_t& error) {
  std::lock_guard lock(fBus->Mutex);
  for (const auto& p : fBus->Positions) {
    // The binding is not tested: a WinUSB device opens as well, and its file then refuses Read and
    // IoControl with kErrorInvalidFunction.
    if (p->CurrentModel() && SamePath(p->Path(), path)) {
      error = kErrorSuccess;
      return std::make_unique<TSimFile>(fBus, p);
    }
  }
  error = kErrorFileNotFound;
  return nullptr;
}

TWinUsb* TMachine::LoadWinUsb() {
  std::lock_guard lock(fBus->Mutex);
  // The first call settles the answer for this machine; a later SetWinUsbInstalled does not change
  // it.
  if (!fWinUsbDecided) {
    fWinUsbDecided = true;
    fWinUsbAvailable = fBus->WinUsbInstalled;
  }
  return fWinUsbAvailable ? fWinUsb.get() : nullptr;
}

}  // namespace tirlo::sim
