#pragma once
// A device system that hides some device paths from the updater: when one
// of several present devices is chosen for an update, the others are not
// reported to it. Everything else goes to the device system underneath.
#include <set>
#include <string>

#include "platform/device_system.h"

namespace tirlo {

class TFilteredDeviceSystem : public TDeviceSystem {
 public:
  TFilteredDeviceSystem(TDeviceSystem& inner, const std::set<std::string>& hiddenPaths);

  std::unique_ptr<TDeviceInterfaceList> GetClassDevices(const TGUID& interfaceClass, uint32_t& error) override;
  std::unique_ptr<TDeviceNotification> RegisterDeviceNotification(TMessageWindow& window,
                                                                   const TGUID& interfaceClass,
                                                                   uint32_t& error) override {
    return fInner.RegisterDeviceNotification(window, interfaceClass, error);
  }
  std::unique_ptr<TDeviceFile> OpenDeviceFile(std::string_view path, bool overlapped, uint32_t& error) override {
    return fInner.OpenDeviceFile(path, overlapped, error);
  }
  TWinUsb* LoadWinUsb() override { return fInner.LoadWinUsb(); }

 private:
  TDeviceSystem& fInner;
  std::set<std::string> fHidden;  // lower case
};

}  // namespace tirlo
