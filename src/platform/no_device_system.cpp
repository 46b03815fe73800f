// A device system without devices: for machines where USB access cannot start.
#include "platform/platform.h"
#include "platform/win_error.h"

namespace tirlo {
namespace {

class TEmptyInterfaceList : public TDeviceInterfaceList {
 public:
  // Every index is past the end, so enumeration stops at its first call and the path stays
  // unwritten.
  uint32_t InterfacePath(uint32_t, std::string&) const override { return kErrorNoMoreItems; }
};

class TNoNotification : public TDeviceNotification {};

class TNoDeviceSystem : public TDeviceSystem {
 public:
  std::unique_ptr<TDeviceInterfaceList> GetClassDevices(const TGUID&, uint32_t& error) override {
    // Error 0 with an empty list means the query succeeded and found nothing.
    error = 0;
    return std::make_unique<TEmptyInterfaceList>();
  }
  // Registration succeeds, but the window is ignored, so no device-change message ever comes from
  // here.
  std::unique_ptr<TDeviceNotification> RegisterDeviceNotification(TMessageWindow&, const TGUID&,
                                                                   uint32_t& error) override {
    error = 0;
    return std::make_unique<TNoNotification>();
  }
  std::unique_ptr<TDeviceFile> OpenDeviceFile(std::string_view, bool, uint32_t& error) override {
    // No path is ever listed, so whichever one is asked for counts as not found.
    error = kErrorFileNotFound;
    return nullptr;
  }
  TWinUsb* LoadWinUsb() override { return nullptr; }
};

}  // namespace

std::unique_ptr<TDeviceSystem> CreateNoDeviceSystem() { return std::make_unique<TNoDeviceSystem>(); }

}  // namespace tirlo
