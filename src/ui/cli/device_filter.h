#pragma once
// A device system that shows the updater only some device paths: when one
// of several present devices is chosen for an update, the others are not
// reported to it; when several carriers are updated side by side, each
// worker sees only its own. Hidden paths are left out of the enumeration and
// their arrivals and removals are not delivered. Everything else goes to the
// device system underneath.
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "platform/device_system.h"

namespace tirlo {

class TFilteredDeviceSystem : public TDeviceSystem {
 public:
  // Whether a path is shown. Called from any thread (arrivals are filtered
  // on the thread that announces them), so it must be thread-safe.
  using TShown = std::function<bool(std::string_view path)>;

  TFilteredDeviceSystem(TDeviceSystem& inner, const std::set<std::string>& hiddenPaths);
  TFilteredDeviceSystem(TDeviceSystem& inner, TShown shown);

  std::unique_ptr<TDeviceInterfaceList> GetClassDevices(const TGUID& interfaceClass, uint32_t& error) override;
  std::unique_ptr<TDeviceNotification> RegisterDeviceNotification(TMessageWindow& window,
                                                                   const TGUID& interfaceClass,
                                                                   uint32_t& error) override;
  std::unique_ptr<TDeviceFile> OpenDeviceFile(std::string_view path, bool overlapped, uint32_t& error) override {
    return fInner.OpenDeviceFile(path, overlapped, error);
  }
  TWinUsb* LoadWinUsb() override { return fInner.LoadWinUsb(); }

 private:
  TDeviceSystem& fInner;
  TShown fShown;
};

}  // namespace tirlo
