#include "ui/cli/device_filter.h"

#include <algorithm>
#include <vector>

#include "platform/message_loop.h"

namespace tirlo {
namespace {

// Hidden paths are compared without regard to case. The lambda takes unsigned char because
// std::tolower is undefined for negative values other than EOF.
std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// Stands for the updater's window towards the device system underneath:
// device changes of hidden paths are dropped, everything else is passed on.
class TShownChangesWindow : public TMessageWindow {
 public:
  TShownChangesWindow(TMessageWindow& window, const TFilteredDeviceSystem::TShown& shown)
      : fWindow(window), fShown(shown) {}

  intptr_t Send(uint32_t msg, uintptr_t wParam, intptr_t lParam) override { return fWindow.Send(msg, wParam, lParam); }
  bool Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) override { return fWindow.Post(msg, wParam, lParam); }
  bool Post(uint32_t msg, uintptr_t wParam, std::shared_ptr<const void> data) override {
    // A dropped change returns true, so the sender sees a delivered message, not a failed post. A
    // change without data cannot be judged and is passed on.
    if (msg == kWmDeviceChange && data && !Shown(*static_cast<const TDevBroadcastHeader*>(data.get()))) return true;
    return fWindow.Post(msg, wParam, std::move(data));
  }
  void DropPosted(uint32_t msg, const std::function<void(uintptr_t, intptr_t)>& drop) override {
    fWindow.DropPosted(msg, drop);
  }
  bool SetTimer(uintptr_t id, uint32_t intervalMs) override { return fWindow.SetTimer(id, intervalMs); }
  bool KillTimer(uintptr_t id) override { return fWindow.KillTimer(id); }

 private:
  bool Shown(const TDevBroadcastHeader& header) const {
    // Checked before the cast: other broadcast types are not a TDevBroadcastDeviceInterface and
    // have no Name to test.
    if (header.DeviceType != kDbtDevTypDeviceInterface) return true;
    return fShown(static_cast<const TDevBroadcastDeviceInterface&>(header).Name);
  }

  TMessageWindow& fWindow;
  const TFilteredDeviceSystem::TShown& fShown;
};

// The registration underneath, made for the standing-in window; it is
// destroyed first.
class TShownChangesNotification : public TDeviceNotification {
 public:
  explicit TShownChangesNotification(std::unique_ptr<TShownChangesWindow> window) : fWindow(std::move(window)) {}
  std::unique_ptr<TShownChangesWindow> fWindow;
  // Declared after fWindow, hence destroyed before it: the inner registration was given a
  // reference to that window.
  std::unique_ptr<TDeviceNotification> fInner;
};

}  // namespace

TFilteredDeviceSystem::TFilteredDeviceSystem(TDeviceSystem& inner, const std::set<std::string>& hiddenPaths)
    : fInner(inner) {
  std::set<std::string> hidden;
  for (const std::string& path : hiddenPaths) hidden.insert(Lower(path));
  // The lambda owns the lowered set and nothing changes it afterwards, so calls from several
  // threads only read.
  fShown = [hidden = std::move(hidden)](std::string_view path) { return !hidden.contains(Lower(path)); };
}

TFilteredDeviceSystem::TFilteredDeviceSystem(TDeviceSystem& inner, TShown shown)
    : fInner(inner), fShown(std::move(shown)) {}

std::unique_ptr<TDeviceInterfaceList> TFilteredDeviceSystem::GetClassDevices(const TGUID& interfaceClass,
                                                                             uint32_t& error) {
  auto list = fInner.GetClassDevices(interfaceClass, error);
  if (!list) return list;
  std::vector<std::string> shown;
  std::string path;
  for (uint32_t i = 0; list->InterfacePath(i, path) == 0; ++i) {
    if (fShown(path)) shown.push_back(path);
  }
  // With every path hidden this is an empty list; null is kept for a failed inner enumeration.
  return std::make_unique<TPathInterfaceList>(std::move(shown));
}

std::unique_ptr<TDeviceNotification> TFilteredDeviceSystem::RegisterDeviceNotification(TMessageWindow& window,
                                                                                       const TGUID& interfaceClass,
                                                                                       uint32_t& error) {
  auto notification =
      std::make_unique<TShownChangesNotification>(std::make_unique<TShownChangesWindow>(window, fShown));
  notification->fInner = fInner.RegisterDeviceNotification(*notification->fWindow, interfaceClass, error);
  if (!notification->fInner) return nullptr;
  return notification;
}

}  // namespace tirlo
